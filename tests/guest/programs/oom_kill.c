// The OOM killer as a program sees it: a child that touches memory without end is killed
// with SIGKILL, and the memory comes back: the next child maps and touches 16 MB and exits.
// Then a process that may not be killed fills a file in memory beyond what is free while a
// child holds the rest locked: the child is killed, and every write goes through, the one
// whose page the kill freed included.
// Run in a boot of its own with little memory, so that filling it stays cheap under emulation.
#define PROGRAM "oom_kill"
#include "check.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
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

static void set_oom_adj(const char *value)
{
	int fd = open("/proc/self/oom_adj", O_WRONLY);
	CHECK(fd >= 0);
	if (fd >= 0) {
		CHECK(write(fd, value, strlen(value)) == (ssize_t)strlen(value));
		close(fd);
	}
}

// Holds all free memory but 16 MB locked, tells the parent, and waits to be killed.
static void hold_locked(int ready)
{
	set_oom_adj("15");
	struct sysinfo si;
	if (sysinfo(&si) != 0)
		_exit(5);
	unsigned long long free_bytes = (unsigned long long)si.freeram * si.mem_unit;
	size_t size = (size_t)(free_bytes - (16u << 20)) & ~(size_t)4095;
	char *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED || mlock(p, size) != 0)
		_exit(6);
	if (write(ready, "", 1) != 1)
		_exit(7);
	for (;;)
		pause();
}

static void allocation_outlives_the_kill(void)
{
	mkdir("/proc", 0555);
	CHECK(mount("proc", "/proc", "proc", 0, NULL) == 0 || errno == EBUSY);
	int ready[2];
	CHECK(pipe(ready) == 0);
	pid_t holder = fork();
	CHECK(holder >= 0);
	if (holder == 0)
		hold_locked(ready[1]);
	char c;
	CHECK(read(ready[0], &c, 1) == 1);
	set_oom_adj("-17");
	int fd = open("/oom_fill", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	CHECK(fd >= 0);
	static char chunk[65536];
	memset(chunk, 7, sizeof(chunk));
	int short_writes = 0;
	for (int i = 0; fd >= 0 && i < (32 << 20) / (int)sizeof(chunk); i++)
		short_writes += write(fd, chunk, sizeof(chunk)) != (ssize_t)sizeof(chunk);
	CHECK(short_writes == 0);
	if (short_writes)
		printf("oom_kill: %d writes fell short\n", short_writes);
	int status = 0;
	CHECK(waitpid(holder, &status, 0) == holder);
	CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	if (fd >= 0)
		close(fd);
	unlink("/oom_fill");
	set_oom_adj("0");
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

	allocation_outlives_the_kill();
	return check_done();
}
