// Reads of a function's configuration space through its sysfs config file and its /proc file:
// root reads the whole space (256 bytes for a conventional function), an unprivileged user the
// 64-byte header only, and a read at or past the end gets nothing. Every byte a read returns is
// the byte root's full read of the same file holds there. Root's writes of 1, 2 and 3 bytes,
// at odd offsets too, reach the registers they name: read back through the other file, a
// writable one holds what was written, a read-only one what it held. Arguments: the device's
// sysfs directory and its /proc/bus/pci file.
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "pci_config"
#include "check.h"

enum { ROOT, USER };
enum { SYSFS, PROC };
static const char *const file_names[] = {"config", "proc"};

static char paths[2][256];
static unsigned char full[2][256];

struct read_case {
	int who;
	int file;
	off_t off;
	size_t len;
	ssize_t expect;
};

// The same rows for either file.
static const struct read_case read_cases[] = {
	{ROOT, SYSFS, 0, 4096, 256},
	{ROOT, SYSFS, 0, 1, 1},
	{ROOT, SYSFS, 1, 3, 3},
	{ROOT, SYSFS, 60, 10, 10},
	{ROOT, SYSFS, 63, 130, 130},
	{ROOT, SYSFS, 250, 10, 6},
	{ROOT, SYSFS, 255, 2, 1},
	{ROOT, SYSFS, 256, 10, 0},
	{ROOT, SYSFS, 300, 4, 0},
	{ROOT, PROC, 0, 4096, 256},
	{ROOT, PROC, 0, 1, 1},
	{ROOT, PROC, 1, 3, 3},
	{ROOT, PROC, 60, 10, 10},
	{ROOT, PROC, 63, 130, 130},
	{ROOT, PROC, 250, 10, 6},
	{ROOT, PROC, 255, 2, 1},
	{ROOT, PROC, 256, 10, 0},
	{ROOT, PROC, 300, 4, 0},
	{USER, SYSFS, 0, 4096, 64},
	{USER, SYSFS, 0, 64, 64},
	{USER, SYSFS, 5, 7, 7},
	{USER, SYSFS, 60, 10, 4},
	{USER, SYSFS, 63, 2, 1},
	{USER, SYSFS, 64, 1, 0},
	{USER, SYSFS, 64, 10, 0},
	{USER, SYSFS, 200, 4, 0},
	{USER, SYSFS, 256, 4, 0},
	{USER, PROC, 0, 4096, 64},
	{USER, PROC, 0, 64, 64},
	{USER, PROC, 5, 7, 7},
	{USER, PROC, 60, 10, 4},
	{USER, PROC, 63, 2, 1},
	{USER, PROC, 64, 1, 0},
	{USER, PROC, 64, 10, 0},
	{USER, PROC, 200, 4, 0},
	{USER, PROC, 256, 4, 0},
};

static void run_reads(int who)
{
	int fds[2];
	for (int f = 0; f < 2; f++) {
		fds[f] = open(paths[f], O_RDONLY);
		CHECK(fds[f] >= 0);
	}
	for (unsigned int i = 0; i < sizeof(read_cases) / sizeof(read_cases[0]); i++) {
		const struct read_case *c = &read_cases[i];
		if (c->who != who)
			continue;
		static unsigned char got[4096];
		memset(got, 0xa5, sizeof(got));
		ssize_t n = pread(fds[c->file], got, c->len, c->off);
		if (n != c->expect) {
			printf("%s: %s %s read of %zu at %ld gave %zd, not %zd\n", PROGRAM,
			       who == ROOT ? "root's" : "the user's", file_names[c->file], c->len,
			       (long)c->off, n, c->expect);
			check_failures++;
			continue;
		}
		for (ssize_t j = 0; j < n; j++) {
			if (got[j] != full[c->file][c->off + j]) {
				printf("%s: %s %s read of %zu at %ld: byte %#lx is %02x, not %02x\n", PROGRAM,
				       who == ROOT ? "root's" : "the user's", file_names[c->file], c->len,
				       (long)c->off, (long)(c->off + j), got[j], full[c->file][c->off + j]);
				check_failures++;
				break;
			}
		}
	}
	for (int f = 0; f < 2; f++)
		close(fds[f]);
}

// Cache line size (0x0c) and latency timer (0x0d) change nothing a device without a driver
// does. The edu keeps the cache line size written and its latency timer fixed at what it was;
// the class byte at 0x0b and the header type at 0x0e are read-only and get their own values, so
// the spans reach them without changing them. OLD: the byte as it was (written and read back).
#define OLD -1
struct write_case {
	int file;
	unsigned int off;
	unsigned int len;
	int bytes[3];
	int want[3];
};

static const struct write_case write_cases[] = {
	{SYSFS, 0x0c, 1, {0x08}, {0x08}},
	{PROC, 0x0c, 1, {0x04}, {0x04}},
	{SYSFS, 0x0d, 1, {0x20}, {OLD}},
	{PROC, 0x0d, 1, {0x20}, {OLD}},
	{SYSFS, 0x0c, 2, {0x10, 0x40}, {0x10, OLD}},
	{PROC, 0x0c, 2, {0x04, 0x10}, {0x04, OLD}},
	{SYSFS, 0x0b, 2, {OLD, 0x02}, {OLD, 0x02}},
	{PROC, 0x0b, 2, {OLD, 0x20}, {OLD, 0x20}},
	{SYSFS, 0x0b, 3, {OLD, 0x08, 0x30}, {OLD, 0x08, OLD}},
	{PROC, 0x0b, 3, {OLD, 0x10, 0x50}, {OLD, 0x10, OLD}},
	{SYSFS, 0x0c, 3, {0x20, 0x18, OLD}, {0x20, OLD, OLD}},
	{PROC, 0x0c, 3, {0x02, 0x28, OLD}, {0x02, OLD, OLD}},
};

static void run_writes(void)
{
	int fds[2];
	for (int f = 0; f < 2; f++) {
		fds[f] = open(paths[f], O_RDWR);
		CHECK(fds[f] >= 0);
	}
	for (unsigned int i = 0; i < sizeof(write_cases) / sizeof(write_cases[0]); i++) {
		const struct write_case *c = &write_cases[i];
		unsigned char out[3], want[3], back[3];
		for (unsigned int j = 0; j < c->len; j++) {
			unsigned char old = full[c->file][c->off + j];
			out[j] = c->bytes[j] == OLD ? old : (unsigned char)c->bytes[j];
			want[j] = c->want[j] == OLD ? old : (unsigned char)c->want[j];
		}
		CHECK(pwrite(fds[c->file], out, c->len, c->off) == (ssize_t)c->len);
		int other = c->file == SYSFS ? PROC : SYSFS;
		memset(back, 0, sizeof(back));
		CHECK(pread(fds[other], back, c->len, c->off) == (ssize_t)c->len);
		if (memcmp(want, back, c->len) != 0) {
			printf("%s: %u bytes written at %#x through %s read back as", PROGRAM, c->len, c->off,
			       file_names[c->file]);
			for (unsigned int j = 0; j < c->len; j++)
				printf(" %02x (wrote %02x, want %02x)", back[j], out[j], want[j]);
			printf("\n");
			check_failures++;
		}
	}
	// The old values back, and the whole space as it was through both files.
	CHECK(pwrite(fds[SYSFS], &full[SYSFS][0x0c], 2, 0x0c) == 2);
	for (int f = 0; f < 2; f++) {
		unsigned char now[256];
		CHECK(pread(fds[f], now, sizeof(now), 0) == 256);
		CHECK(memcmp(now, full[f], sizeof(now)) == 0);
		close(fds[f]);
	}
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		printf("usage: pci_config SYSFS-DIR PROC-FILE\n");
		return 2;
	}
	snprintf(paths[SYSFS], sizeof(paths[SYSFS]), "%s/config", argv[1]);
	snprintf(paths[PROC], sizeof(paths[PROC]), "%s", argv[2]);

	// Root's full read of each file is what every other read is held against; both files
	// show the same bytes.
	for (int f = 0; f < 2; f++) {
		int fd = open(paths[f], O_RDONLY);
		CHECK(fd >= 0);
		CHECK(read(fd, full[f], sizeof(full[f])) == 256);
		close(fd);
	}
	CHECK(memcmp(full[SYSFS], full[PROC], 256) == 0);

	run_reads(ROOT);
	pid_t pid = fork();
	if (pid == 0) {
		// Nothing of root's left: no group, no ids.
		if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
			_exit(3);
		run_reads(USER);
		fflush(stdout);
		_exit(check_failures ? 1 : 0);
	}
	int status = -1;
	CHECK(waitpid(pid, &status, 0) == pid);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);

	run_writes();
	return check_done();
}
