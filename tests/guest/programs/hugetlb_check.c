// Huge pages through their three doors: a hugetlbfs file (mmap, reads of holes, truncation and
// the EINVAL cases), a huge System V segment and an anonymous MAP_HUGETLB mapping, and the
// owner of a private mapping whose fork finds the pool empty.
//   hugetlb_check DIR        the file cases on a mount at DIR
//   hugetlb_check -shm       a huge shared-memory segment
//   hugetlb_check -anon      an anonymous huge mapping
//   hugetlb_check -nomem DIR a mapping beyond the mount's limit fails with ENOMEM
//   hugetlb_check -map N     maps and touches N anonymous huge pages, then prints the
//                            surplus count ("surplus N") or "map: ENOMEM"
//   hugetlb_check -fork N    a private mapping of N pages (all the free pool) shared by a child
//                            that loses it to the parent's copy-on-write
//   hugetlb_check -frames N  /proc/kpageflags marks the frames of the N pool pages huge, one
//                            compound head each
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "hugetlb_check"
#include "check.h"

#define HUGE (2UL << 20)
#ifndef MAP_HUGETLB
#define MAP_HUGETLB 0x40000
#endif
#ifndef SHM_HUGETLB
#define SHM_HUGETLB 04000
#endif

static unsigned char pattern(size_t i, unsigned seed) { return (unsigned char)(i * 7 + seed + i / 4096); }

static void fill(unsigned char *p, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = pattern(i, seed);
}

// Bytes of p that differ from the pattern at offsets base ... base + n.
static size_t wrong_at(const unsigned char *p, size_t n, unsigned seed, size_t base)
{
	size_t bad = 0;
	for (size_t i = 0; i < n; i++)
		bad += p[i] != pattern(base + i, seed);
	return bad;
}

static size_t wrong(const unsigned char *p, size_t n, unsigned seed) { return wrong_at(p, n, seed, 0); }

static size_t nonzero(const unsigned char *p, size_t n)
{
	size_t bad = 0;
	for (size_t i = 0; i < n; i++)
		bad += p[i] != 0;
	return bad;
}

// A file of 3 huge pages whose middle one is never touched reads back whole, the hole as
// zeros; writes, misaligned offsets and sizes are refused; truncation works in huge pages.
static void file_cases(const char *dir)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/f", dir);
	int fd = open(path, O_CREAT | O_RDWR, 0600);
	CHECK(fd >= 0);
	unsigned char *p = mmap(NULL, 3 * HUGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return;
	fill(p, HUGE, 1);
	fill(p + 2 * HUGE, HUGE, 3);
	CHECK(munmap(p, 3 * HUGE) == 0);

	struct stat st;
	CHECK(fstat(fd, &st) == 0 && st.st_size == (off_t)(3 * HUGE));
	unsigned char *buf = malloc(3 * HUGE);
	memset(buf, 0xaa, 3 * HUGE);
	CHECK(pread(fd, buf, 3 * HUGE, 0) == (ssize_t)(3 * HUGE));
	CHECK(wrong(buf, HUGE, 1) == 0);
	CHECK(nonzero(buf + HUGE, HUGE) == 0);
	CHECK(wrong(buf + 2 * HUGE, HUGE, 3) == 0);
	// A read across a page boundary, and one past the end.
	CHECK(pread(fd, buf, 8192, HUGE - 4096) == 8192);
	CHECK(wrong_at(buf, 4096, 1, HUGE - 4096) == 0);
	CHECK(nonzero(buf + 4096, 4096) == 0);
	CHECK(lseek(fd, 5 * HUGE, SEEK_SET) == (off_t)(5 * HUGE));
	CHECK(read(fd, buf, 4096) == 0);

	// Only mappings fill the file.
	errno = 0;
	CHECK(write(fd, buf, 4096) == -1 && errno == EINVAL);
	// Misaligned offset and size.
	errno = 0;
	CHECK(mmap(NULL, HUGE, PROT_READ, MAP_SHARED, fd, 4096) == MAP_FAILED && errno == EINVAL);
	errno = 0;
	CHECK(mmap(NULL, HUGE + 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED && errno == EINVAL);
	errno = 0;
	CHECK(ftruncate(fd, HUGE + 4096) == -1 && errno == EINVAL);
	CHECK(fstat(fd, &st) == 0 && st.st_size == (off_t)(3 * HUGE));

	// Truncation drops the last pages; the first stays.
	CHECK(ftruncate(fd, HUGE) == 0);
	CHECK(fstat(fd, &st) == 0 && st.st_size == (off_t)HUGE);
	memset(buf, 0, 3 * HUGE);
	CHECK(pread(fd, buf, 3 * HUGE, 0) == (ssize_t)HUGE);
	CHECK(wrong(buf, HUGE, 1) == 0);
	p = mmap(NULL, HUGE, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(p != MAP_FAILED && wrong(p, HUGE, 1) == 0);
	if (p != MAP_FAILED)
		munmap(p, HUGE);
	free(buf);
	close(fd);
	CHECK(unlink(path) == 0);
}

static void nomem_case(const char *dir)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/g", dir);
	int fd = open(path, O_CREAT | O_RDWR, 0600);
	CHECK(fd >= 0);
	errno = 0;
	CHECK(mmap(NULL, HUGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED && errno == ENOMEM);
	close(fd);
	unlink(path);
}

static void shm_case(void)
{
	int id = shmget(IPC_PRIVATE, 2 * HUGE, IPC_CREAT | SHM_HUGETLB | 0600);
	CHECK(id >= 0);
	if (id < 0)
		return;
	unsigned char *p = shmat(id, NULL, 0);
	CHECK(p != (void *)-1);
	if (p != (void *)-1) {
		CHECK(((uintptr_t)p & (HUGE - 1)) == 0);
		fill(p, 2 * HUGE, 5);
		CHECK(shmdt(p) == 0);
		p = shmat(id, NULL, SHM_RDONLY);
		CHECK(p != (void *)-1 && wrong(p, 2 * HUGE, 5) == 0);
		if (p != (void *)-1)
			shmdt(p);
	}
	CHECK(shmctl(id, IPC_RMID, NULL) == 0);

	// A size that is no multiple of a huge page: the segment keeps it, its pages are whole huge
	// pages, and every such segment shmget makes is one shmat maps.
	static const size_t odd_sizes[] = {HUGE / 2, HUGE + 4096};
	for (size_t i = 0; i < sizeof(odd_sizes) / sizeof(odd_sizes[0]); i++) {
		size_t size = odd_sizes[i];
		id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | SHM_HUGETLB | 0600);
		CHECK(id >= 0);
		if (id < 0)
			continue;
		struct shmid_ds ds;
		CHECK(shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_segsz == size);
		p = shmat(id, NULL, 0);
		CHECK(p != (void *)-1);
		if (p != (void *)-1) {
			CHECK(((uintptr_t)p & (HUGE - 1)) == 0);
			fill(p, size, 3);
			CHECK(wrong(p, size, 3) == 0);
			CHECK(shmdt(p) == 0);
		}
		CHECK(shmctl(id, IPC_RMID, NULL) == 0);
	}
}

// /proc/self/pagemap from the page below the mapping on through both huge pages: every
// huge-mapped page reads as a page outside the mappings, and the mapping is left as it was.
static void pagemap_case(const unsigned char *p)
{
	static uint64_t entries[1 + 2 * HUGE / 4096];
	int fd = open("/proc/self/pagemap", O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	off_t at = (off_t)((uintptr_t)p / 4096 - 1) * 8;
	CHECK(pread(fd, entries, sizeof(entries), at) == (ssize_t)sizeof(entries));
	size_t other = 0;
	for (size_t i = 1; i < sizeof(entries) / 8; i++)
		other += entries[i] != 0x0600000000000000ULL;
	CHECK(other == 0);
	close(fd);
}

static void anon_case(void)
{
	unsigned char *p = mmap(NULL, 2 * HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB,
				-1, 0);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return;
	CHECK(((uintptr_t)p & (HUGE - 1)) == 0);
	// mincore: the untouched second huge page is not resident, every page of the first is;
	// asking must leave the mapping as it was.
	p[0] = 1;
	static unsigned char vec[2 * HUGE / 4096];
	CHECK(mincore(p, 2 * HUGE, vec) == 0);
	size_t resident = 0;
	for (size_t i = 0; i < sizeof(vec); i++)
		resident += vec[i] & 1;
	CHECK(resident == HUGE / 4096);
	CHECK(vec[0] == 1 && vec[HUGE / 4096 - 1] == 1 && vec[HUGE / 4096] == 0);
	CHECK(p[0] == 1);
	p[0] = 0;
	CHECK(nonzero(p, 2 * HUGE) == 0);
	fill(p, 2 * HUGE, 9);
	CHECK(wrong(p, 2 * HUGE, 9) == 0);
	pagemap_case(p);
	CHECK(wrong(p, 2 * HUGE, 9) == 0);
	// The other calls on a huge mapping: splits inside a huge page, dropping and moving are
	// refused, locking and syncing succeed; the data stays.
	CHECK(mprotect(p, 4096, PROT_READ) == -1 && errno == EINVAL);
	CHECK(munmap(p + 4096, 4096) == -1 && errno == EINVAL);
	CHECK(madvise(p, HUGE, MADV_DONTNEED) == -1 && errno == EINVAL);
	CHECK(mremap(p, HUGE, 2 * HUGE, 0) == MAP_FAILED && errno == EINVAL);
	CHECK(mlock(p, 2 * HUGE) == 0 && munlock(p, 2 * HUGE) == 0);
	CHECK(msync(p, 2 * HUGE, MS_SYNC) == 0);
	CHECK(mprotect(p + HUGE, HUGE, PROT_READ) == 0);
	CHECK(wrong(p, 2 * HUGE, 9) == 0);
	CHECK(munmap(p, 2 * HUGE) == 0);
}

// The parent owns the reservation of a private mapping of every free page; after a fork its
// write needs a copy and no page is left, so the child's mapping of that page is taken away:
// the child's next touch kills it.
static void fork_case(int pages)
{
	size_t len = (size_t)pages * HUGE;
	unsigned char *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return;
	for (int i = 0; i < pages; i++)
		p[(size_t)i * HUGE] = 1;
	int go[2];
	CHECK(pipe(go) == 0);
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		char c;
		close(go[1]);
		if (read(go[0], &c, 1) != 1)
			_exit(3);
		// Taken away by the parent's copy-on-write: this touch is fatal.
		volatile unsigned char v = p[0];
		(void)v;
		_exit(0);
	}
	close(go[0]);
	p[0] = 2;  // needs a copy; the pool is empty
	CHECK(p[0] == 2);
	CHECK(write(go[1], "", 1) == 1);
	int status;
	CHECK(waitpid(pid, &status, 0) == pid);
	CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS);
	CHECK(munmap(p, len) == 0);
}

static void map_case(int pages)
{
	size_t len = (size_t)pages * HUGE;
	unsigned char *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
	if (p == MAP_FAILED) {
		printf("map: %s\n", errno == ENOMEM ? "ENOMEM" : "other error");
		return;
	}
	for (int i = 0; i < pages; i++)
		p[(size_t)i * HUGE] = 1;
	FILE *f = fopen("/proc/meminfo", "r");
	char line[128];
	unsigned long surp = ~0UL;
	while (f && fgets(line, sizeof(line), f))
		sscanf(line, "HugePages_Surp: %lu", &surp);
	if (f)
		fclose(f);
	printf("surplus %lu\n", surp);
	CHECK(munmap(p, len) == 0);
}

#define KPF_COMPOUND_HEAD 15
#define KPF_HUGE 17

static void frames_case(int pages)
{
	int fd = open("/proc/kpageflags", O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	static uint64_t e[4096];
	unsigned long huge = 0, heads = 0;
	ssize_t n;
	while ((n = read(fd, e, sizeof(e))) > 0)
		for (ssize_t i = 0; i < n / 8; i++) {
			huge += e[i] >> KPF_HUGE & 1;
			heads += (e[i] >> KPF_HUGE & 1) && (e[i] >> KPF_COMPOUND_HEAD & 1);
		}
	CHECK(n == 0);
	if (huge != pages * (HUGE / 4096) || heads != (unsigned long)pages)
		printf("hugetlb_check: %lu huge frames, %lu heads\n", huge, heads);
	CHECK(huge == pages * (HUGE / 4096) && heads == (unsigned long)pages);
	close(fd);
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "-shm"))
		shm_case();
	else if (argc > 1 && !strcmp(argv[1], "-anon"))
		anon_case();
	else if (argc > 2 && !strcmp(argv[1], "-nomem"))
		nomem_case(argv[2]);
	else if (argc > 2 && !strcmp(argv[1], "-map"))
		map_case(atoi(argv[2]));
	else if (argc > 2 && !strcmp(argv[1], "-fork"))
		fork_case(atoi(argv[2]));
	else if (argc > 2 && !strcmp(argv[1], "-frames"))
		frames_case(atoi(argv[2]));
	else if (argc > 1)
		file_cases(argv[1]);
	return check_done();
}
