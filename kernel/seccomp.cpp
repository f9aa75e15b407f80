// Strict secure computing: once entered, the task may only read, write, exit and return from
// a signal handler; any other call ends it as if killed.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/seccomp.h>
#include <quorv/signal_types.h>

#include <asm/processor.h>
#include <asm/thread_info.h>

namespace {
// read, write, exit, sigreturn; 0 ends the list.
constexpr int mode1_syscalls[] = {3, 4, 1, 119, 0};
}  // namespace

extern "C" {

void __secure_computing(int this_syscall)
{
	int mode = current->seccomp;
	BUG_ON(mode != SECCOMP_MODE_STRICT);
	for (const int *s = mode1_syscalls; *s; s++)
		if (*s == this_syscall)
			return;
	do_exit(SIGKILL);
}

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
