// The console control calls from a program on the VGA console: bad requests get their error
// codes (fonts of impossible sizes, bad pointers, out-of-range consoles, unprivileged callers);
// fonts and the colour map read back what was set; switches post events, stop while switching
// is locked or the shown console is in graphics mode; a console in process mode switches only
// when its owner agrees, asked by a switch request or by Alt+F2 typed through QEMU's monitor,
// and goes back to automatic switching when its owner is gone; an explicit blank holds until
// an unblank, and with "consoleblank=2" the screen blanks by itself (argument "blank": that
// alone, since the timer would blank the screens the other checks read); argument "options":
// the console's boot options took effect; argument "kd": tones, the display's ports granted
// and revoked (the CRT controller's cursor read through them), the keyboard's repeat rate and
// key codes, each with its refusals.
#define PROGRAM "vt_ctl"
#include "check.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

enum {
	KD_IOC_SET_MODE = 0x4b3a, KD_IOC_MAP_DISPLAY = 0x4b3c, KD_IOC_PUT_SCREEN_MAP = 0x4b41,
	KD_IOC_GET_KBD_MODE = 0x4b44, KD_IOC_SET_KBD_MODE = 0x4b45, KD_IOC_SET_KEY_ENTRY = 0x4b47, KD_IOC_SET_ACCENTS = 0x4b4b,
	KD_IOC_SPAWN_SIGNAL = 0x4b4e, KD_IOC_GET_FONT = 0x4b60, KD_IOC_PUT_FONT = 0x4b61,
	KD_IOC_GET_LOCK_FLAGS = 0x4b64, KD_IOC_SET_LOCK_FLAGS = 0x4b65, KD_IOC_GET_UNIMAP = 0x4b66,
	KD_IOC_GET_FONTX = 0x4b6b, KD_IOC_RESET_FONT = 0x4b6d, KD_IOC_GET_COLORMAP = 0x4b70,
	KD_IOC_PUT_COLORMAP = 0x4b71, KD_IOC_FONT_OP = 0x4b72,
	KD_IOC_SOUND = 0x4b2f, KD_IOC_TONE = 0x4b30, KD_IOC_ADD_IO = 0x4b34, KD_IOC_DEL_IO = 0x4b35,
	KD_IOC_ENABLE_IO = 0x4b36, KD_IOC_DISABLE_IO = 0x4b37, KD_IOC_GET_KEYCODE = 0x4b4c,
	KD_IOC_SET_KEYCODE = 0x4b4d, KD_IOC_KBD_REPEAT = 0x4b52,
	TIOCQUORV = 0x541c,
	VT_IOC_GET_MODE = 0x5601, VT_IOC_SET_MODE = 0x5602, VT_IOC_GET_STATE = 0x5603,
	VT_IOC_RELEASE_DISPLAY = 0x5605, VT_IOC_ACTIVATE = 0x5606, VT_IOC_WAIT_ACTIVE = 0x5607,
	VT_IOC_DEALLOCATE = 0x5608, VT_IOC_RESIZE_EX = 0x560a, VT_IOC_LOCK_SWITCH = 0x560b,
	VT_IOC_UNLOCK_SWITCH = 0x560c, VT_IOC_GET_HIGH_FONT_MASK = 0x560d, VT_IOC_WAIT_EVENT = 0x560e,
	VT_IOC_SET_ACTIVATE = 0x560f,
};
enum { FONT_SET = 0, FONT_GET = 1, FONT_COPY = 3 };
enum { VTEV_SWITCH = 1, VTEV_BLANK = 2, VTEV_UNBLANK = 4 };
#define FONT_OLD 0x80000000u

struct font_op {
	uint32_t op, flags, width, height, charcount;
	unsigned char *data;
};
struct vt_mode {
	char mode, waitv;
	short relsig, acqsig, frsig;
};
struct vt_stat {
	unsigned short v_active, v_signal, v_state;
};
struct vt_event {
	uint32_t event, oldev, newev, pad[4];
};
struct vt_consize {
	unsigned short v_rows, v_cols, v_vlin, v_clin, v_vcol, v_ccol;
};
struct vt_setactivate {
	uint32_t console;
	struct vt_mode mode;
};
struct unimapdesc {
	unsigned short entry_ct;
	void *entries;
};
struct fontdesc {
	unsigned short charcount, charheight;
	unsigned char *chardata;
};

static int tty1;
static volatile sig_atomic_t releases, acquires;
static void on_release(int sig) { (void)sig; releases++; }
static void on_acquire(int sig) { (void)sig; acquires++; }
static void on_alarm(int sig) { (void)sig; }

static int err_of(int ret) { return ret < 0 ? errno : 0; }

static int active(void)
{
	struct vt_stat st;
	return ioctl(tty1, VT_IOC_GET_STATE, &st) == 0 ? st.v_active : -1;
}

// Waits up to a few seconds for console n (1-based) to be shown.
static int wait_active(int n)
{
	for (int i = 0; i < 50 && active() != n; i++)
		usleep(100000);
	return active() == n;
}

// Waits up to tenths tenths of a second for the count-th signal.
static int wait_signal(volatile sig_atomic_t *count, int want, int tenths)
{
	for (int i = 0; i < tenths && *count < want; i++)
		usleep(100000);
	return *count >= want;
}

static int font(uint32_t op, uint32_t flags, uint32_t w, uint32_t h, uint32_t n, void *data)
{
	struct font_op f = {op, flags, w, h, n, data};
	return err_of(ioctl(tty1, KD_IOC_FONT_OP, &f));
}

static void bad_requests(void)
{
	static unsigned char glyphs[512 * 32];
	struct { unsigned long cmd; long arg; int want; } table[] = {
		{VT_IOC_ACTIVATE, 0, ENXIO}, {VT_IOC_ACTIVATE, 64, ENXIO},
		{VT_IOC_WAIT_ACTIVE, 0, ENXIO}, {VT_IOC_WAIT_ACTIVE, 64, ENXIO},
		{VT_IOC_DEALLOCATE, 64, ENXIO}, {KD_IOC_SET_KBD_MODE, 7, EINVAL},
		{KD_IOC_SPAWN_SIGNAL, 9, EINVAL}, {KD_IOC_SPAWN_SIGNAL, 65, EINVAL},
		{KD_IOC_SET_LOCK_FLAGS, 0x88, EINVAL}, {KD_IOC_MAP_DISPLAY, 0, EINVAL},
		{KD_IOC_RESET_FONT, 0, ENOSYS}, {KD_IOC_PUT_SCREEN_MAP, 1, EFAULT},
		{KD_IOC_PUT_COLORMAP, 1, EFAULT}, {VT_IOC_RELEASE_DISPLAY, 1, EINVAL},
	};
	for (unsigned i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
		int e = err_of(ioctl(tty1, table[i].cmd, table[i].arg));
		if (e != table[i].want)
			printf("vt_ctl: request %#lx %ld gave %d, not %d\n", table[i].cmd, table[i].arg,
			       e, table[i].want);
		CHECK(e == table[i].want);
	}
	// Fonts of impossible shapes; a read into room for fewer glyphs than the font has.
	CHECK(font(FONT_SET, 0, 0, 16, 256, glyphs) == EINVAL);
	CHECK(font(FONT_SET, 0, 33, 16, 256, glyphs) == EINVAL);
	CHECK(font(FONT_SET, 0, 8, 33, 256, glyphs) == EINVAL);
	CHECK(font(FONT_SET, 0, 8, 16, 513, glyphs) == EINVAL);
	CHECK(font(FONT_SET, 0, 8, 16, 256, NULL) == EINVAL);
	CHECK(font(FONT_SET, 0, 8, 16, 256, (void *)1) == EFAULT);
	CHECK(font(FONT_GET, 0, 8, 32, 8, glyphs) == ENOSPC);
	CHECK(font(FONT_COPY, 0, 0, 40, 0, NULL) == ENOTTY);
	CHECK(font(7, 0, 8, 16, 256, glyphs) == ENOSYS);
	struct vt_consize cs = {0, 0, 0, 33, 0, 0};
	CHECK(err_of(ioctl(tty1, VT_IOC_RESIZE_EX, &cs)) == EINVAL);
	struct unimapdesc ud = {16, (void *)1};
	CHECK(err_of(ioctl(tty1, KD_IOC_GET_UNIMAP, &ud)) == EFAULT);
	struct vt_mode bad_mode = {2, 0, 0, 0, 0};
	CHECK(err_of(ioctl(tty1, VT_IOC_SET_MODE, &bad_mode)) == EINVAL);
	struct vt_event ev = {0x10, 0, 0, {0}};
	CHECK(err_of(ioctl(tty1, VT_IOC_WAIT_EVENT, &ev)) == EINVAL);
	struct { uint32_t cnt; unsigned char d[256 * 3]; } acc = {256, {0}};
	CHECK(err_of(ioctl(tty1, KD_IOC_SET_ACCENTS, &acc)) == EINVAL);
	struct { unsigned char table, index; unsigned short value; } ke = {0, 30, 0xff00};
	CHECK(err_of(ioctl(tty1, KD_IOC_SET_KEY_ENTRY, &ke)) == EINVAL);
	for (char sub = 8; sub <= 16; sub += 8)
		CHECK(err_of(ioctl(tty1, TIOCQUORV, &sub)) == EINVAL);
	// The kernel messages' console: named, read back, given back to the shown one.
	char redirect[2] = {11, 2};
	CHECK(ioctl(tty1, TIOCQUORV, redirect) == 0);
	char query = 17;
	CHECK(ioctl(tty1, TIOCQUORV, &query) == 0 && query == 2);
	redirect[1] = 0;
	CHECK(ioctl(tty1, TIOCQUORV, redirect) == 0);
}

// A caller without privileges and without the console as its terminal is refused.
static void unprivileged(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(10);
		static unsigned char glyphs[256 * 32];
		struct vt_setactivate va = {2, {0, 0, 0, 0, 0}};
		struct { unsigned char table, index; unsigned short value; } sak = {0, 30, 0xf20f};
		char sub = 2;
		int fails = 0;
		fails += err_of(ioctl(tty1, VT_IOC_ACTIVATE, 2)) != EPERM;
		fails += err_of(ioctl(tty1, KD_IOC_SET_MODE, 1)) != EPERM;
		fails += err_of(ioctl(tty1, VT_IOC_LOCK_SWITCH, 0)) != EPERM;
		fails += err_of(ioctl(tty1, VT_IOC_SET_ACTIVATE, &va)) != EPERM;
		fails += err_of(ioctl(tty1, KD_IOC_SET_KEY_ENTRY, &sak)) != EPERM;
		fails += err_of(ioctl(tty1, KD_IOC_SPAWN_SIGNAL, SIGUSR1)) != EPERM;
		fails += font(FONT_SET, 0, 8, 16, 256, glyphs) != EPERM;
		fails += err_of(ioctl(tty1, TIOCQUORV, &sub)) != EPERM;
		_exit(fails);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void fonts_and_colours(void)
{
	static unsigned char font256[256 * 32], font512[512 * 32], back[512 * 32];
	CHECK(ioctl(tty1, KD_IOC_GET_FONT, font256) == 0);
	struct fontdesc fd = {256, 0, back};
	CHECK(ioctl(tty1, KD_IOC_GET_FONTX, &fd) == 0);
	CHECK(fd.charcount == 256 && fd.charheight == 16);
	CHECK(memcmp(font256, back, sizeof(font256)) == 0);
	// A 512-glyph font moves glyph bit 8 into the attribute; 256 glyphs give it back.
	memcpy(font512, font256, sizeof(font256));
	for (int i = 0; i < 256 * 32; i++)
		font512[256 * 32 + i] = (unsigned char)~font256[i];
	CHECK(font(FONT_SET, FONT_OLD, 8, 16, 512, font512) == 0);
	unsigned short mask = 0;
	CHECK(ioctl(tty1, VT_IOC_GET_HIGH_FONT_MASK, &mask) == 0 && mask == 0x800);
	struct font_op get = {FONT_GET, FONT_OLD, 8, 32, 512, back};
	CHECK(ioctl(tty1, KD_IOC_FONT_OP, &get) == 0);
	CHECK(get.charcount == 512 && get.height == 16 && get.width == 8);
	CHECK(memcmp(back, font512, sizeof(font512)) == 0);
	CHECK(ioctl(tty1, KD_IOC_PUT_FONT, font256) == 0);
	CHECK(ioctl(tty1, VT_IOC_GET_HIGH_FONT_MASK, &mask) == 0 && mask == 0);

	unsigned char cmap[48], changed[48], again[48];
	CHECK(ioctl(tty1, KD_IOC_GET_COLORMAP, cmap) == 0);
	CHECK(cmap[3] == 170 && cmap[4] == 0 && cmap[5] == 0);  // entry 1: red
	memcpy(changed, cmap, sizeof(cmap));
	changed[3] = 200;
	CHECK(ioctl(tty1, KD_IOC_PUT_COLORMAP, changed) == 0);
	CHECK(ioctl(tty1, KD_IOC_GET_COLORMAP, again) == 0 && memcmp(again, changed, 48) == 0);
	CHECK(ioctl(tty1, KD_IOC_PUT_COLORMAP, cmap) == 0);

	unsigned char flags = 0xff;
	CHECK(ioctl(tty1, KD_IOC_SET_LOCK_FLAGS, 0x10) == 0);
	CHECK(ioctl(tty1, KD_IOC_GET_LOCK_FLAGS, &flags) == 0 && flags == 0x10);
	CHECK(ioctl(tty1, KD_IOC_SET_LOCK_FLAGS, 0) == 0);
}

// A child waits for the next switch event; the parent switches.
static void switch_event(int to)
{
	int from = active();
	pid_t pid = fork();
	if (pid == 0) {
		struct vt_event ev = {VTEV_SWITCH, 0, 0, {0}};
		alarm(10);
		if (ioctl(tty1, VT_IOC_WAIT_EVENT, &ev))
			_exit(1);
		_exit(ev.event == VTEV_SWITCH && (int)ev.oldev == from && (int)ev.newev == to ? 0 : 2);
	}
	usleep(200000);  // the child waits by now; if not, it times out and the check fails
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, to) == 0);
	CHECK(ioctl(tty1, VT_IOC_WAIT_ACTIVE, to) == 0);
	int status = -1;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void switching(void)
{
	switch_event(2);
	switch_event(1);

	CHECK(ioctl(tty1, VT_IOC_LOCK_SWITCH, 0) == 0);
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 2) == 0);
	usleep(500000);
	CHECK(active() == 1);
	CHECK(ioctl(tty1, VT_IOC_UNLOCK_SWITCH, 0) == 0);

	// Graphics mode with automatic switching holds the screen.
	CHECK(ioctl(tty1, KD_IOC_SET_MODE, 1) == 0);
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 2) == 0);
	usleep(500000);
	CHECK(active() == 1);
	CHECK(ioctl(tty1, KD_IOC_SET_MODE, 0) == 0);

	struct vt_setactivate va = {3, {0, 0, 0, 0, 0}};
	CHECK(ioctl(tty1, VT_IOC_SET_ACTIVATE, &va) == 0);
	CHECK(wait_active(3));
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 1) == 0);
	CHECK(wait_active(1));
}

static void process_mode(void)
{
	struct sigaction sa = {0};
	sa.sa_handler = on_release;
	sigaction(SIGUSR1, &sa, NULL);
	sa.sa_handler = on_acquire;
	sigaction(SIGUSR2, &sa, NULL);
	struct vt_mode mode = {1, 0, SIGUSR1, SIGUSR2, 0};
	CHECK(ioctl(tty1, VT_IOC_SET_MODE, &mode) == 0);
	struct vt_mode back;
	CHECK(ioctl(tty1, VT_IOC_GET_MODE, &back) == 0);
	CHECK(back.mode == 1 && back.relsig == SIGUSR1 && back.acqsig == SIGUSR2);

	// Refused, then agreed to.
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 2) == 0);
	CHECK(wait_signal(&releases, 1, 50));
	CHECK(active() == 1);
	CHECK(ioctl(tty1, VT_IOC_RELEASE_DISPLAY, 0) == 0);
	usleep(300000);
	CHECK(active() == 1);
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 2) == 0);
	CHECK(wait_signal(&releases, 2, 50));
	CHECK(ioctl(tty1, VT_IOC_RELEASE_DISPLAY, 1) == 0);
	CHECK(active() == 2);
	// Coming back tells the owner, who acknowledges.
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 1) == 0);
	CHECK(wait_signal(&acquires, 1, 50));
	CHECK(wait_active(1));
	CHECK(ioctl(tty1, VT_IOC_RELEASE_DISPLAY, 2) == 0);

	// Alt+F2 from the keyboard asks the owner the same way.
	printf("vt_ctl: waiting for alt-f2\n");
	fflush(stdout);
	CHECK(wait_signal(&releases, 3, 600));
	CHECK(active() == 1);
	CHECK(ioctl(tty1, VT_IOC_RELEASE_DISPLAY, 1) == 0);
	CHECK(active() == 2);
	printf("vt_ctl: released to %d\n", active());
	fflush(stdout);
	sleep(2);  // the harness reads the second console's screen now
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 1) == 0);
	CHECK(wait_signal(&acquires, 2, 50));
	CHECK(wait_active(1));

	// An owner that is gone: the next switch resets the console and goes through at once.
	pid_t pid = fork();
	if (pid == 0)
		_exit(ioctl(tty1, VT_IOC_SET_MODE, &mode) ? 1 : 0);
	int status = -1;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 2) == 0);
	CHECK(wait_active(2));
	CHECK(ioctl(tty1, VT_IOC_GET_MODE, &back) == 0 && back.mode == 0);
	CHECK(ioctl(tty1, VT_IOC_ACTIVATE, 1) == 0);
	CHECK(wait_active(1));
}

static void blanking(void)
{
	char sub = 14;
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 0);
	sub = 15;
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 1);
	// An explicit blank ignores pokes; only an unblank ends it.
	CHECK(write(tty1, "\033[13]", 5) == 5);
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 1);
	sub = 4;
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 0);
	sub = 15;
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 0);

	// The blank timer ("consoleblank=2" on the command line).
	struct sigaction sa = {0};
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);
	struct vt_event ev = {VTEV_BLANK, 0, 0, {0}};
	alarm(20);
	CHECK(ioctl(tty1, VT_IOC_WAIT_EVENT, &ev) == 0);
	alarm(0);
	CHECK(ev.event == VTEV_BLANK && ev.newev == 1);
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 1);
	CHECK(write(tty1, "\033[13]", 5) == 5);  // a poke unblanks a blank the timer made
	CHECK(ioctl(tty1, TIOCQUORV, &sub) == 0);
}

static unsigned char port_in(unsigned short port)
{
	unsigned char v;
	__asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static void port_out(unsigned char v, unsigned short port) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// The cursor's cell as the display's CRT controller holds it (ports 0x3d4 and 0x3d5).
static unsigned crtc_cursor(void)
{
	port_out(0x0e, 0x3d4);
	unsigned hi = port_in(0x3d5);
	port_out(0x0f, 0x3d4);
	return hi << 8 | port_in(0x3d5);
}
static void touch_crtc(void) { (void)crtc_cursor(); }
static void touch_status(void) { (void)port_in(0x3da); }

// The signal that ends a child running f, 0 when it exits.
static int child_signal(void (*f)(void))
{
	pid_t pid = fork();
	if (pid == 0) {
		f();
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

struct kbkeycode {
	uint32_t scancode, keycode;
};
struct kbd_repeat {
	int delay, period;
};

static int get_keycode(uint32_t scancode)
{
	struct kbkeycode kc = {scancode, 0xdead};
	int e = err_of(ioctl(tty1, KD_IOC_GET_KEYCODE, &kc));
	return e ? -e : (int)kc.keycode;
}
static int set_keycode(uint32_t scancode, uint32_t keycode)
{
	struct kbkeycode kc = {scancode, keycode};
	return err_of(ioctl(tty1, KD_IOC_SET_KEYCODE, &kc));
}

// Sound, the display's ports granted to the caller, the keyboard's repeat rate and its key
// codes: each with its refusals.
static void sound_ports_keys(void)
{
	// Tones with no end and timed ones, and silence; no device here sounds them.
	CHECK(ioctl(tty1, KD_IOC_SOUND, 1193) == 0);
	CHECK(ioctl(tty1, KD_IOC_SOUND, 0) == 0);
	CHECK(ioctl(tty1, KD_IOC_TONE, (100 << 16) | 1193) == 0);
	CHECK(ioctl(tty1, KD_IOC_TONE, 100 << 16) == 0);

	// Ports: only the display's 0x3b4-0x3df; a port not granted faults.
	CHECK(err_of(ioctl(tty1, KD_IOC_ADD_IO, 0x3b3)) == EINVAL);
	CHECK(err_of(ioctl(tty1, KD_IOC_ADD_IO, 0x3e0)) == EINVAL);
	CHECK(err_of(ioctl(tty1, KD_IOC_DEL_IO, 0x60)) == EINVAL);
	CHECK(child_signal(touch_crtc) == SIGSEGV);
	CHECK(ioctl(tty1, KD_IOC_ADD_IO, 0x3d4) == 0);
	CHECK(ioctl(tty1, KD_IOC_ADD_IO, 0x3d5) == 0);
	CHECK(child_signal(touch_crtc) == 0);
	CHECK(child_signal(touch_status) == SIGSEGV);
	dprintf(tty1, "\033[3;5H");
	unsigned cursor = crtc_cursor();
	printf("vt_ctl: the display's cursor at cell %u\n", cursor);
	CHECK(cursor == 2 * 80 + 4);
	CHECK(ioctl(tty1, KD_IOC_DEL_IO, 0x3d5) == 0);
	CHECK(child_signal(touch_crtc) == SIGSEGV);
	CHECK(ioctl(tty1, KD_IOC_ENABLE_IO, 0) == 0);
	CHECK(child_signal(touch_status) == 0 && child_signal(touch_crtc) == 0);
	CHECK(ioctl(tty1, KD_IOC_DISABLE_IO, 0) == 0);
	CHECK(child_signal(touch_crtc) == SIGSEGV);

	// The repeat rate: zeros only read it; the keyboard's work, soon after, keeps the nearest
	// rate it can send (delays 250 to 1000 ms in steps of 250).
	struct kbd_repeat rep = {0, 0};
	CHECK(ioctl(tty1, KD_IOC_KBD_REPEAT, &rep) == 0);
	printf("vt_ctl: repeat at start %d ms %d ms\n", rep.delay, rep.period);
	rep = (struct kbd_repeat){600, 100};
	CHECK(ioctl(tty1, KD_IOC_KBD_REPEAT, &rep) == 0);
	usleep(300000);
	rep = (struct kbd_repeat){0, 0};
	CHECK(ioctl(tty1, KD_IOC_KBD_REPEAT, &rep) == 0);
	printf("vt_ctl: repeat asked 600 ms 100 ms, set %d ms %d ms\n", rep.delay, rep.period);
	CHECK(err_of(ioctl(tty1, KD_IOC_KBD_REPEAT, (void *)1)) == EFAULT);

	// Key codes: the A key's scan code, moved to B and back; codes out of range refused.
	CHECK(get_keycode(0x1e) == 30);
	CHECK(set_keycode(0x1e, 48) == 0);
	CHECK(get_keycode(0x1e) == 48);
	CHECK(set_keycode(0x1e, 30) == 0);
	CHECK(get_keycode(0x1e) == 30);
	printf("vt_ctl: key code of scan code 0x10000: %d; setting key code 0x300: %d\n",
	       get_keycode(0x10000), -set_keycode(0x1e, 0x300));
	CHECK(get_keycode(0x10000) == -EINVAL);
	CHECK(set_keycode(0x1e, 0x300) == EINVAL);
	CHECK(get_keycode(0x1e) == 30);
	CHECK(err_of(ioctl(tty1, KD_IOC_GET_KEYCODE, (void *)1)) == EFAULT);

	// Without privileges: a tone, the ports, the rate and a key code refused; reading a key
	// code allowed.
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(10);
		struct kbd_repeat r = {0, 0};
		int fails = 0;
		fails += err_of(ioctl(tty1, KD_IOC_SOUND, 1193)) != EPERM;
		fails += err_of(ioctl(tty1, KD_IOC_TONE, (100 << 16) | 1193)) != EPERM;
		fails += err_of(ioctl(tty1, KD_IOC_ADD_IO, 0x3d4)) != ENXIO;
		fails += err_of(ioctl(tty1, KD_IOC_ENABLE_IO, 0)) != ENXIO;
		fails += err_of(ioctl(tty1, KD_IOC_KBD_REPEAT, &r)) != EPERM;
		fails += set_keycode(0x1e, 48) != EPERM;
		fails += get_keycode(0x1e) != 30;
		_exit(fails);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int main(int argc, char **argv)
{
	mkdir("/dev", 0755);
	mknod("/dev/tty1", S_IFCHR | 0600, makedev(4, 1));
	mknod("/dev/tty2", S_IFCHR | 0600, makedev(4, 2));
	tty1 = open("/dev/tty1", O_RDWR | O_NOCTTY);
	CHECK(tty1 >= 0);
	if (tty1 < 0)
		return check_done();
	int tty2 = open("/dev/tty2", O_RDWR | O_NOCTTY);
	CHECK(tty2 >= 0);
	dprintf(tty1, "\033[2J\033[Hvt_ctl: the first console\n");
	dprintf(tty2, "\033[2J\033[Hvt_ctl: the second console\n");

	if (argc > 1 && !strcmp(argv[1], "options")) {
		// "vt.default_utf8=0 vt.default_red=0,200": 8-bit keyboard mode, entry 1 redder.
		int mode = -1;
		unsigned char cmap[48];
		CHECK(ioctl(tty1, KD_IOC_GET_KBD_MODE, &mode) == 0 && mode == 1);
		CHECK(ioctl(tty1, KD_IOC_GET_COLORMAP, cmap) == 0);
		CHECK(cmap[0] == 0 && cmap[3] == 200 && cmap[6] == 0 && cmap[9] == 170);
		printf("vt_ctl: options done\n");
		return check_done();
	}
	if (argc > 1 && !strcmp(argv[1], "kd")) {
		sound_ports_keys();
		printf("vt_ctl: sound, ports, repeat and key codes done\n");
		return check_done();
	}
	if (argc > 1 && !strcmp(argv[1], "blank")) {
		blanking();
		printf("vt_ctl: blanking done\n");
		return check_done();
	}
	bad_requests();
	printf("vt_ctl: bad requests done\n");
	unprivileged();
	printf("vt_ctl: unprivileged done\n");
	fonts_and_colours();
	printf("vt_ctl: fonts and colours done\n");
	switching();
	printf("vt_ctl: switching done\n");
	process_mode();
	printf("vt_ctl: process mode done\n");
	return check_done();
}
