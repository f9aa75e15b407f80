// The virtio console against the second serial line in one boot: the same bytes written to
// /dev/hvc0 and /dev/ttyS1 in raw mode, 4 KiB a write, each drained before the clock stops;
// MB/s of each and the ratio. Guest time, which is host time under the emulator without
// -icount.
#define PROGRAM "hvc_bench"
#include "check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { CHUNK = 4096 };

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// MB/s (10^6 bytes a second) of total bytes to the terminal.
static double rate(const char *path, int total)
{
	static char text[CHUNK];
	for (int i = 0; i < CHUNK; i++)
		text[i] = i % 64 == 63 ? '\n' : (char)('!' + i % 94);
	int fd = open(path, O_WRONLY | O_NOCTTY);
	CHECK(fd >= 0);
	if (fd < 0)
		return 0;
	struct termios t;
	if (tcgetattr(fd, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(fd, TCSANOW, &t);
	}
	double start = now();
	for (int off = 0; off < total;) {
		ssize_t n = write(fd, text, total - off < CHUNK ? total - off : CHUNK);
		CHECK(n > 0);
		if (n <= 0)
			break;
		off += (int)n;
	}
	tcdrain(fd);
	double secs = now() - start;
	close(fd);
	double mbs = total / secs / 1e6;
	printf("hvc_bench: %s: %d bytes in %.3f s, %.3f MB/s\n", path, total, secs, mbs);
	return mbs;
}

int main(int argc, char **argv)
{
	int total = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 1 << 22;
	mknod("/dev/hvc0", S_IFCHR | 0600, makedev(229, 0));
	mknod("/dev/ttyS1", S_IFCHR | 0600, makedev(4, 65));
	double serial = rate("/dev/ttyS1", total);
	double hvc = rate("/dev/hvc0", total);
	if (serial > 0)
		printf("hvc_bench: hvc0/ttyS1 %.2f\n", hvc / serial);
	return check_done();
}
