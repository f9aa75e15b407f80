// Injected memory errors (madvise MADV_HWPOISON) on our own pages. Each run takes one argument:
//   file PATH   a clean page of a file mapped shared: dropped silently, read again from the disk
//   anon        a dirty anonymous page without early kill: no signal now; touching it raises
//               SIGBUS (BUS_MCEERR_AR) at its address
//   early       the same with vm.memory_failure_early_kill on: SIGBUS (BUS_MCEERR_AO) at once
//   user        an unprivileged caller is refused (EPERM)
//   panic       just inject (the caller has switched recovery off)
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "hwpoison"
#include "check.h"

#define PAGE 4096
#ifndef MADV_HWPOISON
#define MADV_HWPOISON 100
#endif
#define CODE_AR 4
#define CODE_AO 5

static volatile sig_atomic_t bus_count;
static volatile int bus_code;
static void *volatile bus_addr;
static sigjmp_buf touch_env;
static volatile int jump_on_bus;

static void on_bus(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)ctx;
	bus_count++;
	bus_code = si->si_code;
	bus_addr = si->si_addr;
	if (jump_on_bus)
		siglongjmp(touch_env, 1);
}

static void catch_bus(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = on_bus;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	CHECK(sigaction(SIGBUS, &sa, NULL) == 0);
}

static char *dirty_anon_page(void)
{
	char *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(p != MAP_FAILED);
	memset(p, 0x5c, PAGE);
	return p;
}

static void clean_file_page(const char *path)
{
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	static char want[PAGE];
	CHECK(pread(fd, want, PAGE, 0) == PAGE);
	char *p = mmap(NULL, PAGE, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(p != MAP_FAILED);
	CHECK(memcmp(p, want, PAGE) == 0);
	catch_bus();
	CHECK(madvise(p, PAGE, MADV_HWPOISON) == 0);
	// Nothing was lost: nobody is signalled, and the page comes back from the disk.
	CHECK(bus_count == 0);
	CHECK(memcmp(p, want, PAGE) == 0);
	CHECK(bus_count == 0);
	munmap(p, PAGE);
	close(fd);
}

static void anon_late(void)
{
	char *p = dirty_anon_page();
	catch_bus();
	CHECK(madvise(p, PAGE, MADV_HWPOISON) == 0);
	CHECK(bus_count == 0);
	jump_on_bus = 1;
	volatile char c = 0;
	if (!sigsetjmp(touch_env, 1))
		c = p[100];
	jump_on_bus = 0;
	(void)c;
	CHECK(bus_count == 1);
	CHECK(bus_code == CODE_AR);
	CHECK(bus_addr == p + 100);
	printf("hwpoison: touching the poisoned page raised SIGBUS code %d\n", bus_code);
}

static void anon_early(void)
{
	char *p = dirty_anon_page();
	catch_bus();
	// The signal arrives on the way back from the call.
	CHECK(madvise(p, PAGE, MADV_HWPOISON) == 0);
	CHECK(bus_count == 1);
	CHECK(bus_code == CODE_AO);
	CHECK(bus_addr == p);
	printf("hwpoison: early SIGBUS code %d at the page\n", bus_code);
}

static void unprivileged(void)
{
	char *p = dirty_anon_page();
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(1000) != 0)
			_exit(2);
		_exit(madvise(p, PAGE, MADV_HWPOISON) == -1 && errno == EPERM ? 0 : 1);
	}
	int status = 0;
	CHECK(waitpid(pid, &status, 0) == pid);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	// The page is untouched.
	CHECK(p[0] == 0x5c);
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IONBF, 0);
	const char *what = argc > 1 ? argv[1] : "";
	if (!strcmp(what, "file") && argc > 2)
		clean_file_page(argv[2]);
	else if (!strcmp(what, "anon"))
		anon_late();
	else if (!strcmp(what, "early"))
		anon_early();
	else if (!strcmp(what, "user"))
		unprivileged();
	else if (!strcmp(what, "panic")) {
		char *p = dirty_anon_page();
		printf("hwpoison: injecting with recovery off\n");
		madvise(p, PAGE, MADV_HWPOISON);
		CHECK(!"survived");
	} else {
		printf("hwpoison: unknown case '%s'\n", what);
		return 2;
	}
	return check_done();
}
