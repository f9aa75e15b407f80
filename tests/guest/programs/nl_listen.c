/* Netlink from the shell's side:
 *   nl_listen uevent ACTION NAME SECS   as user 65534, joins group 1 of the uevent protocol
 *                                       (15), prints "ready", then every event: its header
 *                                       line, then one line per variable; it stops after the
 *                                       event whose header is ACTION@.../NAME, or after SECS
 *   nl_listen zqevent TEXT SECS         the same on group 1 of protocol 31 (as it is: root),
 *                                       each message as "MSG LENGTH PAYLOAD"; stops after the
 *                                       payload TEXT
 *   nl_listen link NAME SECS            the same on group 1 of routing netlink (link notices, as
 *                                       it is: root), each link message as "LINK TYPE IFNAME";
 *                                       stops after one for the interface NAME
 *   nl_listen join PROTO                as user 65534, tries to join group 1 of PROTO: prints
 *                                       "ok" or the error's name
 *   nl_listen rename OLD NEW            renames interface OLD to NEW by a routing netlink set
 *                                       request and prints the acknowledgement's error (0)
 *   nl_listen dcb NAME                  asks routing netlink for the bridging state of the
 *                                       interface NAME (a DCB get request) and prints the
 *                                       acknowledgement's error, or "state N" when answered
 * Every line is flushed as it is printed. */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The family's wire layout, as the system defines it. */
#define NETLINK 16
#define UEVENT_PROTO 15
#define ZQEVENT_PROTO 31
#define RTM_SETLINK 19
#define RTM_GETDCB 78
#define DCB_CMD_GSTATE 1
#define DCB_ATTR_IFNAME 1
#define IFLA_IFNAME 3
#define NLMSG_ERROR 2
#define F_REQUEST 0x1
#define F_ACK 0x4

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

struct link_header {
	uint8_t family;
	uint8_t pad;
	uint16_t type;
	int32_t index;
	uint32_t flags;
	uint32_t change;
};

static void drop_privileges(void)
{
	if (setgid(65534) || setuid(65534)) {
		printf("setuid: %s\n", strerror(errno));
		exit(2);
	}
}

static int join(int proto)
{
	int fd = socket(NETLINK, SOCK_DGRAM, proto);
	if (fd < 0)
		return -1;
	struct nl_addr a = {NETLINK, 0, 0, 1};
	if (bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0) {
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

static int ends_with(const char *s, const char *tail)
{
	size_t n = strlen(s), m = strlen(tail);
	return n >= m && strcmp(s + n - m, tail) == 0;
}

static int listen_uevents(const char *action, const char *name)
{
	drop_privileges();
	int fd = join(UEVENT_PROTO);
	if (fd < 0) {
		printf("join: %s\n", strerror(errno));
		return 1;
	}
	printf("ready\n");
	fflush(stdout);
	static char buf[8192];
	for (;;) {
		ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
		if (n < 0) {
			printf("recv: %s\n", strerror(errno));
			return 1;
		}
		buf[n] = 0;
		for (ssize_t at = 0; at < n; at += (ssize_t)strlen(buf + at) + 1)
			printf("%s\n", buf + at);
		printf("--\n");
		fflush(stdout);
		size_t alen = strlen(action);
		if (strncmp(buf, action, alen) == 0 && buf[alen] == '@' && ends_with(buf, name))
			return 0;
	}
}

static int listen_zqevents(const char *text)
{
	int fd = join(ZQEVENT_PROTO);
	if (fd < 0) {
		printf("join: %s\n", strerror(errno));
		return 1;
	}
	printf("ready\n");
	fflush(stdout);
	static char buf[8192];
	for (;;) {
		ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
		if (n < 0) {
			printf("recv: %s\n", strerror(errno));
			return 1;
		}
		buf[n] = 0;
		printf("MSG %d %s\n", (int)n, buf);
		fflush(stdout);
		if (strcmp(buf, text) == 0)
			return 0;
	}
}

// Link notices: the interface name is the IFLA_IFNAME attribute after the link header.
static int listen_links(const char *name)
{
	int fd = join(0);
	if (fd < 0) {
		printf("join: %s\n", strerror(errno));
		return 1;
	}
	printf("ready\n");
	fflush(stdout);
	static char buf[16384];
	for (;;) {
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0) {
			printf("recv: %s\n", strerror(errno));
			return 1;
		}
		for (ssize_t at = 0; at + (ssize_t)sizeof(struct nl_header) <= n;) {
			struct nl_header *h = (struct nl_header *)(buf + at);
			if (h->len < sizeof(*h) || at + (ssize_t)h->len > n)
				break;
			const char *ifname = "?";
			size_t off = sizeof(*h) + sizeof(struct link_header);
			while (off + 4 <= h->len) {
				uint16_t alen, atype;
				memcpy(&alen, (char *)h + off, 2);
				memcpy(&atype, (char *)h + off + 2, 2);
				if (alen < 4 || off + alen > h->len)
					break;
				if (atype == IFLA_IFNAME)
					ifname = (char *)h + off + 4;
				off += (alen + 3u) & ~3u;
			}
			printf("LINK %u %s\n", h->type, ifname);
			fflush(stdout);
			if (strcmp(ifname, name) == 0)
				return 0;
			at += (h->len + 3) & ~3u;
		}
	}
}

// Sends one routing netlink request and prints the acknowledgement's error; a DCB answer
// prints its one state attribute instead.
static int request(const void *req, size_t len)
{
	int fd = socket(NETLINK, SOCK_RAW, 0);
	struct nl_addr to = {NETLINK, 0, 0, 0};
	if (fd < 0 || sendto(fd, req, len, 0, (struct sockaddr *)&to, sizeof(to)) < 0) {
		printf("send: %s\n", strerror(errno));
		return 1;
	}
	char buf[512];
	ssize_t n = recv(fd, buf, sizeof(buf), 0);
	struct nl_header *h = (struct nl_header *)buf;
	if (n >= (ssize_t)(sizeof(*h) + 4 + 5) && h->type == RTM_GETDCB) {
		printf("state %u\n", (unsigned char)buf[sizeof(*h) + 4 + 4]);
		return 0;
	}
	if (n < (ssize_t)(sizeof(*h) + 4) || h->type != NLMSG_ERROR) {
		printf("no acknowledgement\n");
		return 1;
	}
	int err;
	memcpy(&err, buf + sizeof(*h), sizeof(err));
	printf("%d\n", err);
	return err != 0;
}

// A request whose body ends with one attribute naming an interface.
struct name_attr {
	uint16_t len, type;
	char name[16];
};

// Fills the header and the name attribute that ends a body of body_len bytes: the request's
// length, or 0 when the name does not fit.
static uint32_t name_request(struct nl_header *h, uint16_t type, size_t body_len, struct name_attr *a,
			     uint16_t attr_type, const char *name)
{
	size_t name_len = strlen(name) + 1;
	if (name_len > sizeof(a->name))
		return 0;
	a->len = (uint16_t)(4 + name_len);
	a->type = attr_type;
	memcpy(a->name, name, name_len);
	h->len = (uint32_t)(sizeof(*h) + body_len + 4 + name_len);
	h->type = type;
	h->flags = F_REQUEST | F_ACK;
	h->seq = 1;
	return h->len;
}

static int dcb_state(const char *name)
{
	struct {
		struct nl_header h;
		uint8_t family, cmd;
		uint16_t pad;
		struct name_attr ifname;
	} req;
	memset(&req, 0, sizeof(req));
	req.cmd = DCB_CMD_GSTATE;
	if (!name_request(&req.h, RTM_GETDCB, 4, &req.ifname, DCB_ATTR_IFNAME, name))
		return 1;
	return request(&req, req.h.len);
}

static int rename_link(const char *old, const char *name)
{
	char path[128];
	snprintf(path, sizeof(path), "/sys/class/net/%s/ifindex", old);
	FILE *f = fopen(path, "r");
	int index = 0;
	if (!f || fscanf(f, "%d", &index) != 1) {
		printf("no interface %s\n", old);
		return 1;
	}
	fclose(f);
	struct {
		struct nl_header h;
		struct link_header link;
		struct name_attr ifname;
	} req;
	memset(&req, 0, sizeof(req));
	req.link.index = index;
	if (!name_request(&req.h, RTM_SETLINK, sizeof(req.link), &req.ifname, IFLA_IFNAME, name))
		return 1;
	return request(&req, req.h.len);
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc == 5 && strcmp(argv[1], "uevent") == 0) {
		alarm((unsigned)atoi(argv[4]));
		return listen_uevents(argv[2], argv[3]);
	}
	if (argc == 4 && strcmp(argv[1], "zqevent") == 0) {
		alarm((unsigned)atoi(argv[3]));
		return listen_zqevents(argv[2]);
	}
	if (argc == 4 && strcmp(argv[1], "link") == 0) {
		alarm((unsigned)atoi(argv[3]));
		return listen_links(argv[2]);
	}
	if (argc == 3 && strcmp(argv[1], "join") == 0) {
		drop_privileges();
		int fd = join(atoi(argv[2]));
		printf("%s\n", fd < 0 ? (errno == EPERM ? "EPERM" : strerror(errno)) : "ok");
		return 0;
	}
	if (argc == 4 && strcmp(argv[1], "rename") == 0)
		return rename_link(argv[2], argv[3]);
	if (argc == 3 && strcmp(argv[1], "dcb") == 0)
		return dcb_state(argv[2]);
	fprintf(stderr, "usage: nl_listen uevent ACTION NAME SECS | zqevent TEXT SECS | join PROTO | "
			"link NAME SECS | rename OLD NEW | dcb NAME\n");
	return 2;
}
