// Disk schedulers against each other on one disk: two sequential readers and one random reader
// (each its own process, 4 KiB O_DIRECT reads over its own 2 MiB of the disk) run together
// under each named scheduler in turn; prints each one's throughput and the first one's share
// of the last one's. Usage: sched_bench DEVICE SCHEDULER_FILE SCHEDULER...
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

// KiB per second of the three readers together; negative on a failure.
static double run(const char *dev)
{
	double t0 = now();
	for (int n = 0; n < READERS; n++)
		if (fork() == 0)
			_exit(reader(dev, n));
	int bad = 0, st;
	while (wait(&st) > 0)
		bad |= !WIFEXITED(st) || WEXITSTATUS(st);
	double t = now() - t0;
	return bad ? -1 : READERS * BLOCKS * (BLOCK / 1024) / t;
}

int main(int argc, char **argv)
{
	if (argc < 4)
		return 2;
	double first = 0, rate = 0;
	for (int s = 3; s < argc; s++) {
		FILE *f = fopen(argv[2], "w");
		if (!f || fprintf(f, "%s\n", argv[s]) < 0 || fclose(f)) {
			printf("sched_bench: FAIL choosing %s\n", argv[s]);
			return 1;
		}
		rate = run(argv[1]);
		if (rate < 0) {
			printf("sched_bench: FAIL reading under %s\n", argv[s]);
			return 1;
		}
		printf("sched_bench: %s: %.0f KiB/s\n", argv[s], rate);
		if (s == 3)
			first = rate;
	}
	printf("sched_bench: %s keeps %.2f of %s's throughput (goal: at least 0.80)\n", argv[3], first / rate,
	       argv[argc - 1]);
	return 0;
}
