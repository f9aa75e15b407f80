// Costs of the basic paths in TSC cycles: a system call through int 0x80 and through the
// vDSO's entry (sysenter), a fault on fresh anonymous memory, fork+exit+wait and
// fork+exec+exit+wait of a static program.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

static long vdso_getpid(unsigned long entry)
{
	long ret;
	__asm__ volatile("call *%1" : "=a"(ret) : "r"(entry), "a"(20) : "ecx", "edx", "memory", "cc");
	return ret;
}

// The vDSO entry is announced only once vm.vsyscall is set: set it and start again, so the
// program sees AT_SYSINFO. 0 when it is still not announced.
static unsigned long vdso_entry(int argc, char **argv)
{
	unsigned long entry = getauxval(AT_SYSINFO);
	if (entry || (argc > 1 && strcmp(argv[1], "again") == 0))
		return entry;
	mkdir("/proc", 0555);
	mount("proc", "/proc", "proc", 0, NULL);
	int fd = open("/proc/sys/vm/vsyscall", O_WRONLY);
	if (fd < 0 || write(fd, "1\n", 2) != 2)
		return 0;
	close(fd);
	char *again[] = {argv[0], "again", NULL};
	char *envp[] = {NULL};
	execve(argv[0], again, envp);
	return 0;
}

static void report(const char *what, uint64_t cycles, unsigned rounds)
{
	printf("bench: %s: %llu cycles\n", what, (unsigned long long)(cycles / rounds));
}

int main(int argc, char **argv)
{
	enum { CALLS = 20000, PAGES = 2048, FORKS = 50 };
	unsigned long entry = vdso_entry(argc, argv);
	uint64_t t = rdtsc();
	for (int i = 0; i < CALLS; i++)
		raw_getpid();
	report("getpid through int 0x80", rdtsc() - t, CALLS);

	// The vDSO holds the sysenter stub when the processor has it, else int 0x80 again.
	if (!entry) {
		printf("bench: no vDSO entry announced\n");
	} else if (vdso_getpid(entry) != getpid()) {
		printf("bench: the vDSO entry gives a wrong getpid\n");
	} else {
		const unsigned char *code = (const unsigned char *)entry;
		int int80 = code[0] == 0xcd && code[1] == 0x80;
		t = rdtsc();
		for (int i = 0; i < CALLS; i++)
			vdso_getpid(entry);
		report(int80 ? "getpid through the vDSO's int 0x80" : "getpid through sysenter", rdtsc() - t, CALLS);
	}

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
