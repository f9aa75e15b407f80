// Extent maps of a file on a block-mapped file system whose files lie in one run: the map
// is one extent at the block FIBMAP names, the last; a range inside the file gives its own
// part without the last mark; only the sync flag is understood.
// Usage: fiemap_check FILE (at least three blocks long)
#define PROGRAM "fiemap_check"
#include "check.h"
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define FIBMAP 1
#define FIGETBSZ 2
#define FS_IOC_FIEMAP 0xc020660bU
#define FIEMAP_FLAG_SYNC 0x1
#define FIEMAP_FLAG_XATTR 0x2
#define FIEMAP_EXTENT_LAST 0x1
#define FIEMAP_EXTENT_MERGED 0x1000

struct extent {
	uint64_t logical, physical, length, reserved64[2];
	uint32_t flags, reserved[3];
};

struct request {
	uint64_t start, length;
	uint32_t flags, mapped, count, reserved;
	struct extent ext[4];
};

static int map(int fd, struct request *r, uint64_t start, uint64_t length, uint32_t flags, uint32_t count)
{
	memset(r, 0, sizeof(*r));
	r->start = start;
	r->length = length;
	r->flags = flags;
	r->count = count;
	return ioctl(fd, FS_IOC_FIEMAP, r);
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	int fd = open(argv[1], O_RDONLY);
	struct stat st;
	int bsz = 0, first = 0;
	CHECK(fd >= 0 && fstat(fd, &st) == 0);
	CHECK(ioctl(fd, FIGETBSZ, &bsz) == 0 && bsz > 0);
	CHECK(ioctl(fd, FIBMAP, &first) == 0 && first > 0);
	CHECK(st.st_size >= 3 * bsz);
	uint64_t rounded = ((uint64_t)st.st_size + bsz - 1) / bsz * bsz;

	struct request r;
	CHECK(map(fd, &r, 0, ~0ULL, FIEMAP_FLAG_SYNC, 0) == 0 && r.mapped == 1);
	CHECK(map(fd, &r, 0, ~0ULL, 0, 4) == 0 && r.mapped == 1);
	CHECK(r.ext[0].logical == 0 && r.ext[0].physical == (uint64_t)first * bsz);
	CHECK(r.ext[0].length == rounded);
	CHECK(r.ext[0].flags == (FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST));

	// One byte of the second block: that block alone, more of the file follows.
	CHECK(map(fd, &r, bsz, 1, 0, 4) == 0 && r.mapped == 1);
	CHECK(r.ext[0].logical == (uint64_t)bsz && r.ext[0].physical == (uint64_t)(first + 1) * bsz);
	CHECK(r.ext[0].length == (uint64_t)bsz && r.ext[0].flags == FIEMAP_EXTENT_MERGED);

	errno = 0;
	CHECK(map(fd, &r, 0, ~0ULL, FIEMAP_FLAG_XATTR, 4) == -1 && errno == EBADR);
	CHECK(r.flags == FIEMAP_FLAG_XATTR);
	close(fd);
	return check_done();
}
