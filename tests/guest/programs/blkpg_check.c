// Partition editing by ioctl on the BusyBox partition check's disk, whose p1 starts at sector
// 63 with free sectors before it: overlapping, backwards, empty and past-the-end additions are
// refused, one touching p1 is added and deleted, an open partition cannot be deleted, and
// without the administrator capability nothing is allowed.
// Usage: blkpg_check DISK PARTITION-NODE-OF-P1
#define PROGRAM "blkpg_check"
#include "check.h"
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define BLKPG 0x1269
#define BLKGETSIZE64 0x80041272
#define BLKPG_ADD_PARTITION 1
#define BLKPG_DEL_PARTITION 2

struct blkpg_ioctl_arg {
	int op;
	int flags;
	int datalen;
	void *data;
};

struct blkpg_partition {
	long long start;
	long long length;
	int pno;
	char devname[64];
	char volname[64];
};

static long long sysfs_number(const char *path)
{
	long long v = -1;
	FILE *f = fopen(path, "r");
	if (f) {
		if (fscanf(f, "%lld", &v) != 1)
			v = -1;
		fclose(f);
	}
	return v;
}

static int blkpg(int fd, int op, int pno, long long start, long long length)
{
	struct blkpg_partition p;
	memset(&p, 0, sizeof(p));
	p.start = start;
	p.length = length;
	p.pno = pno;
	struct blkpg_ioctl_arg a = {op, 0, sizeof(p), &p};
	return ioctl(fd, BLKPG, &a) == 0 ? 0 : errno;
}

int main(int argc, char **argv)
{
	_Static_assert(sizeof(struct blkpg_partition) == 148, "the record is 148 bytes");
	if (argc != 3)
		return 2;
	int fd = open(argv[1], O_RDONLY);
	CHECK(fd >= 0);
	uint64_t bytes = 0;
	CHECK(ioctl(fd, BLKGETSIZE64, &bytes) == 0);
	long long p1_start = sysfs_number("/sys/block/rdisk0/rdisk0p1/start") * 512;
	CHECK(p1_start > 512);

	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, p1_start + 512, 4096) == EBUSY);  // inside p1
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, -512, 4096) == EINVAL);
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, 512, 0) == EINVAL);
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, 512, -4096) == EINVAL);
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, (long long)bytes - 512, 4096) == EINVAL);
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 0, 512, 4096) == EINVAL);
	// Ending where p1 starts is no overlap.
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, 512, p1_start - 512) == 0);
	CHECK(sysfs_number("/sys/block/rdisk0/rdisk0p9/size") == p1_start / 512 - 1);
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, 0, 512) == EBUSY);  // the slot is taken
	CHECK(blkpg(fd, BLKPG_DEL_PARTITION, 9, 0, 0) == 0);
	CHECK(access("/sys/block/rdisk0/rdisk0p9", F_OK) != 0);
	CHECK(blkpg(fd, BLKPG_DEL_PARTITION, 9, 0, 0) == ENXIO);

	int part = open(argv[2], O_RDONLY);
	CHECK(part >= 0);
	CHECK(blkpg(fd, BLKPG_DEL_PARTITION, 1, 0, 0) == EBUSY);
	close(part);

	// An ordinary user holding the node still may not edit.
	CHECK(setuid(1000) == 0);
	CHECK(blkpg(fd, BLKPG_ADD_PARTITION, 9, 512, 512) == EACCES);
	CHECK(blkpg(fd, BLKPG_DEL_PARTITION, 1, 0, 0) == EACCES);
	close(fd);
	return check_done();
}
