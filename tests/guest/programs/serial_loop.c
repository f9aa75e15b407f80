// Data through serial lines: "serial_loop FIRST LAST" opens ttyS FIRST to LAST raw, puts each
// UART in its loopback mode (modem control), writes a line and reads the same bytes back
// through the receive interrupt.
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

// The modem-control bit that loops a UART's output to its input.
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000
#endif

#define PROGRAM "serial_loop"
#include "check.h"

static void loop_line(int line)
{
	char path[32], msg[32], got[32];
	snprintf(path, sizeof(path), "/dev/ttyS%d", line);
	CHECK(mknod(path, S_IFCHR | 0600, makedev(4, 64 + line)) == 0 || errno == EEXIST);
	int fd = open(path, O_RDWR | O_NOCTTY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	struct termios t;
	CHECK(tcgetattr(fd, &t) == 0);
	cfmakeraw(&t);
	cfsetspeed(&t, B115200);
	CHECK(tcsetattr(fd, TCSANOW, &t) == 0);
	int loop = TIOCM_LOOP;
	CHECK(ioctl(fd, TIOCMBIS, &loop) == 0);
	int n = snprintf(msg, sizeof(msg), "ttyS%d says hello\n", line);
	CHECK(write(fd, msg, (size_t)n) == n);
	int have = 0;
	while (have < n) {
		struct pollfd p = {.fd = fd, .events = POLLIN};
		if (poll(&p, 1, 5000) != 1)
			break;
		ssize_t r = read(fd, got + have, (size_t)(n - have));
		if (r <= 0)
			break;
		have += (int)r;
	}
	CHECK(have == n && memcmp(got, msg, (size_t)n) == 0);
	if (have == n)
		printf("serial_loop: ttyS%d carried %d bytes\n", line, n);
	close(fd);
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		printf("usage: serial_loop FIRST LAST\n");
		return 2;
	}
	mkdir("/dev", 0755);
	for (int line = atoi(argv[1]); line <= atoi(argv[2]); line++)
		loop_line(line);
	return check_done();
}
