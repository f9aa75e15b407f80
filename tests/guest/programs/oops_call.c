// Writes to the file the test image's "oops_syscall" check makes, whose write oopses: the
// kernel ends this process inside its system call, so nothing after the write runs.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

int main(void)
{
	setvbuf(stdout, NULL, _IONBF, 0);
	if (mount("proc", "/proc", "proc", 0, NULL)) {
		perror("oops_call: mount /proc");
		return 2;
	}
	int fd = open("/proc/oops_on_write", O_WRONLY);
	if (fd < 0) {
		perror("oops_call: open /proc/oops_on_write");
		return 3;
	}
	printf("oops_call: writing to /proc/oops_on_write\n");
	ssize_t n = write(fd, "1", 1);
	printf("oops_call: the write returned %zd\n", n);
	return 1;
}
