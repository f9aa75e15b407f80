// A container's init: it reaps every child it is given, the orphans the container's tasks
// leave among them, and otherwise sleeps; the container's stop ends it with the rest.
#include <signal.h>
#include <stddef.h>
#include <sys/wait.h>

static void on_child(int sig) { (void)sig; }

int main(void)
{
	sigset_t child, others;
	sigemptyset(&child);
	sigaddset(&child, SIGCHLD);
	sigprocmask(SIG_BLOCK, &child, &others);
	struct sigaction sa = {0};
	sa.sa_handler = on_child;
	sigaction(SIGCHLD, &sa, NULL);
	for (;;) {
		while (waitpid(-1, NULL, WNOHANG) > 0)
			;
		// SIGCHLD stays blocked until here: a child that ended after the last look ends the wait.
		sigsuspend(&others);
	}
}
