// The orderly end of the machine: the reboot call, the restart, halt and power-off paths,
// the Ctrl-Alt-Del policy and the request to user space to power the machine off. Inside a
// container the call ends the container instead of touching the machine.
#include <quorv/argv_split.h>
#include <quorv/capability.h>
#include <quorv/cpu.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/kexec.h>
#include <quorv/kmod.h>
#include <quorv/notifier.h>
#include <quorv/nsproxy.h>
#include <quorv/pid_namespace.h>
#include <quorv/printk.h>
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp_lock.h>
#include <quorv/suspend.h>
#include <quorv/sysdev.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/workqueue.h>

namespace {
const char *const poweroff_envp[] = {"HOME=/", "PATH=/sbin:/bin:/usr/sbin:/usr/bin", nullptr};

// Runs from the work queue, where sleeping is allowed, because the restart path calls a blocking
// notifier chain. ctrl_alt_del queues it instead of restarting on the spot.
void deferred_cad(work_struct *)
{
	kernel_restart(nullptr);
}

// Copies a command string of at most len - 1 bytes and terminates it; false on a fault.
bool reboot_copy_cmd(char *buf, const char __user *arg, unsigned long len)
{
	unsigned long i = 0;
	// Going byte by byte stops the reads at the terminator. With len 256 at most 255 bytes are
	// taken, so a longer string is cut short and still counts as success.
	for (; i + 1 < len; i++) {
		if (copy_from_user(&buf[i], arg + i, 1))
			return false;
		if (!buf[i])
			return true;
	}
	buf[i] = '\0';
	return true;
}

// A container's call ends the container: its init dies, and a restart leaves a mark for
// its manager.
long reboot_in_container(ve_struct *ve, unsigned int cmd)
{
	switch (cmd) {
	case LINUX_REBOOT_CMD_RESTART:
	case LINUX_REBOOT_CMD_RESTART2:
		// The mark is set before the kill below, so it is already in place when init dies. The
		// atomic OR keeps the other flag bits intact.
		__atomic_fetch_or(&ve->flags, 1UL << VE_REBOOT, __ATOMIC_SEQ_CST);
		[[fallthrough]];
	case LINUX_REBOOT_CMD_HALT:
	case LINUX_REBOOT_CMD_POWER_OFF: {
		task_struct *init = nullptr;
		// With no namespace or no init there is nothing to kill, and the call still reports
		// success.
		if (ve->ve_ns && ve->ve_ns->pid_ns)
			init = ve->ve_ns->pid_ns->child_reaper;
		if (init)
			force_sig(SIGKILL, init);
		return 0;
	}
	// Accepted but without effect: C_A_D belongs to the host and stays as it is.
	case LINUX_REBOOT_CMD_CAD_OFF:
	case LINUX_REBOOT_CMD_CAD_ON:
		return 0;
	default:
		return -EINVAL;
	}
}
}  // namespace

extern "C" {
// Nonzero makes Ctrl-Alt-Del restart the machine; zero makes it send SIGINT to cad_pid.
int C_A_D = 1;
struct pid *cad_pid;
EXPORT_SYMBOL(cad_pid);
char poweroff_cmd[POWEROFF_CMD_LEN] = "/sbin/poweroff";
// The list entry points at itself, the empty state of a list node, so the work can be queued
// without run-time setup.
work_struct cad_work = {0, {&cad_work.entry, &cad_work.entry}, deferred_cad};

// Notifiers run first, while devices still work; system devices go down after the ordinary ones.
void kernel_restart_prepare(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	system_state = SYSTEM_RESTART;
	device_shutdown();
	sysdev_shutdown();
}

void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	if (!cmd)
		printk(KERN_EMERG "Restarting system.\n");
	else
		printk(KERN_EMERG "Restarting system with command '%s'.\n", cmd);
	machine_restart(cmd);
}

// Leaves sysdev_shutdown to the callers, since kernel_power_off has steps to run before it.
void kernel_shutdown_prepare(enum system_states state)
{
	blocking_notifier_call_chain(&reboot_notifier_list, state == SYSTEM_HALT ? SYS_HALT : SYS_POWER_OFF,
				     nullptr);
	system_state = state;
	device_shutdown();
}

void kernel_halt(void)
{
	kernel_shutdown_prepare(SYSTEM_HALT);
	sysdev_shutdown();
	printk(KERN_EMERG "System halted.\n");
	machine_halt();
}

void kernel_power_off(void)
{
	kernel_shutdown_prepare(SYSTEM_POWER_OFF);
	if (pm_power_off_prepare)
		pm_power_off_prepare();
	// Brings the machine down to one CPU before the system devices and the power go.
	disable_nonboot_cpus();
	sysdev_shutdown();
	printk(KERN_EMERG "Power down.\n");
	machine_power_off();
}

long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	if ((unsigned)magic1 != LINUX_REBOOT_MAGIC1 ||
	    ((unsigned)magic2 != LINUX_REBOOT_MAGIC2 && (unsigned)magic2 != LINUX_REBOOT_MAGIC2A &&
	     (unsigned)magic2 != LINUX_REBOOT_MAGIC2B && (unsigned)magic2 != LINUX_REBOOT_MAGIC2C))
		return -EINVAL;

	// Containers branch off here, before the lock is taken and before anything touches the
	// machine's own state.
	ve_struct *ve = get_exec_env();
	if (ve && !ve_is_super(ve))
		return reboot_in_container(ve, cmd);

	// With no power-off hook, the request becomes a halt.
	if (cmd == LINUX_REBOOT_CMD_POWER_OFF && !pm_power_off)
		cmd = LINUX_REBOOT_CMD_HALT;

	long ret = 0;
	lock_kernel();
	switch (cmd) {
	case LINUX_REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case LINUX_REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case LINUX_REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case LINUX_REBOOT_CMD_HALT:
		kernel_halt();
		// Reached only if the halt returns; the lock is then dropped and the caller exits, so
		// control does not run into the next case.
		unlock_kernel();
		do_exit(0);
	case LINUX_REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		unlock_kernel();
		do_exit(0);
	case LINUX_REBOOT_CMD_RESTART2: {
		char buf[256];
		// Copied before any shutdown step, so a bad pointer costs only -EFAULT and the machine
		// runs on.
		if (!reboot_copy_cmd(buf, static_cast<const char __user *>(arg), sizeof(buf))) {
			unlock_kernel();
			return -EFAULT;
		}
		kernel_restart(buf);
		break;
	}
	case LINUX_REBOOT_CMD_KEXEC:
		ret = kernel_kexec();
		break;
	case LINUX_REBOOT_CMD_SW_SUSPEND:
		ret = hibernate();
		break;
	default:
		ret = -EINVAL;
		break;
	}
	unlock_kernel();
	return ret;
}

void ctrl_alt_del(void)
{
	if (C_A_D)
		schedule_work(&cad_work);
	else
		kill_pid(cad_pid, SIGINT, 1);
}

void argv_cleanup(char **argv, char **)
{
	argv_free(argv);
}

int orderly_poweroff(bool force)
{
	int argc;
	// Stands for both allocation failures below, the split and the helper setup.
	int ret = -ENOMEM;
	char **argv = argv_split(GFP_ATOMIC, poweroff_cmd, &argc);
	if (!argv) {
		// Short of memory the forced call still powers off below.
		printk(KERN_WARNING "%s failed to allocate memory for \"%s\"\n", "orderly_poweroff", poweroff_cmd);
	} else if (argc <= 0) {
		// A command with no words in it, such as only blanks, has nothing to run.
		argv_free(argv);
		ret = -ENOENT;
	} else {
		subprocess_info *info =
			call_usermodehelper_setup(argv[0], argv, const_cast<char **>(poweroff_envp), GFP_ATOMIC);
		if (!info) {
			argv_free(argv);
		} else {
			// The helper owns the vector from here and frees it when it is done.
			call_usermodehelper_setcleanup(info, argv_cleanup);
			// Nothing is waited for: 0 means the helper was handed over, not that the power-off
			// program succeeded.
			ret = call_usermodehelper_exec(info, UMH_NO_WAIT);
		}
	}
	if (ret && force) {
		printk(KERN_WARNING "Failed to start orderly shutdown: forcing the issue\n");
		emergency_sync();
		kernel_power_off();
	}
	return ret;
}
}
