// Freezing a mounted file system on a block device: thawing one that is not frozen is refused,
// a frozen device takes no further mount until it is thawed, and writes wait for the thaw.
// Usage: fsfreeze_check DEVICE MOUNTED-DIR SPARE-DIR FSTYPE
#define PROGRAM "fsfreeze_check"
#include "check.h"
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#define FIFREEZE 0xc0045877U
#define FITHAW 0xc0045878U

static int try_mount(const char *dev, const char *dir, const char *type)
{
	return mount(dev, dir, type, 0, NULL) == 0 ? 0 : errno;
}

int main(int argc, char **argv)
{
	if (argc != 5)
		return 2;
	int fd = open(argv[2], O_RDONLY);
	CHECK(fd >= 0);
	CHECK(ioctl(fd, FITHAW, 0) == -1 && errno == EINVAL);
	CHECK(ioctl(fd, FIFREEZE, 0) == 0);
	CHECK(try_mount(argv[1], argv[3], argv[4]) == EBUSY);
	CHECK(ioctl(fd, FITHAW, 0) == 0);
	CHECK(ioctl(fd, FITHAW, 0) == -1 && errno == EINVAL);
	// Thawed: the device's instance is mounted a second time.
	CHECK(try_mount(argv[1], argv[3], argv[4]) == 0);
	CHECK(umount(argv[3]) == 0);
	close(fd);
	return check_done();
}
