/* ACPI events from the shell's side, over generic netlink:
 *   acpi_listen COUNT SECS        finds the family "acpi_event" and its group "acpi_mc_group"
 *                                 through the controller, joins the group, prints "ready",
 *                                 then each event as "CLASS BUS_ID TYPE DATA" (types and data
 *                                 as %08x); stops after COUNT events or SECS seconds
 * Every line is flushed as it is printed. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The wire layout, as the system defines it. */
#define NETLINK 16
#define GENERIC_PROTO 16
#define CTRL_ID 0x10
#define CTRL_CMD_GETFAMILY 3
#define CTRL_ATTR_FAMILY_ID 1
#define CTRL_ATTR_FAMILY_NAME 2
#define CTRL_ATTR_MCAST_GROUPS 7
#define GRP_ATTR_NAME 1
#define GRP_ATTR_ID 2
#define NLMSG_ERROR 2
#define F_REQUEST 0x1
#define SOL_NETLINK_LEVEL 270
#define ADD_MEMBERSHIP 1
#define EVENT_ATTR 1

struct nl_addr {
	uint16_t family;
	uint16_t pad;
	uint32_t pid;
	uint32_t groups;
};

struct nl_header {
	uint32_t len;
	uint16_t type;
	uint16_t flags;
	uint32_t seq;
	uint32_t pid;
};

struct genl_header {
	uint8_t cmd;
	uint8_t version;
	uint16_t reserved;
};

struct attr {
	uint16_t len;
	uint16_t type;
};

/* The explicit pad byte puts type at offset 36 (20 + 15 + 1), so the record is 44 bytes with no
   hidden gap. */
struct acpi_event {
	char device_class[20];
	char bus_id[15];
	char pad;
	uint32_t type;
	uint32_t data;
};

/* Attributes start on 4-byte boundaries but their len leaves out the padding: a len of 15 advances
   the walk by 16. */
#define ALIGN4(n) (((n) + 3u) & ~3u)

/* Both stay -1 until lookup_family finds them; print_event then filters on family_id and main
   joins group_id. */
static int family_id = -1, group_id = -1;

/* Walks two levels: the outer loop steps over the group entries, the inner one over each entry's
   own attributes. */
static void read_groups(const unsigned char *p, unsigned len)
{
	/* Nested: one entry per group, each with a name and an id. */
	for (unsigned off = 0; off + sizeof(struct attr) <= len;) {
		const struct attr *grp = (const void *)(p + off);
		/* A length below the header's own size, such as 0, would leave the offset in place and
		   loop forever. */
		if (grp->len < sizeof(struct attr))
			break;
		const char *name = NULL;
		int id = -1;
		for (unsigned in = sizeof(struct attr); in + sizeof(struct attr) <= grp->len;) {
			const struct attr *a = (const void *)(p + off + in);
			if (a->len < sizeof(struct attr))
				break;
			if (a->type == GRP_ATTR_NAME)
				name = (const char *)(a + 1);
			if (a->type == GRP_ATTR_ID)
				memcpy(&id, a + 1, 4);
			in += ALIGN4(a->len);
		}
		/* Compared only after the whole entry is read, so name and id may come in either order. */
		if (name && !strcmp(name, "acpi_mc_group"))
			group_id = id;
		off += ALIGN4(grp->len);
	}
}

/* 0, or the negative error the controller answered. */
static int lookup_family(int fd)
{
	struct {
		struct nl_header h;
		struct genl_header g;
		struct attr a;
		char name[12];
	} req;
	memset(&req, 0, sizeof(req));
	req.h.len = sizeof(req);
	req.h.type = CTRL_ID;
	req.h.flags = F_REQUEST;
	req.h.seq = 1;
	req.g.cmd = CTRL_CMD_GETFAMILY;
	req.g.version = 1;
	/* 11 is the ten letters of "acpi_event" and the terminating NUL; the twelfth byte of name is
	   padding, counted in the message length (36) but not here. */
	req.a.len = sizeof(req.a) + 11;
	req.a.type = CTRL_ATTR_FAMILY_NAME;
	strcpy(req.name, "acpi_event");
	if (send(fd, &req, sizeof(req), 0) < 0)
		return -errno;
	static unsigned char buf[8192];
	ssize_t n = recv(fd, buf, sizeof(buf), 0);
	if (n < (ssize_t)sizeof(struct nl_header))
		return -EIO;
	const struct nl_header *h = (const void *)buf;
	if (h->type == NLMSG_ERROR) {
		/* An error reply carries its code, already a negative errno, right after the netlink
		   header. */
		int err;
		memcpy(&err, buf + sizeof(*h), 4);
		return err;
	}
	unsigned off = sizeof(*h) + sizeof(struct genl_header);
	while (off + sizeof(struct attr) <= h->len) {
		const struct attr *a = (const void *)(buf + off);
		if (a->len < sizeof(struct attr))
			break;
		if (a->type == CTRL_ATTR_FAMILY_ID) {
			uint16_t id;
			memcpy(&id, a + 1, 2);
			family_id = id;
		}
		if (a->type == CTRL_ATTR_MCAST_GROUPS)
			read_groups((const unsigned char *)(a + 1), a->len - sizeof(struct attr));
		off += ALIGN4(a->len);
	}
	/* The family without the group is also a failure, as main needs the group's id to join. */
	return family_id >= 0 && group_id >= 0 ? 0 : -ENOENT;
}

static int open_generic(void)
{
	int fd = socket(NETLINK, SOCK_RAW, GENERIC_PROTO);
	/* With pid 0 the kernel picks the socket's port id at bind. */
	struct nl_addr addr = {NETLINK, 0, 0, 0};
	if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
		printf("socket: %s\n", strerror(errno));
		exit(1);
	}
	return fd;
}

static void print_event(const unsigned char *buf, unsigned len)
{
	const struct nl_header *h = (const void *)buf;
	if (len < sizeof(*h) || h->type != family_id)
		return;
	unsigned off = sizeof(*h) + sizeof(struct genl_header);
	/* Bounded both by the length the header claims and by the bytes received. */
	while (off + sizeof(struct attr) <= h->len && off + sizeof(struct attr) <= len) {
		const struct attr *a = (const void *)(buf + off);
		if (a->len < sizeof(struct attr))
			break;
		if (a->type == EVENT_ATTR && a->len >= sizeof(struct attr) + sizeof(struct acpi_event)) {
			struct acpi_event e;
			memcpy(&e, a + 1, sizeof(e));
			/* The copy is terminated by force, so %s stops inside each field even if the sender
			   filled it. */
			e.device_class[19] = e.bus_id[14] = 0;
			printf("%s %s %08x %08x\n", e.device_class, e.bus_id, e.type, e.data);
		}
		off += ALIGN4(a->len);
	}
}

int main(int argc, char **argv)
{
	/* SIGALRM kills the process without flushing stdio, so buffered lines would be lost at the
	   timeout. */
	setvbuf(stdout, NULL, _IONBF, 0);
	if (argc != 3) {
		printf("usage: acpi_listen COUNT SECS\n");
		return 2;
	}
	int count = atoi(argv[1]);
	int fd = open_generic();
	int err = lookup_family(fd);
	if (err) {
		printf("family: %s\n", strerror(-err));
		return 1;
	}
	/* Joined before "ready" is printed, so an event triggered once that line is seen already
	   queues on this socket. */
	if (setsockopt(fd, SOL_NETLINK_LEVEL, ADD_MEMBERSHIP, &group_id, sizeof(group_id))) {
		printf("join: %s\n", strerror(errno));
		return 1;
	}
	/* No handler is installed: running out of time ends the program by signal, not with status 0.
	   SECS of 0 sets no limit. */
	alarm((unsigned)atoi(argv[2]));
	printf("ready\n");
	static unsigned char buf[8192];
	/* A COUNT of 0 or less exits with 0 right after "ready". */
	while (count > 0) {
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0) {
			printf("recv: %s\n", strerror(errno));
			return 1;
		}
		print_event(buf, (unsigned)n);
		count--;
	}
	return 0;
}
