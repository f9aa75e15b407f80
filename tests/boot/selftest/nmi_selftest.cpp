// The NMI watchdog in IO-APIC mode ("nmi_watchdog=1"), run by the init thread once every
// initcall has run: the timer's NMIs come once a tick, and a kernel thread spinning with
// interrupts off is reported as locked up and ended, and the machine goes on (with
// "nmi_watchdog=panic,1" the report panics instead).
#include <asm/hardirq.h>
#include <asm/irqflags.h>
#include <asm/system.h>
#include <quorv/completion.h>
#include <quorv/delay.h>
#include <quorv/err.h>
#include <quorv/jiffies.h>
#include <quorv/kthread.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/signal.h>

namespace {

DECLARE_COMPLETION(spinner_started);

int spinner(void *)
{
	complete(&spinner_started);
	local_irq_disable();
	for (;;)
		cpu_relax();
	return 0;
}

// The timer's interrupt reaches LINT0 as an NMI as well: at least one NMI a tick. QEMU's 8259
// raises its output again at each edge of the timer's line while the request stays pending
// (an NMI is never acknowledged), so there it is two.
bool nmi_rate_ok()
{
	unsigned nmis = __get_cpu_var(irq_stat).__nmi_count;
	unsigned ticks = __get_cpu_var(irq_stat).irq0_irqs;
	msleep(1000);
	nmis = __get_cpu_var(irq_stat).__nmi_count - nmis;
	ticks = __get_cpu_var(irq_stat).irq0_irqs - ticks;
	printk(KERN_INFO "nmi_lockup: %u NMIs in %u timer ticks\n", nmis, ticks);
	return ticks >= HZ / 2 && nmis + 2 >= ticks && nmis <= 2 * ticks + 2;
}

void check_nmi_lockup()
{
	if (!nmi_rate_ok())
		printk(KERN_ERR "nmi_lockup: FAILED (the NMI rate does not follow the timer)\n");
	task_struct *k = kthread_create(spinner, nullptr, "spinner");
	if (IS_ERR(k)) {
		printk(KERN_ERR "nmi_lockup: FAILED (no thread: %ld)\n", PTR_ERR(k));
		return;
	}
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(&spinner_started);
	int code = kthread_stop(k);
	put_task_struct(k);
	if (code == SIGBUS)
		printk(KERN_INFO "nmi_lockup: the spinning thread ended with signal %d: ok\n", code);
	else
		printk(KERN_ERR "nmi_lockup: FAILED (exit code %d)\n", code);
}

}  // namespace

LATE_BOOT_SELFTEST("nmi_lockup", check_nmi_lockup);
