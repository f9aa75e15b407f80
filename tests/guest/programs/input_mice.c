// The mouse multiplexer from a program: /proc/bus/input lists its handler and the machine's
// keyboard, and /dev/input/mice answers the wheel mouse's sample-rate sequence and the id
// request like a wheel mouse.
#define PROGRAM "input_mice"
#include "check.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Prints each line of a /proc/bus/input file after the label.
static void show(const char *path, const char *label)
{
	char buf[2048];
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	CHECK(n > 0);
	close(fd);
	if (n <= 0)
		return;
	buf[n] = '\0';
	for (char *line = strtok(buf, "\n"); line; line = strtok(NULL, "\n"))
		printf("%s: %s: %s\n", PROGRAM, label, line);
}

int main(void)
{
	mkdir("/proc", 0555);
	CHECK(mount("proc", "/proc", "proc", 0, NULL) == 0 || errno == EBUSY);
	show("/proc/bus/input/handlers", "handlers");
	show("/proc/bus/input/devices", "devices");

	mkdir("/dev", 0755);
	mkdir("/dev/input", 0755);
	CHECK(mknod("/dev/input/mice", S_IFCHR | 0600, makedev(13, 63)) == 0 || errno == EEXIST);
	int fd = open("/dev/input/mice", O_RDWR | O_NONBLOCK);
	CHECK(fd >= 0);
	if (fd < 0)
		return check_done();

	const unsigned char seq[] = {0xf3, 200, 0xf3, 100, 0xf3, 80, 0xf2};
	CHECK(write(fd, seq, sizeof(seq)) == (ssize_t)sizeof(seq));
	unsigned char answer[8];
	ssize_t n = read(fd, answer, sizeof(answer));
	CHECK(n == 2);
	printf("%s: answer:", PROGRAM);
	for (ssize_t i = 0; i < n; i++)
		printf(" %02x", answer[i]);
	printf("\n");
	CHECK(n == 2 && answer[0] == 0xfa && answer[1] == 0x03);
	// Nothing more is waiting.
	CHECK(read(fd, answer, sizeof(answer)) == -1 && errno == EAGAIN);
	close(fd);
	return check_done();
}
