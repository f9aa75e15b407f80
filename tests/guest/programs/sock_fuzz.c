// Garbage for the socket calls, through socketcall as the C library makes them: every option
// number of the socket, packet, netlink, IPv4, IPv6, ICMPv6, UDP, UDP-Lite and raw levels set
// and read (the IPv4 level's multicast routing options 200 to 210 too), every socket ioctl,
// ethtool requests and wireless requests for lo and missing devices with random contents, and
// messages whose control data has random lengths, levels, types and contents, on Unix,
// netlink, packet, IPv4 and IPv6 sockets. Even runs drop to nobody's ids, odd runs keep root's.
// The parent bounds each run in calls and time and kills what overruns; the kernel must answer
// with errors and survive all of it. Usage: sock_fuzz [seed [runs [calls-per-run [seconds]]]].
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum {
	CALL_SOCKET = 1, CALL_BIND = 2, CALL_CONNECT = 3, CALL_SOCKETPAIR = 8, CALL_SETSOCKOPT = 14,
	CALL_GETSOCKOPT = 15, CALL_SENDMSG = 16, CALL_RECVMSG = 17,
};
enum { FAMILY_UNIX = 1, FAMILY_INET = 2, FAMILY_INET6 = 10, FAMILY_NETLINK = 16, FAMILY_PACKET = 17 };
enum { DONTWAIT = 0x40, NOSIGNAL = 0x4000 };

static uint32_t rng_state;

static uint32_t next_random(void)
{
	// xorshift32: a fixed sequence per seed, so a failing run can be repeated.
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

static unsigned char scratch[8192];

static void scribble(void *p, size_t n)
{
	unsigned char *b = p;
	for (size_t i = 0; i < n; i++)
		b[i] = (unsigned char)next_random();
}

// A value that tends to find faults: a boundary, a kernel or unmapped address, a pointer into
// random bytes of our own, a small number or anything at all.
static long garbage(void)
{
	static const long interesting[] = {
		0, 1, 2, 4, -1, -4096, 4095, 4096, 65536, 0x7fffffff, (long)0x80000000,
		(long)0xc0000000, (long)0xc0100000, (long)0xfffff000, (long)0xffffffff, 0x1000,
		(long)0xdeadbeef,
	};
	switch (next_random() % 6) {
	case 0:
		return interesting[next_random() % (sizeof(interesting) / sizeof(interesting[0]))];
	case 1:
	case 2: {
		size_t off = next_random() % sizeof(scratch);
		scribble(scratch + off, sizeof(scratch) - off < 64 ? sizeof(scratch) - off : 64);
		return (long)(scratch + off);
	}
	case 3:
		return next_random() % 64;
	default:
		return (long)next_random();
	}
}

static long socketcall(int call, long a, long b, long c, long d, long e, long f)
{
	long args[6] = {a, b, c, d, e, f};
	return syscall(102, call, args);
}

// Socket types, protocols and families to open: each run opens them all (those refused stay
// closed, as packet sockets do for nobody).
static const struct {
	int family, type, protocol;
} kinds[] = {
	{FAMILY_UNIX, 1, 0}, {FAMILY_UNIX, 2, 0}, {FAMILY_UNIX, 5, 0},
	{FAMILY_NETLINK, 3, 0}, {FAMILY_NETLINK, 3, 15}, {FAMILY_NETLINK, 3, 16},
	{FAMILY_NETLINK, 2, 0}, {FAMILY_PACKET, 3, 0x0300}, {FAMILY_PACKET, 2, 0x0300},
	{FAMILY_PACKET, 10, 0x0300}, {FAMILY_INET6, 1, 0}, {FAMILY_INET6, 2, 0}, {FAMILY_INET6, 2, 136},
	{FAMILY_INET6, 3, 58}, {FAMILY_INET6, 3, 255}, {FAMILY_INET, 1, 0}, {FAMILY_INET, 2, 0},
	{FAMILY_INET, 3, 2}, {FAMILY_INET, 3, 255},
};

enum { MAX_FDS = 32 };
static int fds[MAX_FDS];
static int nfds;

static void open_sockets(void)
{
	for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]) && nfds < MAX_FDS; i++) {
		long fd = socketcall(CALL_SOCKET, kinds[i].family, kinds[i].type, kinds[i].protocol, 0, 0, 0);
		if (fd >= 0)
			fds[nfds++] = (int)fd;
	}
	for (int type = 1; type <= 5 && nfds + 2 <= MAX_FDS; type++) {
		int pair[2];
		if (socketcall(CALL_SOCKETPAIR, FAMILY_UNIX, type, 0, (long)pair, 0, 0) == 0) {
			fds[nfds++] = pair[0];
			fds[nfds++] = pair[1];
		}
	}
	// A bound and a connected Unix datagram socket, so that messages have somewhere to go.
	struct {
		unsigned short family;
		char path[20];
	} addr = {FAMILY_UNIX, "\0sock_fuzz"};
	if (nfds >= 2) {
		socketcall(CALL_BIND, fds[1], (long)&addr, 12, 0, 0, 0);
		socketcall(CALL_CONNECT, fds[1], (long)&addr, 12, 0, 0, 0);
	}
	for (int i = 0; i < nfds; i++)
		fcntl(fds[i], F_SETFL, O_NONBLOCK);
}

static int any_fd(void)
{
	// Now and then one that is no socket, or none at all.
	switch (next_random() % 16) {
	case 0:
		return 0;
	case 1:
		return (int)garbage();
	default:
		return nfds ? fds[next_random() % nfds] : -1;
	}
}

static const int levels[] = {1, 263, 270, 0, 41, 58, 17, 136, 255};
enum { NLEVELS = sizeof(levels) / sizeof(levels[0]), MAX_OPTION = 80 };
// The IPv4 level's multicast routing options lie past the others.
enum { LEVEL_IP = 0, MROUTE_FIRST = 200, MROUTE_LAST = 210 };

static void option_pair(int fd, int level, int opt)
{
	socketcall(CALL_SETSOCKOPT, fd, level, opt, garbage(), garbage(), 0);
	int len = (int)garbage();
	socketcall(CALL_GETSOCKOPT, fd, level, opt, garbage(), next_random() % 2 ? (long)&len : garbage(), 0);
}

// Every option number of every level, set and read with garbage values, lengths and pointers.
static void every_option(int fd)
{
	for (size_t l = 0; l < NLEVELS; l++)
		for (int opt = 0; opt < MAX_OPTION; opt++)
			option_pair(fd, levels[l], opt);
	for (int opt = MROUTE_FIRST; opt <= MROUTE_LAST; opt++)
		option_pair(fd, LEVEL_IP, opt);
}

static int any_option(int level)
{
	if (level == LEVEL_IP && next_random() % 4 == 0)
		return MROUTE_FIRST + (int)(next_random() % (MROUTE_LAST - MROUTE_FIRST + 1));
	return (int)(next_random() % MAX_OPTION);
}

// An interface request as ethtool and the wireless tools send it: a device name (lo, one
// that does not exist, or random bytes) and a pointer into random bytes, or anything.
struct if_request {
	char name[16];
	long data;  // ethtool's buffer, or the wireless request's pointer
	uint16_t length, flags;  // the wireless request's
	uint32_t pad[2];
};

// Mostly lo: a name no device has makes root's request load a module of that name, which
// takes the time of a program's start.
static void device_name(char *name)
{
	static const char *const names[] = {"lo", "lo", "lo", "lo", "lo", "eth0", "nosuch0"};
	unsigned pick = next_random() % 8;
	if (pick < sizeof(names) / sizeof(names[0])) {
		memset(name, 0, 16);
		strcpy(name, names[pick]);
	} else {
		scribble(name, 16);
	}
}

enum { SIOC_ETHTOOL = 0x8946, WIRELESS_FIRST = 0x8B00, WIRELESS_LAST = 0x8BFF, ETHTOOL_LAST = 0x60 };

// An ethtool request: a command number (the defined ones and some past them) at the head of
// random bytes.
static void ethtool_request(int fd)
{
	static unsigned char data[4096];
	struct if_request req;
	memset(&req, 0, sizeof(req));
	device_name(req.name);
	size_t fill = next_random() % sizeof(data);
	scribble(data, fill);
	uint32_t cmd = next_random() % 8 ? next_random() % (ETHTOOL_LAST + 1) : (uint32_t)garbage();
	memcpy(data, &cmd, sizeof(cmd));
	req.data = next_random() % 8 ? (long)data : garbage();
	syscall(SYS_ioctl, fd, SIOC_ETHTOOL, next_random() % 16 ? (long)&req : garbage());
}

// A wireless request: the command, a device, and a pointer, length and flags of any kind.
static void wireless_request(int fd, unsigned long cmd)
{
	struct if_request req;
	memset(&req, 0, sizeof(req));
	device_name(req.name);
	req.data = next_random() % 2 ? (long)scratch : garbage();
	req.length = (uint16_t)(next_random() % 2 ? next_random() % 512 : next_random());
	req.flags = (uint16_t)next_random();
	if (next_random() % 4 == 0)
		scribble(&req.data, 16);
	syscall(SYS_ioctl, fd, cmd, next_random() % 16 ? (long)&req : garbage());
}

// The socket ioctls: the whole socket range, ethtool's and the wireless range with requests
// of their shape, and the generic ones a socket answers too.
static void every_ioctl(int fd)
{
	static const unsigned long generic[] = {0x541B, 0x5411, 0x5421, 0x5452};
	for (unsigned long cmd = 0x8900; cmd <= 0x89ff; cmd++) {
		syscall(SYS_ioctl, fd, cmd, garbage());
	}
	for (int i = 0; i <= ETHTOOL_LAST; i++)
		ethtool_request(fd);
	for (unsigned long cmd = WIRELESS_FIRST; cmd <= WIRELESS_LAST; cmd++)
		wireless_request(fd, cmd);
	for (size_t i = 0; i < sizeof(generic) / sizeof(generic[0]); i++)
		syscall(SYS_ioctl, fd, generic[i], garbage());
}

struct cmsg_head {
	uint32_t len;
	int32_t level, type;
};

// Control data of one to four headers: random lengths (short, long, past the end), levels and
// types near the real ones, and random bytes or descriptors as their data.
static size_t build_control(unsigned char *buf, size_t room)
{
	size_t used = 0;
	int count = 1 + (int)(next_random() % 4);
	for (int i = 0; i < count && used + sizeof(struct cmsg_head) + 16 <= room; i++) {
		struct cmsg_head *h = (struct cmsg_head *)(buf + used);
		size_t data = next_random() % 16 * 4;
		if (used + sizeof(*h) + data > room)
			data = 0;
		switch (next_random() % 4) {
		case 0:
			h->len = (uint32_t)garbage();
			break;
		case 1:
			h->len = (uint32_t)(sizeof(*h) + next_random() % 8);
			break;
		default:
			h->len = (uint32_t)(sizeof(*h) + data);
			break;
		}
		h->level = next_random() % 4 ? 1 : next_random() % 2 ? 41 : (int32_t)garbage();
		h->type = next_random() % 4 ? (int32_t)(1 + next_random() % 3) : (int32_t)garbage();
		if (h->type == 1 && next_random() % 2) {
			int *slot = (int *)(h + 1);
			for (size_t k = 0; k < data / 4; k++)
				slot[k] = next_random() % 2 ? any_fd() : (int)garbage();
		} else {
			scribble(h + 1, data);
		}
		used += sizeof(*h) + ((data + 3) & ~(size_t)3);
	}
	return used;
}

static void message(int fd, int receive)
{
	static unsigned char control[512];
	static unsigned char name[128];
	struct iovec iov[2] = {{scratch, next_random() % 256}, {scratch + 4096, next_random() % 64}};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	if (next_random() % 3) {
		scribble(name, sizeof(name));
		msg.msg_name = next_random() % 4 ? (void *)name : (void *)garbage();
		msg.msg_namelen = next_random() % 2 ? next_random() % sizeof(name) : (unsigned)garbage();
	}
	msg.msg_iov = next_random() % 8 ? iov : (struct iovec *)garbage();
	msg.msg_iovlen = next_random() % 8 ? 1 + next_random() % 2 : (size_t)garbage();
	switch (next_random() % 4) {
	case 0:
		msg.msg_control = (void *)garbage();
		msg.msg_controllen = (size_t)garbage();
		break;
	case 1:
		msg.msg_control = control;
		msg.msg_controllen = next_random() % sizeof(control);
		break;
	default:
		msg.msg_control = control;
		msg.msg_controllen = receive ? next_random() % 64 : build_control(control, sizeof(control));
		break;
	}
	long flags = (next_random() % 4 ? 0 : garbage()) | DONTWAIT | NOSIGNAL;
	socketcall(receive ? CALL_RECVMSG : CALL_SENDMSG, fd, next_random() % 16 ? (long)&msg : garbage(),
		   flags, 0, 0, 0);
}

static void __attribute__((noreturn)) fuzz_child(uint32_t seed, long calls, int as_root)
{
	setsid();
	signal(SIGPIPE, SIG_IGN);
	int null = open("/dev/null", O_RDWR);
	for (int fd = 0; fd < 3; fd++)
		dup2(null, fd);
	if (null > 2)
		close(null);
	if (!as_root && (setgid(65534) || setuid(65534)))
		_exit(100);
	rng_state = seed ? seed : 1;
	open_sockets();
	for (int i = 0; i < nfds; i++) {
		every_option(fds[i]);
		every_ioctl(fds[i]);
	}
	for (long i = 0; i < calls; i++) {
		int fd = any_fd();
		int level = levels[next_random() % NLEVELS];
		switch (next_random() % 7) {
		case 0:
			socketcall(CALL_SETSOCKOPT, fd, level, any_option(level), garbage(), garbage(), 0);
			break;
		case 1: {
			int len = (int)garbage();
			socketcall(CALL_GETSOCKOPT, fd, level, any_option(level), garbage(),
				   next_random() % 2 ? (long)&len : garbage(), 0);
			break;
		}
		case 4:
			ethtool_request(fd);
			break;
		case 5:
			wireless_request(fd, WIRELESS_FIRST + next_random() % (WIRELESS_LAST - WIRELESS_FIRST + 1));
			break;
		case 2:
			message(fd, 0);
			break;
		case 3:
			message(fd, 1);
			break;
		default:
			syscall(SYS_ioctl, fd, 0x8900 + next_random() % 0x100, garbage());
			break;
		}
	}
	_exit(0);
}

int main(int argc, char **argv)
{
	uint32_t seed = argc > 1 ? strtoul(argv[1], NULL, 0) : 4242;
	int runs = argc > 2 ? atoi(argv[2]) : 8;
	long calls = argc > 3 ? atol(argv[3]) : 4000;
	int seconds = argc > 4 ? atoi(argv[4]) : 20;
	int finished = 0, signalled = 0, overran = 0, failed = 0;
	// A garbage owner of a socket's signals may name us: the fuzzing is not to end here.
	signal(SIGIO, SIG_IGN);
	signal(SIGPIPE, SIG_IGN);
	for (int run = 0; run < runs; run++) {
		int as_root = run % 2;
		pid_t pid = fork();
		if (pid < 0) {
			printf("sock_fuzz: fork failed\n");
			return 1;
		}
		if (pid == 0)
			fuzz_child(seed + (uint32_t)run * 2654435761u, calls, as_root);
		int status = 0;
		struct timespec nap = {0, 20 * 1000 * 1000};
		int waited_ms = 0;
		pid_t got;
		while ((got = waitpid(pid, &status, WNOHANG)) == 0 && waited_ms < seconds * 1000) {
			nanosleep(&nap, NULL);
			waited_ms += 20;
		}
		if (got == 0) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			overran++;
			printf("sock_fuzz: run %d (%s) stopped after %d s\n", run, as_root ? "root" : "nobody",
			       seconds);
		} else if (WIFSIGNALED(status)) {
			signalled++;
			printf("sock_fuzz: run %d (%s) ended by signal %d\n", run, as_root ? "root" : "nobody",
			       WTERMSIG(status));
		} else if (WEXITSTATUS(status) != 0) {
			failed++;
			printf("sock_fuzz: run %d (%s) exited with %d\n", run, as_root ? "root" : "nobody",
			       WEXITSTATUS(status));
		} else {
			finished++;
			printf("sock_fuzz: run %d (%s) finished\n", run, as_root ? "root" : "nobody");
		}
		fflush(stdout);
	}
	printf("sock_fuzz: seed %u, %d runs of %ld calls, half as nobody, half as root: %d finished, "
	       "%d ended by a signal, %d stopped after %d s, %d failed\n",
	       seed, runs, calls, finished, signalled, overran, seconds, failed);
	return 0;
}
