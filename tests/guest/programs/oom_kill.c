// The OOM killer as a program sees it: a child that touches memory without end is killed
// with SIGKILL, and the memory comes back: the next child maps and touches 16 MB and exits.
// Run in a boot of its own with little memory, so that filling it stays cheap under emulation.
#define PROGRAM "oom_kill"
#include "check.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static void touch_without_end(void)
{
	const size_t chunk = 8u << 20;
	for (;;) {
		char *p = mmap(NULL, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		// Address space ran out before memory did: the kill cannot be shown.
		if (p == MAP_FAILED)
			_exit(3);
		for (size_t i = 0; i < chunk; i += 4096)
			((volatile char *)p)[i] = 1;
	}
}

static void touch_16mb(void)
{
	const size_t size = 16u << 20;
	volatile char *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		_exit(4);
	for (size_t i = 0; i < size; i += 4096)
		p[i] = 1;
	_exit(0);
}

int main(void)
{
	int status = 0;
	pid_t child = fork();
	CHECK(child >= 0);
	if (child == 0)
		touch_without_end();
	CHECK(waitpid(child, &status, 0) == child);
	CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
		printf("oom_kill: first child's status 0x%x\n", status);

	pid_t again = fork();
	CHECK(again >= 0);
	if (again == 0)
		touch_16mb();
	CHECK(waitpid(again, &status, 0) == again);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
		printf("oom_kill: second child's status 0x%x\n", status);
	return check_done();
}
