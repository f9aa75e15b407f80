/* What a container's isolation is checked with, from inside and outside it:
 *   ve_probe ipc make KEY   makes a message queue, a semaphore set and a shared segment under
 *                           KEY, and a POSIX message queue named "/ve_probe_KEY"
 *   ve_probe ipc find KEY   prints which of the four exist ("msg sem shm mq", or "none")
 *   ve_probe segv           dies of a write to an unmapped address (a real fault, not a raise)
 *   ve_probe cores PROG ... raises its core limit through the plain setrlimit call (the C
 *                           library's wrapper uses one the kernel lacks) and runs PROG
 *   ve_probe open PATH      opens PATH for writing and prints "ok" or the error's name
 *   ve_probe hog WHAT       takes tasks, memory or files until refused and prints the error's
 *                           name ("procs", "mem", "files"); what it took goes when it exits;
 *                           "touch" fills every page it maps, until the kernel stops it
 *   ve_probe hog procs hold the same for tasks, which it keeps until its standard input ends
 *   ve_probe ubstat list    prints the top beancounters' ids the statistics call lists
 *   ve_probe ubstat full ID prints the length of beancounter ID's full record
 *   ve_probe ubstat notify  asks for SIGUSR1 at the end of a 2 s period, prints "signal" once
 *                           it came
 *   ve_probe luid           prints the caller's beancounter id
 *   ve_probe lock FILE MODE takes a write lock on FILE (made if missing) and prints "locked";
 *                           MODE "show" then copies /proc/locks to its output, "hold" waits
 *                           until killed
 *   ve_probe pty [hold]     opens /dev/ptmx, unlocks and opens its slave, passes a line from
 *                           master to slave and prints "INDEX LINE NODES..." (the nodes of
 *                           /dev/pts, in order); "hold" keeps the pair until its standard input
 *                           ends
 *   ve_probe objects        holds objects of each counted kind: 32 open files, a file lock, a
 *                           pty master, 5 queued signals and 8 files made in /tmp; prints
 *                           "held", and gives them all back when its standard input ends
 *   ve_probe sockets TYPE N holds N unbound IPv4 sockets of TYPE ("udp" or "tcp"); prints
 *                           "held" (or the socket call's error name) and closes them when its
 *                           standard input ends
 *   ve_probe forkexec N     forks, execs "/bin/ve_probe true" (which exits at once) and waits,
 *                           N times; prints the TSC cycles of one round
 *   ve_probe net PORT NAME  binds a UDP socket and a listening TCP socket to PORT of every
 *                           address and a listening Unix stream socket to the abstract NAME;
 *                           prints "held" (or the failing step and its error's name) and keeps
 *                           them until its standard input ends
 *   ve_probe connect NAME   connects a Unix stream socket to the abstract NAME: "ok" or the
 *                           error's name
 *   ve_probe host MODULE    tries what reaches the machine: port access (iopl, ioperm), the
 *                           clock (settimeofday and clock_settime three years ahead, adjtimex
 *                           of the frequency), modules (loading the file MODULE, removing the
 *                           module of that name); prints each call's "NAME ERROR" ("ok" when it
 *                           succeeded), then "port" and how a child that reads port 0x80 ended
 *   ve_probe audit          asks the audit socket for its status: "ok" or the error's name
 *   ve_probe reboot CMD     calls reboot with CMD (restart, halt, cad_off, cad_on) and prints
 *                           "0" or the error's name; after restart and halt it waits 10 s and
 *                           prints "alive" if it still runs
 *   ve_probe ioprio VEID LEVEL [CLASS]  sets container VEID's I/O priority (class 2, best
 *                           effort, unless given) and prints "0" or the error's name
 *   ve_probe quota DEVICE   asks quotactl for the user quota format on DEVICE and prints "ok"
 *                           or the error's name
 *   ve_probe connected PATH holds a listening TCP socket on 127.0.0.1 and both ends of a
 *                           connection to it, opens PATH, and prints "CLIENTPORT SERVERPORT"
 *                           and "ok" or the open's error name
 *   ve_probe xattr FILE     sets the attribute "user.ve" of FILE, then reads it back; prints
 *                           "set RESULT get RESULT" ("ok", the value read, or the error's name)
 *   ve_probe direct FILE    asks for direct I/O on the open FILE through fcntl; prints "direct"
 *                           or "plain" (what the flags read back) or the error's name
 * A refused statistics call prints the error's name. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/xattr.h>
#include <time.h>
#include <mqueue.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define HOG_MAX 100000
#define NR_GETLUID 510
#define NR_UBSTAT 513
#define UBSTAT_READ_FULL 0x30000
#define UBSTAT_UBLIST 0x40000
#define UBSTAT_GETTIME 0x60000
#define PTY_GET_NUMBER 0x80045430
#define PTY_SET_LOCK 0x40045431

static const char *errname(int e)
{
	switch (e) {
	case EPERM:
		return "EPERM";
	case ENOMEM:
		return "ENOMEM";
	case EAGAIN:
		return "EAGAIN";
	case ENFILE:
		return "ENFILE";
	case EMFILE:
		return "EMFILE";
	case ECONNREFUSED:
		return "ECONNREFUSED";
	case EADDRINUSE:
		return "EADDRINUSE";
	case EEXIST:
		return "EEXIST";
	case EINVAL:
		return "EINVAL";
	case ERANGE:
		return "ERANGE";
	case ESRCH:
		return "ESRCH";
	case ENODEV:
		return "ENODEV";
	default:
		return strerror(e);
	}
}

// Keeps what a hog took, at its limit, until whoever started it closes its input.
static void hold_until_eof(void)
{
	char c;
	fflush(stdout);
	while (read(0, &c, 1) > 0)
		;
}

// One resource taken until the kernel refuses: the error, or "none" when it never did.
static int hog(const char *what, int hold)
{
	int err = 0;
	if (!strcmp(what, "procs")) {
		static pid_t kids[HOG_MAX];
		int n = 0;
		while (!err && n < HOG_MAX) {
			pid_t pid = fork();
			if (pid == 0) {
				pause();
				_exit(0);
			}
			if (pid < 0)
				err = errno;
			else
				kids[n++] = pid;
		}
		if (hold) {
			printf("%s\n", err ? errname(err) : "none");
			hold_until_eof();
		}
		for (int i = 0; i < n; i++)
			kill(kids[i], SIGKILL);
		while (wait(NULL) > 0)
			;
	} else if (!strcmp(what, "mem")) {
		for (int i = 0; !err && i < HOG_MAX; i++) {
			char *p = mmap(NULL, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (p == MAP_FAILED)
				err = errno;
			else
				p[0] = 1;
		}
	} else if (!strcmp(what, "touch")) {
		for (int i = 0; !err && i < HOG_MAX; i++) {
			char *p = mmap(NULL, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (p == MAP_FAILED)
				err = errno;
			else
				for (int off = 0; off < (1 << 20); off += 4096)
					((volatile char *)p)[off] = 1;
		}
	} else if (!strcmp(what, "files")) {
		for (int i = 0; !err && i < HOG_MAX; i++)
			if (open("/dev/null", O_RDONLY) < 0)
				err = errno;
	} else {
		return 2;
	}
	if (!hold)
		printf("%s\n", err ? errname(err) : "none");
	return 0;
}

static volatile sig_atomic_t notified;
static void on_notify(int sig) { notified = sig; }

static int ubstat(int argc, char **argv)
{
	static unsigned long buf[1024];
	long n;
	if (argc == 1 && !strcmp(argv[0], "list")) {
		n = syscall(NR_UBSTAT, UBSTAT_UBLIST, 0, 0, buf, (long)sizeof(buf));
		for (long i = 0; i < n / 4; i++)
			printf("%s%lu", i ? " " : "", buf[i]);
	} else if (argc == 2 && !strcmp(argv[0], "full")) {
		// Every read carries a request: the longest interval and no signal ask for nothing.
		int rq[2] = {0x7fffffff, 0};
		n = syscall(NR_UBSTAT, UBSTAT_READ_FULL, strtoul(argv[1], NULL, 10), rq, buf, (long)sizeof(buf));
		if (n >= 0)
			printf("%ld", n);
	} else if (argc == 1 && !strcmp(argv[0], "notify")) {
		// The signal is blocked until the request is in, then waited for.
		sigset_t block, old;
		sigemptyset(&block);
		sigaddset(&block, SIGUSR1);
		sigprocmask(SIG_BLOCK, &block, &old);
		signal(SIGUSR1, on_notify);
		int rq[2] = {2, SIGUSR1};
		n = syscall(NR_UBSTAT, UBSTAT_GETTIME, 0, rq, buf, (long)sizeof(buf));
		if (n >= 0) {
			while (!notified)
				sigsuspend(&old);
			printf("signal");
		}
	} else {
		return 2;
	}
	printf("%s\n", n < 0 ? errname(errno) : "");
	return 0;
}

static int lock(const char *path, const char *mode)
{
	int fd = open(path, O_RDWR | O_CREAT, 0600);
	struct flock fl = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
	if (fd < 0 || fcntl(fd, F_SETLK, &fl) < 0) {
		perror("ve_probe: lock");
		return 1;
	}
	printf("locked\n");
	fflush(stdout);
	if (!strcmp(mode, "hold")) {
		for (;;)
			pause();
	}
	FILE *f = fopen("/proc/locks", "r");
	char line[256];
	while (f && fgets(line, sizeof(line), f))
		fputs(line, stdout);
	return 0;
}

// Whether the POSIX queue named after key exists, or is made (exclusively) with make.
static int posix_queue(key_t key, int make)
{
	char name[32];
	snprintf(name, sizeof(name), "/ve_probe_%#x", (unsigned)key);
	mqd_t q = make ? mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0600, NULL) : mq_open(name, O_RDONLY);
	if (q == (mqd_t)-1)
		return 0;
	mq_close(q);
	return 1;
}

static int ipc(const char *op, key_t key)
{
	int make = !strcmp(op, "make");
	int flags = make ? IPC_CREAT | IPC_EXCL | 0600 : 0;
	int found[4] = {msgget(key, flags) >= 0, semget(key, make ? 1 : 0, flags) >= 0,
			shmget(key, make ? 4096 : 0, flags) >= 0, posix_queue(key, make)};
	if (make) {
		if (!found[0] || !found[1] || !found[2] || !found[3]) {
			perror("ve_probe: ipc make");
			return 1;
		}
		return 0;
	}
	static const char *names[4] = {"msg", "sem", "shm", "mq"};
	int any = 0;
	for (int i = 0; i < 4; i++)
		if (found[i])
			printf("%s%s", any++ ? " " : "", names[i]);
	printf("%s\n", any ? "" : "none");
	return 0;
}

static int int_order(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

static int pty(int hold)
{
	int m = open("/dev/ptmx", O_RDWR | O_NOCTTY);
	if (m < 0) {
		printf("ptmx %s\n", errname(errno));
		return 1;
	}
	int index = -1, unlock = 0;
	if (ioctl(m, PTY_GET_NUMBER, &index) || ioctl(m, PTY_SET_LOCK, &unlock)) {
		printf("ioctl %s\n", errname(errno));
		return 1;
	}
	char path[32], line[32] = "";
	snprintf(path, sizeof(path), "/dev/pts/%d", index);
	int s = open(path, O_RDWR | O_NOCTTY);
	if (s < 0) {
		printf("slave %s\n", errname(errno));
		return 1;
	}
	ssize_t n = write(m, "ping\n", 5);
	if (n == 5)
		n = read(s, line, sizeof(line) - 1);
	if (n > 0 && line[n - 1] == '\n')
		line[n - 1] = 0;
	int nodes[64], count = 0;
	DIR *d = opendir("/dev/pts");
	for (struct dirent *e; d && (e = readdir(d)) && count < 64;)
		if (e->d_name[0] != '.')
			nodes[count++] = atoi(e->d_name);
	if (d)
		closedir(d);
	qsort(nodes, (size_t)count, sizeof(nodes[0]), int_order);
	printf("%d %s", index, line);
	for (int i = 0; i < count; i++)
		printf(" %d", nodes[i]);
	printf("\n");
	if (hold)
		hold_until_eof();
	return 0;
}

// Objects a beancounter counts, held until standard input ends, then given back.
static int objects(void)
{
	for (int i = 0; i < 32; i++)
		if (open("/dev/null", O_RDONLY) < 0) {
			printf("open %s\n", errname(errno));
			return 1;
		}
	int fd = open("/dev/null", O_RDWR);
	struct flock fl = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
	if (fd < 0 || fcntl(fd, F_SETLK, &fl) < 0) {
		printf("lock %s\n", errname(errno));
		return 1;
	}
	if (open("/dev/ptmx", O_RDWR | O_NOCTTY) < 0) {
		printf("ptmx %s\n", errname(errno));
		return 1;
	}
	sigset_t rt;
	sigemptyset(&rt);
	sigaddset(&rt, SIGRTMIN);
	sigprocmask(SIG_BLOCK, &rt, NULL);
	for (int i = 0; i < 5; i++) {
		union sigval v = {.sival_int = i};
		if (sigqueue(getpid(), SIGRTMIN, v) < 0) {
			printf("sigqueue %s\n", errname(errno));
			return 1;
		}
	}
	char name[32];
	for (int i = 0; i < 8; i++) {
		snprintf(name, sizeof(name), "/tmp/object%d", i);
		int f = open(name, O_CREAT | O_WRONLY, 0600);
		if (f < 0) {
			printf("create %s\n", errname(errno));
			return 1;
		}
		close(f);
	}
	printf("held\n");
	hold_until_eof();
	for (int i = 0; i < 8; i++) {
		snprintf(name, sizeof(name), "/tmp/object%d", i);
		unlink(name);
	}
	return 0;
}

// N sockets of one kind, held until standard input ends.
static int sockets(const char *type, unsigned n)
{
	int kind = !strcmp(type, "tcp") ? SOCK_STREAM : SOCK_DGRAM;
	for (unsigned i = 0; i < n; i++)
		if (socket(AF_INET, kind, 0) < 0) {
			printf("%s\n", errname(errno));
			return 1;
		}
	printf("held\n");
	hold_until_eof();
	return 0;
}

static inline uint64_t rdtsc(void)
{
	uint32_t lo, hi;
	__asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((uint64_t)hi << 32) | lo;
}

static int forkexec(unsigned rounds)
{
	char *argv[] = {"/bin/ve_probe", "true", NULL};
	char *envp[] = {NULL};
	uint64_t t0 = rdtsc();
	for (unsigned i = 0; i < rounds; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			execve(argv[0], argv, envp);
			_exit(127);
		}
		int status;
		if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status)) {
			printf("forkexec failed\n");
			return 1;
		}
	}
	printf("%llu\n", (unsigned long long)((rdtsc() - t0) / (rounds ? rounds : 1)));
	return 0;
}

// An abstract Unix address: a leading zero byte, then the name (no terminator).
static socklen_t abstract_addr(struct sockaddr_un *a, const char *name)
{
	size_t n = strlen(name);
	if (n > sizeof(a->sun_path) - 1)
		n = sizeof(a->sun_path) - 1;
	memset(a, 0, sizeof(*a));
	a->sun_family = AF_UNIX;
	memcpy(a->sun_path + 1, name, n);
	return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
}

static int net_hold(unsigned port, const char *name)
{
	struct sockaddr_in in;
	memset(&in, 0, sizeof(in));
	in.sin_family = AF_INET;
	in.sin_port = htons((unsigned short)port);
	in.sin_addr.s_addr = htonl(INADDR_ANY);
	int udp = socket(AF_INET, SOCK_DGRAM, 0);
	if (udp < 0 || bind(udp, (struct sockaddr *)&in, sizeof(in)) < 0) {
		printf("udp %s\n", errname(errno));
		return 1;
	}
	int tcp = socket(AF_INET, SOCK_STREAM, 0);
	if (tcp < 0 || bind(tcp, (struct sockaddr *)&in, sizeof(in)) < 0 || listen(tcp, 4) < 0) {
		printf("tcp %s\n", errname(errno));
		return 1;
	}
	struct sockaddr_un un;
	socklen_t len = abstract_addr(&un, name);
	int unx = socket(AF_UNIX, SOCK_STREAM, 0);
	if (unx < 0 || bind(unx, (struct sockaddr *)&un, len) < 0 || listen(unx, 4) < 0) {
		printf("unix %s\n", errname(errno));
		return 1;
	}
	printf("held\n");
	hold_until_eof();
	return 0;
}

static int unix_connect(const char *name)
{
	struct sockaddr_un un;
	socklen_t len = abstract_addr(&un, name);
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	printf("%s\n", fd >= 0 && connect(fd, (struct sockaddr *)&un, len) == 0 ? "ok" : errname(errno));
	return 0;
}

static void call_result(const char *name, int ret)
{
	printf("%s %s\n", name, ret == 0 ? "ok" : errname(errno));
}

// Each call a container's root must be refused; then whether a child may read a port.
static int host_calls(const char *module)
{
	const long three_years = 3L * 365 * 24 * 3600;
	call_result("iopl", iopl(3));
	call_result("ioperm", ioperm(0x80, 1, 1));
	struct timeval tv;
	gettimeofday(&tv, NULL);
	tv.tv_sec += three_years;
	call_result("settimeofday", settimeofday(&tv, NULL));
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	ts.tv_sec += three_years;
	call_result("clock_settime", clock_settime(CLOCK_REALTIME, &ts));
	// The C library's adjtimex may take a newer call: this one is the kernel's own.
	struct timex tx = {.modes = 0};
	syscall(SYS_adjtimex, &tx);
	tx.modes = ADJ_FREQUENCY;
	call_result("adjtimex", syscall(SYS_adjtimex, &tx) < 0 ? -1 : 0);
	static char image[1 << 20];
	int fd = open(module, O_RDONLY);
	long len = fd >= 0 ? read(fd, image, sizeof(image)) : -1;
	if (len <= 0) {
		printf("module %s unreadable\n", module);
		return 1;
	}
	call_result("init_module", (int)syscall(SYS_init_module, image, (unsigned long)len, ""));
	const char *name = strrchr(module, '/') ? strrchr(module, '/') + 1 : module;
	char modname[64];
	snprintf(modname, sizeof(modname), "%.*s", (int)strcspn(name, "."), name);
	call_result("delete_module", (int)syscall(SYS_delete_module, modname, O_NONBLOCK));
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		unsigned char v;
		__asm__ volatile("inb %%dx, %%al" : "=a"(v) : "d"((unsigned short)0x80));
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	printf("port %s\n", WIFSIGNALED(status) ? (WTERMSIG(status) == SIGSEGV ? "SIGSEGV" : "signal")
						 : "read");
	return 0;
}

static int reboot_call(const char *cmd)
{
	static const struct {
		const char *name;
		int cmd;
		int ends;
	} cmds[] = {{"restart", RB_AUTOBOOT, 1}, {"halt", RB_HALT_SYSTEM, 1}, {"cad_off", RB_DISABLE_CAD, 0},
		    {"cad_on", RB_ENABLE_CAD, 0}};
	for (unsigned i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++) {
		if (strcmp(cmd, cmds[i].name))
			continue;
		int ret = reboot(cmds[i].cmd);
		printf("%s\n", ret == 0 ? "0" : errname(errno));
		fflush(stdout);
		if (cmds[i].ends) {
			sleep(10);
			printf("alive\n");
		}
		return 0;
	}
	return 2;
}

// A status request (1000) on the audit socket (netlink protocol 9) with an acknowledgement.
static int audit_status(void)
{
	int fd = socket(16, SOCK_RAW, 9);
	if (fd < 0) {
		printf("%s\n", errname(errno));
		return 0;
	}
	struct {
		uint32_t len;
		uint16_t type, flags;
		uint32_t seq, pid;
	} req = {sizeof(req), 1000, 1 | 4, 1, 0};
	struct timeval tv = {2, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	struct sockaddr_storage to = {.ss_family = 16};
	char buf[512];
	int err = EIO;
	// Where no audit socket listens (a container's own network) the send itself is refused.
	if (sendto(fd, &req, sizeof(req), 0, (struct sockaddr *)&to, 12) != sizeof(req)) {
		err = errno;
	} else {
		// The status reply comes first on success; the acknowledgement (type 2) carries the error.
		for (;;) {
			ssize_t n = recv(fd, buf, sizeof(buf), 0);
			if (n < 20)
				break;
			uint16_t type;
			memcpy(&type, buf + 4, sizeof(type));
			if (type == 2) {
				memcpy(&err, buf + 16, sizeof(err));
				err = -err;
				break;
			}
		}
	}
	close(fd);
	printf("%s\n", err ? errname(err) : "ok");
	return 0;
}

static int connected(const char *path)
{
	struct sockaddr_in at, mine;
	memset(&at, 0, sizeof(at));
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(at);
	int l = socket(AF_INET, SOCK_STREAM, 0);
	if (l < 0 || bind(l, (struct sockaddr *)&at, sizeof(at)) || listen(l, 1) ||
	    getsockname(l, (struct sockaddr *)&at, &len)) {
		printf("listen %s\n", errname(errno));
		return 1;
	}
	int c = socket(AF_INET, SOCK_STREAM, 0);
	if (c < 0 || connect(c, (struct sockaddr *)&at, sizeof(at))) {
		printf("connect %s\n", errname(errno));
		return 1;
	}
	int s = accept(l, NULL, NULL);
	len = sizeof(mine);
	if (s < 0 || getsockname(c, (struct sockaddr *)&mine, &len)) {
		printf("accept %s\n", errname(errno));
		return 1;
	}
	int fd = open(path, O_RDONLY);
	printf("%u %u %s\n", ntohs(mine.sin_port), ntohs(at.sin_port), fd >= 0 ? "ok" : errname(errno));
	return 0;
}

int main(int argc, char **argv)
{
	if (argc == 2 && !strcmp(argv[1], "true"))
		return 0;
	if (argc == 3 && !strcmp(argv[1], "forkexec"))
		return forkexec((unsigned)strtoul(argv[2], NULL, 10));
	if (argc == 2 && !strcmp(argv[1], "objects"))
		return objects();
	if (argc == 4 && !strcmp(argv[1], "sockets"))
		return sockets(argv[2], (unsigned)strtoul(argv[3], NULL, 10));
	if (argc >= 2 && argc <= 3 && !strcmp(argv[1], "pty"))
		return pty(argc == 3 && !strcmp(argv[2], "hold"));
	if (argc == 4 && !strcmp(argv[1], "ipc"))
		return ipc(argv[2], (key_t)strtol(argv[3], NULL, 0));
	if (argc >= 3 && !strcmp(argv[1], "cores")) {
		struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
		if (syscall(SYS_setrlimit, RLIMIT_CORE, &rl)) {
			printf("setrlimit %s\n", errname(errno));
			return 1;
		}
		execvp(argv[2], argv + 2);
		printf("exec %s\n", errname(errno));
		return 1;
	}
	if (argc == 2 && !strcmp(argv[1], "segv")) {
		*(volatile int *)16 = 1;
		return 2;
	}
	if (argc == 3 && !strcmp(argv[1], "quota")) {
		unsigned int fmt;
		long r = syscall(SYS_quotactl, (0x800004 << 8) | 0, argv[2], 0, &fmt);  // Q_GETFMT, users
		printf("%s\n", r == 0 ? "ok" : errname(errno));
		return 0;
	}
	if (argc == 3 && !strcmp(argv[1], "connected"))
		return connected(argv[2]);
	if (argc == 3 && !strcmp(argv[1], "xattr")) {
		int set = setxattr(argv[2], "user.ve", "v", 1, 0) == 0 ? 0 : errno;
		char value[8] = "";
		ssize_t n = getxattr(argv[2], "user.ve", value, sizeof(value) - 1);
		printf("set %s get %s\n", set ? errname(set) : "ok", n >= 0 ? value : errname(errno));
		return 0;
	}
	if (argc == 3 && !strcmp(argv[1], "direct")) {
		int fd = open(argv[2], O_RDONLY);
		if (fd < 0 || fcntl(fd, F_SETFL, O_DIRECT) < 0)
			printf("%s\n", errname(errno));
		else
			printf("%s\n", fcntl(fd, F_GETFL) & O_DIRECT ? "direct" : "plain");
		return 0;
	}
	if (argc == 3 && !strcmp(argv[1], "open")) {
		int fd = open(argv[2], O_WRONLY);
		printf("%s\n", fd >= 0 ? "ok" : errname(errno));
		return 0;
	}
	if (argc == 3 && !strcmp(argv[1], "hog"))
		return hog(argv[2], 0);
	if (argc == 4 && !strcmp(argv[1], "hog") && !strcmp(argv[2], "procs") &&
	    !strcmp(argv[3], "hold"))
		return hog(argv[2], 1);
	if (argc >= 3 && !strcmp(argv[1], "ubstat"))
		return ubstat(argc - 2, argv + 2);
	if (argc == 4 && !strcmp(argv[1], "lock"))
		return lock(argv[2], argv[3]);
	if (argc == 4 && !strcmp(argv[1], "net"))
		return net_hold((unsigned)strtoul(argv[2], NULL, 10), argv[3]);
	if (argc == 3 && !strcmp(argv[1], "connect"))
		return unix_connect(argv[2]);
	if (argc == 3 && !strcmp(argv[1], "host"))
		return host_calls(argv[2]);
	if (argc == 2 && !strcmp(argv[1], "audit"))
		return audit_status();
	if (argc == 3 && !strcmp(argv[1], "reboot"))
		return reboot_call(argv[2]);
	if ((argc == 4 || argc == 5) && !strcmp(argv[1], "ioprio")) {
		long cls = argc == 5 ? strtol(argv[4], NULL, 10) : 2;
		long ret = syscall(289, 1000, (int)strtol(argv[2], NULL, 10), (int)((cls << 13) | strtol(argv[3], NULL, 10)));
		printf("%s\n", ret == 0 ? "0" : errname(errno));
		return 0;
	}
	if (argc == 2 && !strcmp(argv[1], "luid")) {
		long id = syscall(NR_GETLUID);
		printf("%ld\n", id);
		return 0;
	}
	fprintf(stderr, "ve_probe: bad arguments\n");
	return 2;
}
