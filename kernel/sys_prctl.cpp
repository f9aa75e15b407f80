// The per-process controls of prctl; the capability model answers its own options first.
#include <quorv/errno.h>
#include <quorv/perf_event.h>
#include <quorv/sched.h>
#include <quorv/seccomp.h>
#include <quorv/security.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

#include <asm/processor.h>

namespace {
constexpr unsigned long own_mce_policy = 0x80;	   // the process chose its memory-error kill policy
constexpr unsigned long mce_early_kill = 0x8000000;  // ... and it is early kill

long set_mce_policy(unsigned long action, unsigned long mode, unsigned long arg4, unsigned long arg5)
{
	if (arg4 || arg5)
		return -EINVAL;
	task_struct *t = current;
	switch (action) {
	case 0:
		if (mode)
			return -EINVAL;
		t->flags &= ~own_mce_policy;
		return 0;
	case 1:
		t->flags |= own_mce_policy;
		if (mode == 1)
			t->flags |= mce_early_kill;
		else if (mode == 0)
			t->flags &= ~mce_early_kill;
		else if (mode == 2)
			t->flags &= ~(own_mce_policy | mce_early_kill);
		else
			return -EINVAL;
		return 0;
	default:
		return -EINVAL;
	}
}

long set_name(const char __user *user)
{
	char comm[TASK_COMM_LEN];
	// Byte by byte so a name ending just before an unmapped page is still taken whole.
	size_t n = 0;
	for (; n < sizeof(comm) - 1; n++) {
		if (copy_from_user(&comm[n], user + n, 1))
			return -EFAULT;
		if (!comm[n])
			break;
	}
	comm[n] = '\0';
	// The name is read without a lock elsewhere: write it as one copy of whole bytes.
	memcpy(current->comm, comm, sizeof(comm));
	return 0;
}
}  // namespace

extern "C" {
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	long err = cap_task_prctl(option, arg2, arg3, arg4, arg5);
	if (err != -ENOSYS)
		return err;
	task_struct *me = current;
	switch (option) {
	case 1:	 // the signal sent when the parent dies
		if (arg2 > 64)
			return -EINVAL;
		me->pdeath_signal = (int)arg2;
		return 0;
	case 2: {
		int sig = me->pdeath_signal;
		return copy_to_user(reinterpret_cast<int __user *>(arg2), &sig, sizeof(sig)) ? -EFAULT : 0;
	}
	case 3:	 // dump mode of the address space
		return me->mm ? get_dumpable(me->mm) : 0;
	case 4:
		if (arg2 > 1)
			return -EINVAL;
		if (me->mm)
			set_dumpable(me->mm, (int)arg2);
		return 0;
	case 13:  // timing is always statistical
		return 0;
	case 14:
		return arg2 ? -EINVAL : 0;
	case 15:
		return set_name(reinterpret_cast<const char __user *>(arg2));
	case 16: {
		char comm[TASK_COMM_LEN];
		memcpy(comm, me->comm, sizeof(comm));
		comm[TASK_COMM_LEN - 1] = '\0';
		return copy_to_user(reinterpret_cast<char __user *>(arg2), comm, sizeof(comm)) ? -EFAULT : 0;
	}
	case 21:
		return prctl_get_seccomp();
	case 22:
		return prctl_set_seccomp(arg2);
	case 25:
		return get_tsc_mode(arg2);
	case 26:
		return set_tsc_mode((unsigned)arg2);
	case 29:
		me->timer_slack_ns = arg2 ? arg2 : me->default_timer_slack_ns;
		return 0;
	case 30:
		return (long)me->timer_slack_ns;
	case 31:
		return perf_event_task_disable();
	case 32:
		return perf_event_task_enable();
	case 33:
		return set_mce_policy(arg2, arg3, arg4, arg5);
	case 34:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		if (!(me->flags & own_mce_policy))
			return 2;
		return (me->flags & mce_early_kill) ? 1 : 0;
	default:
		return -EINVAL;
	}
}
}
