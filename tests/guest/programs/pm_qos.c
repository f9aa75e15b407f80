/* The PM QoS devices from user space: path of a device and of the file showing its class's
 * target are the arguments, then the class default and, for a class that keeps the largest
 * requirement (throughput), "max". Prints one "pm_qos NAME: ok" or "... FAIL" line per check. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *target_file;

static long target(void)
{
	char buf[32] = "";
	int fd = open(target_file, O_RDONLY);
	if (fd < 0 || read(fd, buf, sizeof(buf) - 1) < 0)
		return -1;
	close(fd);
	return strtol(buf, NULL, 10);
}

static void check(const char *name, int ok, long got)
{
	printf("pm_qos %s: %s (%ld)\n", name, ok ? "ok" : "FAIL", got);
}

static int put(int fd, int32_t v) { return (int)write(fd, &v, sizeof(v)); }

int main(int argc, char **argv)
{
	if (argc != 4 && !(argc == 5 && strcmp(argv[4], "max") == 0)) {
		fprintf(stderr, "usage: pm_qos DEVICE TARGET-FILE DEFAULT [max]\n");
		return 2;
	}
	int largest = argc == 5;
	target_file = argv[2];
	long def = strtol(argv[3], NULL, 10);
	long t = target();
	check("default", t == def, t);

	int a = open(argv[1], O_WRONLY);
	check("open", a >= 0, errno);
	check("write4", put(a, 50) == 4, errno);
	/* A second process holds 200 until told to close. */
	int ready[2], go[2];
	char c;
	if (pipe(ready) || pipe(go))
		return 1;
	pid_t holder = fork();
	if (holder == 0) {
		close(a);
		int b = open(argv[1], O_WRONLY);
		put(b, 200);
		write(ready[1], "r", 1);
		read(go[0], &c, 1);
		close(b);
		_exit(0);
	}
	read(ready[0], &c, 1);
	t = target();
	check(largest ? "maximum" : "minimum", t == (largest ? 200 : 50), t);
	uint64_t eight = 7;
	errno = 0;
	check("write3_einval", write(a, &eight, 3) < 0 && errno == EINVAL, errno);
	errno = 0;
	check("write8_einval", write(a, &eight, 8) < 0 && errno == EINVAL, errno);
	t = target();
	check("unchanged", t == (largest ? 200 : 50), t);
	close(a);
	t = target();
	check("close_restores", t == 200, t);

	/* A child writing through a descriptor it inherited moves the opener's requirement. */
	int d = open(argv[1], O_WRONLY);
	pid_t writer = fork();
	if (writer == 0) {
		put(d, largest ? 300 : 10);
		_exit(0);
	}
	waitpid(writer, NULL, 0);
	t = target();
	check("inherited_write", t == (largest ? 300 : 10), t);
	put(d, -1);
	t = target();
	check("minus_one_default", t == 200, t);
	close(d);
	write(go[1], "g", 1);
	waitpid(holder, NULL, 0);
	t = target();
	check("all_closed", t == def, t);
	return 0;
}
