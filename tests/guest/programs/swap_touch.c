// Memory through swap: "swap_touch MB PROCS" has PROCS processes (forked from one parent that
// filled its share first, so the children start sharing it copy-on-write) each fill MB/PROCS
// megabytes with a pattern of its own, then read every byte back twice. Swapping out and in
// must give every byte back; the exit status says whether it did.
// "swap_touch MB PROCS FILE" holds the memory: once every process has filled and checked its
// share, FILE.ready is made; each process then waits for FILE to exist (while other programs
// push its pages out and swapoff brings them back) and checks every byte again.
// "swap_touch MB write FILE" writes MB megabytes of the pattern to FILE (a tmpfs file that may
// be larger than memory); "swap_touch MB check FILE" reads them back and checks every byte.
// "swap_touch pagemap PID..." reads the page maps of the private writable mappings of the PIDs:
// some pages must be out in swap, each entry naming its area and a slot past the area's header.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "swap_touch"
#include "check.h"

static uint32_t word(uint32_t seed, size_t i) { return (uint32_t)(i * 2654435761u) ^ seed; }

static void fill(uint32_t *p, size_t words, uint32_t seed)
{
	for (size_t i = 0; i < words; i++)
		p[i] = word(seed, i);
}

static size_t verify(const uint32_t *p, size_t words, uint32_t seed)
{
	size_t bad = 0;
	for (size_t i = 0; i < words; i++)
		bad += p[i] != word(seed, i);
	return bad;
}

static const char *hold;

// In the holding mode: waits for the go file, then checks the pages once more.
static size_t hold_and_verify(const uint32_t *p, size_t words, uint32_t seed)
{
	if (!hold)
		return 0;
	struct stat st;
	while (stat(hold, &st) != 0)
		usleep(200000);
	return verify(p, words, seed);
}

static void mark_ready(void)
{
	char name[256];
	snprintf(name, sizeof(name), "%s.ready", hold);
	int fd = open(name, O_WRONLY | O_CREAT, 0644);
	if (fd >= 0)
		close(fd);
}

// The pattern through a file, a megabyte at a time: write it, or read and check it.
static int through_file(unsigned long mb, int write_it, const char *path)
{
	static uint32_t buf[(1 << 20) / 4];
	const size_t words = sizeof(buf) / 4;
	int fd = open(path, write_it ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0644);
	CHECK(fd >= 0);
	if (fd < 0)
		return check_done();
	size_t bad = 0;
	for (unsigned long m = 0; m < mb; m++) {
		if (write_it) {
			fill(buf, words, 0xf11e0000 + (uint32_t)m);
			CHECK(write(fd, buf, sizeof(buf)) == (ssize_t)sizeof(buf));
		} else {
			memset(buf, 0, sizeof(buf));
			CHECK(read(fd, buf, sizeof(buf)) == (ssize_t)sizeof(buf));
			bad += verify(buf, words, 0xf11e0000 + (uint32_t)m);
		}
	}
	if (!write_it) {
		char c;
		CHECK(read(fd, &c, 1) == 0);
	}
	if (bad)
		printf("swap_touch: %s: %zu words wrong\n", path, bad);
	CHECK(bad == 0);
	CHECK(close(fd) == 0);
	return check_done();
}

// Counts the swapped pages of pid's private writable mappings into *swapped, wrong entries
// into *bad.
static void swapped_entries(const char *pid, unsigned long *swapped, unsigned long *bad)
{
	char name[64];
	snprintf(name, sizeof(name), "/proc/%s/maps", pid);
	FILE *maps = fopen(name, "r");
	snprintf(name, sizeof(name), "/proc/%s/pagemap", pid);
	int fd = open(name, O_RDONLY);
	CHECK(maps != NULL && fd >= 0);
	unsigned long start, end;
	char perms[5], line[512];
	while (maps && fd >= 0 && fgets(line, sizeof(line), maps)) {
		if (sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3 || strcmp(perms, "rw-p"))
			continue;
		for (unsigned long a = start; a < end; a += 4096) {
			uint64_t e;
			CHECK(pread(fd, &e, 8, (off_t)(a / 4096) * 8) == 8);
			if (!(e >> 62 & 1))
				continue;
			(*swapped)++;
			// Present and swapped at once, or slot 0 (the area's header): a wrong entry.
			*bad += (e >> 63) || ((e & ((1ull << 55) - 1)) >> 5) == 0;
		}
	}
	if (maps)
		fclose(maps);
	if (fd >= 0)
		close(fd);
}

int main(int argc, char **argv)
{
	if (argc > 2 && !strcmp(argv[1], "pagemap")) {
		unsigned long swapped = 0, bad = 0;
		for (int i = 2; i < argc; i++)
			swapped_entries(argv[i], &swapped, &bad);
		if (!swapped || bad)
			printf("swap_touch: pagemap: %lu swapped, %lu wrong\n", swapped, bad);
		CHECK(swapped > 0 && bad == 0);
		return check_done();
	}
	unsigned long mb = argc > 1 ? strtoul(argv[1], NULL, 0) : 64;
	if (argc > 3 && (!strcmp(argv[2], "write") || !strcmp(argv[2], "check")))
		return through_file(mb, !strcmp(argv[2], "write"), argv[3]);
	int procs = argc > 2 ? atoi(argv[2]) : 1;
	hold = argc > 3 ? argv[3] : NULL;
	int ready[2] = {-1, -1};
	if (hold)
		CHECK(pipe(ready) == 0);
	size_t bytes = (mb << 20) / (unsigned)procs;
	size_t words = bytes / 4;
	uint32_t *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return check_done();
	fill(p, words, 0x5eed0000);
	for (int k = 1; k < procs; k++) {
		pid_t pid = fork();
		CHECK(pid >= 0);
		if (pid == 0) {
			// The parent's pages first, as the fork left them, then a pattern of its own.
			size_t bad = verify(p, words, 0x5eed0000);
			fill(p, words, 0x5eed0000 + (uint32_t)k);
			for (int round = 0; round < 2; round++)
				bad += verify(p, words, 0x5eed0000 + (uint32_t)k);
			if (hold) {
				close(ready[0]);
				(void)!write(ready[1], "", 1);
				close(ready[1]);
			}
			bad += hold_and_verify(p, words, 0x5eed0000 + (uint32_t)k);
			if (bad)
				printf("swap_touch: child %d: %zu words wrong\n", k, bad);
			_exit(bad ? 1 : 0);
		}
	}
	for (int round = 0; round < 2; round++) {
		size_t bad = verify(p, words, 0x5eed0000);
		if (bad)
			printf("swap_touch: %zu words wrong\n", bad);
		CHECK(bad == 0);
	}
	if (hold) {
		// Every child has its own pages now.
		close(ready[1]);
		char c;
		for (int k = 1; k < procs; k++)
			CHECK(read(ready[0], &c, 1) == 1);
		close(ready[0]);
		mark_ready();
		size_t bad = hold_and_verify(p, words, 0x5eed0000);
		if (bad)
			printf("swap_touch: %zu words wrong after holding\n", bad);
		CHECK(bad == 0);
	}
	for (int k = 1; k < procs; k++) {
		int status;
		CHECK(wait(&status) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	return check_done();
}
