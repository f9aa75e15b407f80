// Memory through swap against direct I/O on the same disk: "swap_bench MB DEVICE" (DEVICE the
// active swap area) writes a pattern to MB megabytes of anonymous memory and reads it back,
// checking every word, while reclaim moves it through swap; then it switches the area off and
// writes and reads the same number of bytes on DEVICE with O_DIRECT in 64 KiB requests. Each
// rate counts the bytes written plus the bytes read, per second of the monotonic clock; the
// processor time the swap pass used (the program's own and the reclaim it does) tells how much
// of the rest was spent waiting.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/swap.h>
#include <time.h>
#include <unistd.h>

#define PROGRAM "swap_bench"
#include "check.h"

#define CHUNK (64 * 1024)

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Seconds of processor time the program has used, in user mode and in the kernel.
static double cpu_time(void)
{
	struct rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
	       (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

static uint32_t word(size_t i) { return (uint32_t)(i * 2654435761u) ^ 0x5a5a1234u; }

// The device's completed read and write requests since boot (/proc/diskstats) and the pages
// swapped in and out (/proc/vmstat), so the pass shows how many pages a request carried.
struct io_counts {
	unsigned long reads, writes, pswpin, pswpout;
};

static struct io_counts io_counts(const char *dev)
{
	struct io_counts c = {0, 0, 0, 0};
	const char *name = strrchr(dev, '/') ? strrchr(dev, '/') + 1 : dev;
	char line[256], disk[64];
	unsigned long v[5];
	FILE *f = fopen("/proc/diskstats", "r");
	while (f && fgets(line, sizeof(line), f))
		if (sscanf(line, "%*u %*u %63s %lu %lu %lu %lu %lu", disk, &v[0], &v[1], &v[2], &v[3], &v[4]) == 6 &&
		    strcmp(disk, name) == 0) {
			c.reads = v[0];
			c.writes = v[4];
		}
	if (f)
		fclose(f);
	f = fopen("/proc/vmstat", "r");
	while (f && fgets(line, sizeof(line), f)) {
		sscanf(line, "pswpin %lu", &c.pswpin);
		sscanf(line, "pswpout %lu", &c.pswpout);
	}
	if (f)
		fclose(f);
	return c;
}

static double per_request(unsigned long pages, unsigned long requests)
{
	return requests ? (double)pages / (double)requests : 0;
}

// Seconds to fill and check bytes of anonymous memory; negative when a word came back wrong.
static double through_swap(size_t bytes)
{
	uint32_t *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return -1;
	size_t words = bytes / 4, bad = 0;
	double t0 = now();
	for (size_t i = 0; i < words; i++)
		p[i] = word(i);
	for (size_t i = 0; i < words; i++)
		bad += p[i] != word(i);
	double t = now() - t0;
	munmap(p, bytes);
	CHECK(bad == 0);
	return bad ? -1 : t;
}

// Seconds to write bytes to the device and read them back with O_DIRECT, checking them.
static double direct(const char *dev, size_t bytes)
{
	int fd = open(dev, O_RDWR | O_DIRECT);
	CHECK(fd >= 0);
	unsigned char *buf = NULL;
	CHECK(posix_memalign((void **)&buf, 4096, CHUNK) == 0);
	if (fd < 0 || !buf)
		return -1;
	size_t bad = 0;
	double t0 = now();
	for (size_t off = 0; off < bytes; off += CHUNK) {
		for (size_t i = 0; i < CHUNK / 4; i++)
			((uint32_t *)buf)[i] = word(off / 4 + i);
		CHECK(pwrite(fd, buf, CHUNK, (off_t)off) == CHUNK);
	}
	for (size_t off = 0; off < bytes; off += CHUNK) {
		CHECK(pread(fd, buf, CHUNK, (off_t)off) == CHUNK);
		for (size_t i = 0; i < CHUNK / 4; i++)
			bad += ((uint32_t *)buf)[i] != word(off / 4 + i);
	}
	double t = now() - t0;
	close(fd);
	free(buf);
	CHECK(bad == 0);
	return bad ? -1 : t;
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		printf("usage: swap_bench MB DEVICE\n");
		return 2;
	}
	size_t bytes = (size_t)atoi(argv[1]) << 20;
	double mb = 2.0 * (double)bytes / (1 << 20);
	struct io_counts io0 = io_counts(argv[2]);
	double cpu0 = cpu_time();
	double swap_t = through_swap(bytes);
	double swap_cpu = cpu_time() - cpu0;
	struct io_counts io1 = io_counts(argv[2]);
	CHECK(swapoff(argv[2]) == 0);
	double direct_t = direct(argv[2], bytes);
	if (swap_t > 0 && direct_t > 0) {
		printf("swap_bench: through swap: %.1f MB/s (%.0f MB in %.2f s, %.2f s of it on the processor)\n",
		       mb / swap_t, mb, swap_t, swap_cpu);
		unsigned long out = io1.pswpout - io0.pswpout, in = io1.pswpin - io0.pswpin;
		unsigned long writes = io1.writes - io0.writes, reads = io1.reads - io0.reads;
		printf("swap_bench: %lu pages out in %lu write requests (%.1f a request), %lu in in %lu reads (%.1f)\n",
		       out, writes, per_request(out, writes), in, reads, per_request(in, reads));
		printf("swap_bench: O_DIRECT: %.1f MB/s (%.0f MB in %.2f s)\n", mb / direct_t, mb, direct_t);
		printf("swap_bench: swap's rate is %.3f times O_DIRECT's\n", direct_t / swap_t);
	}
	if (check_failures)
		return 1;
	printf("swap_bench: ok\n");
	return 0;
}
