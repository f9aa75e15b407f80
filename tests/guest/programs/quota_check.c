// Disk quota on a mounted test file system: turning it on (format modules asked for by name,
// refusals for a directory, another instance, an unknown format), limits enforced with EDQUOT
// for a user writing from its own terminal and after a group's grace time, an owner change to
// a user over quota refused, root above the hard limit, records in the quota file after a
// sync, both types suspended by a read-only remount and resumed, the warnings over generic
// netlink, and the control call's older numbering.
// Usage: quota_check DEVICE MOUNTED-DIR (the dir holds quota.user and quota.group with blocks;
// users get format 1, groups format 2)
#define PROGRAM "quota_check"
#include "check.h"
#include <fcntl.h>
#include <stdint.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define Q_SYNC 0x800001
#define Q_QUOTAON 0x800002
#define Q_QUOTAOFF 0x800003
#define Q_GETFMT 0x800004
#define Q_SETINFO 0x800006
#define Q_GETQUOTA 0x800007
#define Q_SETQUOTA 0x800008
#define QC_GETSTATS 0x1100
#define QCMD(cmd, type) (((cmd) << 8) | ((type)&0xff))
#define USRQUOTA 0
#define GRPQUOTA 1
#define QIF_LIMITS 5

struct if_dqinfo {
	uint64_t bgrace, igrace;
	uint32_t flags, valid;
};

struct if_dqblk {
	uint64_t bhard, bsoft, curspace, ihard, isoft, curinodes, btime, itime;
	uint32_t valid;
} __attribute__((packed, aligned(4)));

// Generic netlink, as the system defines it: the controller answers family look-ups by name.
#define NETLINK 16
#define NETLINK_GENERIC 16
#define SOL_NETLINK_LEVEL 270
#define ADD_MEMBERSHIP 1
#define GENL_CTRL 16
#define CTRL_GETFAMILY 3
#define CTRL_ATTR_FAMILY_ID 1
#define CTRL_ATTR_FAMILY_NAME 2
#define QUOTA_ATTR_ID 2
#define QUOTA_ATTR_WARNING 3

struct nl_head {
	uint32_t len;
	uint16_t type, flags;
	uint32_t seq, pid;
};

static const char *dev, *dir;
static char path[256];

static const char *in_dir(const char *name)
{
	snprintf(path, sizeof(path), "%s/%s", dir, name);
	return path;
}

static int qctl(int cmd, int type, const char *special, unsigned int id, void *addr)
{
	return syscall(SYS_quotactl, QCMD(cmd, type), special, id, addr) == 0 ? 0 : errno;
}

static int set_limits(int type, unsigned int id, uint64_t bsoft, uint64_t bhard)
{
	struct if_dqblk d = {.bhard = bhard, .bsoft = bsoft, .valid = QIF_LIMITS};
	return qctl(Q_SETQUOTA, type, dev, id, &d);
}

static uint64_t space_of(unsigned int id)
{
	struct if_dqblk d;
	memset(&d, 0, sizeof(d));
	return qctl(Q_GETQUOTA, USRQUOTA, dev, id, &d) ? ~0ULL : d.curspace;
}

static int write_bytes(const char *name, size_t n)
{
	static char buf[8192];
	int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return errno;
	ssize_t w = write(fd, buf, n);
	int err = w == (ssize_t)n ? 0 : w < 0 ? errno : EIO;
	close(fd);
	return err;
}

// As user 1000 on a terminal of its own, where the warnings are written.
static int as_user(int (*fn)(void))
{
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		int tty = open("/dev/ttyS0", O_RDWR);
		if (setgid(1000) || setuid(1000))
			_exit(99);
		int r = fn();
		if (tty >= 0)
			close(tty);
		_exit(r);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

static int user_writes_to_the_limit(void)
{
	const char *f = in_dir("u");
	int fails = 0;
	fails += write_bytes(f, 4096) != 0;  // at the soft limit
	fails += write_bytes(f, 1024) != 0;  // over it: a warning, the grace time starts
	fails += write_bytes(f, 3072) != 0;  // at the hard limit
	fails += write_bytes(f, 1) != EDQUOT;
	fails += space_of(1000) != 8192;     // one's own record needs no privilege
	fails += space_of(0) != ~0ULL || errno != EPERM;
	return fails;
}

static int user_appends_past_the_limit(void) { return write_bytes(in_dir("x"), 1); }

static int user_writes_without_limits(void) { return write_bytes(in_dir("w"), 4096); }

static int user_writes_after_the_grace_time(void) { return write_bytes(in_dir("w"), 1024); }

// Without the resource capability, which passes every hard limit.
static int chown_limited(const char *name, unsigned int id)
{
	pid_t pid = fork();
	if (pid == 0) {
		struct {
			uint32_t version;
			int pid;
		} hdr = {0x20080522, 0};
		struct {
			uint32_t effective, permitted, inheritable;
		} data[2];
		if (syscall(SYS_capget, &hdr, data))
			_exit(97);
		data[0].effective &= ~(1u << 24);
		if (syscall(SYS_capset, &hdr, data))
			_exit(96);
		_exit(chown(name, id, id) == 0 ? 0 : errno);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// The value of attribute TYPE in a generic-netlink message (after its 4-byte family header).
static const unsigned char *nl_attr(const unsigned char *msg, size_t len, int type)
{
	size_t off = sizeof(struct nl_head) + 4;
	while (off + 4 <= len) {
		uint16_t alen, atype;
		memcpy(&alen, msg + off, 2);
		memcpy(&atype, msg + off + 2, 2);
		if (alen < 4 || off + alen > len)
			break;
		if ((atype & 0x3fff) == type)
			return msg + off + 4;
		off += (alen + 3u) & ~3u;
	}
	return NULL;
}

// A socket in the quota warnings' group: the group number is the family's id.
static int quota_warning_socket(void)
{
	int fd = socket(NETLINK, SOCK_RAW, NETLINK_GENERIC);
	if (fd < 0)
		return -1;
	unsigned char req[64] = {0};
	struct nl_head *h = (struct nl_head *)req;
	const char name[] = "VFS_DQUOT";
	uint16_t alen = 4 + sizeof(name), atype = CTRL_ATTR_FAMILY_NAME;
	h->len = sizeof(*h) + 4 + ((alen + 3u) & ~3u);
	h->type = GENL_CTRL;
	h->flags = 1;  // a request
	req[sizeof(*h)] = CTRL_GETFAMILY;
	req[sizeof(*h) + 1] = 1;
	memcpy(req + sizeof(*h) + 4, &alen, 2);
	memcpy(req + sizeof(*h) + 6, &atype, 2);
	memcpy(req + sizeof(*h) + 8, name, sizeof(name));
	unsigned char reply[512];
	ssize_t n;
	const unsigned char *id;
	uint32_t group;
	if (send(fd, req, h->len, 0) < 0 || (n = recv(fd, reply, sizeof(reply), 0)) <= 0 ||
	    !(id = nl_attr(reply, (size_t)n, CTRL_ATTR_FAMILY_ID)))
		goto fail;
	group = (uint32_t)(id[0] | id[1] << 8);
	if (setsockopt(fd, SOL_NETLINK_LEVEL, ADD_MEMBERSHIP, &group, sizeof(group)))
		goto fail;
	return fd;
fail:
	close(fd);
	return -1;
}

// The warning types the socket holds for ID, in order, as digits ("64": soft, then hard).
static void warnings_for(int fd, uint64_t want, char *out, size_t size)
{
	unsigned char msg[512];
	ssize_t n;
	size_t k = 0;
	while ((n = recv(fd, msg, sizeof(msg), MSG_DONTWAIT)) > 0) {
		const unsigned char *id = nl_attr(msg, (size_t)n, QUOTA_ATTR_ID);
		const unsigned char *w = nl_attr(msg, (size_t)n, QUOTA_ATTR_WARNING);
		uint64_t who;
		if (!id || !w)
			continue;
		memcpy(&who, id, sizeof(who));
		if (who == want && k + 2 < size)
			k += (size_t)snprintf(out + k, size - k, "%u,", (unsigned)w[0]);
	}
	out[k] = 0;
}

// An empty format-2 file for groups: magic and version, the information (grace times of a
// week, two blocks in use, no free lists), an empty tree root in block 1.
static int make_v2_group_file(const char *name)
{
	uint32_t head[8] = {0xd9c01927, 0, 604800, 604800, 0, 2, 0, 0};
	static const char zero[1024];
	int fd = open(name, O_WRONLY);
	if (fd < 0)
		return errno;
	int r = pwrite(fd, head, sizeof(head), 0) == sizeof(head) &&
				pwrite(fd, zero, sizeof(zero), 1024) == sizeof(zero)
			? 0
			: EIO;
	close(fd);
	return r;
}

static int read_u32(const char *name, long off, uint32_t *v)
{
	int fd = open(name, O_RDONLY);
	if (fd < 0)
		return errno;
	int r = pread(fd, v, sizeof(*v), off) == sizeof(*v) ? 0 : EIO;
	close(fd);
	return r;
}

int main(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	dev = argv[1];
	dir = argv[2];
	char user_file[256], group_file[256];
	snprintf(user_file, sizeof(user_file), "%s/quota.user", dir);
	snprintf(group_file, sizeof(group_file), "%s/quota.group", dir);

	CHECK(qctl(Q_SYNC, USRQUOTA, NULL, 0, NULL) == 0);
	unsigned int fmt = 0;
	CHECK(qctl(Q_GETFMT, USRQUOTA, dev, 0, &fmt) == ESRCH);
	CHECK(qctl(Q_QUOTAON, USRQUOTA, dev, 3, user_file) == ESRCH);
	CHECK(qctl(Q_QUOTAON, USRQUOTA, dev, 1, (void *)dir) == EACCES);
	CHECK(qctl(Q_QUOTAON, USRQUOTA, dev, 1, "/bin/quota_check") == EXDEV);
	CHECK(qctl(Q_QUOTAON, USRQUOTA, dev, 1, user_file) == 0);
	CHECK(make_v2_group_file(group_file) == 0);
	CHECK(qctl(Q_QUOTAON, GRPQUOTA, dev, 1, group_file) == EINVAL);  // not a format-1 file
	CHECK(qctl(Q_QUOTAON, GRPQUOTA, dev, 2, group_file) == 0);
	CHECK(qctl(Q_QUOTAON, USRQUOTA, dev, 1, user_file) == EBUSY);
	CHECK(qctl(Q_GETFMT, USRQUOTA, dev, 0, &fmt) == 0 && fmt == 1);
	CHECK(qctl(Q_GETFMT, GRPQUOTA, dev, 0, &fmt) == 0 && fmt == 2);
	CHECK(set_limits(USRQUOTA, 1000, 1ULL << 32, 0) == ERANGE);
	CHECK(set_limits(USRQUOTA, 1000, 4, 8) == 0);
	CHECK(qctl(0x300, USRQUOTA, dev, 0, NULL) == ENOSYS);
	uint32_t stats[9];
	CHECK(qctl(QC_GETSTATS, USRQUOTA, NULL, 0, stats) == 0 && stats[8] == 60500);

	// User 1000's file: at the hard limit and no further; the warnings also go out over
	// generic netlink (6: soft limit crossed, 4: hard limit reached).
	int nl = quota_warning_socket();
	CHECK(nl >= 0);
	CHECK(write_bytes(in_dir("u"), 0) == 0);
	CHECK(chown(in_dir("u"), 1000, 1000) == 0);
	CHECK(as_user(user_writes_to_the_limit) == 0);
	char seen[64];
	warnings_for(nl, 1000, seen, sizeof(seen));
	CHECK(strcmp(seen, "6,4,") == 0);
	if (strcmp(seen, "6,4,"))
		printf("quota_check: warnings over netlink: '%s'\n", seen);

	// Another file handed to user 1000 would take it over the limit: refused, owner kept.
	CHECK(write_bytes(in_dir("v"), 4096) == 0);
	CHECK(chown_limited(in_dir("v"), 1000) == EDQUOT);
	struct stat st;
	CHECK(stat(in_dir("v"), &st) == 0 && st.st_uid == 0);
	CHECK(space_of(1000) == 8192);

	// Root passes its own hard limit.
	CHECK(set_limits(USRQUOTA, 0, 1, 1) == 0);
	CHECK(write_bytes(in_dir("v"), 4096) == 0);

	// The records reach the file (record of id N at 32 * N: hard, soft, blocks in use).
	CHECK(qctl(Q_SYNC, USRQUOTA, dev, 0, NULL) == 0);
	uint32_t hard = 0, soft = 0, used = 0;
	CHECK(read_u32(user_file, 32 * 1000, &hard) == 0 && hard == 8);
	CHECK(read_u32(user_file, 32 * 1000 + 4, &soft) == 0 && soft == 4);
	CHECK(read_u32(user_file, 32 * 1000 + 8, &used) == 0 && used == 8);
	// The groups' records went into the format-2 tree: more blocks than the empty file's two.
	uint32_t blocks = 0;
	CHECK(qctl(Q_SYNC, GRPQUOTA, dev, 0, NULL) == 0);
	CHECK(read_u32(group_file, 8 + 12, &blocks) == 0 && blocks > 2);

	// Read-only suspends both types; read-write resumes them with their limits.
	CHECK(mount(NULL, dir, NULL, MS_REMOUNT | MS_RDONLY, NULL) == 0);
	CHECK(qctl(Q_GETFMT, USRQUOTA, dev, 0, &fmt) == ESRCH);
	CHECK(qctl(Q_GETFMT, GRPQUOTA, dev, 0, &fmt) == ESRCH);
	CHECK(mount(NULL, dir, NULL, MS_REMOUNT, NULL) == 0);
	CHECK(qctl(Q_GETFMT, GRPQUOTA, dev, 0, &fmt) == 0 && fmt == 2);
	struct if_dqblk d;
	CHECK(qctl(Q_GETQUOTA, USRQUOTA, dev, 1000, &d) == 0 && d.bhard == 8 && d.curspace == 8192);
	// A file of user 1000's whose records went with a remount is charged again once opened
	// for writing.
	CHECK(write_bytes(in_dir("x"), 0) == 0);
	CHECK(chown(in_dir("x"), 1000, 1000) == 0);
	CHECK(mount(NULL, dir, NULL, MS_REMOUNT | MS_RDONLY, NULL) == 0);
	CHECK(mount(NULL, dir, NULL, MS_REMOUNT, NULL) == 0);
	CHECK(as_user(user_appends_past_the_limit) == EDQUOT);

	// All-zero user limits: usage only, nothing refused. Group 1000 crosses its soft limit
	// (10 blocks) with the same write and gets a grace time of one second.
	CHECK(set_limits(USRQUOTA, 1000, 0, 0) == 0);
	CHECK(set_limits(GRPQUOTA, 1000, 10, 0) == 0);
	struct if_dqinfo grace = {.bgrace = 1, .valid = 1};
	CHECK(qctl(Q_SETINFO, GRPQUOTA, dev, 0, &grace) == 0);
	CHECK(write_bytes(in_dir("w"), 0) == 0);
	CHECK(chown(in_dir("w"), 1000, 1000) == 0);
	CHECK(as_user(user_writes_without_limits) == 0);
	CHECK(space_of(1000) == 12288);
	// Past the grace time the group's soft limit refuses the next block.
	sleep(2);
	CHECK(as_user(user_writes_after_the_grace_time) == EDQUOT);

	CHECK(qctl(Q_QUOTAOFF, USRQUOTA, dev, 0, NULL) == 0);
	CHECK(qctl(Q_QUOTAOFF, GRPQUOTA, dev, 0, NULL) == 0);
	CHECK(qctl(Q_GETFMT, USRQUOTA, dev, 0, &fmt) == ESRCH);
	if (nl >= 0)
		close(nl);
	return check_done();
}
