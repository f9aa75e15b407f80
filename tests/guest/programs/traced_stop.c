// A task left in a trace stop: the child asks to be traced and stops itself; the parent, its
// tracer, writes the child's pid to standard output once the stop is seen and then waits for
// a signal, never resuming it.
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void)
{
	pid_t child = fork();
	if (child < 0)
		return 1;
	if (child == 0) {
		if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
			_exit(2);
		raise(SIGSTOP);
		_exit(0);
	}
	int status;
	if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
		return 1;
	printf("%d\n", (int)child);
	fflush(stdout);
	for (;;)
		pause();
}
