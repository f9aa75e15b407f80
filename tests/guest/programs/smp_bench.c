// Throughput of CPU-bound work over 1, 2, 4, 8 ... CPUs up to all the machine has: one worker a
// CPU, each with the same fixed work, forked into an affinity mask of the first N CPUs and left
// to the balancer; the wall time of the whole job gives the throughput, reported as a ratio
// against one CPU. Each setting runs three times and the best run counts. Beside it, the share of
// the CPUs' time the workers ran (their processor time over CPUs times wall time) and each
// worker's processor time: a share near 100% with that time grown over one CPU's setting means
// the guest kept every CPU busy and its CPUs themselves ran slower (the host's cores were
// shared), a lower share that the guest left CPUs idle; when the first worker finished tells
// whether they ran side by side to the end or some waited for a CPU.
#define _GNU_SOURCE
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ROUNDS 3

// A chain of dependent integer steps the compiler cannot shorten.
static uint32_t work(uint32_t steps)
{
	uint32_t x = 2463534242u;
	for (uint32_t i = 0; i < steps; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
	}
	return x;
}

static uint64_t now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static uint64_t timeval_ns(struct timeval tv)
{
	return (uint64_t)tv.tv_sec * 1000000000u + (uint64_t)tv.tv_usec * 1000u;
}

// Wall time of one job on the first ncpus CPUs, 0 if a worker went wrong; *cpu gets the
// processor time the workers used together, *first the wall time until one had finished.
static uint64_t job(int workers, int ncpus, uint32_t steps, uint32_t expect, uint64_t *cpu, uint64_t *first)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int c = 0; c < ncpus; c++)
		CPU_SET(c, &set);
	if (sched_setaffinity(0, sizeof(set), &set) != 0) {
		perror("smp_bench: sched_setaffinity");
		return 0;
	}
	uint64_t start = now_ns();
	for (int w = 0; w < workers; w++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(work(steps) == expect ? 0 : 1);
		if (pid < 0) {
			perror("smp_bench: fork");
			return 0;
		}
	}
	int bad = 0, status;
	struct rusage ru;
	*cpu = 0;
	for (int w = 0; w < workers; w++) {
		if (wait4(-1, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
			bad = 1;
		else
			*cpu += timeval_ns(ru.ru_utime) + timeval_ns(ru.ru_stime);
		if (w == 0)
			*first = now_ns() - start;
	}
	uint64_t took = now_ns() - start;
	return bad ? 0 : took;
}

// The next setting after n CPUs: doubled, and the machine's own count last.
static int next_setting(int n, int online)
{
	return n < online && n * 2 > online ? online : n * 2;
}

int main(int argc, char **argv)
{
	uint32_t steps = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : 100000000u;
	uint32_t expect = work(steps);
	int online = (int)sysconf(_SC_NPROCESSORS_ONLN);
	int workers = online;
	printf("smp_bench: %d workers of %u steps each on %d CPUs\n", workers, steps, online);
	uint64_t base = 0;
	for (int n = 1; n <= online; n = next_setting(n, online)) {
		uint64_t best = 0, best_cpu = 0, best_first = 0;
		for (int r = 0; r < ROUNDS; r++) {
			uint64_t cpu, first;
			uint64_t t = job(workers, n, steps, expect, &cpu, &first);
			if (!t) {
				printf("smp_bench: a worker failed\n");
				return 1;
			}
			if (!best || t < best) {
				best = t;
				best_cpu = cpu;
				best_first = first;
			}
		}
		if (n == 1)
			base = best;
		unsigned ratio = (unsigned)(base * 100 / best);
		unsigned busy = (unsigned)(best_cpu * 100 / (best * (uint64_t)n));
		printf("smp_bench: %d CPUs: %llu ms, throughput %u.%02u times one CPU's; workers ran %u%% of "
		       "the CPUs' time, %llu ms of processor time each, the first done after %llu ms\n",
		       n, (unsigned long long)(best / 1000000), ratio / 100, ratio % 100, busy,
		       (unsigned long long)(best_cpu / workers / 1000000), (unsigned long long)(best_first / 1000000));
	}
	printf("smp_bench: done\n");
	return 0;
}
