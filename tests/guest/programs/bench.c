// Costs of the basic paths in TSC cycles: a system call through int 0x80, a fault on fresh
// anonymous memory, fork+exit+wait and fork+exec+exit+wait of a static program.
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static inline uint64_t rdtsc(void)
{
	uint32_t lo, hi;
	__asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((uint64_t)hi << 32) | lo;
}

static long raw_getpid(void)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(20) : "memory");
	return ret;
}

static void report(const char *what, uint64_t cycles, unsigned rounds)
{
	printf("bench: %s: %llu cycles\n", what, (unsigned long long)(cycles / rounds));
}

int main(void)
{
	enum { CALLS = 20000, PAGES = 2048, FORKS = 50 };
	uint64_t t = rdtsc();
	for (int i = 0; i < CALLS; i++)
		raw_getpid();
	report("getpid through int 0x80", rdtsc() - t, CALLS);

	volatile char *p = mmap(NULL, PAGES * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return 1;
	t = rdtsc();
	for (int i = 0; i < PAGES; i++)
		p[i * 4096] = 1;
	report("fault on fresh anonymous memory", rdtsc() - t, PAGES);
	munmap((void *)p, PAGES * 4096);

	t = rdtsc();
	for (int i = 0; i < FORKS; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(0);
		waitpid(pid, NULL, 0);
	}
	report("fork+exit+wait", rdtsc() - t, FORKS);

	t = rdtsc();
	for (int i = 0; i < FORKS; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			char *argv[] = {"/bin/exit3", NULL};
			char *envp[] = {NULL};
			execve(argv[0], argv, envp);
			_exit(127);
		}
		waitpid(pid, NULL, 0);
	}
	report("fork+exec+exit+wait of a static program", rdtsc() - t, FORKS);
	return 0;
}
