// Task statistics through the generic netlink family "TASKSTATS": CPU-list registrations
// (twice, once removed, too long, an impossible CPU), a task's and a group's record, unknown
// ids, the group nest only on a group's last exit, a closed listener, the control-group
// command. taskstats_check [nodelay]: with "nodelay" (booted with "nodelayacct") the delay
// fields must read 0. Prints "check NAME: ok" or "check NAME: FAIL ...".
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define NETLINK_GENERIC 16
#define NLMSG_ERROR 2
#define NLM_F_REQUEST 1
#define NLM_F_ACK 4
#define GENL_ID_CTRL 16
#define CTRL_CMD_GETFAMILY 3
#define CTRL_ATTR_FAMILY_ID 1
#define CTRL_ATTR_FAMILY_NAME 2

struct nlmsghdr {
	uint32_t nlmsg_len;
	uint16_t nlmsg_type, nlmsg_flags;
	uint32_t nlmsg_seq, nlmsg_pid;
};
struct genlmsghdr {
	uint8_t cmd, version;
	uint16_t reserved;
};
struct nlattr {
	uint16_t nla_len, nla_type;
};
struct sockaddr_nl {
	uint16_t nl_family, nl_pad;
	uint32_t nl_pid, nl_groups;
};

// The fields the checks read, at their offsets in the 328-byte record.
#define TS_VERSION 0
#define TS_CPU_COUNT 16
#define TS_CPU_DELAY 24
#define TS_COMM 80
#define TS_PID 128
#define TS_ETIME 144

static int failures;
static void report(const char *name, int ok, const char *why)
{
	if (ok)
		printf("check %s: ok\n", name);
	else {
		printf("check %s: FAIL %s\n", name, why);
		failures++;
	}
}

#define ALIGN4(n) (((n) + 3) & ~3u)

struct msg {
	struct nlmsghdr n;
	struct genlmsghdr g;
	char buf[1024];
};

static uint16_t family_id;
static uint32_t seq = 1;

static int open_socket(void)
{
	int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_GENERIC);
	struct sockaddr_nl a = {.nl_family = AF_NETLINK};
	if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0) {
		perror("netlink");
		exit(1);
	}
	struct timeval tv = {.tv_sec = 2};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

static void put_attr(struct msg *m, int type, const void *data, int len)
{
	struct nlattr *a = (struct nlattr *)((char *)m + ALIGN4(m->n.nlmsg_len));
	a->nla_type = (uint16_t)type;
	a->nla_len = (uint16_t)(sizeof(*a) + len);
	memcpy(a + 1, data, (size_t)len);
	m->n.nlmsg_len = ALIGN4(m->n.nlmsg_len) + ALIGN4(a->nla_len);
}

static void start(struct msg *m, uint16_t type, uint8_t cmd)
{
	memset(m, 0, sizeof(*m));
	m->n.nlmsg_len = sizeof(m->n) + sizeof(m->g);
	m->n.nlmsg_type = type;
	m->n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	m->n.nlmsg_seq = seq++;
	m->g.cmd = cmd;
	m->g.version = 1;
}

static void send_msg(int fd, struct msg *m)
{
	struct sockaddr_nl to = {.nl_family = AF_NETLINK};
	if (sendto(fd, m, m->n.nlmsg_len, 0, (struct sockaddr *)&to, sizeof(to)) < 0) {
		perror("sendto");
		exit(1);
	}
}

// Receives one message; returns its length (0 on a time-out).
static int receive(int fd, struct msg *m)
{
	int n = (int)recv(fd, m, sizeof(*m), 0);
	return n < 0 ? 0 : n;
}

// An acknowledgement's error (0 or a negative errno) follows its header.
static int ack_error(struct msg *m)
{
	int32_t e;
	memcpy(&e, &m->g, sizeof(e));
	return e;
}

// Sends a request and returns the error of its acknowledgement; a reply before it is kept.
static int request(int fd, struct msg *m, struct msg *reply)
{
	send_msg(fd, m);
	for (;;) {
		struct msg r;
		if (!receive(fd, &r))
			return -1000;
		if (r.n.nlmsg_type == NLMSG_ERROR)
			return ack_error(&r);
		if (reply)
			*reply = r;
	}
}

static struct nlattr *find_attr(void *start, int len, int type)
{
	char *p = start;
	while (len >= (int)sizeof(struct nlattr)) {
		struct nlattr *a = (struct nlattr *)p;
		if (a->nla_len < sizeof(*a))
			break;
		if (a->nla_type == type)
			return a;
		len -= (int)ALIGN4(a->nla_len);
		p += ALIGN4(a->nla_len);
	}
	return NULL;
}

static void *payload(struct msg *m, int *len)
{
	*len = (int)m->n.nlmsg_len - (int)(sizeof(m->n) + sizeof(m->g));
	return m->buf;
}

static uint16_t resolve_family(int fd)
{
	struct msg m, r;
	start(&m, GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
	put_attr(&m, CTRL_ATTR_FAMILY_NAME, "TASKSTATS", 10);
	if (request(fd, &m, &r))
		return 0;
	int len;
	void *p = payload(&r, &len);
	struct nlattr *a = find_attr(p, len, CTRL_ATTR_FAMILY_ID);
	return a ? *(uint16_t *)(a + 1) : 0;
}

static int cpu_list(int fd, int type, const char *list)
{
	struct msg m;
	start(&m, family_id, 1);
	put_attr(&m, type, list, (int)strlen(list) + 1);
	return request(fd, &m, NULL);
}

// The record in nest (4 pid, 5 group) of a message, and the id it names.
static char *record_in(struct msg *m, int nest, uint32_t *id)
{
	int len;
	void *p = payload(m, &len);
	struct nlattr *n = find_attr(p, len, nest);
	if (!n)
		return NULL;
	struct nlattr *i = find_attr(n + 1, n->nla_len - (int)sizeof(*n), nest == 4 ? 1 : 2);
	struct nlattr *s = find_attr(n + 1, n->nla_len - (int)sizeof(*n), 3);
	if (!i || !s || s->nla_len != sizeof(*s) + 328)
		return NULL;
	*id = *(uint32_t *)(i + 1);
	return (char *)(s + 1);
}

static int get_record(int fd, int attr, uint32_t id, struct msg *reply)
{
	struct msg m;
	start(&m, family_id, 1);
	put_attr(&m, attr, &id, 4);
	return request(fd, &m, reply);
}

// Counts the notices naming pid (as a task) that arrive within a short while.
static int notices_for(int fd, uint32_t pid, int *with_group)
{
	int count = 0;
	*with_group = 0;
	struct msg r;
	while (receive(fd, &r)) {
		uint32_t id;
		if (r.n.nlmsg_type != family_id || !record_in(&r, 4, &id) || id != pid)
			continue;
		count++;
		uint32_t tgid;
		if (record_in(&r, 5, &tgid))
			*with_group = 1;
	}
	return count;
}

static pid_t exit_child(void)
{
	pid_t pid = fork();
	if (!pid)
		_exit(0);
	waitpid(pid, NULL, 0);
	return pid;
}

static void *thread_exit(void *arg)
{
	(void)arg;
	return NULL;
}

// A child whose two extra threads exit before it.
static pid_t three_threads(void)
{
	pid_t pid = fork();
	if (pid)
		return pid;
	for (int i = 0; i < 2; i++) {
		pthread_t t;
		pthread_create(&t, NULL, thread_exit, NULL);
		pthread_join(t, NULL);
	}
	_exit(0);
}

static uint64_t u64_at(const char *rec, int off)
{
	uint64_t v;
	memcpy(&v, rec + off, sizeof(v));
	return v;
}

int main(int argc, char **argv)
{
	int nodelay = argc > 1 && !strcmp(argv[1], "nodelay");
	int fd = open_socket();
	family_id = resolve_family(fd);
	report("family", family_id != 0, "no TASKSTATS family");
	if (!family_id)
		return 1;

	// A task's record and a group's; unknown ids.
	struct msg r;
	char why[128];
	int err = get_record(fd, 1, (uint32_t)getpid(), &r);
	uint32_t id = 0;
	char *rec = err ? NULL : record_in(&r, 4, &id);
	report("pid_record", rec && id == (uint32_t)getpid() && *(uint16_t *)(rec + TS_VERSION) == 7 &&
				     *(uint32_t *)(rec + TS_PID) == (uint32_t)getpid() &&
				     !strcmp(rec + TS_COMM, "taskstats_check"),
	       "bad or missing record");
	if (rec && !nodelay)
		report("cpu_counted", u64_at(rec, TS_CPU_COUNT) > 0, "cpu_count 0");
	if (rec && nodelay)
		report("no_delays", u64_at(rec, TS_CPU_COUNT) == 0 && u64_at(rec, TS_CPU_DELAY) == 0, "delay fields set");
	err = get_record(fd, 2, (uint32_t)getpid(), &r);
	rec = err ? NULL : record_in(&r, 5, &id);
	report("tgid_record", rec && id == (uint32_t)getpid(), "bad or missing group record");
	snprintf(why, sizeof(why), "got %d", get_record(fd, 1, 999999, NULL));
	report("unknown_pid", get_record(fd, 1, 999999, NULL) == -ESRCH, why);
	report("unknown_tgid", get_record(fd, 2, 999999, NULL) == -ESRCH, "not ESRCH");
	struct msg m;
	start(&m, family_id, 1);
	report("no_attribute", request(fd, &m, NULL) == -EINVAL, "not EINVAL");

	// CPU lists: too long, an impossible CPU, empty.
	char long_list[300];
	memset(long_list, '0', 293);
	for (int i = 1; i < 293; i += 2)
		long_list[i] = ',';
	long_list[293] = 0;
	err = cpu_list(fd, 3, long_list);
	snprintf(why, sizeof(why), "got %d", err);
	report("list_too_long", err == -E2BIG, why);
	report("impossible_cpu", cpu_list(fd, 3, "20") == -EINVAL, "not EINVAL");

	// Registered twice on both CPUs: every exit is told twice; once removed, once.
	long cpus = sysconf(_SC_NPROCESSORS_CONF);
	const char *all = cpus > 1 ? "0-1" : "0";
	int listener = open_socket();
	report("register", cpu_list(listener, 3, all) == 0 && cpu_list(listener, 3, all) == 0, "refused");
	int group;
	pid_t child = exit_child();
	int n = notices_for(listener, (uint32_t)child, &group);
	snprintf(why, sizeof(why), "%d notices", n);
	report("told_twice", n == 2, why);
	report("deregister", cpu_list(listener, 4, all) == 0, "refused");
	child = exit_child();
	n = notices_for(listener, (uint32_t)child, &group);
	snprintf(why, sizeof(why), "%d notices", n);
	report("told_once", n == 1, why);
	report("single_thread_no_group", !group, "group nest for a lone task");

	// Three threads: only the group's last exit carries the group nest.
	pid_t leader = three_threads();
	waitpid(leader, NULL, 0);
	n = notices_for(listener, (uint32_t)leader, &group);
	report("last_thread_group_nest", n == 1 && group, "no group nest on the last exit");

	// A listener whose socket closed is dropped; the others are still told.
	int gone = open_socket();
	cpu_list(gone, 3, all);
	close(gone);
	child = exit_child();
	child = exit_child();
	n = notices_for(listener, (uint32_t)child, &group);
	report("closed_listener", n == 1, "the live listener missed a notice");

	// The control-group command: no descriptor, a closed one, a directory with no hierarchy.
	start(&m, family_id, 4);
	report("cgroup_no_fd", request(fd, &m, NULL) == -EINVAL, "not EINVAL");
	start(&m, family_id, 4);
	uint32_t bad = 999;
	put_attr(&m, 1, &bad, 4);
	report("cgroup_closed_fd", request(fd, &m, NULL) == 0, "not 0");
	start(&m, family_id, 4);
	uint32_t dirfd = (uint32_t)open("/", 0);
	put_attr(&m, 1, &dirfd, 4);
	report("cgroup_no_data", request(fd, &m, NULL) == -ENODATA, "not ENODATA");
	return failures ? 1 : 0;
}
