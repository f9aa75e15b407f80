// Direct I/O and the ioctls of a block device node: blkdev_io DEVICE LOGICAL_BLOCK_SIZE.
// O_DIRECT writes read back byte for byte at the logical block size and at 4096, in place and
// through the page cache; misaligned offsets, addresses and lengths give EINVAL; the size and
// block-size ioctls answer, a block size of 1536 gives EINVAL and discards EOPNOTSUPP. On a
// disk of 4096-byte blocks, a partition added two sectors in reports its own alignment offset.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define PROGRAM "blkdev_io"
#include "check.h"

// The node's ioctl numbers.
#define IOC_ROGET 0x125E
#define IOC_GETSIZE 0x1260
#define IOC_FLSBUF 0x1261
#define IOC_RAGET 0x1263
#define IOC_SSZGET 0x1268
#define IOC_PG 0x1269
#define IOC_ALIGNOFF 0x127A
#define IOC_DISCARD 0x1277
#define IOC_BSZGET 0x80041270
#define IOC_BSZSET 0x40041271
#define IOC_GETSIZE64 0x80041272
#define IOC_GETGEO 0x301

static unsigned char *aligned(size_t size)
{
	void *p = NULL;
	if (posix_memalign(&p, 4096, size))
		return NULL;
	return p;
}

static void fill(unsigned char *buf, size_t len, unsigned seed)
{
	for (size_t i = 0; i < len; i++)
		buf[i] = (unsigned char)(i * 31 + seed + (i >> 9));
}

struct pg_arg {
	int op;
	int flags;
	int datalen;
	void *data;
};

struct pg_partition {
	long long start;
	long long length;
	int pno;
	char devname[64];
	char volname[64];
};

static int pg(int fd, int op, long long start, long long length)
{
	struct pg_partition p;
	memset(&p, 0, sizeof(p));
	p.start = start;
	p.length = length;
	p.pno = 1;
	struct pg_arg a = {op, 0, sizeof(p), &p};
	return ioctl(fd, IOC_PG, &a) == 0 ? 0 : errno;
}

// Partition 1 of rdisk0 added at byte 1024 misses the 4096-byte blocks by 3072 bytes; its
// node answers that, the disk's node 0.
static void partition_alignment(int fd)
{
	CHECK(pg(fd, 1, 1024, 65536) == 0);
	unsigned maj = 0, min = 0;
	FILE *f = fopen("/sys/block/rdisk0/rdisk0p1/dev", "r");
	CHECK(f && fscanf(f, "%u:%u", &maj, &min) == 2);
	if (f)
		fclose(f);
	CHECK(mknod("/tmp/rdisk0p1", S_IFBLK | 0600, makedev(maj, min)) == 0);
	int part = open("/tmp/rdisk0p1", O_RDONLY);
	CHECK(part >= 0);
	int off = -1;
	CHECK(ioctl(part, IOC_ALIGNOFF, &off) == 0 && off == 3072);
	close(part);
	unlink("/tmp/rdisk0p1");
	CHECK(ioctl(fd, IOC_ALIGNOFF, &off) == 0 && off == 0);
	CHECK(pg(fd, 2, 0, 0) == 0);
}

// Writes len bytes at off with O_DIRECT, reads them back the same way and buffered.
static void round_trip(const char *dev, off_t off, size_t len, unsigned seed)
{
	unsigned char *out = aligned(len), *in = aligned(len);
	CHECK(out && in);
	if (!out || !in)
		return;
	fill(out, len, seed);
	int fd = open(dev, O_RDWR | O_DIRECT);
	CHECK(fd >= 0);
	CHECK(pwrite(fd, out, len, off) == (ssize_t)len);
	memset(in, 0, len);
	CHECK(pread(fd, in, len, off) == (ssize_t)len);
	CHECK(memcmp(in, out, len) == 0);
	close(fd);
	fd = open(dev, O_RDONLY);
	CHECK(fd >= 0);
	memset(in, 0, len);
	CHECK(pread(fd, in, len, off) == (ssize_t)len);
	CHECK(memcmp(in, out, len) == 0);
	if (memcmp(in, out, len)) {
		size_t i = 0;
		while (in[i] == out[i])
			i++;
		printf("%s: buffered read at %ld differs from byte %zu\n", PROGRAM, (long)off, i);
	}
	close(fd);
	free(out);
	free(in);
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		printf("usage: blkdev_io DEVICE LOGICAL_BLOCK_SIZE\n");
		return 2;
	}
	const char *dev = argv[1];
	const int lbs = atoi(argv[2]);
	int fd = open(dev, O_RDWR);
	CHECK(fd >= 0);
	uint64_t bytes = 0;
	CHECK(ioctl(fd, IOC_GETSIZE64, &bytes) == 0);
	CHECK(bytes > 65536);
	unsigned long sectors = 0;
	CHECK(ioctl(fd, IOC_GETSIZE, &sectors) == 0 && sectors == bytes / 512);
	int ssz = 0;
	CHECK(ioctl(fd, IOC_SSZGET, &ssz) == 0 && ssz == lbs);
	int bsz = 0;
	CHECK(ioctl(fd, IOC_BSZGET, &bsz) == 0 && bsz == 4096);
	int ro = -1;
	CHECK(ioctl(fd, IOC_ROGET, &ro) == 0 && ro == 0);
	int n = 1536;
	CHECK(ioctl(fd, IOC_BSZSET, &n) == -1 && errno == EINVAL);
	n = 8192;
	CHECK(ioctl(fd, IOC_BSZSET, &n) == -1 && errno == EINVAL);
	n = lbs == 512 ? 1024 : 4096;
	CHECK(ioctl(fd, IOC_BSZSET, &n) == 0);
	CHECK(ioctl(fd, IOC_BSZGET, &bsz) == 0 && bsz == n);
	if (lbs == 512) {
		n = 256;
		CHECK(ioctl(fd, IOC_BSZSET, &n) == -1 && errno == EINVAL);
	}
	uint64_t range[2] = {0, 4096};
	CHECK(ioctl(fd, IOC_DISCARD, range) == -1 && errno == EOPNOTSUPP);
	range[0] = 100;
	CHECK(ioctl(fd, IOC_DISCARD, range) == -1 && errno == EINVAL);
	range[0] = bytes;
	CHECK(ioctl(fd, IOC_DISCARD, range) == -1 && errno == EINVAL);
	CHECK(ioctl(fd, IOC_RAGET, NULL) == -1 && errno == EINVAL);
	unsigned char geo[8];
	CHECK(ioctl(fd, IOC_GETGEO, geo) == -1 && errno == ENOTTY);
	CHECK(ioctl(fd, IOC_FLSBUF, 0) == 0);
	if (lbs == 4096)
		partition_alignment(fd);
	close(fd);
	fd = open(dev, O_RDONLY);
	range[0] = 0;
	CHECK(ioctl(fd, IOC_DISCARD, range) == -1 && errno == EBADF);
	close(fd);

	// Direct I/O at the logical block size and at a page, at the start and the end.
	round_trip(dev, 0, (size_t)lbs, 1);
	round_trip(dev, 4096, 4096, 2);
	round_trip(dev, 8192 + lbs, 3 * 4096, 3);
	round_trip(dev, (off_t)bytes - 8192, 8192, 4);

	unsigned char *buf = aligned(8192);
	fd = open(dev, O_RDWR | O_DIRECT);
	CHECK(fd >= 0 && buf);
	// Misaligned offset, address and length.
	CHECK(pread(fd, buf, 4096, 256) == -1 && errno == EINVAL);
	CHECK(pread(fd, buf + 256, 4096, 0) == -1 && errno == EINVAL);
	CHECK(pread(fd, buf, 256, 0) == -1 && errno == EINVAL);
	CHECK(pwrite(fd, buf, 4096, 256) == -1 && errno == EINVAL);
	if (lbs == 4096) {
		CHECK(pread(fd, buf, 512, 0) == -1 && errno == EINVAL);
		CHECK(pread(fd, buf, 4096, 512) == -1 && errno == EINVAL);
	}
	// Reads stop at the end of the device; a write there gives nothing.
	CHECK(pread(fd, buf, 8192, (off_t)bytes - 4096) == 4096);
	CHECK(pread(fd, buf, 4096, (off_t)bytes) == 0);
	close(fd);
	free(buf);
	return check_done();
}
