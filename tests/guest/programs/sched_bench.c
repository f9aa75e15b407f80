// Disk schedulers against each other on one disk: two sequential readers and one random reader
// (each its own process, 4 KiB O_DIRECT reads over its own 2 MiB of the disk) run together
// under each named scheduler in turn; prints each scheduler's throughput with each reader's
// own, and the first one's share of each other's. Usage: sched_bench DEVICE SCHEDULER_FILE
// SCHEDULER...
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

int main(int argc, char **argv)
{
	if (argc < 4)
		return 2;
	double rates[argc];
	for (int s = 3; s < argc; s++) {
		FILE *f = fopen(argv[2], "w");
		if (!f || fprintf(f, "%s\n", argv[s]) < 0 || fclose(f)) {
			printf("sched_bench: FAIL choosing %s\n", argv[s]);
			return 1;
		}
		double each[READERS];
		double rate = run(argv[1], each);
		if (rate < 0) {
			printf("sched_bench: FAIL reading under %s\n", argv[s]);
			return 1;
		}
		printf("sched_bench: %s: %.0f KiB/s\n", argv[s], rate);
		// Fairness: each reader's own rate while all three share the disk.
		printf("sched_bench: %s: sequential readers %.0f and %.0f KiB/s, random reader %.0f KiB/s\n",
		       argv[s], each[0], each[1], each[2]);
		rates[s] = rate;
	}
	for (int s = 4; s < argc; s++)
		printf("sched_bench: %s keeps %.2f of %s's throughput (goal: at least 0.80)\n", argv[3],
		       rates[3] / rates[s], argv[s]);
	return 0;
}
