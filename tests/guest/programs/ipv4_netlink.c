// IPv4 configuration through routing netlink: bringing lo up gives it 127.0.0.1/8, addresses,
// routes and rules are added and read back, and malformed requests are refused.
#define PROGRAM "ipv4_netlink"
#include "check.h"

#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

// Routing netlink's records and numbers, as the kernel defines them.
struct nl_hdr {
	uint32_t len;
	uint16_t type, flags;
	uint32_t seq, pid;
};
struct nl_attr {
	uint16_t len, type;
};
struct link_msg {
	uint8_t family, pad;
	uint16_t type;
	int32_t index;
	uint32_t flags, change;
};
struct addr_msg {
	uint8_t family, prefixlen, flags, scope;
	uint32_t index;
};
struct route_msg {
	uint8_t family, dst_len, src_len, tos, table, protocol, scope, type;
	uint32_t flags;
};
struct rule_msg {
	uint8_t family, dst_len, src_len, tos, table, res1, res2, action;
	uint32_t flags;
};
struct nexthop {
	uint16_t len;
	uint8_t flags, hops;
	int32_t ifindex;
};

enum { NL_ROUTE = 0, F_REQUEST = 1, F_MULTI = 2, F_ACK = 4, F_DUMP = 0x300, F_EXCL = 0x200, F_CREATE = 0x400 };
enum { T_ERROR = 2, T_DONE = 3, SETLINK = 19, NEWADDR = 20, DELADDR = 21, GETADDR = 22, NEWROUTE = 24,
       DELROUTE = 25, GETROUTE = 26, NEWRULE = 32, DELRULE = 33, GETRULE = 34 };
enum { IFA_ADDRESS_ = 1, IFA_LOCAL_ = 2, IFA_LABEL_ = 3, IFA_BROADCAST_ = 4 };
enum { RTA_DST_ = 1, RTA_OIF_ = 4, RTA_GATEWAY_ = 5, RTA_PRIORITY_ = 6, RTA_METRICS_ = 8, RTA_MULTIPATH_ = 9,
       RTA_FLOW_ = 11, RTA_TABLE_ = 15 };
enum { FRA_DST_ = 1, FRA_SRC_ = 2, FRA_GOTO_ = 4, FRA_PRIORITY_ = 6, FRA_TABLE_ = 15 };

static int fd;
static uint32_t seq;
static char req[1024];
static char reply[65536];

#define ALIGN4(n) (((n) + 3u) & ~3u)

static struct nl_hdr *start(int type, int flags, const void *body, size_t len)
{
	struct nl_hdr *h = (struct nl_hdr *)req;
	memset(req, 0, sizeof(req));
	h->len = ALIGN4(sizeof(*h) + len);
	h->type = (uint16_t)type;
	h->flags = (uint16_t)(F_REQUEST | flags);
	h->seq = ++seq;
	memcpy(h + 1, body, len);
	return h;
}

static struct nl_attr *put(struct nl_hdr *h, int type, const void *data, size_t len)
{
	struct nl_attr *a = (struct nl_attr *)(req + h->len);
	a->type = (uint16_t)type;
	a->len = (uint16_t)(sizeof(*a) + len);
	memcpy(a + 1, data, len);
	h->len += ALIGN4(a->len);
	return a;
}

static void put32(struct nl_hdr *h, int type, uint32_t v) { put(h, type, &v, 4); }

static uint32_t ip(int a, int b, int c, int d) { return (uint32_t)(a | b << 8 | c << 16 | d << 24); }

// Sends a request and returns the error of its acknowledgement (0 or a negative errno).
static int request(struct nl_hdr *h)
{
	h->flags |= F_ACK;
	if (send(fd, req, h->len, 0) != (ssize_t)h->len)
		return -1000;
	ssize_t n = recv(fd, reply, sizeof(reply), 0);
	struct nl_hdr *r = (struct nl_hdr *)reply;
	if (n < (ssize_t)sizeof(*r) + 4 || r->type != T_ERROR)
		return -1001;
	int err;
	memcpy(&err, r + 1, 4);
	return err;
}

// Dumps a message type into buf as text lines, one per record, via describe.
typedef void (*describe_fn)(struct nl_hdr *msg, char *line, size_t size);
static size_t dump(int type, uint8_t family, describe_fn describe, char *buf, size_t size)
{
	size_t used = 0;
	buf[0] = 0;
	struct nl_hdr *h = start(type, F_DUMP, &family, 1);
	h->len = ALIGN4(sizeof(*h) + sizeof(struct route_msg));  // room for the widest header
	if (send(fd, req, h->len, 0) != (ssize_t)h->len)
		return 0;
	for (;;) {
		ssize_t n = recv(fd, reply, sizeof(reply), 0);
		if (n <= 0)
			return used;
		for (char *p = reply; p + sizeof(struct nl_hdr) <= reply + n;) {
			struct nl_hdr *m = (struct nl_hdr *)p;
			if (m->type == T_DONE || m->type == T_ERROR)
				return used;
			char line[256];
			describe(m, line, sizeof(line));
			used += (size_t)snprintf(buf + used, size - used, "%s\n", line);
			p += ALIGN4(m->len);
		}
	}
}

static struct nl_attr *find(struct nl_hdr *m, size_t hdr, int type)
{
	for (char *p = (char *)(m + 1) + ALIGN4(hdr); p + sizeof(struct nl_attr) <= (char *)m + m->len;) {
		struct nl_attr *a = (struct nl_attr *)p;
		if (a->len < sizeof(*a))
			break;
		if (a->type == type)
			return a;
		p += ALIGN4(a->len);
	}
	return NULL;
}

static uint32_t u32_of(struct nl_attr *a) { uint32_t v = 0; if (a) memcpy(&v, a + 1, 4); return v; }

static void dotted(uint32_t a, char *out) { sprintf(out, "%u.%u.%u.%u", a & 255, a >> 8 & 255, a >> 16 & 255, a >> 24); }

static void describe_addr(struct nl_hdr *m, char *line, size_t size)
{
	struct addr_msg *am = (struct addr_msg *)(m + 1);
	char local[20];
	dotted(u32_of(find(m, sizeof(*am), IFA_LOCAL_)), local);
	struct nl_attr *label = find(m, sizeof(*am), IFA_LABEL_);
	snprintf(line, size, "%u %s/%u scope %u flags %#x label %s", am->index, local, am->prefixlen, am->scope,
		 am->flags, label ? (char *)(label + 1) : "-");
}

static void describe_route(struct nl_hdr *m, char *line, size_t size)
{
	struct route_msg *rm = (struct route_msg *)(m + 1);
	char dst[20], gw[20];
	dotted(u32_of(find(m, sizeof(*rm), RTA_DST_)), dst);
	dotted(u32_of(find(m, sizeof(*rm), RTA_GATEWAY_)), gw);
	snprintf(line, size, "table %u %s/%u type %u scope %u via %s oif %u", u32_of(find(m, sizeof(*rm), RTA_TABLE_)),
		 dst, rm->dst_len, rm->type, rm->scope, gw, u32_of(find(m, sizeof(*rm), RTA_OIF_)));
}

static void describe_rule(struct nl_hdr *m, char *line, size_t size)
{
	struct rule_msg *rm = (struct rule_msg *)(m + 1);
	char src[20];
	dotted(u32_of(find(m, sizeof(*rm), FRA_SRC_)), src);
	snprintf(line, size, "pref %u table %u action %u flags %#x from %s/%u goto %u",
		 u32_of(find(m, sizeof(*rm), FRA_PRIORITY_)), u32_of(find(m, sizeof(*rm), FRA_TABLE_)), rm->action,
		 rm->flags, src, rm->src_len, u32_of(find(m, sizeof(*rm), FRA_GOTO_)));
}

static char text[32768];

static int add_addr(int type, uint32_t addr, int len, int flags)
{
	struct addr_msg am = {2, (uint8_t)len, 0, 0, 1};
	struct nl_hdr *h = start(type, flags, &am, sizeof(am));
	put32(h, IFA_LOCAL_, addr);
	put32(h, IFA_ADDRESS_, addr);
	return request(h);
}

static struct nl_hdr *route(int type, int flags, uint32_t dst, int len)
{
	struct route_msg rm = {2, (uint8_t)len, 0, 0, 254, 4, 253, 1, 0};
	struct nl_hdr *h = start(type, flags, &rm, sizeof(rm));
	put32(h, RTA_DST_, dst);
	put32(h, RTA_OIF_, 1);
	return h;
}

static struct nl_hdr *rule(int type, uint32_t pref, int action, uint32_t table, int src_len)
{
	struct rule_msg rm = {2, 0, (uint8_t)src_len, 0, 0, 0, 0, (uint8_t)action, 0};
	struct nl_hdr *h = start(type, 0, &rm, sizeof(rm));
	if (pref)
		put32(h, FRA_PRIORITY_, pref);
	if (table)
		put32(h, FRA_TABLE_, table);
	return h;
}

// With "routes N": adds N host routes 10.64.0.0 onward on lo, for a main table too large to
// list in one buffer.
static int add_host_routes(long n)
{
	for (long i = 0; i < n; i++)
		CHECK(request(route(NEWROUTE, F_CREATE | F_EXCL, ip(10, 64 + (int)(i >> 16), (int)(i >> 8 & 255), (int)(i & 255)), 32)) == 0);
	return check_done();
}

int main(int argc, char **argv)
{
	fd = socket(AF_NETLINK, SOCK_RAW, NL_ROUTE);
	CHECK(fd >= 0);
	if (argc == 3 && !strcmp(argv[1], "routes"))
		return add_host_routes(atol(argv[2]));

	// lo starts down and without addresses; up, it carries 127.0.0.1/8 of host scope.
	dump(GETADDR, 2, describe_addr, text, sizeof(text));
	CHECK(!strstr(text, "127.0.0.1"));
	struct link_msg lm = {0, 0, 0, 1, 1, 1};
	CHECK(request(start(SETLINK, 0, &lm, sizeof(lm))) == 0);
	dump(GETADDR, 2, describe_addr, text, sizeof(text));
	printf("%s", text);
	CHECK(strstr(text, "1 127.0.0.1/8 scope 254 flags 0x80 label lo\n") != NULL);

	// A second address of the same network is secondary; the same address again is refused.
	CHECK(add_addr(NEWADDR, ip(10, 5, 0, 1), 16, F_CREATE) == 0);
	CHECK(add_addr(NEWADDR, ip(10, 5, 0, 2), 16, F_CREATE) == 0);
	CHECK(add_addr(NEWADDR, ip(10, 5, 0, 1), 16, F_CREATE) == -EEXIST);
	dump(GETADDR, 2, describe_addr, text, sizeof(text));
	CHECK(strstr(text, "10.5.0.1/16 scope 0 flags 0x80") != NULL);
	CHECK(strstr(text, "10.5.0.2/16 scope 0 flags 0x81") != NULL);

	// Routes: a network of lo, one through a gateway on it, and the refused forms.
	CHECK(request(route(NEWROUTE, F_CREATE | F_EXCL, ip(10, 9, 0, 0), 16)) == 0);
	CHECK(request(route(NEWROUTE, F_CREATE | F_EXCL, ip(10, 9, 0, 0), 16)) == -EEXIST);
	CHECK(request(route(NEWROUTE, F_CREATE, ip(10, 0, 0, 1), 8)) == -EINVAL);
	struct nl_hdr *h = route(NEWROUTE, F_CREATE, ip(10, 10, 0, 0), 16);
	put32(h, RTA_GATEWAY_, ip(10, 5, 0, 254));
	((struct route_msg *)(h + 1))->scope = 0;
	CHECK(request(h) == 0);
	// A metric of two bytes, and a next hop whose gateway is two bytes, are refused.
	h = route(NEWROUTE, F_CREATE, ip(10, 11, 0, 0), 16);
	struct nl_attr *mx = put(h, RTA_METRICS_, "\6\0\2\0\xdc\5\0\0", 8);  // {len 6, type 2} + 2 bytes
	CHECK(mx && request(h) == -EINVAL);
	h = route(NEWROUTE, F_CREATE, ip(10, 12, 0, 0), 16);
	char mp[16] = {0};
	struct nexthop nh = {14, 0, 0, 1};
	memcpy(mp, &nh, 8);
	struct nl_attr gw = {6, RTA_GATEWAY_};
	memcpy(mp + 8, &gw, 4);
	CHECK(put(h, RTA_MULTIPATH_, mp, 16) && request(h) == -EINVAL);
	h = route(NEWROUTE, F_CREATE, ip(10, 13, 0, 0), 16);
	struct nl_attr flow = {6, RTA_FLOW_};
	memcpy(mp + 8, &flow, 4);
	CHECK(put(h, RTA_MULTIPATH_, mp, 16) && request(h) == -EINVAL);
	dump(GETROUTE, 2, describe_route, text, sizeof(text));
	printf("%s", text);
	CHECK(strstr(text, "table 254 10.9.0.0/16 type 1 scope 253 via 0.0.0.0 oif 1\n") != NULL);
	CHECK(strstr(text, "table 254 10.10.0.0/16 type 1 scope 0 via 10.5.0.254 oif 1\n") != NULL);
	CHECK(strstr(text, "table 255 127.0.0.1/32 type 2 scope 254") != NULL);
	CHECK(!strstr(text, "10.11.0.0") && !strstr(text, "10.12.0.0") && !strstr(text, "10.13.0.0"));

	// Rules: the three defaults, a new one, a jump waiting for its target, and refusals.
	h = rule(NEWRULE, 100, 1, 100, 16);
	put32(h, FRA_SRC_, ip(10, 5, 0, 0));
	CHECK(request(h) == 0);
	CHECK(request(rule(NEWRULE, 200, 1, 100, 16)) == -EINVAL);  // source length without FRA_SRC
	h = rule(NEWRULE, 200, 1, 100, 16);
	put(h, FRA_SRC_, "\12\5", 2);
	CHECK(request(h) == -EINVAL);  // FRA_SRC of two bytes
	h = rule(NEWRULE, 150, 2, 0, 0);
	put32(h, FRA_GOTO_, 300);
	CHECK(request(h) == 0);
	h = rule(NEWRULE, 160, 2, 0, 0);
	put32(h, FRA_GOTO_, 120);
	CHECK(request(h) == -EINVAL);  // backward jump
	CHECK(request(rule(DELRULE, 0, 0, 255, 0)) == -EPERM);
	dump(GETRULE, 2, describe_rule, text, sizeof(text));
	printf("%s", text);
	CHECK(strstr(text, "pref 0 table 255 action 1 flags 0x1 from 0.0.0.0/0") != NULL);
	CHECK(strstr(text, "pref 100 table 100 action 1 flags 0 from 10.5.0.0/16") != NULL);
	CHECK(strstr(text, "pref 150 table 0 action 2 flags 0x4 from 0.0.0.0/0 goto 300") != NULL);
	CHECK(strstr(text, "pref 32766 table 254 action 1") != NULL);
	CHECK(strstr(text, "pref 32767 table 253 action 1") != NULL);
	CHECK(request(rule(NEWRULE, 300, 1, 254, 0)) == 0);
	dump(GETRULE, 2, describe_rule, text, sizeof(text));
	CHECK(strstr(text, "pref 150 table 0 action 2 flags 0 from 0.0.0.0/0 goto 300") != NULL);

	// Deleting the primary takes its secondary along (promotion is off).
	CHECK(add_addr(DELADDR, ip(10, 5, 0, 1), 16, 0) == 0);
	dump(GETADDR, 2, describe_addr, text, sizeof(text));
	CHECK(!strstr(text, "10.5.0.1/") && !strstr(text, "10.5.0.2/"));
	CHECK(add_addr(DELADDR, ip(10, 5, 0, 1), 16, 0) == -EADDRNOTAVAIL);
	// Their local route went with them; the network route of lo stays.
	dump(GETROUTE, 2, describe_route, text, sizeof(text));
	CHECK(strstr(text, "10.9.0.0/16") != NULL);
	CHECK(!strstr(text, "table 255 10.5.0.1/32"));
	close(fd);

	// An unknown type answers as missing once the module requests come back empty; stream
	// sockets are TCP's; datagram sockets exist, of UDP but not of TCP.
	errno = 0;
	CHECK(socket(AF_INET, 5, 0) == -1 && errno == ESOCKTNOSUPPORT);
	int tcp = socket(AF_INET, SOCK_STREAM, 0);
	CHECK(tcp >= 0);
	close(tcp);
	errno = 0;
	CHECK(socket(AF_INET, SOCK_DGRAM, 6) == -1 && errno == EPROTONOSUPPORT);
	int udp = socket(AF_INET, SOCK_DGRAM, 17);
	CHECK(udp >= 0);
	close(udp);
	errno = 0;
	CHECK(socket(AF_INET, 11, 0) == -1 && errno == EINVAL);
	return check_done();
}
