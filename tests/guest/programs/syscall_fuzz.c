// Random system calls from an unprivileged child: random numbers, random arguments drawn
// from values that tend to find faults (kernel addresses, unmapped pointers, huge sizes).
// The parent bounds each run in calls and time and kills what overruns; the kernel must
// survive all of it. Usage: syscall_fuzz [seed [runs [calls-per-run [seconds-per-run]]]].
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static uint32_t rng_state;

static uint32_t next_random(void)
{
	// xorshift32: a fixed sequence per seed, so a failing run can be repeated.
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

static char scratch[8192];

static long random_argument(void)
{
	static const long interesting[] = {
		0, 1, 2, -1, 4096, 0x7fffffff, (long)0x80000000, (long)0xc0000000,
		(long)0xc0100000, (long)0xffffe000, (long)0xfffff000, 0x1000, (long)0xdeadbeef,
		0x08048000, 65536, 131072,
	};
	switch (next_random() % 5) {
	case 0:
		return interesting[next_random() % (sizeof(interesting) / sizeof(interesting[0]))];
	case 1:
		return (long)(scratch + next_random() % sizeof(scratch));
	case 2:
		return next_random() % 64;
	default:
		return (long)next_random();
	}
}

// Calls that end or stall the fuzzing process itself rather than test the kernel.
static int skipped(long nr)
{
	switch (nr) {
	case 1:   // exit
	case 2:   // fork
	case 29:  // pause
	case 72:  // sigsuspend
	case 120: // clone
	case 179: // rt_sigsuspend
	case 190: // vfork
	case 252: // exit_group
		return 1;
	default:
		return 0;
	}
}

static long raw_syscall6(long nr, long a, long b, long c, long d, long e, long f)
{
	long ret;
	// EBP carries the sixth argument: save it around the call.
	__asm__ volatile("push %%ebp\n\tmov %7, %%ebp\n\tint $0x80\n\tpop %%ebp"
			 : "=a"(ret)
			 : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e), "m"(f)
			 : "memory");
	return ret;
}

static void __attribute__((noreturn)) fuzz_child(uint32_t seed, long calls)
{
	setsid();
	int null = open("/dev/null", O_RDWR);
	for (int fd = 0; fd < 3; fd++)
		dup2(null, fd);
	if (null > 2)
		close(null);
	// Unprivileged: nobody's ids.
	if (setgid(65534) || setuid(65534))
		_exit(100);
	rng_state = seed ? seed : 1;
	for (long i = 0; i < calls; i++) {
		long nr = next_random() % 520;
		if (skipped(nr))
			continue;
		raw_syscall6(nr, random_argument(), random_argument(), random_argument(),
			     random_argument(), random_argument(), random_argument());
	}
	_exit(0);
}

int main(int argc, char **argv)
{
	uint32_t seed = argc > 1 ? strtoul(argv[1], NULL, 0) : 12345;
	int runs = argc > 2 ? atoi(argv[2]) : 24;
	long calls = argc > 3 ? atol(argv[3]) : 2000;
	int seconds = argc > 4 ? atoi(argv[4]) : 4;
	int finished = 0, signalled = 0, overran = 0;
	for (int run = 0; run < runs; run++) {
		pid_t pid = fork();
		if (pid < 0) {
			printf("syscall_fuzz: fork failed\n");
			return 1;
		}
		if (pid == 0)
			fuzz_child(seed + (uint32_t)run * 2654435761u, calls);
		int status = 0;
		struct timespec nap = {0, 20 * 1000 * 1000};
		int waited_ms = 0;
		pid_t got;
		while ((got = waitpid(pid, &status, WNOHANG)) == 0 && waited_ms < seconds * 1000) {
			nanosleep(&nap, NULL);
			waited_ms += 20;
		}
		// A child that asked to be traced stops for us at its next signal: end it there.
		if (got == pid && WIFSTOPPED(status)) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		if (got == 0) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			overran++;
			printf("syscall_fuzz: run %d stopped after %d s\n", run, seconds);
		} else if (WIFSIGNALED(status)) {
			signalled++;
			printf("syscall_fuzz: run %d ended by signal %d\n", run, WTERMSIG(status));
		} else {
			finished++;
			printf("syscall_fuzz: run %d finished\n", run);
		}
		fflush(stdout);
	}
	printf("syscall_fuzz: seed %u, %d runs of %ld calls: %d finished, %d ended by a signal, "
	       "%d stopped after %d s\n", seed, runs, calls, finished, signalled, overran, seconds);
	return 0;
}
