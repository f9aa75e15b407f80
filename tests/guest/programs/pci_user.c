// PCI files against a user who may not change them: an unprivileged user cannot open the
// device's files for writing, and writes through descriptors root opened are refused too;
// afterwards the configuration space, the enable count and the device are as they were.
// Root's mappings of a BAR must lie inside it. Argument: the device's sysfs directory and
// its /proc/bus/pci file.
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "pci_user"
#include "check.h"

static char path_buf[256];

static const char *at(const char *dir, const char *name)
{
	snprintf(path_buf, sizeof(path_buf), "%s/%s", dir, name);
	return path_buf;
}

static ssize_t slurp(const char *path, char *buf, size_t len)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, buf, len);
	close(fd);
	return n;
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		printf("usage: pci_user SYSFS-DIR PROC-FILE\n");
		return 2;
	}
	const char *dir = argv[1];
	const char *proc = argv[2];
	static const char *const files[] = {"config", "resource0", "enable", "remove", "rescan", "reset", "rom"};

	char config_before[256], config_after[256], enable_before[16], enable_after[16];
	CHECK(slurp(at(dir, "config"), config_before, sizeof(config_before)) == 256);
	memset(enable_before, 0, sizeof(enable_before));
	memset(enable_after, 0, sizeof(enable_after));
	CHECK(slurp(at(dir, "enable"), enable_before, sizeof(enable_before) - 1) > 0);

	// Descriptors root opened, handed to the user: the kernel's own checks refuse them.
	int enable_fd = open(at(dir, "enable"), O_WRONLY);
	int remove_fd = open(at(dir, "remove"), O_WRONLY);
	int rescan_fd = open(at(dir, "rescan"), O_WRONLY);
	int bus_rescan_fd = open("/sys/bus/pci/rescan", O_WRONLY);
	CHECK(enable_fd >= 0 && remove_fd >= 0 && rescan_fd >= 0 && bus_rescan_fd >= 0);

	pid_t pid = fork();
	if (pid == 0) {
		// Root's group would still open the group-writable files.
		if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
			_exit(3);
		for (unsigned int i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
			const char *p = at(dir, files[i]);
			if (access(p, F_OK) != 0)
				continue;  // no such file for this device
			errno = 0;
			int fd = open(p, O_WRONLY);
			CHECK(fd < 0 && (errno == EACCES || errno == EPERM));
			if (fd >= 0)
				close(fd);
		}
		errno = 0;
		int fd = open(proc, O_WRONLY);
		CHECK(fd < 0 && (errno == EACCES || errno == EPERM));
		errno = 0;
		fd = open("/sys/bus/pci/rescan", O_WRONLY);
		CHECK(fd < 0 && (errno == EACCES || errno == EPERM));
		int fds[] = {enable_fd, remove_fd, rescan_fd, bus_rescan_fd};
		for (unsigned int i = 0; i < sizeof(fds) / sizeof(fds[0]); i++) {
			errno = 0;
			CHECK(write(fds[i], "1", 1) < 0 && (errno == EACCES || errno == EPERM));
		}
		errno = 0;
		CHECK(write(enable_fd, "0", 1) < 0 && (errno == EACCES || errno == EPERM));
		_exit(check_failures ? 1 : 0);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(enable_fd);
	close(remove_fd);
	close(rescan_fd);
	close(bus_rescan_fd);

	usleep(200000);  // a removal would run on its own thread
	CHECK(access(dir, F_OK) == 0);
	CHECK(slurp(at(dir, "config"), config_after, sizeof(config_after)) == 256);
	CHECK(memcmp(config_before, config_after, sizeof(config_before)) == 0);
	CHECK(slurp(at(dir, "enable"), enable_after, sizeof(enable_after) - 1) > 0);
	CHECK(strcmp(enable_before, enable_after) == 0);

	// Mappings of BAR 0 that reach past it are refused; one inside it is taken.
	int fd = open(at(dir, "resource0"), O_RDWR);
	CHECK(fd >= 0);
	struct stat st;
	CHECK(fstat(fd, &st) == 0 && st.st_size > 0);
	size_t len = (size_t)st.st_size;
	errno = 0;
	CHECK(mmap(NULL, len + 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED && errno == EINVAL);
	errno = 0;
	CHECK(mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, (off_t)len) == MAP_FAILED && errno == EINVAL);
	void *inside = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(inside != MAP_FAILED);
	if (inside != MAP_FAILED)
		munmap(inside, 4096);
	close(fd);
	return check_done();
}
