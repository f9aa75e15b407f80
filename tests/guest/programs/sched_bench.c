// Disk schedulers against each other on one disk: two sequential readers and one random reader
// (each its own process, 4 KiB O_DIRECT reads over its own 2 MiB of the disk) run together
// under each named scheduler in turn; prints each scheduler's throughput with each reader's
// own, and the first one's share of each other's. With -r N the schedulers take N turns (a run
// takes well under a second, so the host can slow one scheduler's run and not the next): each
// turn's share is printed, and the medians are the figures. Usage: sched_bench [-r N] DEVICE
// SCHEDULER_FILE SCHEDULER...
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define BLOCK 4096
#define BLOCKS 512  // 2 MiB per reader
#define READERS 3

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reader n reads its area in order (n < 2) or shuffled; 0 when every read was whole.
static int reader(const char *dev, int n)
{
	int fd = open(dev, O_RDONLY | O_DIRECT);
	void *buf;
	if (fd < 0 || posix_memalign(&buf, BLOCK, BLOCK))
		return 1;
	unsigned seed = 12345;
	for (unsigned i = 0; i < BLOCKS; i++) {
		unsigned b = i;
		if (n == 2) {
			seed = seed * 1103515245 + 12345;
			b = (seed >> 8) % BLOCKS;
		}
		off_t off = ((off_t)n * BLOCKS + b) * BLOCK;
		if (pread(fd, buf, BLOCK, off) != BLOCK)
			return 1;
	}
	return 0;
}

// One reader's result: which reader and how long its reads took.
struct reader_time {
	int n;
	double seconds;
};

// KiB per second of the three readers together, each one's own in each[]; negative on a failure.
static double run(const char *dev, double each[READERS])
{
	int done[2];
	if (pipe(done))
		return -1;
	double t0 = now();
	for (int n = 0; n < READERS; n++)
		if (fork() == 0) {
			int bad = reader(dev, n);
			struct reader_time r = {n, now() - t0};
			_exit(bad || write(done[1], &r, sizeof(r)) != sizeof(r));
		}
	close(done[1]);
	int bad = 0, st;
	while (wait(&st) > 0)
		bad |= !WIFEXITED(st) || WEXITSTATUS(st);
	double t = now() - t0;
	struct reader_time r;
	for (int i = 0; i < READERS; i++) {
		if (read(done[0], &r, sizeof(r)) != sizeof(r) || r.n < 0 || r.n >= READERS || r.seconds <= 0)
			bad = 1;
		else
			each[r.n] = BLOCKS * (BLOCK / 1024) / r.seconds;
	}
	close(done[0]);
	return bad ? -1 : READERS * BLOCKS * (BLOCK / 1024) / t;
}

#define MAX_TURNS 15

static int by_value(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return (x > y) - (x < y);
}

static double distance(double a, double b) { return a > b ? a - b : b - a; }

// The middle one of n values.
static double median(const double *v, int n)
{
	double sorted[MAX_TURNS];
	memcpy(sorted, v, n * sizeof(v[0]));
	qsort(sorted, n, sizeof(sorted[0]), by_value);
	return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// One scheduler's median rate, with each reader's own rate (fairness) in the turn nearest it.
static void print_rate(const char *name, const double *rates, double each[][READERS], int turns)
{
	double mid = median(rates, turns);
	int m = 0;
	for (int t = 1; t < turns; t++)
		if (distance(rates[t], mid) < distance(rates[m], mid))
			m = t;
	printf("sched_bench: %s: %.0f KiB/s\n", name, mid);
	printf("sched_bench: %s: sequential readers %.0f and %.0f KiB/s, random reader %.0f KiB/s\n", name,
	       each[m][0], each[m][1], each[m][2]);
}

// The first scheduler's share of another's, taken within each turn: both runs met the same host.
static void print_share(const char *name, const double *rates, const char *other, const double *others,
			int turns)
{
	double share[MAX_TURNS];
	for (int t = 0; t < turns; t++)
		share[t] = rates[t] / others[t];
	if (turns > 1) {
		printf("sched_bench: %s against %s by turn:", name, other);
		for (int t = 0; t < turns; t++)
			printf(" %.2f", share[t]);
		printf("\n");
	}
	printf("sched_bench: %s keeps %.2f of %s's throughput (goal: at least 0.80)\n", name,
	       median(share, turns), other);
}

int main(int argc, char **argv)
{
	int turns = 1;
	if (argc > 2 && !strcmp(argv[1], "-r")) {
		turns = atoi(argv[2]);
		argv += 2;
		argc -= 2;
	}
	if (argc < 4 || turns < 1 || turns > MAX_TURNS)
		return 2;
	char **names = argv + 3;
	const int count = argc - 3;
	double rates[count][MAX_TURNS], each[count][MAX_TURNS][READERS];
	for (int t = 0; t < turns; t++)
		for (int s = 0; s < count; s++) {
			FILE *f = fopen(argv[2], "w");
			if (!f || fprintf(f, "%s\n", names[s]) < 0 || fclose(f)) {
				printf("sched_bench: FAIL choosing %s\n", names[s]);
				return 1;
			}
			rates[s][t] = run(argv[1], each[s][t]);
			if (rates[s][t] < 0) {
				printf("sched_bench: FAIL reading under %s\n", names[s]);
				return 1;
			}
		}
	for (int s = 0; s < count; s++)
		print_rate(names[s], rates[s], each[s], turns);
	for (int s = 1; s < count; s++)
		print_share(names[0], rates[0], names[s], rates[s], turns);
	return 0;
}
