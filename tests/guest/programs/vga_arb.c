// The VGA arbiter from a program, on a machine with two VGA devices (00:02.0, the default,
// and 00:05.0): the status line, targets, locks moving the ownership, a second file refused,
// the protocol's errors, a decode change moving the ownership, and a closed file's locks
// given back.
#define PROGRAM "vga_arb"
#include "check.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define STD "PCI:0000:00:02.0"
#define CIRRUS "PCI:0000:00:05.0"

static int open_arbiter(void)
{
	int fd = open("/dev/vga_arbiter", O_RDWR);
	CHECK(fd >= 0);
	return fd;
}

// A command: 0 or the errno it fails with.
static int cmd(int fd, const char *text)
{
	ssize_t n = write(fd, text, strlen(text));
	return n == (ssize_t)strlen(text) ? 0 : errno;
}

static void status(int fd, const char *label)
{
	char buf[256];
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	CHECK(n > 0);
	if (n <= 0)
		return;
	buf[n] = '\0';
	buf[strcspn(buf, "\n")] = '\0';
	printf("%s: %s %s\n", PROGRAM, label, buf);
}

int main(void)
{
	mkdir("/sys", 0755);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	unsigned major, minor;
	FILE *f = fopen("/sys/class/misc/vga_arbiter/dev", "r");
	CHECK(f && fscanf(f, "%u:%u", &major, &minor) == 2);
	if (f)
		fclose(f);
	mkdir("/dev", 0755);
	mknod("/dev/vga_arbiter", S_IFCHR | 0600, makedev(major, minor));

	int a = open_arbiter(), b = open_arbiter();
	status(a, "default");
	// The firmware leaves both decoding: the Cirrus card gives its ownership up first.
	CHECK(cmd(a, "target " CIRRUS) == 0);
	CHECK(cmd(a, "decodes none") == 0);
	CHECK(cmd(a, "decodes io+mem") == 0);
	status(a, "given up");

	struct step {
		int fd;
		const char *text;
		int err;
	} steps[] = {
		{a, "lock io+mem", 0},
		{b, "target " STD, 0},
		{b, "trylock io+mem", EBUSY},   // the other device holds them
		{b, "unlock io", EINVAL},       // b never locked
		{a, "lock none", EPROTO},
		{a, "trylock none", 0},
		{a, "unlock none", 0},
		{a, "lock", EPROTO},
		{a, "frobnicate", EPROTO},
		{a, "target PCI:zz", EPROTO},
		{a, "target PCI:0001:00:00.0", ENODEV},  // no such domain
		{a, "target PCI:0000:00:1f.0", ENODEV},  // no such device
		{a, "target PCI:0000:00:01.0", ENODEV},  // not a VGA device
		{a, "decodes what", EPROTO},
	};
	for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		int err = cmd(steps[i].fd, steps[i].text);
		printf("%s: '%s' -> %d\n", PROGRAM, steps[i].text, err);
		CHECK(err == steps[i].err);
	}
	status(a, "locked");
	status(b, "other");

	// Given back, the other file gets them: ownership moves to the standard VGA.
	CHECK(cmd(a, "unlock all") == 0);
	CHECK(cmd(b, "trylock io+mem") == 0);
	status(b, "moved");
	status(a, "lost");

	// The owner stops decoding: its ownership moves on.
	CHECK(cmd(b, "unlock all") == 0);
	CHECK(cmd(b, "decodes none") == 0);
	status(b, "no decodes");
	CHECK(cmd(b, "decodes io+mem") == 0);

	// A closed file's locks go with it.
	int c = open_arbiter();
	CHECK(cmd(c, "target " CIRRUS) == 0);
	CHECK(cmd(c, "lock io+mem") == 0);
	CHECK(cmd(b, "trylock io+mem") == EBUSY);
	close(c);
	CHECK(cmd(b, "trylock io+mem") == 0);
	CHECK(cmd(b, "unlock all") == 0);
	close(a);
	close(b);
	return check_done();
}
