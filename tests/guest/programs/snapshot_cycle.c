// Hibernation driven from user space through the snapshot device, with a block device as the
// store. "snapshot_cycle STORE": freeze, make the image, read it out to the store and power
// off; after a restore the image-making call returns once more, and the program thaws and
// exits 0. "restore STORE": write the stored image back and enter it (returns only on failure).
// "stored STORE": exit 0 when the store holds an image.
#define PROGRAM "snapshot_cycle"
#include "check.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define DEV "/dev/snapshot"
#define SNAP(nr) (0x3300 | (nr))
#define SNAP_CREATE_IMAGE 0x40043311
#define SNAP_GET_IMAGE_SIZE 0x8008330e
#define STORE_MAGIC "SNAPSTOR"

// The store's first page: the magic and the image's size in bytes; the image follows.
struct store_head {
	char magic[8];
	uint64_t size;
};

static char page[4096];

static int open_device(int flags)
{
	unlink(DEV);
	if (mknod(DEV, S_IFCHR | 0600, makedev(10, 231)) != 0)
		return -1;
	return open(DEV, flags);
}

static int read_head(const char *store, struct store_head *head)
{
	int fd = open(store, O_RDONLY);
	if (fd < 0)
		return -1;
	int ok = read(fd, page, sizeof(page)) == (ssize_t)sizeof(page);
	memcpy(head, page, sizeof(*head));
	close(fd);
	return ok && !memcmp(head->magic, STORE_MAGIC, 8) && head->size ? 0 : -1;
}

static int create(const char *store)
{
	int fd = open_device(O_RDONLY);
	CHECK(fd >= 0);
	CHECK(ioctl(fd, SNAP(1)) == 0);
	int in_suspend = -1;
	CHECK(ioctl(fd, SNAP_CREATE_IMAGE, &in_suspend) == 0);
	if (in_suspend == 0) {
		// The restored image: the same call, returning in the machine that booted again.
		printf("%s: back\n", PROGRAM);
		CHECK(ioctl(fd, SNAP(5)) == 0);
		CHECK(ioctl(fd, SNAP(2)) == 0);
		CHECK(close(fd) == 0);
		return check_done();
	}
	CHECK(in_suspend == 1);
	uint64_t size = 0;
	CHECK(ioctl(fd, SNAP_GET_IMAGE_SIZE, &size) == 0);
	int out = open(store, O_WRONLY);
	CHECK(out >= 0);
	struct store_head head = {STORE_MAGIC, size};
	memset(page, 0, sizeof(page));
	memcpy(page, &head, sizeof(head));
	CHECK(write(out, page, sizeof(page)) == (ssize_t)sizeof(page));
	uint64_t done = 0;
	ssize_t n;
	while ((n = read(fd, page, sizeof(page))) > 0) {
		CHECK(write(out, page, n) == n);
		done += n;
	}
	CHECK(n == 0 && done == size);
	CHECK(fsync(out) == 0);
	CHECK(close(out) == 0);
	printf("%s: stored %llu bytes\n", PROGRAM, (unsigned long long)done);
	if (check_failures)
		return check_done();
	fflush(stdout);
	reboot(RB_POWER_OFF);
	printf("%s: still running after the power-off\n", PROGRAM);
	return 1;
}

static int restore(const char *store)
{
	struct store_head head;
	CHECK(read_head(store, &head) == 0);
	int in = open(store, O_RDONLY);
	int fd = open_device(O_WRONLY);
	CHECK(in >= 0 && fd >= 0);
	CHECK(ioctl(fd, SNAP(1)) == 0);
	CHECK(lseek(in, sizeof(page), SEEK_SET) == (off_t)sizeof(page));
	for (uint64_t done = 0; done < head.size; done += sizeof(page)) {
		CHECK(read(in, page, sizeof(page)) == (ssize_t)sizeof(page));
		CHECK(write(fd, page, sizeof(page)) == (ssize_t)sizeof(page));
	}
	// Never returns when the image is entered.
	CHECK(ioctl(fd, SNAP(4)) == 0);
	printf("%s: not restored\n", PROGRAM);
	return 1;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	if (argc > 2 && !strcmp(argv[1], "stored")) {
		struct store_head head;
		return read_head(argv[2], &head) ? 1 : 0;
	}
	if (argc > 2 && !strcmp(argv[1], "restore"))
		return restore(argv[2]);
	return create(argv[1]);
}
