// Beancounters from a running system: the calls 500 to 513, /proc/user_beancounters and
// /proc/bc, and a fresh beancounter (setluid 101) whose numproc, numfile, socket and
// privvmpages limits stop a fork bomb (ENOMEM), a descriptor hog (ENFILE), socket hogs
// (ENOBUFS) and a memory hog (ENOMEM) while their failure counts rise.
#define PROGRAM "ubc"
#include "check.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define NR_FAIRSCHED_MKNOD 500
#define NR_FAIRSCHED_RMNOD 501
#define NR_FAIRSCHED_CHWT 502
#define NR_FAIRSCHED_MVPR 503
#define NR_FAIRSCHED_RATE 504
#define NR_FAIRSCHED_VCPUS 505
#define NR_GETLUID 510
#define NR_SETLUID 511
#define NR_SETUBLIMIT 512
#define NR_UBSTAT 513

#define UBSTAT_READ_ONE 0x10000
#define UBSTAT_READ_FULL 0x30000
#define UBSTAT_UBLIST 0x40000
#define UBSTAT_UBPARMNUM 0x50000
#define UBSTAT_GETTIME 0x60000

#define UB_PRIVVMPAGES 2
#define UB_NUMPROC 5
#define UB_NUMFILE 19
#define UB_NUMTCPSOCK 9
#define UB_NUMOTHERSOCK 17
#define UB_MAXVALUE 0x7fffffffUL

#define ROOT_NODE 0x7fffffff
#define CT 101

struct ub_row {
	unsigned long held, maxheld, barrier, limit, failcnt;
};

// The row of one resource of one beancounter in /proc/user_beancounters; 0 when found.
static int ub_read(unsigned id, const char *res, struct ub_row *row)
{
	static char text[65536];
	int fd = open("/proc/user_beancounters", O_RDONLY);
	if (fd < 0)
		return -1;
	int len = 0, n;
	while ((n = read(fd, text + len, sizeof(text) - 1 - len)) > 0)
		len += n;
	close(fd);
	text[len] = '\0';
	char want[16];
	snprintf(want, sizeof(want), "%u:", id);
	int in = 0;
	for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
		char a[64], b[64];
		struct ub_row r;
		if (sscanf(line, "%63s %63s %lu %lu %lu %lu %lu", a, b, &r.held, &r.maxheld, &r.barrier, &r.limit,
			   &r.failcnt) == 7) {
			in = !strcmp(a, want);
			if (in && !strcmp(b, res)) {
				*row = r;
				return 0;
			}
		} else if (in && sscanf(line, "%63s %lu %lu %lu %lu %lu", b, &r.held, &r.maxheld, &r.barrier,
					&r.limit, &r.failcnt) == 6 && !strcmp(b, res)) {
			*row = r;
			return 0;
		}
	}
	return -1;
}

static long setublimit(unsigned id, int res, unsigned long barrier, unsigned long limit)
{
	unsigned long l[2] = {barrier, limit};
	return syscall(NR_SETUBLIMIT, id, res, l);
}

static int first_line_is(const char *path, const char *want)
{
	char buf[128] = "";
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	int n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return 0;
	buf[n] = '\0';
	return !strncmp(buf, want, strlen(want));
}

static volatile sig_atomic_t notices;
static void on_notice(int sig) { (void)sig; notices++; }

static void check_calls(void)
{
	CHECK(syscall(NR_GETLUID) == 0);
	CHECK(syscall(NR_UBSTAT, UBSTAT_UBPARMNUM, 0, 0, 0, 0) == 25);
	errno = 0;
	CHECK(syscall(NR_SETLUID, -1) == -1 && errno == EINVAL);
	unsigned long l[2] = {10, 10};
	CHECK(syscall(NR_SETUBLIMIT, 4242, UB_NUMPROC, l) == -1 && errno == ENOENT);
	CHECK(syscall(NR_SETUBLIMIT, 0, 25, l) == -1 && errno == EINVAL);
	unsigned long neg[2] = {0x80000000UL, 1};
	CHECK(syscall(NR_SETUBLIMIT, 0, UB_NUMPROC, neg) == -1 && errno == EINVAL);

	// The host's beancounter shows while the caller charges to it.
	struct ub_row r;
	CHECK(first_line_is("/proc/user_beancounters", "Version: 2.5\n"));
	CHECK(ub_read(0, "kmemsize", &r) == 0);
	CHECK(ub_read(0, "dummy", &r) == 0);
	CHECK(ub_read(0, "swappages", &r) == -1);

	CHECK(syscall(NR_SETLUID, CT) == 0);
	CHECK(syscall(NR_GETLUID) == CT);
	unsigned ids[16];
	long n = syscall(NR_UBSTAT, UBSTAT_UBLIST, 0, 0, ids, sizeof(ids));
	CHECK(n == 8 && ids[0] == CT && ids[1] == 0);

	unsigned long full[256];
	struct {
		int interval, signum;
	} req = {1, 0};
	// Signal 0: no notice is left behind.
	CHECK(syscall(NR_UBSTAT, UBSTAT_READ_FULL, CT, &req, full, sizeof(full)) == 808);
	CHECK(syscall(NR_UBSTAT, UBSTAT_READ_ONE + 25, CT, &req, full, sizeof(full)) == -1 && errno == EINVAL);
	CHECK(syscall(NR_UBSTAT, UBSTAT_READ_ONE + 5, CT, NULL, full, sizeof(full)) == -1 && errno == EFAULT);
	CHECK(syscall(NR_UBSTAT, UBSTAT_READ_FULL, 4242, &req, full, sizeof(full)) == -1 && errno == ESRCH);

	// An interval of 2 seconds shortens the running period and signals its end.
	signal(SIGUSR1, on_notice);
	req.interval = 2;
	req.signum = SIGUSR1;
	unsigned long t[3];
	CHECK(syscall(NR_UBSTAT, UBSTAT_GETTIME, 0, &req, t, sizeof(t)) == 12);
	for (int i = 0; i < 120 && !notices; i++)
		sleep(1);
	CHECK(notices == 1);
	CHECK(syscall(NR_UBSTAT, UBSTAT_GETTIME, 0, &req, t, sizeof(t)) == 12 && t[1] > t[0]);
	req.signum = 0;
	CHECK(syscall(NR_UBSTAT, UBSTAT_GETTIME, 0, &req, t, sizeof(t)) == 12);

	// Fair-scheduler nodes.
	CHECK(syscall(NR_FAIRSCHED_MKNOD, 0, 0, 20) == -1 && errno == EINVAL);
	CHECK(syscall(NR_FAIRSCHED_MKNOD, 0, 1000, 20) == 20);
	CHECK(syscall(NR_FAIRSCHED_MKNOD, 0, 1000, 20) == -1 && errno == EBUSY);
	CHECK(syscall(NR_FAIRSCHED_CHWT, 20, 500) == 0);
	CHECK(syscall(NR_FAIRSCHED_RATE, 20, 2, 0) == -1 && errno == ENODATA);
	CHECK(syscall(NR_FAIRSCHED_RATE, 20, 0, 10) == 10);
	CHECK(syscall(NR_FAIRSCHED_VCPUS, 20, 1) == 0);
	CHECK(syscall(NR_FAIRSCHED_MVPR, getpid(), 20) == 0);
	CHECK(syscall(NR_FAIRSCHED_RMNOD, 20) == -1 && errno == EBUSY);
	CHECK(syscall(NR_FAIRSCHED_MVPR, getpid(), ROOT_NODE) == 0);
	CHECK(syscall(NR_FAIRSCHED_RMNOD, 20) == 0);
	CHECK(syscall(NR_FAIRSCHED_RMNOD, ROOT_NODE) == -1 && errno == EINVAL);
}

static void check_proc(void)
{
	// A caller charging to 101 sees only 101's rows.
	struct ub_row r;
	CHECK(ub_read(CT, "numproc", &r) == 0);
	CHECK(ub_read(0, "kmemsize", &r) == -1);
	CHECK(first_line_is("/proc/bc/resources", "Version: 2.5\n"));
	CHECK(first_line_is("/proc/bc/101/resources", "            kmemsize "));
	CHECK(first_line_is("/proc/bc/101/vmaux", "\tunused_privvmpages"));
	CHECK(access("/proc/bc/101/101.3", F_OK) == -1 && errno == ENOENT);
	CHECK(access("/proc/bc/4242", F_OK) == -1 && errno == ENOENT);
	// A lookup creates nothing.
	CHECK(setublimit(4242, UB_NUMPROC, 1, 1) == -1 && errno == ENOENT);
	CHECK(access("/proc/bc/1x", F_OK) == -1 && errno == ENOENT);
	CHECK(first_line_is("/proc/fairsched", "Version: 2.6"));
	CHECK(first_line_is("/proc/fairsched2", "Version: 2.7"));
}

// Children that wait on a pipe until the bomb is over: numproc refuses the fork past the limit.
static void check_numproc(void)
{
	struct ub_row before, after;
	CHECK(ub_read(CT, "numproc", &before) == 0);
	CHECK(setublimit(CT, UB_NUMPROC, before.held + 4, before.held + 4) == 0);
	int p[2];
	CHECK(pipe(p) == 0);
	int forked = 0, err = 0;
	for (int i = 0; i < 64; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			char c;
			close(p[1]);
			read(p[0], &c, 1);
			_exit(0);
		}
		if (pid < 0) {
			err = errno;
			break;
		}
		forked++;
	}
	close(p[0]);
	close(p[1]);
	while (wait(NULL) > 0)
		;
	CHECK(forked == 4);
	CHECK(err == ENOMEM);
	CHECK(ub_read(CT, "numproc", &after) == 0 && after.failcnt > before.failcnt);
	CHECK(setublimit(CT, UB_NUMPROC, UB_MAXVALUE, UB_MAXVALUE) == 0);
}

// In a child of the new beancounter, so that its descriptors and address space are charged there.
static int in_child(int (*fn)(void))
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	int status = -1;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static int file_hog(void)
{
	int n = 0;
	while (n < 1000 && open("/", O_RDONLY) >= 0)
		n++;
	return n < 1000 && errno == ENFILE ? 0 : 1;
}

static int memory_hog(void)
{
	int n = 0;
	while (n < 1000 && mmap(NULL, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
		n++;
	if (n >= 1000 || errno != ENOMEM)
		return 1;
	return sbrk(1 << 20) == (void *)-1 && errno == ENOMEM ? 0 : 2;
}

// Sockets of one type until the container refuses one: ENOBUFS from the IPv4 family.
static int socket_hog(int type)
{
	int n = 0;
	while (n < 1000 && socket(AF_INET, type, 0) >= 0)
		n++;
	return n < 1000 && errno == ENOBUFS ? 0 : 1;
}

static int datagram_hog(void) { return socket_hog(SOCK_DGRAM); }
static int stream_hog(void) { return socket_hog(SOCK_STREAM); }

static void check_limit(int res, const char *name, unsigned long room, int (*hog)(void))
{
	struct ub_row before, after;
	CHECK(ub_read(CT, name, &before) == 0);
	CHECK(setublimit(CT, res, before.held + room, before.held + room) == 0);
	CHECK(in_child(hog) == 0);
	CHECK(ub_read(CT, name, &after) == 0 && after.failcnt > before.failcnt);
	CHECK(setublimit(CT, res, UB_MAXVALUE, UB_MAXVALUE) == 0);
}

// A descriptor table grown past a page keeps its arrays in virtual memory, charged to the
// caller's kernel memory like the smaller ones.
static void check_fdtable_charge(void)
{
	// The call itself: the C library's setrlimit asks for a newer one first.
	unsigned long rl[2] = {32768, 32768};
	CHECK(syscall(SYS_setrlimit, RLIMIT_NOFILE, rl) == 0);
	int fd = open("/", O_RDONLY);
	struct ub_row before, after;
	CHECK(ub_read(CT, "kmemsize", &before) == 0);
	CHECK(dup2(fd, 20000) == 20000);
	CHECK(ub_read(CT, "kmemsize", &after) == 0);
	// 32768 slots: 128 KiB of file pointers.
	CHECK(after.held >= before.held + 32768 * 4);
	close(20000);
	close(fd);
}

int main(void)
{
	mount("proc", "/proc", "proc", 0, NULL);
	check_calls();
	check_proc();
	check_fdtable_charge();
	check_numproc();
	check_limit(UB_NUMFILE, "numfile", 16, file_hog);
	check_limit(UB_NUMOTHERSOCK, "numothersock", 8, datagram_hog);
	check_limit(UB_NUMTCPSOCK, "numtcpsock", 8, stream_hog);
	// The child's copy of this program is charged at fork: room for it and a few megabytes.
	check_limit(UB_PRIVVMPAGES, "privvmpages", 4096, memory_hog);
	return check_done();
}
