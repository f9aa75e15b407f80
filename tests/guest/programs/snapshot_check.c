// The snapshot device: one opener, never for reading and writing, commands checked for type,
// number and state, swap choices, a power-off without platform support that leaves the machine
// running, freezing, an image made and its header read in two short reads, thawing, and a
// foreign header refused.
#define PROGRAM "snapshot_check"
#include "check.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define DEV "/dev/snapshot"
#define SNAP(nr) (0x3300 | (nr))

struct swap_area {
	int64_t offset;
	uint32_t dev;
} __attribute__((packed));

// The command's result: 0, or -errno.
static int cmd(int fd, unsigned int nr, unsigned long arg)
{
	return ioctl(fd, nr, arg) < 0 ? -errno : 0;
}

int main(void)
{
	unlink(DEV);
	CHECK(mknod(DEV, S_IFCHR | 0600, makedev(10, 231)) == 0);

	CHECK(open(DEV, O_RDWR) < 0 && errno == ENOSYS);
	int fd = open(DEV, O_RDONLY);
	CHECK(fd >= 0);
	CHECK(open(DEV, O_RDONLY) < 0 && errno == EBUSY);
	CHECK(open(DEV, O_WRONLY) < 0 && errno == EBUSY);

	char page[4096];
	uint64_t value = 0;
	int in_suspend = -1;
	struct swap_area area = {0, 0};
	// Type and number.
	CHECK(cmd(fd, 0x5401, 0) == -ENOTTY);
	CHECK(cmd(fd, SNAP(21), 0) == -ENOTTY);
	CHECK(cmd(fd, SNAP(0), 0) == -ENOTTY);
	// Wrong state: nothing made, nothing frozen, opened for making an image.
	CHECK(read(fd, page, sizeof(page)) < 0 && errno == ENODATA);
	CHECK(cmd(fd, 0x8008330e, (unsigned long)&value) == -ENODATA);
	CHECK(cmd(fd, 0x40043311, (unsigned long)&in_suspend) == -EPERM);
	CHECK(cmd(fd, 0x00003304, 0) == -EPERM);
	CHECK(cmd(fd, 0x0000330b, 0) == -EPERM);
	// No swap area chosen.
	CHECK(cmd(fd, 0x80083314, (unsigned long)&value) == -ENODEV);
	CHECK(cmd(fd, 0x00003309, 0) == -ENODEV);
	CHECK(cmd(fd, 0x4004330a, 0) == -EINVAL);
	CHECK(cmd(fd, 0x4004330a, 0x0801) == -ENODEV);
	CHECK(cmd(fd, 0x400c330d, (unsigned long)&area) == -EINVAL);
	CHECK(cmd(fd, 0x400c330d, 16) == -EFAULT);
	// Platform operations.
	CHECK(cmd(fd, 0x4004330c, 7) == -EINVAL);
	CHECK(cmd(fd, 0x4004330c, 3) == -EINVAL);
	CHECK(cmd(fd, 0x4004330c, 1) == 0);
	CHECK(cmd(fd, 0x4004330c, 3) == 0);
	CHECK(cmd(fd, 0x0000330f, 0) == 0);
	CHECK(cmd(fd, 0x00003310, 0) == 0);  // no platform support: nothing happens
	CHECK(cmd(fd, 0x40043306, 1 << 20) == 0);
	CHECK(cmd(fd, 0x00003305, 0) == 0);

	// Freezing, the image made and its header read, thawing.
	CHECK(cmd(fd, 0x00003301, 0) == 0);
	CHECK(cmd(fd, 0x00003301, 0) == 0);
	CHECK(cmd(fd, 0x40043311, (unsigned long)&in_suspend) == 0);
	CHECK(in_suspend == 1);
	// Short reads: the header page in two parts, the second ending at the page's end.
	CHECK(read(fd, page, 408) == 408);
	CHECK(*(unsigned int *)(page + 392) == 256);  // the version code
	CHECK(*(unsigned int *)(page + 404) > 0);  // data pages
	char rest[4096];
	CHECK(read(fd, rest, sizeof(rest)) == (ssize_t)sizeof(rest) - 408);
	CHECK(lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE);
	CHECK(cmd(fd, 0x00003302, 0) == 0);
	CHECK(close(fd) == 0);

	// Restoring: a header of another kernel is refused, and no image to enter.
	fd = open(DEV, O_WRONLY);
	CHECK(fd >= 0);
	memset(page, 0, sizeof(page));
	// The header is checked when the next page starts.
	CHECK(write(fd, page, sizeof(page)) == (ssize_t)sizeof(page));
	CHECK(write(fd, page, sizeof(page)) < 0 && errno == EPERM);
	CHECK(cmd(fd, 0x00003301, 0) == 0);
	CHECK(cmd(fd, 0x00003304, 0) == -EPERM);
	CHECK(close(fd) == 0);

	// A non-administrator is refused the commands.
	fd = open(DEV, O_RDONLY);
	CHECK(fd >= 0);
	if (fork() == 0) {
		if (setuid(1000) != 0)
			_exit(2);
		_exit(ioctl(fd, 0x00003301, 0) < 0 && errno == EPERM ? 0 : 1);
	}
	int status = -1;
	wait(&status);
	CHECK(status == 0);
	CHECK(close(fd) == 0);
	return check_done();
}
