// The container tool of the tree's own manager: speaks its records on /dev/zqctl.
//   vectl create VEID [ROOT HOSTNAME] | start VEID [INIT] | enter VEID [PROGRAM [ARGS...]]
//   (ROOT defaults to /ve/root, HOSTNAME to ctVEID, INIT to /sbin/init; PROGRAM, by default
//   /bin/sh, is looked up on the container's PATH)
//   vectl stop VEID | destroy VEID | list | limit VEID RESOURCE BARRIER LIMIT
//   vectl devperms VEID c|b MAJOR:MINOR MASK (either number may be '*'; MASK in octal, 4 read,
//   2 write, 8 quota)
//   vectl rmnod NODE (removes a fair-scheduler node) | chwt NODE WEIGHT (sets its weight)
//   vectl bench VEID ROOT HOSTNAME INIT ROUNDS (create, start, stop and destroy VEID ROUNDS
//   times; prints the TSC cycles of one round)
//   vectl raw COMMAND (a zeroed record of the command's size) | asuser UID OP... (the user
//   is taken before the device is opened) | dropped UID OP... (after)
// A refused call prints "vectl: OP: ERRNAME" and exits 1; enter exits with the program's status.
// Without arguments, or with arguments it does not take, it prints its usage and exits 2;
// "--help" prints the usage and exits 0.
#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vemgmt_abi.h"

#define NR_FAIRSCHED_RMNOD 501
#define NR_FAIRSCHED_CHWT 502
#define NR_SETUBLIMIT 512

static const char *errname(int e)
{
	static const struct {
		int e;
		const char *name;
	} names[] = {{EPERM, "EPERM"}, {ENOENT, "ENOENT"}, {ESRCH, "ESRCH"}, {EACCES, "EACCES"},
		     {EBUSY, "EBUSY"}, {EEXIST, "EEXIST"}, {EINVAL, "EINVAL"}, {ENOTTY, "ENOTTY"},
		     {ENOMEM, "ENOMEM"}, {EFAULT, "EFAULT"}, {ENOTDIR, "ENOTDIR"},
		     {ENOEXEC, "ENOEXEC"}, {ETIMEDOUT, "ETIMEDOUT"}};
	for (auto &n : names)
		if (n.e == e)
			return n.name;
	return "other";
}

static int fail(const char *op)
{
	fprintf(stderr, "vectl: %s: %s\n", op, errname(errno));
	return 1;
}

static unsigned veid_arg(const char *s) { return (unsigned)strtoul(s, nullptr, 10); }

static int device(void) { return open("/dev/zqctl", O_RDWR); }

static int run(int argc, char **argv, int dropped_uid);

static void usage(FILE *out)
{
	fputs("usage: vectl create VEID [ROOT HOSTNAME]   (root /ve/root, host name ctVEID)\n"
	      "       vectl start VEID [INIT]             (/sbin/init)\n"
	      "       vectl enter VEID [PROGRAM [ARGS...]] (/bin/sh)\n"
	      "       vectl stop VEID | destroy VEID | list\n"
	      "       vectl limit VEID RESOURCE BARRIER LIMIT\n"
	      "       vectl devperms VEID c|b MAJOR:MINOR MASK   ('*' for any number; MASK octal:\n"
	      "                                                 4 read, 2 write, 8 quota)\n"
	      "       vectl rmnod NODE | chwt NODE WEIGHT\n"
	      "       vectl bench VEID ROOT HOSTNAME INIT ROUNDS\n"
	      "       vectl raw COMMAND | asuser UID OP... | dropped UID OP...\n",
	      out);
}

static int bad_arguments(void)
{
	fprintf(stderr, "vectl: bad arguments\n");
	usage(stderr);
	return 2;
}

static unsigned dev_number(const char *s) { return *s == '*' ? VEMGMT_ANY : (unsigned)strtoul(s, nullptr, 10); }

static int call(unsigned long cmd, void *rec, const char *op)
{
	int fd = device();
	if (fd < 0)
		return fail("open");
	int ret = ioctl(fd, cmd, rec);
	close(fd);
	return ret < 0 ? fail(op) : 0;
}

static int enter(unsigned veid, char **argv)
{
	vemgmt_id rec = {veid, 0};
	if (call(VEMGMT_ENTER, &rec, "enter"))
		return 1;
	pid_t pid = fork();
	if (pid < 0)
		return fail("fork");
	if (pid == 0) {
		execvp(argv[0], argv);
		fprintf(stderr, "vectl: exec %s: %s\n", argv[0], strerror(errno));
		_exit(127);
	}
	int status;
	if (waitpid(pid, &status, 0) < 0)
		return fail("wait");
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static inline uint64_t rdtsc(void)
{
	uint32_t lo, hi;
	__asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((uint64_t)hi << 32) | lo;
}

// A container's whole life, from nothing to nothing, ROUNDS times on one open device.
static int bench(char **argv)
{
	const unsigned veid = veid_arg(argv[0]);
	const unsigned rounds = (unsigned)strtoul(argv[4], nullptr, 10);
	vemgmt_create create;
	memset(&create, 0, sizeof(create));
	create.veid = veid;
	strncpy(create.root, argv[1], sizeof(create.root) - 1);
	strncpy(create.hostname, argv[2], sizeof(create.hostname) - 1);
	vemgmt_start start;
	memset(&start, 0, sizeof(start));
	start.veid = veid;
	strncpy(start.init, argv[3], sizeof(start.init) - 1);
	vemgmt_id id = {veid, 0};
	int fd = device();
	if (fd < 0)
		return fail("open");
	const uint64_t t0 = rdtsc();
	for (unsigned i = 0; i < rounds; i++) {
		if (ioctl(fd, VEMGMT_CREATE, &create) < 0)
			return fail("create");
		if (ioctl(fd, VEMGMT_START, &start) < 0)
			return fail("start");
		if (ioctl(fd, VEMGMT_STOP, &id) < 0)
			return fail("stop");
		if (ioctl(fd, VEMGMT_DESTROY, &id) < 0)
			return fail("destroy");
	}
	const uint64_t cycles = rdtsc() - t0;
	close(fd);
	printf("%llu\n", (unsigned long long)(rounds ? cycles / rounds : 0));
	return 0;
}

static int run(int argc, char **argv, int dropped_uid)
{
	if (argc < 1)
		return bad_arguments();
	const char *op = argv[0];
	if (!strcmp(op, "--help") || !strcmp(op, "-h")) {
		usage(stdout);
		return 0;
	}
	if (!strcmp(op, "asuser") && argc > 2) {
		if (setuid((uid_t)atoi(argv[1])))
			return fail("setuid");
		return run(argc - 2, argv + 2, -1);
	}
	if (!strcmp(op, "dropped") && argc > 2)
		return run(argc - 2, argv + 2, atoi(argv[1]));
	if (!strcmp(op, "limit") && argc == 5) {
		unsigned long l[2] = {strtoul(argv[3], nullptr, 0), strtoul(argv[4], nullptr, 0)};
		if (syscall(NR_SETUBLIMIT, veid_arg(argv[1]), strtoul(argv[2], nullptr, 0), l) < 0)
			return fail("limit");
		return 0;
	}
	if (!strcmp(op, "rmnod") && argc == 2)
		return syscall(NR_FAIRSCHED_RMNOD, veid_arg(argv[1])) < 0 ? fail("rmnod") : 0;
	if (!strcmp(op, "chwt") && argc == 3)
		return syscall(NR_FAIRSCHED_CHWT, veid_arg(argv[1]), atoi(argv[2])) < 0 ? fail("chwt") : 0;
	if (!strcmp(op, "enter") && argc == 2) {
		static char sh[] = "/bin/sh";
		char *shell[] = {sh, nullptr};
		return enter(veid_arg(argv[1]), shell);
	}
	if (!strcmp(op, "enter") && argc > 2)
		return enter(veid_arg(argv[1]), argv + 2);
	if (!strcmp(op, "bench") && argc == 6)
		return bench(argv + 1);

	vemgmt_record rec;
	memset(&rec, 0, sizeof(rec));
	unsigned long cmd;
	if (!strcmp(op, "create") && (argc == 2 || argc == 4)) {
		rec.create.veid = veid_arg(argv[1]);
		strncpy(rec.create.root, argc == 4 ? argv[2] : "/ve/root", sizeof(rec.create.root) - 1);
		if (argc == 4)
			strncpy(rec.create.hostname, argv[3], sizeof(rec.create.hostname) - 1);
		else
			snprintf(rec.create.hostname, sizeof(rec.create.hostname), "ct%u", rec.create.veid);
		cmd = VEMGMT_CREATE;
	} else if (!strcmp(op, "start") && (argc == 2 || argc == 3)) {
		rec.start.veid = veid_arg(argv[1]);
		strncpy(rec.start.init, argc == 3 ? argv[2] : "/sbin/init", sizeof(rec.start.init) - 1);
		cmd = VEMGMT_START;
	} else if ((!strcmp(op, "stop") || !strcmp(op, "destroy")) && argc == 2) {
		rec.id.veid = veid_arg(argv[1]);
		cmd = !strcmp(op, "stop") ? VEMGMT_STOP : VEMGMT_DESTROY;
	} else if (!strcmp(op, "devperms") && argc == 5 && strchr(argv[3], ':')) {
		rec.devperms.veid = veid_arg(argv[1]);
		rec.devperms.type = (unsigned char)argv[2][0];
		rec.devperms.major = dev_number(argv[3]);
		rec.devperms.minor = dev_number(strchr(argv[3], ':') + 1);
		rec.devperms.mask = (unsigned)strtoul(argv[4], nullptr, 8);
		cmd = VEMGMT_DEVPERMS;
	} else if (!strcmp(op, "list") && argc == 1) {
		cmd = VEMGMT_LIST;
	} else if (!strcmp(op, "raw") && argc == 2) {
		cmd = strtoul(argv[1], nullptr, 0);
		if (((cmd >> 16) & 0x3fff) > sizeof(rec))
			return 2;
	} else {
		return bad_arguments();
	}
	int fd = device();
	if (fd < 0)
		return fail("open");
	if (dropped_uid >= 0 && setuid((uid_t)dropped_uid))
		return fail("setuid");
	int ret = ioctl(fd, cmd, &rec);
	close(fd);
	if (ret < 0)
		return fail(op);
	if (cmd == VEMGMT_LIST)
		for (unsigned i = 0; i < rec.list.count && i < 31; i++)
			printf("%u\n", rec.list.veids[i]);
	return 0;
}

int main(int argc, char **argv) { return run(argc - 1, argv + 1, -1); }
