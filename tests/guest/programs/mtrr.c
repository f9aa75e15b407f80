// /proc/mtrr from user space: the listing, adding and removing ranges by text and by ioctl,
// a closed file's adds going away, and the errors of bad lines, bad registers and
// unprivileged writers. With the argument "none": the processor has no range registers.
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "mtrr"
#include "check.h"

struct sentry {
	uint32_t base, size, type;
};
struct gentry {
	uint32_t regnum, base, size, type;
};

#define ADD_ENTRY 0x400c4d00
#define DEL_ENTRY 0x400c4d02
#define GET_ENTRY 0xc0104d03
#define ADD_PAGE_ENTRY 0x400c4d05

static char text[4096];

static const char *listing(void)
{
	int fd = open("/proc/mtrr", O_RDONLY);
	ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
	text[n > 0 ? n : 0] = '\0';
	if (fd >= 0)
		close(fd);
	return text;
}

static void show(const char *when)
{
	printf("mtrr: %s\n%s", when, listing());
	fflush(stdout);
}

// The register of the line naming this base, or -1.
static int reg_of(const char *base)
{
	// "regNN: base=...": the number is four characters before the base.
	const char *p = strstr(listing(), base);
	if (!p || p - text < 7)
		return -1;
	return atoi(p - 4);
}

// Every CPU reads its own registers: each must list the range (or none must).
static void check_on_every_cpu(const char *base, int present)
{
	for (int cpu = 0; cpu < 4; cpu++) {
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(cpu, &set);
		if (sched_setaffinity(0, sizeof(set), &set) != 0)
			break;
		if ((strstr(listing(), base) != NULL) != present)
			printf("mtrr: CPU %d disagrees about %s\n", cpu, base);
		CHECK((strstr(text, base) != NULL) == present);
	}
	cpu_set_t all;
	CPU_ZERO(&all);
	for (int cpu = 0; cpu < 4; cpu++)
		CPU_SET(cpu, &all);
	sched_setaffinity(0, sizeof(all), &all);
}

static int put(int fd, const char *s) { return (int)write(fd, s, strlen(s)); }

int main(int argc, char **argv)
{
	mount("proc", "/proc", "proc", 0, NULL);
	if (argc > 1 && !strcmp(argv[1], "none")) {
		errno = 0;
		CHECK(open("/proc/mtrr", O_RDONLY) < 0 && errno == EIO);
		return check_done();
	}
	show("firmware ranges");
	int fd = open("/proc/mtrr", O_WRONLY);
	CHECK(fd >= 0);

	const char *add = "base=0xd0000000 size=0x200000 type=write-combining\n";
	CHECK(put(fd, add) == (int)strlen(add));
	show("after adding");
	int reg = reg_of("base=0x0d0000000");
	CHECK(reg > 0);
	CHECK(strstr(text, "size=    2MB, count=1: write-combining") != NULL);
	check_on_every_cpu("base=0x0d0000000", 1);

	static const char *const bad[] = {
		"garbage\n",
		"base=0xd0400000 size=0x1800 type=write-combining\n",  // not whole pages
		"base=0xd0401000 size=0x2000 type=write-combining\n",  // not aligned to its size
		"base=0xd0400000 size=0x1000 type=fast\n",
		"base=0xd0400000 size=0x1000 type=?\n",
		"disable=99\n",
		"disable=-1\n",
		"base=0xd0000000 size=0x200000 type=write-back\n",     // type mismatch
		"base=0xd0100000 size=0x200000 type=write-combining\n", // overlap
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		errno = 0;
		int r = put(fd, bad[i]);
		if (r >= 0 || errno != EINVAL)
			printf("mtrr: line %u accepted or wrong error (%d, errno %d)\n", i, r, errno);
		CHECK(r < 0 && errno == EINVAL);
	}
	char longline[300];
	memset(longline, 'x', sizeof(longline));
	memcpy(longline, "base=", 5);
	errno = 0;
	CHECK(write(fd, longline, sizeof(longline)) < 0 && errno == EINVAL);

	char line[32];
	snprintf(line, sizeof(line), "disable=%d", reg);  // no newline: the whole number counts
	CHECK(put(fd, line) == (int)strlen(line));
	check_on_every_cpu("base=0x0d0000000", 0);
	check_on_every_cpu("base=0x080000000", 1);

	// ioctl adds belong to the file: its close takes them back.
	struct sentry s = {0xd0000000, 0x100000, 1};
	int r1 = ioctl(fd, ADD_ENTRY, &s), r2 = ioctl(fd, ADD_ENTRY, &s);
	CHECK(r1 >= 0 && r1 == r2);
	CHECK(strstr(listing(), "size=    1MB, count=2: write-combining") != NULL);
	struct gentry g = {(uint32_t)r1, 0, 0, 0};
	CHECK(ioctl(fd, GET_ENTRY, &g) == 0 && g.base == 0xd0000000 && g.size == 0x100000 && g.type == 1);
	g.regnum = 200;
	errno = 0;
	CHECK(ioctl(fd, GET_ENTRY, &g) < 0 && errno == EINVAL);
	s.base = 0xd0000;
	s.size = 0x100;
	CHECK(ioctl(fd, ADD_PAGE_ENTRY, &s) == r1);
	s.base = 0xd0000000;
	s.size = 0x1000;
	errno = 0;
	CHECK(ioctl(fd, DEL_ENTRY, &s) < 0 && errno == EINVAL);
	errno = 0;
	CHECK(ioctl(fd, 0x4d99, &s) < 0 && errno == ENOTTY);
	errno = 0;
	CHECK(ioctl(fd, ADD_ENTRY, (void *)16) < 0 && errno == EFAULT);

	// An unprivileged writer on an open file.
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(65534) != 0)
			_exit(3);
		errno = 0;
		int w = put(fd, add);
		int e1 = errno;
		errno = 0;
		int i = ioctl(fd, ADD_ENTRY, &s);
		_exit(w < 0 && e1 == EPERM && i < 0 && errno == EPERM ? 0 : 1);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);

	close(fd);
	CHECK(strstr(listing(), "base=0x0d0000000") == NULL);
	show("after closing");
	return check_done();
}
