// Entering strict secure computing: once in it, the task may only read, write, exit and
// return from a signal handler (the entry checks every call).
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/seccomp.h>

#include <asm/processor.h>
#include <asm/thread_info.h>

extern "C" {

long prctl_get_seccomp(void) { return current->seccomp; }

long prctl_set_seccomp(unsigned long seccomp_mode)
{
	if (current->seccomp)
		return -EPERM;
	if (seccomp_mode != SECCOMP_MODE_STRICT)
		return -EINVAL;
	current->seccomp = SECCOMP_MODE_STRICT;
	set_bit(THR_SECCOMP, &current_thread_info()->flags);
	disable_TSC();
	return 0;
}

}
