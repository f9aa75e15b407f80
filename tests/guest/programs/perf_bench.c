// Performance events' cost on the context-switch path: a pipe ping-pong between two processes
// on one CPU, first with no event, then with a context-switch counter and a task clock sampling
// into a mapped ring (both inherited by the partner), in alternating rounds of the same run.
// Prints the round trips per second of each and the ratio.
#define _GNU_SOURCE
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ROUNDS 20000
#define PASSES 3

struct attr {
	uint32_t type, size;
	uint64_t config, sample_period, sample_type, read_format, flags;
	uint32_t wakeup_events, reserved_2;
	uint64_t reserved_3;
};

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int open_event(uint64_t config, uint64_t period)
{
	struct attr a;
	memset(&a, 0, sizeof(a));
	a.type = 1;  // software
	a.size = sizeof(a);
	a.config = config;
	a.sample_period = period;
	a.sample_type = 0x1 | 0x2 | 0x4;  // IP, TID, TIME
	a.flags = 1 << 1;  // inherit
	return (int)syscall(336, &a, 0, -1, -1, 0);
}

// Round trips per second; negative on a failure.
static double ping_pong(void)
{
	int a[2], b[2];
	if (pipe(a) || pipe(b))
		return -1;
	pid_t child = fork();
	if (child == 0) {
		char c;
		for (int i = 0; i < ROUNDS; i++)
			if (read(a[0], &c, 1) != 1 || write(b[1], &c, 1) != 1)
				_exit(1);
		_exit(0);
	}
	double t0 = now();
	char c = 'x';
	for (int i = 0; i < ROUNDS; i++)
		if (write(a[1], &c, 1) != 1 || read(b[0], &c, 1) != 1)
			return -1;
	double t = now() - t0;
	int status;
	waitpid(child, &status, 0);
	close(a[0]), close(a[1]), close(b[0]), close(b[1]);
	return ROUNDS / t;
}

int main(void)
{
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(0, &one);
	sched_setaffinity(0, sizeof(one), &one);
	double plain = 0, with = 0;
	for (int pass = 0; pass < PASSES; pass++) {
		double r = ping_pong();
		int sw = open_event(3, 0);           // context switches, counting
		int clock = open_event(1, 100000);  // task clock, a sample every 100 us
		if (r < 0 || sw < 0 || clock < 0) {
			printf("perf_bench: FAIL setting up (%d %d)\n", sw, clock);
			return 1;
		}
		void *ring = mmap(NULL, 9 * 4096, PROT_READ, MAP_SHARED, clock, 0);
		double e = ping_pong();
		if (ring == MAP_FAILED || e < 0) {
			printf("perf_bench: FAIL with events\n");
			return 1;
		}
		munmap(ring, 9 * 4096);
		close(sw);
		close(clock);
		plain += r;
		with += e;
	}
	printf("perf_bench: no events: %.0f round trips/s\n", plain / PASSES);
	printf("perf_bench: switch counter and sampling task clock: %.0f round trips/s\n", with / PASSES);
	printf("perf_bench: ratio %.2f\n", with / plain);
	printf("perf_bench: done\n");
	return 0;
}
