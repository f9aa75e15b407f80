/* Raises its core limit through the plain setrlimit call (the C library's wrapper uses one the
 * kernel lacks) and dies of SIGSEGV, so that a core is written. */
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(void)
{
	struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
	if (syscall(SYS_setrlimit, RLIMIT_CORE, &rl) != 0) {
		perror("crash_with_core: setrlimit");
		return 1;
	}
	raise(SIGSEGV);
	return 2;
}
