// SysRq 'o': power the machine off from the keyboard or the trigger file. The power-off sleeps,
// so it runs as work rather than in the key's interrupt context.
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/reboot.h>
#include <quorv/sysrq.h>
#include <quorv/workqueue.h>

extern "C" {

static void do_poweroff(work_struct *) { kernel_power_off(); }

static work_struct poweroff_work;

static void handle_poweroff(int, tty_struct *) { schedule_work_on(cpumask_first(cpu_online_mask), &poweroff_work); }

static sysrq_key_op sysrq_poweroff_op = {handle_poweroff, "powerOff", "Power Off", SYSRQ_ENABLE_BOOT};

static int pm_sysrq_init(void)
{
	INIT_WORK(&poweroff_work, do_poweroff);
	register_sysrq_key('o', &sysrq_poweroff_op);
	return 0;
}

}  // extern "C"

subsys_initcall(pm_sysrq_init);
