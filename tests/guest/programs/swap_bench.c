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
	double cpu0 = cpu_time();
	double swap_t = through_swap(bytes);
	double swap_cpu = cpu_time() - cpu0;
	CHECK(swapoff(argv[2]) == 0);
	double direct_t = direct(argv[2], bytes);
	if (swap_t > 0 && direct_t > 0) {
		printf("swap_bench: through swap: %.1f MB/s (%.0f MB in %.2f s, %.2f s of it on the processor)\n",
		       mb / swap_t, mb, swap_t, swap_cpu);
		printf("swap_bench: O_DIRECT: %.1f MB/s (%.0f MB in %.2f s)\n", mb / direct_t, mb, direct_t);
		printf("swap_bench: swap's rate is %.3f times O_DIRECT's\n", direct_t / swap_t);
	}
	if (check_failures)
		return 1;
	printf("swap_bench: ok\n");
	return 0;
}
