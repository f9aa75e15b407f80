// Pseudo-terminals from /dev/ptmx: BusyBox's shell on a slave as its controlling terminal
// (Ctrl-C, window size, stty), packet mode, the hang-up when the master closes, index reuse,
// kernel.pty.nr and kernel.pty.max, and devpts's mount options.
#define PROGRAM "pty_check"
#include "check.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static char out[16384];
static size_t got;

// Reads the master until the output holds text; 0 when the slave side ended first.
static int read_until(int fd, const char *text)
{
	while (!strstr(out, text)) {
		if (got >= sizeof(out) - 1) {
			memmove(out, out + sizeof(out) / 2, sizeof(out) / 2);
			got -= sizeof(out) / 2;
		}
		ssize_t n = read(fd, out + got, sizeof(out) - 1 - got);
		if (n <= 0) {
			printf("%s: no \"%s\" in: %s\n", PROGRAM, text, out);
			return 0;
		}
		got += n;
		out[got] = 0;
	}
	return 1;
}

static void forget_output(void)
{
	got = 0;
	out[0] = 0;
}

static int read_int(const char *path)
{
	char buf[32] = "";
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	return n > 0 ? atoi(buf) : -1;
}

static int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return -1;
	ssize_t n = write(fd, text, strlen(text));
	close(fd);
	return n == (ssize_t)strlen(text) ? 0 : -1;
}

static int open_master(int *index)
{
	int fd = open("/dev/ptmx", O_RDWR | O_NOCTTY);
	if (fd >= 0 && index && ioctl(fd, TIOCGPTN, index) != 0)
		*index = -1;
	return fd;
}

static int unlock(int fd)
{
	int zero = 0;
	return ioctl(fd, TIOCSPTLCK, &zero);
}

static void slave_path(int index, char *path)
{
	sprintf(path, "/dev/pts/%d", index);
}

// A process of the name is running (the shell's foreground job has started).
static int process_running(const char *name)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	int found = 0;
	while (d && !found && (e = readdir(d))) {
		char path[300], stat[128] = "";
		snprintf(path, sizeof(path), "/proc/%s/stat", e->d_name);
		int fd = open(path, O_RDONLY);
		if (fd < 0)
			continue;
		ssize_t n = read(fd, stat, sizeof(stat) - 1);
		close(fd);
		char want[32];
		snprintf(want, sizeof(want), "(%s)", name);
		found = n > 0 && strstr(stat, want) != NULL;
	}
	if (d)
		closedir(d);
	return found;
}

// Mount options show in /proc/mounts and give new slave nodes their mode and group.
static void check_mount_options(void)
{
	char mounts[4096] = "";
	int fd = open("/proc/mounts", O_RDONLY);
	CHECK(fd >= 0);
	CHECK(read(fd, mounts, sizeof(mounts) - 1) > 0);
	close(fd);
	char *line = strstr(mounts, "devpts /dev/pts devpts rw");
	CHECK(line != NULL);
	CHECK(line && strstr(line, ",gid=5,mode=620 ") != NULL);

	int index;
	int m = open_master(&index);
	CHECK(m >= 0 && index == 0);
	char path[32];
	slave_path(index, path);
	struct stat st;
	CHECK(stat(path, &st) == 0);
	CHECK(st.st_mode == (S_IFCHR | 0620));
	CHECK(st.st_gid == 5);
	CHECK(st.st_rdev == makedev(136, 0));
	// Locked until the master says otherwise.
	CHECK(open(path, O_RDWR | O_NOCTTY) < 0 && errno == EIO);
	CHECK(unlock(m) == 0);
	int s = open(path, O_RDWR | O_NOCTTY);
	CHECK(s >= 0);
	close(s);
	close(m);
	CHECK(stat(path, &st) < 0 && errno == ENOENT);
}

// Packet mode reports a flush of the slave's output and its stop and start.
static void check_packet_mode(void)
{
	int index;
	int m = open_master(&index);
	CHECK(m >= 0);
	CHECK(unlock(m) == 0);
	char path[32];
	slave_path(index, path);
	int s = open(path, O_RDWR | O_NOCTTY);
	CHECK(s >= 0);
	int one = 1;
	CHECK(ioctl(m, TIOCPKT, &one) == 0);

	struct {
		int action;
		unsigned char status;
	} cases[] = {
		{TCOOFF, TIOCPKT_STOP},
		{TCOON, TIOCPKT_START},
	};
	unsigned char b[8];
	CHECK(tcflush(s, TCOFLUSH) == 0);
	CHECK(read(m, b, sizeof(b)) == 1 && b[0] == TIOCPKT_FLUSHWRITE);
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		CHECK(tcflow(s, cases[i].action) == 0);
		ssize_t n = read(m, b, sizeof(b));
		CHECK(n == 1 && (b[0] & cases[i].status));
	}
	// Data comes with a zero status byte in front.
	CHECK(write(s, "x", 1) == 1);
	CHECK(read(m, b, sizeof(b)) == 2 && b[0] == 0 && b[1] == 'x');

	// Closing the master hangs the slave up: end of file to readers, EIO to writers.
	close(m);
	ssize_t r = read(s, b, 1);
	CHECK(r == 0 || (r < 0 && errno == EIO));
	CHECK(write(s, "x", 1) < 0 && errno == EIO);
	close(s);
}

// The state letter of a process from /proc/<pid>/stat, 0 when it cannot be read.
static char process_state(pid_t pid)
{
	char path[64], stat[256] = "";
	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	ssize_t n = read(fd, stat, sizeof(stat) - 1);
	close(fd);
	char *end = n > 0 ? strrchr(stat, ')') : NULL;
	return end && end[1] == ' ' ? end[2] : 0;
}

// A reader already asleep on the slave returns (end of file or EIO) when the master closes:
// a plain reader, a session leader whose controlling terminal it is and which ignores the
// hang-up signal, and one asleep in poll first.
static void check_hangup_wakes_reader(void)
{
	static const struct {
		int as_controlling;
		int poll_first;
	} cases[] = {{0, 0}, {1, 0}, {0, 1}};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int index;
		int m = open_master(&index);
		CHECK(m >= 0);
		CHECK(unlock(m) == 0);
		char path[32];
		slave_path(index, path);
		pid_t pid = fork();
		if (pid == 0) {
			close(m);  // the parent's close must be the master's last
			if (cases[i].as_controlling) {
				setsid();
				signal(SIGHUP, SIG_IGN);
			}
			int s = open(path, cases[i].as_controlling ? O_RDWR : O_RDWR | O_NOCTTY);
			if (s < 0 || write(s, "R", 1) != 1)
				_exit(2);
			struct pollfd p = {.fd = s, .events = POLLIN};
			if (cases[i].poll_first && poll(&p, 1, -1) != 1)
				_exit(4);
			char c;
			ssize_t r = read(s, &c, 1);
			_exit(r == 0 || (r < 0 && errno == EIO) ? 0 : 3);
		}
		forget_output();
		CHECK(read_until(m, "R"));
		int tries = 0;
		while (process_state(pid) != 'S' && tries++ < 100000)
			usleep(1000);
		CHECK(process_state(pid) == 'S');
		close(m);
		int status;
		CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
}

static volatile sig_atomic_t winched;
static void on_winch(int sig) { (void)sig; winched = 1; }

// A window-size change on the master signals the slave's foreground group.
static void check_sigwinch(void)
{
	int index;
	int m = open_master(&index);
	CHECK(m >= 0);
	CHECK(unlock(m) == 0);
	char path[32];
	slave_path(index, path);
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGWINCH);
	sigprocmask(SIG_BLOCK, &block, &old);
	pid_t pid = fork();
	if (pid == 0) {
		signal(SIGWINCH, on_winch);
		setsid();
		int s = open(path, O_RDWR);  // the controlling terminal of the new session
		if (s < 0)
			_exit(2);
		if (write(s, "R", 1) != 1)
			_exit(3);
		while (!winched)
			sigsuspend(&old);
		(void)!write(s, "W", 1);
		_exit(0);
	}
	sigprocmask(SIG_SETMASK, &old, NULL);
	forget_output();
	CHECK(read_until(m, "R"));
	struct winsize ws = {.ws_row = 33, .ws_col = 77};
	CHECK(ioctl(m, TIOCSWINSZ, &ws) == 0);
	CHECK(read_until(m, "W"));
	int status;
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(m);
}

// BusyBox's shell on the slave: Ctrl-C ends its foreground job, stty sees the window size.
static void check_shell(void)
{
	int index;
	int m = open_master(&index);
	CHECK(m >= 0);
	CHECK(unlock(m) == 0);
	char path[32];
	slave_path(index, path);
	struct winsize ws = {.ws_row = 40, .ws_col = 100};
	CHECK(ioctl(m, TIOCSWINSZ, &ws) == 0);
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		int s = open(path, O_RDWR);
		if (s < 0)
			_exit(2);
		dup2(s, 0);
		dup2(s, 1);
		dup2(s, 2);
		if (s > 2)
			close(s);
		char *argv[] = {"sh", "-i", NULL};
		char *envp[] = {"PATH=/bin:/sbin", "PS1=$ ", "HOME=/", NULL};
		execve("/bin/sh", argv, envp);
		_exit(126);
	}
	forget_output();
	// Markers the shell computes, so that the echoed command line never matches.
	const char *type = "echo A$((1+1)); sleep 100\n";
	CHECK(write(m, type, strlen(type)) == (ssize_t)strlen(type));
	CHECK(read_until(m, "A2"));
	int tries = 0;
	while (!process_running("sleep") && tries++ < 100000)
		usleep(1000);
	CHECK(process_running("sleep"));
	CHECK(write(m, "\003", 1) == 1);
	type = "echo B$((1+1)) $?\n";
	CHECK(write(m, type, strlen(type)) == (ssize_t)strlen(type));
	CHECK(read_until(m, "B2 130"));
	forget_output();
	type = "stty size; echo C$((1+1))\n";
	CHECK(write(m, type, strlen(type)) == (ssize_t)strlen(type));
	CHECK(read_until(m, "C2"));
	CHECK(strstr(out, "40 100") != NULL);
	forget_output();
	ws.ws_row = 33;
	ws.ws_col = 77;
	CHECK(ioctl(m, TIOCSWINSZ, &ws) == 0);
	type = "stty size; echo D$((1+1))\n";
	CHECK(write(m, type, strlen(type)) == (ssize_t)strlen(type));
	CHECK(read_until(m, "D2"));
	CHECK(strstr(out, "33 77") != NULL);
	printf("%s: shell transcript: %s\n", PROGRAM, out);

	type = "exit\n";
	CHECK(write(m, type, strlen(type)) == (ssize_t)strlen(type));
	int status;
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status));
	close(m);
}

// 1000 pairs in turn all get index 0 and leave kernel.pty.nr where it was; with
// kernel.pty.max 2 a third pair is refused.
static void check_limits(void)
{
	int start = read_int("/proc/sys/kernel/pty/nr");
	CHECK(start == 0);
	int reused = 0;
	for (int i = 0; i < 1000; i++) {
		int index = -1;
		int m = open_master(&index);
		if (m < 0)
			break;
		reused += index == 0;
		close(m);
	}
	CHECK(reused == 1000);
	int tries = 0;
	while (read_int("/proc/sys/kernel/pty/nr") != start && tries++ < 10000)
		usleep(1000);
	CHECK(read_int("/proc/sys/kernel/pty/nr") == start);

	CHECK(read_int("/proc/sys/kernel/pty/max") == 4096);
	CHECK(write_text("/proc/sys/kernel/pty/max", "2\n") == 0);
	int a = open_master(NULL), b = open_master(NULL);
	CHECK(a >= 0 && b >= 0);
	CHECK(read_int("/proc/sys/kernel/pty/nr") == 2);
	CHECK(open_master(NULL) < 0 && errno == EIO);
	close(a);
	close(b);
	CHECK(write_text("/proc/sys/kernel/pty/max", "4096\n") == 0);
}

int main(void)
{
	mkdir("/dev/pts", 0755);
	CHECK(mount("devpts", "/dev/pts", "devpts", 0, "mode=620,gid=5") == 0);
	static const struct {
		const char *name;
		void (*run)(void);
	} steps[] = {
		{"mount options", check_mount_options},
		{"packet mode", check_packet_mode},
		{"hang-up wakes a reader", check_hangup_wakes_reader},
		{"window size", check_sigwinch},
		{"shell", check_shell},
		{"limits", check_limits},
	};
	for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		printf("%s: %s\n", PROGRAM, steps[i].name);
		fflush(stdout);
		steps[i].run();
	}
	return check_done();
}
