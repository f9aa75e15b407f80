// Files of a file system that fills them in order (the block tests' own): a write past the end
// and a larger size read as zeros up to it; after a truncation inside a block, growing the
// file again shows zeros where the old bytes were, also once the pages are gone and the disk
// is read; a shared mapping's stores reach the disk.
// Usage: fill_check DIR (a fresh mount with room for 40 blocks of 1 KiB)
#define PROGRAM "fill_check"
#include "check.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char buf[20000];

static int all_are(const char *p, int n, char c)
{
	for (int i = 0; i < n; i++)
		if (p[i] != c)
			return 0;
	return 1;
}

static off_t size_of(int fd)
{
	struct stat st;
	return fstat(fd, &st) ? -1 : st.st_size;
}

// Writes the dirty pages out and drops every clean page, so that the next reads go to the disk.
static void drop_pages(int fd)
{
	CHECK(fsync(fd) == 0);
	int d = open("/proc/sys/vm/drop_caches", O_WRONLY);
	CHECK(d >= 0 && write(d, "3\n", 2) == 2);
	close(d);
}

static void gap_and_truncation(const char *dir)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/gap", dir);
	int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0644);
	CHECK(fd >= 0);
	memset(buf, 'a', 100);
	CHECK(write(fd, buf, 100) == 100);
	CHECK(pwrite(fd, "b", 1, 10000) == 1);
	CHECK(size_of(fd) == 10001);
	CHECK(pread(fd, buf, 10001, 0) == 10001);
	CHECK(all_are(buf, 100, 'a') && all_are(buf + 100, 9900, 0) && buf[10000] == 'b');

	CHECK(ftruncate(fd, 20000) == 0);
	CHECK(size_of(fd) == 20000);
	CHECK(pread(fd, buf, 20000, 0) == 20000);
	CHECK(buf[10000] == 'b' && all_are(buf + 10001, 9999, 0));

	// The old bytes past a shorter size never come back, from the cache or from the disk.
	memset(buf, 0xff, 20000);
	CHECK(pwrite(fd, buf, 20000, 0) == 20000);
	drop_pages(fd);
	CHECK(ftruncate(fd, 1500) == 0);
	drop_pages(fd);
	CHECK(ftruncate(fd, 3000) == 0);
	CHECK(pread(fd, buf, 3000, 0) == 3000);
	CHECK(all_are(buf, 1500, (char)0xff) && all_are(buf + 1500, 1500, 0));
	CHECK(pwrite(fd, "c", 1, 6000) == 1);
	drop_pages(fd);
	CHECK(pread(fd, buf, 6001, 0) == 6001);
	CHECK(all_are(buf + 1500, 4500, 0) && buf[6000] == 'c');
	close(fd);
}

static void mapped_stores(const char *dir)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/mapped", dir);
	int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0644);
	CHECK(fd >= 0);
	memset(buf, 'x', 8192);
	CHECK(write(fd, buf, 8192) == 8192);
	drop_pages(fd);
	char *m = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(m != MAP_FAILED);
	if (m == MAP_FAILED)
		return;
	memcpy(m + 5000, "mapped", 6);
	CHECK(msync(m, 8192, MS_SYNC) == 0);
	CHECK(munmap(m, 8192) == 0);
	drop_pages(fd);
	CHECK(pread(fd, buf, 8192, 0) == 8192);
	CHECK(memcmp(buf + 5000, "mapped", 6) == 0 && all_are(buf, 5000, 'x') && all_are(buf + 5006, 3186, 'x'));
	close(fd);
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	gap_and_truncation(argv[1]);
	mapped_stores(argv[1]);
	return check_done();
}
