// The test image's system-memory framebuffer ("selftest=fbtest") from a program: written
// through a mapping in three pages (the driver's deferred I/O gets exactly those pages once,
// after its delay), read and written through read and write agreeing with the mapping,
// fsync flushing at once, blanking turning its backlight off and on, console 1 moved onto
// it (drawn through its tiles) and back, a console moved there, deallocated, and then
// reached by a new mode list, a console kept where its driver refuses to let it go, and a
// console resized while hidden on a framebuffer that then goes away.
#define PROGRAM "fb_defio"
#include "check.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define SIZE (64 * 1024)
#define FBIOBLANK 0x4611

// The node of the framebuffer of that name in /proc/fb, or -1.
static int find_fb(const char *name)
{
	char line[64];
	int node = -1;
	FILE *f = fopen("/proc/fb", "r");
	CHECK(f != NULL);
	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f)) {
		int n;
		char id[32];
		if (sscanf(line, "%d %31s", &n, id) == 2 && !strcmp(id, name))
			node = n;
	}
	fclose(f);
	return node;
}

static void sysfs_write(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	ssize_t n = write(fd, text, strlen(text));
	printf("%s: write '%s' to %s -> %d\n", PROGRAM, text, path, n < 0 ? -errno : (int)n);
	close(fd);
}

static void sysfs_show(const char *path)
{
	char buf[64] = "";
	int fd = open(path, O_RDONLY);
	ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = '\0';
	buf[strcspn(buf, "\n")] = '\0';
	printf("%s: %s %s\n", PROGRAM, path, n < 0 ? "(error)" : buf);
}

// Console 1 shown on this framebuffer draws through its tiles: text written reaches the
// driver as glyph indices, and a font of more glyphs than the driver holds is refused.
static void on_tiles(void)
{
	mknod("/dev/tty1", S_IFCHR | 0600, makedev(4, 1));
	int tty = open("/dev/tty1", O_WRONLY);
	CHECK(tty >= 0);
	if (tty < 0)
		return;
	const char text[] = "\033[2J\033[Hdrawn by tiles";
	CHECK(write(tty, text, sizeof(text) - 1) == (ssize_t)sizeof(text) - 1);
	static unsigned char glyphs[512 * 32];
	struct {
		unsigned op, flags, width, height, charcount;
		unsigned char *data;
	} font = {0 /* set */, 0, 8, 16, 512, glyphs};
	int ret = ioctl(tty, 0x4b72, &font);
	printf("%s: 512-glyph font on tiles -> %d\n", PROGRAM, ret < 0 ? -errno : ret);
	close(tty);
}

// A console moved onto this framebuffer and then deallocated stays mapped there; a new mode
// list written to the framebuffer then moves it too, though it has no screen to redraw.
static void new_modes_past_a_deallocated_console(int fd, int node)
{
	mknod("/dev/tty5", S_IFCHR | 0600, makedev(4, 5));
	int tty = open("/dev/tty5", O_WRONLY);
	CHECK(tty >= 0);
	struct {
		unsigned console, framebuffer;
	} m = {5, (unsigned)node};
	CHECK(ioctl(fd, 0x4610, &m) == 0);
	close(tty);
	tty = open("/dev/tty1", O_WRONLY);
	CHECK(tty >= 0 && ioctl(tty, 0x5608, 5) == 0);
	close(tty);
	printf("%s: console 5 deallocated\n", PROGRAM);
	fflush(stdout);

	// one mode record: no name, no rate, 128 x 128, no timings
	unsigned mode[14] = {0, 0, 128, 128};
	char path[64];
	snprintf(path, sizeof(path), "/sys/class/graphics/fb%d/modes", node);
	int f = open(path, O_WRONLY);
	CHECK(f >= 0 && write(f, mode, sizeof(mode)) >= 0);
	close(f);
	sysfs_show(path);
}

// Console 2, hidden on that framebuffer, resized to a quarter of it (8 x 4 glyphs of 8 x 16):
// shown, it has the framebuffer in the quarter mode.
static void resize_while_hidden(int unplug)
{
	struct winsize ws = {.ws_row = 4, .ws_col = 8};
	int tty = open("/dev/tty2", O_WRONLY);
	CHECK(tty >= 0 && ioctl(tty, TIOCSWINSZ, &ws) == 0);
	CHECK(ioctl(tty, 0x5606, 2) == 0 && ioctl(tty, 0x5607, 2) == 0);  // activate, wait
	unsigned var[40];  // the variable screen information: xres, yres first
	CHECK(ioctl(unplug, 0x4600, var) == 0);
	printf("%s: console 2 resized while hidden, shown at %ux%u\n", PROGRAM, var[0], var[1]);
	CHECK(ioctl(tty, 0x5606, 1) == 0 && ioctl(tty, 0x5607, 1) == 0);
	close(tty);
}

// A console cannot leave a framebuffer whose driver refuses the release: each try is refused
// and leaves the framebuffer it was going to as it was (the driver reports a release it did
// not open).
static void console_kept_by_a_refused_release(int fd)
{
	int stuck = find_fb("fbstuck"), unplug = find_fb("fbunplug");
	CHECK(stuck >= 0 && unplug >= 0);
	mknod("/dev/tty3", S_IFCHR | 0600, makedev(4, 3));
	int tty = open("/dev/tty3", O_WRONLY);
	CHECK(tty >= 0);
	close(tty);
	struct {
		unsigned console, framebuffer;
	} m = {3, (unsigned)stuck};
	CHECK(ioctl(fd, 0x4610, &m) == 0);
	for (int i = 0; i < 2; i++) {
		m.framebuffer = (unsigned)unplug;
		int ret = ioctl(fd, 0x4610, &m);
		printf("%s: console 3 kept on fbstuck -> %d\n", PROGRAM, ret < 0 ? -errno : ret);
	}
	m.framebuffer = 99;
	CHECK(ioctl(fd, 0x460F, &m) == 0 && m.framebuffer == (unsigned)stuck);
}

// A console shown on a framebuffer that is unregistered (closing it unplugs it) moves to
// the boot display's.
static void console_on_an_unplugged_framebuffer(int fd)
{
	int node = find_fb("fbunplug");
	CHECK(node >= 0);
	mknod("/dev/fbunplug", S_IFCHR | 0600, makedev(29, node));
	int unplug = open("/dev/fbunplug", O_RDWR);
	CHECK(unplug >= 0);
	mknod("/dev/tty2", S_IFCHR | 0600, makedev(4, 2));
	int tty = open("/dev/tty2", O_WRONLY);
	CHECK(tty >= 0);
	close(tty);
	struct {
		unsigned console, framebuffer;
	} m = {2, (unsigned)node};
	CHECK(ioctl(unplug, 0x4610, &m) == 0);
	m.framebuffer = 99;
	CHECK(ioctl(unplug, 0x460F, &m) == 0 && m.framebuffer == (unsigned)node);
	resize_while_hidden(unplug);
	close(unplug);
	// gone from the list once unregistered
	for (int i = 0; i < 500 && find_fb("fbunplug") >= 0; i++)
		usleep(10000);
	CHECK(find_fb("fbunplug") < 0);
	m.framebuffer = 99;
	CHECK(ioctl(fd, 0x460F, &m) == 0);
	printf("%s: console 2 on fb%u after the unplug\n", PROGRAM, m.framebuffer);
}

int main(void)
{
	mkdir("/proc", 0755);
	mkdir("/sys", 0755);
	mkdir("/dev", 0755);
	mount("proc", "/proc", "proc", 0, NULL);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	int node = find_fb("fbtest");
	CHECK(node >= 0);
	if (node < 0)
		return check_done();
	mknod("/dev/fbtest", S_IFCHR | 0600, makedev(29, node));
	int fd = open("/dev/fbtest", O_RDWR);
	CHECK(fd >= 0);
	unsigned char *map = mmap(NULL, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(map != MAP_FAILED);
	if (map == MAP_FAILED)
		return check_done();

	// Three pages written, one of them twice.
	map[0 * 4096 + 1] = 0x11;
	map[2 * 4096 + 7] = 0x22;
	map[5 * 4096] = 0x33;
	map[2 * 4096 + 8] = 0x44;
	printf("%s: mapped pages written\n", PROGRAM);
	fflush(stdout);
	sleep(3);

	// read and write go through the same memory.
	unsigned char buf[16];
	CHECK(pread(fd, buf, 2, 2 * 4096 + 7) == 2 && buf[0] == 0x22 && buf[1] == 0x44);
	CHECK(pwrite(fd, "\x55", 1, 9 * 4096) == 1 && map[9 * 4096] == 0x55);
	CHECK(pwrite(fd, "0123456789", 10, SIZE - 4) == -1 && errno == ENOSPC);
	CHECK(pwrite(fd, "x", 1, SIZE + 1) == -1 && errno == EFBIG);
	CHECK(pread(fd, buf, 4, SIZE) == 0);

	// A write after the flush faults again; fsync flushes at once.
	map[7 * 4096] = 0x66;
	CHECK(fsync(fd) == 0);
	usleep(200000);  // a fifth of the flush delay: only the sync has flushed by now
	printf("%s: synced\n", PROGRAM);
	fflush(stdout);

	char bl[96];
	snprintf(bl, sizeof(bl), "/sys/class/backlight/fbtest_bl");
	char path[128];
	snprintf(path, sizeof(path), "%s/max_brightness", bl);
	sysfs_show(path);
	snprintf(path, sizeof(path), "%s/brightness", bl);
	sysfs_write(path, "80");
	sysfs_write(path, "101");
	sysfs_show(path);
	snprintf(path, sizeof(path), "%s/actual_brightness", bl);
	sysfs_show(path);
	snprintf(path, sizeof(path), "%s/bl_power", bl);
	sysfs_write(path, "0");  // unchanged: nothing applied
	sysfs_write(path, "4");
	sysfs_show(path);
	sysfs_write(path, "0");

	// Blanking the framebuffer switches its backlight off; unblanking on.
	CHECK(ioctl(fd, FBIOBLANK, 4) == 0);
	snprintf(path, sizeof(path), "%s/actual_brightness", bl);
	sysfs_show(path);
	CHECK(ioctl(fd, FBIOBLANK, 0) == 0);
	sysfs_show(path);

	// Console 1 moves to this framebuffer and back to the boot display's.
	if (node != 0) {
		struct {
			unsigned console, framebuffer;
		} m = {1, (unsigned)node};
		CHECK(ioctl(fd, 0x4610, &m) == 0);
		m.framebuffer = 99;
		CHECK(ioctl(fd, 0x460F, &m) == 0 && m.framebuffer == (unsigned)node);
		printf("%s: console 1 on fb%u\n", PROGRAM, m.framebuffer);
		on_tiles();
		m.framebuffer = 0;
		CHECK(ioctl(fd, 0x4610, &m) == 0);
		CHECK(ioctl(fd, 0x460F, &m) == 0 && m.framebuffer == 0);
		printf("%s: console 1 on fb%u\n", PROGRAM, m.framebuffer);
		new_modes_past_a_deallocated_console(fd, node);
		console_kept_by_a_refused_release(fd);
		console_on_an_unplugged_framebuffer(fd);
	}

	munmap(map, SIZE);
	close(fd);
	return check_done();
}
