// The framebuffer console against a program drawing the same pixels, in one run: screens of
// text written a line at a time to the console on the screen (/dev/tty1), each line scrolling
// it and so making a new picture of the whole screen, then as many whole pictures copied into
// a mapping of /dev/fb0; pictures a second of each and the console's share of the copy's rate.
// Guest time, which is host time under the emulator without -icount.
#define PROGRAM "fb_bench"
#include "check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { SCREENS = 20 };

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static long sysfs_number(const char *path)
{
	char buf[32] = "";
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return 0;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	buf[n > 0 ? n : 0] = '\0';
	return strtol(buf, NULL, 10);
}

// Pictures a second through the console: SCREENS screens of full lines, each scrolling it.
static double console_rate(int *steps)
{
	int fd = open("/dev/tty1", O_WRONLY | O_NOCTTY);
	CHECK(fd >= 0);
	if (fd < 0)
		return 0;
	struct winsize ws;
	CHECK(ioctl(fd, TIOCGWINSZ, &ws) == 0);
	int lines = ws.ws_row * SCREENS;
	char *line = malloc(ws.ws_col);
	double start = now();
	for (int i = 0; i < lines; i++) {
		for (int x = 0; x < ws.ws_col - 1; x++)
			line[x] = (char)('!' + (i + x) % 94);
		line[ws.ws_col - 1] = '\n';
		CHECK(write(fd, line, ws.ws_col) == ws.ws_col);
	}
	double secs = now() - start;
	free(line);
	close(fd);
	printf("fb_bench: console %dx%d: %d lines scrolled in %.3f s, %.2f pictures/s\n", ws.ws_col,
	       ws.ws_row, lines, secs, lines / secs);
	*steps = lines;
	return lines / secs;
}

// Pictures a second copied whole into the mapped framebuffer, each different from the last.
static double mapped_rate(long stride, long height, int pictures)
{
	size_t size = (size_t)(stride * height);
	int fd = open("/dev/fb0", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		return 0;
	unsigned char *map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(map != MAP_FAILED);
	if (map == MAP_FAILED)
		return 0;
	unsigned char *frames[2] = {malloc(size), malloc(size)};
	for (size_t i = 0; i < size; i++) {
		frames[0][i] = (unsigned char)i;
		frames[1][i] = (unsigned char)~i;
	}
	double start = now();
	for (int s = 0; s < pictures; s++)
		memcpy(map, frames[s & 1], size);
	double secs = now() - start;
	printf("fb_bench: mapped copy of %ld bytes: %d pictures in %.3f s, %.2f pictures/s\n",
	       (long)size, pictures, secs, pictures / secs);
	munmap(map, size);
	free(frames[0]);
	free(frames[1]);
	close(fd);
	return pictures / secs;
}

int main(void)
{
	mkdir("/sys", 0755);
	mkdir("/dev", 0755);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	mknod("/dev/fb0", S_IFCHR | 0600, makedev(29, 0));
	mknod("/dev/tty1", S_IFCHR | 0600, makedev(4, 1));
	long stride = sysfs_number("/sys/class/graphics/fb0/stride");
	char size[32] = "";
	int fd = open("/sys/class/graphics/fb0/virtual_size", O_RDONLY);
	if (fd >= 0) {
		CHECK(read(fd, size, sizeof(size) - 1) > 0);
		close(fd);
	}
	const char *comma = strchr(size, ',');
	long height = comma ? strtol(comma + 1, NULL, 10) : 0;
	CHECK(stride > 0 && height > 0);
	if (stride <= 0 || height <= 0)
		return check_done();
	int steps = 0;
	double console = console_rate(&steps);
	double mapped = steps ? mapped_rate(stride, height, steps) : 0;
	if (mapped > 0)
		printf("fb_bench: console/mapped %.3f (goal 0.25)\n", console / mapped);
	return check_done();
}
