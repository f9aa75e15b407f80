// Exclusive opens of a disk and its partitions: partitions of one disk are held side by side,
// the disk then is busy, and a held disk keeps every partition busy. Seeking a partition stops
// at its end.
// Usage: bdev_excl_check DISK PARTITION OTHER-PARTITION
#define PROGRAM "bdev_excl_check"
#include "check.h"
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define BLKGETSIZE64 0x80041272

static int open_excl(const char *node) { return open(node, O_RDONLY | O_EXCL); }

int main(int argc, char **argv)
{
	if (argc != 4)
		return 2;
	const char *disk = argv[1], *part = argv[2], *other = argv[3];
	int p = open_excl(part);
	CHECK(p >= 0);
	int o = open_excl(other);
	CHECK(o >= 0);
	CHECK(open_excl(part) == -1 && errno == EBUSY);
	CHECK(open_excl(disk) == -1 && errno == EBUSY);
	// A plain open is no claim.
	int plain = open(disk, O_RDONLY);
	CHECK(plain >= 0);
	close(plain);
	close(o);
	close(p);
	int d = open_excl(disk);
	CHECK(d >= 0);
	CHECK(open_excl(part) == -1 && errno == EBUSY);
	close(d);
	p = open_excl(part);
	CHECK(p >= 0);
	uint64_t size = 0;
	CHECK(ioctl(p, BLKGETSIZE64, &size) == 0 && size > 0);
	CHECK(lseek(p, 0, SEEK_END) == (off_t)size);
	CHECK(lseek(p, 1, SEEK_END) == -1 && errno == EINVAL);
	CHECK(lseek(p, -1, SEEK_SET) == -1 && errno == EINVAL);
	close(p);
	return check_done();
}
