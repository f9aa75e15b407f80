// Block-device I/O against memcpy of the same bytes, in TSC cycles per 4 KiB: sequential and
// random 4 KiB reads and writes over 4 MiB of a disk node, buffered (warm: in the page cache;
// cold: after the node's buffers were flushed) and O_DIRECT, each with the ratio of memcpy's
// rate to its own. Usage: blk_bench DEVICE
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define BLOCK 4096
#define BLOCKS 1024
#define FLUSH_BUFFERS 0x1261

static inline uint64_t rdtsc(void)
{
	uint32_t lo, hi;
	__asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((uint64_t)hi << 32) | lo;
}

static unsigned order[BLOCKS];
static unsigned char *buf;
static unsigned char *src;
static double memcpy_cycles;

static void shuffle(void)
{
	unsigned seed = 12345;
	for (unsigned i = 0; i < BLOCKS; i++)
		order[i] = i;
	for (unsigned i = BLOCKS - 1; i > 0; i--) {
		seed = seed * 1103515245 + 12345;
		unsigned j = (seed >> 8) % (i + 1);
		unsigned t = order[i];
		order[i] = order[j];
		order[j] = t;
	}
}

static void report(const char *what, uint64_t cycles)
{
	double per = (double)cycles / BLOCKS;
	printf("blk_bench: %s: %.0f cycles per 4 KiB, memcpy's rate %.3f times this\n", what, per,
	       per / memcpy_cycles);
}

// One pass of 4 KiB transfers over the area, in order or shuffled; writes end with fsync.
static int pass(int fd, int write_it, int random, uint64_t *cycles)
{
	uint64_t t0 = rdtsc();
	for (unsigned i = 0; i < BLOCKS; i++) {
		off_t off = (off_t)(random ? order[i] : i) * BLOCK;
		ssize_t n = write_it ? pwrite(fd, src + (size_t)(i % 16) * BLOCK, BLOCK, off)
				     : pread(fd, buf, BLOCK, off);
		if (n != BLOCK) {
			printf("blk_bench: FAIL %s at %lld: %zd\n", write_it ? "write" : "read", (long long)off, n);
			return -1;
		}
	}
	if (write_it && fsync(fd)) {
		printf("blk_bench: FAIL fsync\n");
		return -1;
	}
	*cycles = rdtsc() - t0;
	return 0;
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	void *p, *q;
	if (posix_memalign(&p, BLOCK, BLOCK) || posix_memalign(&q, BLOCK, 16 * BLOCK))
		return 1;
	buf = p;
	src = q;
	memset(src, 0x5a, 16 * BLOCK);
	shuffle();

	// memcpy of the same bytes: 4 KiB at a time from a 64 KiB source into one block, warm.
	uint64_t best = UINT64_MAX;
	for (int round = 0; round < 5; round++) {
		uint64_t t0 = rdtsc();
		for (unsigned i = 0; i < BLOCKS; i++) {
			memcpy(buf, src + (size_t)(i % 16) * BLOCK, BLOCK);
			__asm__ volatile("" : : "r"(buf) : "memory");
		}
		uint64_t c = rdtsc() - t0;
		if (c < best)
			best = c;
	}
	memcpy_cycles = (double)best / BLOCKS;
	printf("blk_bench: memcpy: %.0f cycles per 4 KiB\n", memcpy_cycles);

	int fd = open(argv[1], O_RDWR);
	int dfd = open(argv[1], O_RDWR | O_DIRECT);
	if (fd < 0 || dfd < 0) {
		printf("blk_bench: FAIL open %s\n", argv[1]);
		return 1;
	}
	uint64_t c;
	static const struct {
		const char *what;
		int direct, write_it, random, flush;
	} runs[] = {
		{"buffered sequential write", 0, 1, 0, 0},
		{"buffered sequential read, warm", 0, 0, 0, 0},
		{"buffered random read, warm", 0, 0, 1, 0},
		{"buffered sequential read, cold", 0, 0, 0, 1},
		{"buffered random read, cold", 0, 0, 1, 1},
		{"buffered random write", 0, 1, 1, 0},
		{"O_DIRECT sequential write", 1, 1, 0, 0},
		{"O_DIRECT sequential read", 1, 0, 0, 0},
		{"O_DIRECT random write", 1, 1, 1, 0},
		{"O_DIRECT random read", 1, 0, 1, 0},
	};
	for (unsigned r = 0; r < sizeof(runs) / sizeof(runs[0]); r++) {
		if (runs[r].flush && ioctl(fd, FLUSH_BUFFERS, 0)) {
			printf("blk_bench: FAIL flush\n");
			return 1;
		}
		if (pass(runs[r].direct ? dfd : fd, runs[r].write_it, runs[r].random, &c))
			return 1;
		report(runs[r].what, c);
	}
	close(dfd);
	close(fd);
	printf("blk_bench: done\n");
	return 0;
}
