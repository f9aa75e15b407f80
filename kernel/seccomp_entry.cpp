// The strict secure-computing check of the system-call entry: a call outside the allowed
// list ends the task as if killed.
#include <quorv/bug.h>
#include <quorv/exit.h>
#include <quorv/sched.h>
#include <quorv/seccomp.h>
#include <quorv/signal_types.h>

namespace {
// read, write, exit, sigreturn; 0 ends the list.
constexpr int mode1_syscalls[] = {3, 4, 1, 119, 0};
}  // namespace

extern "C" void __secure_computing(int this_syscall)
{
	int mode = current->seccomp;
	BUG_ON(mode != SECCOMP_MODE_STRICT);
	for (const int *s = mode1_syscalls; *s; s++)
		if (*s == this_syscall)
			return;
	do_exit(SIGKILL);
}
