// Text output to the consoles in one run: 1 MiB of 80-column lines written to the console on
// the screen (/dev/tty1), to a console that is not shown (/dev/tty2) and to the serial line
// (/dev/ttyS0, drained before the clock stops), each with the terminals' default settings;
// MB/s of each and the ratios against the serial line. Guest time, which is host time under
// the emulator without -icount.
#define PROGRAM "vt_bench"
#include "check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { TOTAL = 1 << 20, LINE = 80 };

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// MB/s (10^6 bytes a second) of TOTAL bytes to the device, a line at a time.
static double rate(const char *name, const char *path, int serial)
{
	static char text[TOTAL];
	for (int i = 0; i < TOTAL; i++)
		text[i] = i % LINE == LINE - 1 ? '\n' : (char)('!' + (i / LINE + i % LINE) % 94);
	text[TOTAL - 1] = '\n';  // the last line is a short one
	int fd = open(path, O_WRONLY | O_NOCTTY);
	CHECK(fd >= 0);
	if (fd < 0)
		return 0;
	double start = now();
	for (int off = 0; off < TOTAL;) {
		ssize_t n = write(fd, text + off, TOTAL - off < LINE ? TOTAL - off : LINE);
		CHECK(n > 0);
		if (n <= 0)
			break;
		off += (int)n;
	}
	if (serial)
		tcdrain(fd);
	double secs = now() - start;
	close(fd);
	double mbs = TOTAL / secs / 1e6;
	printf("vt_bench: %s: %d bytes in %.3f s, %.2f MB/s\n", name, TOTAL, secs, mbs);
	return mbs;
}

int main(void)
{
	mkdir("/dev", 0755);
	mknod("/dev/tty1", S_IFCHR | 0600, makedev(4, 1));
	mknod("/dev/tty2", S_IFCHR | 0600, makedev(4, 2));
	mknod("/dev/ttyS0", S_IFCHR | 0600, makedev(4, 64));
	double serial = rate("ttyS0, the serial line", "/dev/ttyS0", 1);
	double shown = rate("tty1, on the screen", "/dev/tty1", 0);
	double hidden = rate("tty2, not shown", "/dev/tty2", 0);
	if (serial > 0)
		printf("vt_bench: screen/serial %.2f, hidden/serial %.2f\n", shown / serial, hidden / serial);
	return check_done();
}
