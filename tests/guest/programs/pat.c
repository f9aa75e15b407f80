// Memory types of a user mapping of device memory through /dev/mem: the mapping reserves its
// range (listed in debugfs's x86/pat_memtype_list), fork reserves it again for the child, and
// unmapping or the child's exit frees each reservation.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "pat"
#include "check.h"

#define DEVICE 0xd0000000UL  // neither RAM nor a device
#define ENTRY "uncached-minus @ 0xd0000000-0xd0002000\n"

// How often the reservation of the mapped range is listed.
static int listed(void)
{
	static char text[4096];
	size_t len = 0;
	int fd = open("/sys/kernel/debug/x86/pat_memtype_list", O_RDONLY);
	for (ssize_t n = 1; fd >= 0 && n > 0 && len < sizeof(text) - 1; len += n > 0 ? n : 0)
		n = read(fd, text + len, sizeof(text) - 1 - len);
	text[len] = '\0';
	if (fd >= 0)
		close(fd);
	if (strncmp(text, "PAT memtype list:\n", 18))
		return -1;
	int count = 0;
	for (const char *at = text; (at = strstr(at, ENTRY)); at++)
		count++;
	return count;
}

int main(void)
{
	mount("proc", "/proc", "proc", 0, NULL);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	CHECK(mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL) == 0);
	mknod("/dev/mem", S_IFCHR | 0600, makedev(1, 1));
	CHECK(listed() == 0);

	int fd = open("/dev/mem", O_RDWR | O_SYNC);
	CHECK(fd >= 0);
	volatile unsigned char *p = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, DEVICE);
	CHECK(p != MAP_FAILED);
	CHECK(listed() == 1);
	if (p != MAP_FAILED)
		(void)p[4096];

	pid_t child = fork();
	if (child == 0)
		_exit(listed() == 2 ? 0 : 1);
	int status = -1;
	CHECK(waitpid(child, &status, 0) == child);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	CHECK(listed() == 1);

	CHECK(munmap((void *)p, 8192) == 0);
	CHECK(listed() == 0);
	close(fd);
	return check_done();
}
