// Costs of the basic paths in TSC cycles: a system call through int 0x80 and through the
// vDSO's entry (sysenter), a fault on fresh anonymous memory, fork+exit+wait and
// fork+exec+exit+wait of a static program, creating and removing files on tmpfs with and
// without an inotify watch whose events are read, loading and unloading a small module, and
// moving 1 KiB through a pipe and through a raw-mode pseudo-terminal pair, and a Unix stream
// socket pair against a pipe: 64 KiB writes read by another process, and a 1-byte round trip;
// UDP over lo against a Unix datagram socket pair: datagrams of 64 and 1400 bytes ("bench udp":
// those alone); TCP over lo with 64 KiB writes against a Unix stream socket pair, and over IPv6
// against IPv4; a 1-byte round trip through two POSIX message queues against two pipes; an
// open/close loop under 20 audit exit rules that never match, against auditing off.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <mqueue.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

static inline uint64_t rdtsc(void)
{
	uint32_t lo, hi;
	__asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((uint64_t)hi << 32) | lo;
}

static long raw_getpid(void)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(20) : "memory");
	return ret;
}

static long vdso_getpid(unsigned long entry)
{
	long ret;
	__asm__ volatile("call *%1" : "=a"(ret) : "r"(entry), "a"(20) : "ecx", "edx", "memory", "cc");
	return ret;
}

// The vDSO entry is announced only once vm.vsyscall is set: set it and start again, so the
// program sees AT_SYSINFO. 0 when it is still not announced.
static unsigned long vdso_entry(int argc, char **argv)
{
	unsigned long entry = getauxval(AT_SYSINFO);
	if (entry || (argc > 1 && strcmp(argv[1], "again") == 0))
		return entry;
	mkdir("/proc", 0555);
	mount("proc", "/proc", "proc", 0, NULL);
	int fd = open("/proc/sys/vm/vsyscall", O_WRONLY);
	if (fd < 0 || write(fd, "1\n", 2) != 2)
		return 0;
	close(fd);
	char *again[] = {argv[0], "again", NULL};
	char *envp[] = {NULL};
	execve(argv[0], again, envp);
	return 0;
}

static void report(const char *what, uint64_t cycles, unsigned rounds)
{
	printf("bench: %s: %llu cycles\n", what, (unsigned long long)(cycles / rounds));
}

// Creates and removes a file n times in dir; with a descriptor, drains its events as it goes.
static unsigned create_remove(const char *dir, int n, int ifd)
{
	char name[64], buf[4096];
	unsigned events = 0;
	snprintf(name, sizeof(name), "%s/file", dir);
	for (int i = 0; i < n; i++) {
		close(open(name, O_CREAT | O_WRONLY, 0644));
		unlink(name);
		if (ifd < 0 || (i % 32 != 31 && i != n - 1))
			continue;
		ssize_t got;
		while ((got = read(ifd, buf, sizeof(buf))) > 0)
			for (ssize_t off = 0; off < got; events++)
				off += sizeof(struct inotify_event) + ((struct inotify_event *)(buf + off))->len;
	}
	return events;
}

static void watch_bench(void)
{
	enum { FILES = 4096 };
	mkdir("/benchfs", 0755);
	if (mount("none", "/benchfs", "tmpfs", 0, NULL))
		return;
	uint64_t t = rdtsc();
	create_remove("/benchfs", FILES, -1);
	report("create+remove on tmpfs, unwatched", rdtsc() - t, FILES);
	int ifd = inotify_init1(IN_NONBLOCK);
	inotify_add_watch(ifd, "/benchfs", IN_CREATE | IN_DELETE);
	t = rdtsc();
	unsigned events = create_remove("/benchfs", FILES, ifd);
	uint64_t spent = rdtsc() - t;
	report("create+remove on tmpfs, watched, events read", spent, FILES);
	printf("bench: inotify events read: %u of %u\n", events, 2 * FILES);
	if (events)
		report("per inotify event delivered and read", spent, events);
	close(ifd);
	umount("/benchfs");
}

// Writes 1 KiB into wfd and reads it back from rfd, rounds times: the cycles spent, 0 on failure.
static uint64_t transfer(int wfd, int rfd, unsigned rounds)
{
	char buf[1024];
	memset(buf, 'x', sizeof(buf));
	uint64_t t = rdtsc();
	for (unsigned i = 0; i < rounds; i++) {
		if (write(wfd, buf, sizeof(buf)) != (ssize_t)sizeof(buf))
			return 0;
		for (size_t got = 0; got < sizeof(buf);) {
			ssize_t n = read(rfd, buf + got, sizeof(buf) - got);
			if (n <= 0)
				return 0;
			got += n;
		}
	}
	return rdtsc() - t;
}

// The same bytes through a pipe and from a pseudo-terminal master to its raw-mode slave.
static void pty_bench(void)
{
	enum { ROUNDS = 2048 };
	int p[2];
	if (pipe(p))
		return;
	uint64_t spent = transfer(p[1], p[0], ROUNDS);
	if (spent)
		report("1 KiB through a pipe", spent, ROUNDS);
	mkdir("/dev/pts", 0755);
	mknod("/dev/ptmx", S_IFCHR | 0666, makedev(5, 2));
	mount("devpts", "/dev/pts", "devpts", 0, NULL);
	int master = open("/dev/ptmx", O_RDWR | O_NOCTTY);
	if (master < 0 || unlockpt(master)) {
		printf("bench: no pseudo-terminal\n");
		return;
	}
	int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	struct termios tio;
	if (slave < 0 || tcgetattr(slave, &tio))
		return;
	cfmakeraw(&tio);
	tcsetattr(slave, TCSANOW, &tio);
	spent = transfer(master, slave, ROUNDS);
	if (spent)
		report("1 KiB through a raw-mode pty pair", spent, ROUNDS);
	else
		printf("bench: pty transfer failed\n");
	close(slave);
	close(master);
}

// A child writes total bytes into wfd in 64 KiB writes while the parent reads them from rfd:
// the cycles spent, 0 on failure.
static uint64_t stream_to(int wfd, int rfd, size_t total)
{
	static char buf[65536];
	memset(buf, 'y', sizeof(buf));
	uint64_t t = rdtsc();
	pid_t pid = fork();
	if (pid < 0)
		return 0;
	if (pid == 0) {
		close(rfd);
		for (size_t sent = 0; sent < total;) {
			ssize_t n = write(wfd, buf, sizeof(buf));
			if (n <= 0)
				_exit(1);
			sent += n;
		}
		_exit(0);
	}
	size_t got = 0;
	for (;;) {
		ssize_t n = read(rfd, buf, sizeof(buf));
		if (n <= 0)
			break;
		got += n;
		if (got >= total)
			break;
	}
	int status;
	waitpid(pid, &status, 0);
	uint64_t spent = rdtsc() - t;
	return got == total && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? spent : 0;
}

// One byte from the parent to an echoing child and back, rounds times, over the channel there
// and the channel back: the cycles spent, 0 on failure.
static uint64_t round_trips(int there_w, int there_r, int back_w, int back_r, unsigned rounds)
{
	pid_t pid = fork();
	if (pid < 0)
		return 0;
	if (pid == 0) {
		char c;
		for (unsigned i = 0; i < rounds; i++)
			if (read(there_r, &c, 1) != 1 || write(back_w, &c, 1) != 1)
				_exit(1);
		_exit(0);
	}
	char c = 'z';
	uint64_t t = rdtsc();
	for (unsigned i = 0; i < rounds; i++)
		if (write(there_w, &c, 1) != 1 || read(back_r, &c, 1) != 1)
			return 0;
	uint64_t spent = rdtsc() - t;
	int status;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? spent : 0;
}

// A Unix stream socket pair against a pipe, both in this boot: cycles per 64 KiB moved from a
// writer to another process, and per 1-byte round trip.
static void unix_bench(void)
{
	enum { TOTAL = 16 << 20, ROUNDS = 2048, CHUNK = 65536 };
	int p[2], s[2], q[2];
	if (pipe(p) || pipe(q)) {
		printf("bench: no pipe\n");
		return;
	}
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, s)) {
		printf("bench: no Unix socket pair\n");
		return;
	}
	uint64_t spent = stream_to(p[1], p[0], TOTAL);
	if (spent)
		report("64 KiB writes through a pipe, per 64 KiB", spent, TOTAL / CHUNK);
	spent = stream_to(s[1], s[0], TOTAL);
	if (spent)
		report("64 KiB writes through a Unix stream socket, per 64 KiB", spent, TOTAL / CHUNK);
	else
		printf("bench: Unix stream transfer failed\n");
	spent = round_trips(p[1], p[0], q[1], q[0], ROUNDS);
	if (spent)
		report("1-byte round trip through two pipes", spent, ROUNDS);
	spent = round_trips(s[0], s[1], s[1], s[0], ROUNDS);
	if (spent)
		report("1-byte round trip through a Unix stream socket pair", spent, ROUNDS);
	else
		printf("bench: Unix stream round trip failed\n");
	close(s[0]);
	close(s[1]);
}

// Sends batches of datagrams of size bytes from one socket and reads them from the other:
// cycles spent on total datagrams, 0 on failure.
static uint64_t datagrams(int tx, int rx, const struct sockaddr *dst, socklen_t dlen, size_t size, unsigned total)
{
	enum { BATCH = 16 };
	static char buf[2048];
	memset(buf, 'u', sizeof(buf));
	uint64_t t = rdtsc();
	for (unsigned done = 0; done < total; done += BATCH) {
		for (int i = 0; i < BATCH; i++)
			if (sendto(tx, buf, size, 0, dst, dlen) != (ssize_t)size)
				return 0;
		for (int i = 0; i < BATCH; i++)
			if (recv(rx, buf, sizeof(buf), 0) != (ssize_t)size)
				return 0;
	}
	return rdtsc() - t;
}

// UDP over lo against a Unix datagram socket pair, both in this boot: cycles per datagram of
// 64 and of 1400 bytes, sent in batches and read back.
static void udp_bench(void)
{
	enum { TOTAL = 8192 };
	int u = socket(AF_INET, SOCK_DGRAM, 0), r = socket(AF_INET, SOCK_DGRAM, 0), s[2];
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	if (u < 0 || r < 0 || ioctl(u, SIOCGIFFLAGS, &ifr)) {
		printf("bench: no UDP socket\n");
		return;
	}
	ifr.ifr_flags |= IFF_UP;
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(9100);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (ioctl(u, SIOCSIFFLAGS, &ifr) || bind(r, (struct sockaddr *)&a, sizeof(a))) {
		printf("bench: lo cannot carry UDP\n");
		return;
	}
	if (socketpair(AF_UNIX, SOCK_DGRAM, 0, s)) {
		printf("bench: no Unix datagram socket pair\n");
		return;
	}
	static const size_t sizes[] = {64, 1400};
	for (int i = 0; i < 2; i++) {
		char what[96];
		uint64_t spent = datagrams(s[0], s[1], NULL, 0, sizes[i], TOTAL);
		snprintf(what, sizeof(what), "%zu-byte datagrams through a Unix datagram socket pair", sizes[i]);
		if (spent)
			report(what, spent, TOTAL);
		else
			printf("bench: Unix datagram transfer failed\n");
		spent = datagrams(u, r, (struct sockaddr *)&a, sizeof(a), sizes[i], TOTAL);
		snprintf(what, sizeof(what), "%zu-byte datagrams over UDP on lo", sizes[i]);
		if (spent)
			report(what, spent, TOTAL);
		else
			printf("bench: UDP transfer failed\n");
	}
	close(s[0]);
	close(s[1]);
	close(u);
	close(r);
}

// A TCP connection over lo of the family (its address a, port 9200 or 9201) and the cycles of
// one stream of 64 KiB writes through it; 0 on failure.
static uint64_t tcp_stream(int family, size_t total)
{
	struct sockaddr_storage ss;
	socklen_t len;
	memset(&ss, 0, sizeof(ss));
	if (family == AF_INET6) {
		struct sockaddr_in6 *a6 = (struct sockaddr_in6 *)&ss;
		a6->sin6_family = AF_INET6;
		a6->sin6_port = htons(9201);
		a6->sin6_addr = in6addr_loopback;
		len = sizeof(*a6);
	} else {
		struct sockaddr_in *a = (struct sockaddr_in *)&ss;
		a->sin_family = AF_INET;
		a->sin_port = htons(9200);
		a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		len = sizeof(*a);
	}
	int l = socket(family, SOCK_STREAM, 0), c = socket(family, SOCK_STREAM, 0);
	if (l < 0 || c < 0 || bind(l, (struct sockaddr *)&ss, len) || listen(l, 1) ||
	    connect(c, (struct sockaddr *)&ss, len))
		return 0;
	int r = accept(l, NULL, NULL);
	uint64_t spent = r < 0 ? 0 : stream_to(c, r, total);
	close(r);
	close(c);
	close(l);
	return spent;
}

// One stream of 64 KiB writes over TCP on lo against a Unix stream socket pair, and over TCP
// on IPv6's lo against IPv4's, in this boot: cycles per 64 KiB, and the ratios of the rates.
static void tcp_bench(void)
{
	enum { TOTAL = 16 << 20, CHUNK = 65536 };
	int s[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, s)) {
		printf("bench: no Unix socket pair\n");
		return;
	}
	uint64_t unix_spent = stream_to(s[1], s[0], TOTAL);
	close(s[0]);
	close(s[1]);
	uint64_t tcp_spent = tcp_stream(AF_INET, TOTAL);
	if (unix_spent)
		report("64 KiB writes through a Unix stream socket (TCP's run), per 64 KiB", unix_spent, TOTAL / CHUNK);
	if (!tcp_spent) {
		printf("bench: TCP transfer failed\n");
		return;
	}
	report("64 KiB writes over TCP on lo, per 64 KiB", tcp_spent, TOTAL / CHUNK);
	if (unix_spent)
		printf("bench: TCP on lo against a Unix stream socket: %.2f of its rate\n",
		       (double)unix_spent / (double)tcp_spent);
	uint64_t tcp6_spent = tcp_stream(AF_INET6, TOTAL);
	if (!tcp6_spent) {
		printf("bench: TCP over IPv6 transfer failed\n");
		return;
	}
	report("64 KiB writes over TCP on IPv6's lo, per 64 KiB", tcp6_spent, TOTAL / CHUNK);
	printf("bench: TCP over IPv6 on lo against IPv4: %.2f of its rate\n", (double)tcp_spent / (double)tcp6_spent);
}

// One byte to an echoing child and back through two message queues, against the same through
// two pipes in this run: cycles per round trip, and the queues' share of the pipes' rate.
static void mqueue_bench(void)
{
	enum { ROUNDS = 2048 };
	int p[2], q[2];
	struct mq_attr a = {.mq_maxmsg = 4, .mq_msgsize = 16};
	mq_unlink("/bench_there");
	mq_unlink("/bench_back");
	mqd_t there = mq_open("/bench_there", O_RDWR | O_CREAT, 0600, &a);
	mqd_t back = mq_open("/bench_back", O_RDWR | O_CREAT, 0600, &a);
	if (pipe(p) || pipe(q) || there == (mqd_t)-1 || back == (mqd_t)-1) {
		printf("bench: no message queue\n");
		return;
	}
	uint64_t pipes = round_trips(p[1], p[0], q[1], q[0], ROUNDS);
	pid_t pid = fork();
	if (pid == 0) {
		char c[16];
		for (unsigned i = 0; i < ROUNDS; i++)
			if (mq_receive(there, c, sizeof(c), NULL) != 1 || mq_send(back, c, 1, 0))
				_exit(1);
		_exit(0);
	}
	char c[16] = "z";
	uint64_t t = rdtsc();
	for (unsigned i = 0; i < ROUNDS; i++)
		if (mq_send(there, c, 1, 0) || mq_receive(back, c, sizeof(c), NULL) != 1)
			break;
	uint64_t queues = rdtsc() - t;
	int status;
	waitpid(pid, &status, 0);
	mq_unlink("/bench_there");
	mq_unlink("/bench_back");
	if (!pipes || !WIFEXITED(status) || WEXITSTATUS(status)) {
		printf("bench: message-queue round trip failed\n");
		return;
	}
	report("1-byte round trip through two pipes (queues' run)", pipes, ROUNDS);
	report("1-byte round trip through two message queues", queues, ROUNDS);
	printf("bench: message queues against pipes: %.2f of their rate\n", (double)pipes / (double)queues);
}

// The audit socket's requests as the protocol numbers them; a rule in the variable format.
struct audit_msg {
	uint32_t len;
	uint16_t type, flags;
	uint32_t seq, pid;
	uint32_t rule_flags, action, field_count, mask[64], fields[64], values[64], fieldflags[64], buflen;
};

// One request with an acknowledgement: its error.
static int audit_request(int fd, uint16_t type, struct audit_msg *m, size_t len)
{
	static uint32_t seq;
	m->len = (uint32_t)len;
	m->type = type;
	m->flags = 1 | 4;
	m->seq = ++seq;
	m->pid = 0;
	struct sockaddr_storage to = {.ss_family = 16};
	if (sendto(fd, m, len, 0, (struct sockaddr *)&to, 12) != (ssize_t)len)
		return -1;
	char buf[4096];
	ssize_t n = recv(fd, buf, sizeof(buf), 0);
	int err = -1;
	if (n >= 20 && ((struct audit_msg *)buf)->type == 2)
		memcpy(&err, buf + 16, sizeof(err));
	return err;
}

// Cycles per open+close of a file in a child forked now (a task gets its audit context at fork).
static uint64_t open_close_child(unsigned rounds)
{
	int p[2];
	uint64_t spent = 0;
	if (pipe(p))
		return 0;
	pid_t pid = fork();
	if (pid == 0) {
		uint64_t t = rdtsc();
		for (unsigned i = 0; i < rounds; i++)
			close((int)syscall(5, "/bin/exit3", O_RDONLY));
		t = rdtsc() - t;
		_exit(write(p[1], &t, sizeof(t)) != sizeof(t));
	}
	if (read(p[0], &spent, sizeof(spent)) != sizeof(spent))
		spent = 0;
	waitpid(pid, NULL, 0);
	close(p[0]);
	close(p[1]);
	return spent / rounds;
}

static void audit_bench(void)
{
	enum { ROUNDS = 4096, RULES = 20 };
	int fd = socket(16, SOCK_RAW, 9);
	if (fd < 0) {
		printf("bench: no audit socket\n");
		return;
	}
	struct timeval tv = {1, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	uint64_t off = open_close_child(ROUNDS);
	// Exit rules on open for users nobody runs as.
	struct audit_msg rule = {.rule_flags = 4, .action = 2, .field_count = 1};
	rule.mask[0] = 1U << 5;
	rule.fields[0] = 1;
	rule.fieldflags[0] = 0x40000000;
	int failed = 0;
	for (unsigned i = 0; i < RULES; i++) {
		rule.values[0] = 60000 + i;
		failed |= audit_request(fd, 1011, &rule, sizeof(rule)) != 0;
	}
	struct audit_msg set = {0};
	uint32_t *status = &set.rule_flags;  // mask, enabled
	status[0] = 1;
	status[1] = 1;
	failed |= audit_request(fd, 1001, &set, 16 + 32) != 0;
	uint64_t on = failed ? 0 : open_close_child(ROUNDS);
	status[1] = 0;
	audit_request(fd, 1001, &set, 16 + 32);
	for (unsigned i = 0; i < RULES; i++) {
		rule.values[0] = 60000 + i;
		audit_request(fd, 1012, &rule, sizeof(rule));
	}
	close(fd);
	if (!off || !on) {
		printf("bench: audit rules or loop failed\n");
		return;
	}
	report("open+close, auditing off", off, 1);
	report("open+close under 20 audit exit rules", on, 1);
	printf("bench: audited open+close: %.2f of the unaudited rate\n", (double)off / (double)on);
}

// init_module (128) and delete_module (129, without waiting: O_NONBLOCK) of /small.ko.
static void module_bench(void)
{
	enum { ROUNDS = 50 };
	int fd = open("/small.ko", O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st))
		return;
	char *image = malloc(st.st_size);
	if (!image || read(fd, image, st.st_size) != st.st_size)
		return;
	close(fd);
	uint64_t t = rdtsc();
	for (int i = 0; i < ROUNDS; i++) {
		if (syscall(128, image, (unsigned long)st.st_size, "") ||
		    syscall(129, "modtest_small", O_NONBLOCK)) {
			printf("bench: module load or unload failed\n");
			return;
		}
	}
	report("load+unload of a small module", rdtsc() - t, ROUNDS);
	free(image);
}

int main(int argc, char **argv)
{
	enum { CALLS = 20000, PAGES = 2048, FORKS = 50 };
	// "bench udp": the datagram figures alone, for a boot that compares lo's set-ups.
	if (argc > 1 && !strcmp(argv[1], "udp")) {
		udp_bench();
		return 0;
	}
	unsigned long entry = vdso_entry(argc, argv);
	uint64_t t = rdtsc();
	for (int i = 0; i < CALLS; i++)
		raw_getpid();
	report("getpid through int 0x80", rdtsc() - t, CALLS);

	// The vDSO holds the sysenter stub when the processor has it, else int 0x80 again.
	if (!entry) {
		printf("bench: no vDSO entry announced\n");
	} else if (vdso_getpid(entry) != getpid()) {
		printf("bench: the vDSO entry gives a wrong getpid\n");
	} else {
		const unsigned char *code = (const unsigned char *)entry;
		int int80 = code[0] == 0xcd && code[1] == 0x80;
		t = rdtsc();
		for (int i = 0; i < CALLS; i++)
			vdso_getpid(entry);
		report(int80 ? "getpid through the vDSO's int 0x80" : "getpid through sysenter", rdtsc() - t, CALLS);
	}

	volatile char *p = mmap(NULL, PAGES * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return 1;
	t = rdtsc();
	for (int i = 0; i < PAGES; i++)
		p[i * 4096] = 1;
	report("fault on fresh anonymous memory", rdtsc() - t, PAGES);
	munmap((void *)p, PAGES * 4096);

	t = rdtsc();
	for (int i = 0; i < FORKS; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(0);
		waitpid(pid, NULL, 0);
	}
	report("fork+exit+wait", rdtsc() - t, FORKS);

	t = rdtsc();
	for (int i = 0; i < FORKS; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			char *argv[] = {"/bin/exit3", NULL};
			char *envp[] = {NULL};
			execve(argv[0], argv, envp);
			_exit(127);
		}
		waitpid(pid, NULL, 0);
	}
	report("fork+exec+exit+wait of a static program", rdtsc() - t, FORKS);
	watch_bench();
	audit_bench();
	module_bench();
	pty_bench();
	unix_bench();
	mqueue_bench();
	udp_bench();
	tcp_bench();
	return 0;
}
