// Freezing a mounted file system on a block device: thawing one that is not frozen is refused,
// a frozen device takes no further mount until it is thawed, and writes wait for the thaw.
// The emergency thaw key thaws it too: a write blocked on the frozen file system goes through.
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
	CHECK(ioctl(fd, FIFREEZE, 0) == 0);
	int trigger = open("/proc/sysrq-trigger", O_WRONLY);
	CHECK(trigger >= 0 && write(trigger, "j", 1) == 1);
	close(trigger);
	// Blocks until the key's work thawed the file system.
	char name[256];
	snprintf(name, sizeof(name), "%s/thawed", argv[2]);
	int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	CHECK(out >= 0 && write(out, "x", 1) == 1);
	close(out);
	CHECK(ioctl(fd, FITHAW, 0) == -1 && errno == EINVAL);
	close(fd);
	return check_done();
}
