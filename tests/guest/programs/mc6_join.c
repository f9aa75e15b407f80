// IPv6 multicast and anycast memberships on the interface IFNAME: what the join, leave and
// source options refuse, datagrams looped back to the sender's own group passing or not
// passing the receiver's source filter, the MLDv2 report of a source-specific join seen
// leaving the interface (with its source), and anycast joins counted in /proc/net/anycast6.
// With "hold GROUP SOURCE" it joins GROUP for SOURCE only and waits until killed, so that the
// caller reads /proc/net/igmp6, mcfilter6 and sockstat6.
//   mc6_join check IFNAME
//   mc6_join hold IFNAME GROUP SOURCE
#define _GNU_SOURCE
#define PROGRAM "mc6_join"
#include "check.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// Options of level 41 as the kernel numbers them.
enum {
	LEVEL_IPV6 = 41,
	OPT_MULTICAST_IF = 17,
	OPT_MULTICAST_LOOP = 19,
	OPT_JOIN_GROUP = 20,
	OPT_LEAVE_GROUP = 21,
	OPT_JOIN_ANYCAST = 27,
	OPT_LEAVE_ANYCAST = 28,
	OPT_MCAST_JOIN_GROUP = 42,
	OPT_MCAST_BLOCK_SOURCE = 43,
	OPT_MCAST_UNBLOCK_SOURCE = 44,
	OPT_MCAST_LEAVE_GROUP = 45,
	OPT_MCAST_JOIN_SOURCE_GROUP = 46,
	OPT_MCAST_LEAVE_SOURCE_GROUP = 47,
	OPT_MCAST_MSFILTER = 48,
	MODE_EXCLUDE = 0,
	MODE_INCLUDE = 1,
	ETHERTYPE_ALL = 3,
};

static int ifindex;

static struct in6_addr addr6(const char *a)
{
	struct in6_addr in;
	inet_pton(AF_INET6, a, &in);
	return in;
}

// Built as a sockaddr_in6 and copied whole (a store through another type's pointer may be
// dropped by the compiler).
static struct sockaddr_storage storage(struct in6_addr a)
{
	struct sockaddr_storage ss;
	struct sockaddr_in6 sin6;
	memset(&ss, 0, sizeof(ss));
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr = a;
	memcpy(&ss, &sin6, sizeof(sin6));
	return ss;
}

static int mreq(int fd, int opt, const char *group, int index)
{
	struct ipv6_mreq m = {addr6(group), (unsigned)index};
	return setsockopt(fd, LEVEL_IPV6, opt, &m, sizeof(m));
}

static int group_opt(int fd, int opt, const char *group)
{
	struct group_req g;
	memset(&g, 0, sizeof(g));
	g.gr_interface = ifindex;
	g.gr_group = storage(addr6(group));
	return setsockopt(fd, LEVEL_IPV6, opt, &g, sizeof(g));
}

static int source_opt(int fd, int opt, const char *group, struct in6_addr src)
{
	struct group_source_req g;
	memset(&g, 0, sizeof(g));
	g.gsr_interface = ifindex;
	g.gsr_group = storage(addr6(group));
	g.gsr_source = storage(src);
	return setsockopt(fd, LEVEL_IPV6, opt, &g, sizeof(g));
}

// A filter of one source (or none) in the mode.
static int filter(int fd, const char *group, int mode, const struct in6_addr *src)
{
	struct group_filter gf;
	memset(&gf, 0, sizeof(gf));
	gf.gf_interface = ifindex;
	gf.gf_group = storage(addr6(group));
	gf.gf_fmode = mode;
	gf.gf_numsrc = src ? 1 : 0;
	if (src)
		gf.gf_slist[0] = storage(*src);
	return setsockopt(fd, LEVEL_IPV6, OPT_MCAST_MSFILTER, &gf, GROUP_FILTER_SIZE(gf.gf_numsrc));
}

// The result of a call as 0 or minus its errno.
static int res(int r) { return r == 0 ? 0 : -errno; }

// Each step in order (they build on one another): what it is, and 0 or minus the errno wanted.
#define STEP(what, call, want)                                                     \
	do {                                                                       \
		int got_ = res(call);                                              \
		if (got_ != (want))                                                \
			printf("%s: %s gave %d, not %d\n", PROGRAM, what, got_, want); \
		CHECK(got_ == (want));                                             \
	} while (0)

static void refusals(void)
{
	int fd = socket(AF_INET6, SOCK_DGRAM, 0), tcp = socket(AF_INET6, SOCK_STREAM, 0);
	struct in6_addr other = addr6("fe80::99");
	STEP("join", mreq(fd, OPT_JOIN_GROUP, "ff12::601", ifindex), 0);
	STEP("join again", mreq(fd, OPT_JOIN_GROUP, "ff12::601", ifindex), -EADDRINUSE);
	STEP("join a unicast address", mreq(fd, OPT_JOIN_GROUP, "fe80::601", ifindex), -EINVAL);
	STEP("join on no interface", mreq(fd, OPT_JOIN_GROUP, "ff12::602", 999), -ENODEV);
	STEP("join on a stream socket", mreq(tcp, OPT_JOIN_GROUP, "ff12::603", ifindex), -EPROTO);
	STEP("block without a join", source_opt(fd, OPT_MCAST_BLOCK_SOURCE, "ff12::604", other), -EINVAL);
	STEP("block", source_opt(fd, OPT_MCAST_BLOCK_SOURCE, "ff12::601", other), 0);
	STEP("block twice", source_opt(fd, OPT_MCAST_BLOCK_SOURCE, "ff12::601", other), -EADDRNOTAVAIL);
	STEP("include beside exclude", source_opt(fd, OPT_MCAST_JOIN_SOURCE_GROUP, "ff12::601", other), -EINVAL);
	STEP("unblock", source_opt(fd, OPT_MCAST_UNBLOCK_SOURCE, "ff12::601", other), 0);
	STEP("leave", mreq(fd, OPT_LEAVE_GROUP, "ff12::601", ifindex), 0);
	STEP("leave again", mreq(fd, OPT_LEAVE_GROUP, "ff12::601", ifindex), -EADDRNOTAVAIL);
	STEP("join a source", source_opt(fd, OPT_MCAST_JOIN_SOURCE_GROUP, "ff3e::605", other), 0);
	STEP("leave the only source", source_opt(fd, OPT_MCAST_LEAVE_SOURCE_GROUP, "ff3e::605", other), 0);
	STEP("the group went with it", group_opt(fd, OPT_MCAST_LEAVE_GROUP, "ff3e::605"), -EADDRNOTAVAIL);
	STEP("a filter without a join", filter(fd, "ff12::606", MODE_EXCLUDE, &other), -EINVAL);
	// 64 sources a group; the 65th is refused.
	STEP("join for sources", group_opt(fd, OPT_MCAST_JOIN_GROUP, "ff12::609"), 0);
	char a[64];
	for (int i = 0; i < 64; i++) {
		snprintf(a, sizeof(a), "2001:db8::%x", 0x100 + i);
		STEP("block a source", source_opt(fd, OPT_MCAST_BLOCK_SOURCE, "ff12::609", addr6(a)), 0);
	}
	STEP("the 65th source", source_opt(fd, OPT_MCAST_BLOCK_SOURCE, "ff12::609", addr6("2001:db8::1")), -ENOBUFS);
	close(fd);
	close(tcp);
}

static int readable(int fd, int ms)
{
	struct pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, ms) == 1;
}

// A datagram this host sends to the group reaches the member socket only while its filter
// lets this host's own source address through.
static void delivery(void)
{
	const char *group = "ff12::1234";
	int rx = socket(AF_INET6, SOCK_DGRAM, 0), tx = socket(AF_INET6, SOCK_DGRAM, 0);
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = htons(6001);
	CHECK(bind(rx, (struct sockaddr *)&sin6, sizeof(sin6)) == 0);
	sin6.sin6_addr = addr6(group);
	sin6.sin6_scope_id = ifindex;
	int one = 1;
	CHECK(setsockopt(tx, LEVEL_IPV6, OPT_MULTICAST_IF, &ifindex, sizeof(ifindex)) == 0);
	CHECK(setsockopt(tx, LEVEL_IPV6, OPT_MULTICAST_LOOP, &one, sizeof(one)) == 0);
	// The sender's source: what a connected socket is given.
	int probe = socket(AF_INET6, SOCK_DGRAM, 0);
	struct sockaddr_in6 self;
	socklen_t len = sizeof(self);
	CHECK(connect(probe, (struct sockaddr *)&sin6, sizeof(sin6)) == 0);
	CHECK(getsockname(probe, (struct sockaddr *)&self, &len) == 0);
	close(probe);
	struct in6_addr other = addr6("fe80::99");
	struct {
		const char *what;
		int mode;
		const struct in6_addr *src;
		int delivered;
	} steps[] = {
		{"include another host only", MODE_INCLUDE, &other, 0},
		{"include this host", MODE_INCLUDE, &self.sin6_addr, 1},
		{"exclude this host", MODE_EXCLUDE, &self.sin6_addr, 0},
		{"exclude another host", MODE_EXCLUDE, &other, 1},
	};
	CHECK(group_opt(rx, OPT_MCAST_JOIN_GROUP, group) == 0);
	for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		CHECK(filter(rx, group, steps[i].mode, steps[i].src) == 0);
		CHECK(sendto(tx, "x", 1, 0, (struct sockaddr *)&sin6, sizeof(sin6)) == 1);
		int got = readable(rx, 1000);
		if (got != steps[i].delivered)
			printf("%s: %s: %s\n", PROGRAM, steps[i].what, got ? "delivered" : "not delivered");
		CHECK(got == steps[i].delivered);
		char c;
		while (readable(rx, 0))
			recv(rx, &c, 1, 0);
	}
	close(rx);
	close(tx);
}

// Whether the frame is an MLDv2 report with a record of the type for the group naming src.
static int reports(const uint8_t *f, ssize_t n, int type, struct in6_addr group, struct in6_addr src)
{
	// Ethernet, IPv6 (next header 0), an 8-byte hop-by-hop header, then ICMPv6.
	if (n < 14 + 40 + 8 + 8 || f[12] != 0x86 || f[13] != 0xdd || f[14 + 6] != 0 || f[14 + 40] != 58)
		return 0;
	const uint8_t *m = f + 14 + 48, *end = f + n;
	if (m[0] != 143)
		return 0;
	int ngrec = m[6] << 8 | m[7];
	const uint8_t *r = m + 8;
	for (int i = 0; i < ngrec && r + 20 <= end; i++) {
		int nsrcs = r[2] << 8 | r[3];
		if (r[0] == type && !memcmp(r + 4, &group, 16))
			for (int k = 0; k < nsrcs && r + 20 + 16 * (k + 1) <= end; k++)
				if (!memcmp(r + 20 + 16 * k, &src, 16))
					return 1;
		r += 20 + 16 * nsrcs;
	}
	return 0;
}

// A source-specific join leaves the interface as a report allowing the source.
static void wire(void)
{
	int ps = socket(AF_PACKET, SOCK_RAW, htons(ETHERTYPE_ALL));
	CHECK(ps >= 0);
	struct sockaddr_ll {
		unsigned short family;
		unsigned short protocol;
		int ifindex;
		unsigned short hatype;
		unsigned char pkttype, halen, addr[8];
	} ll = {AF_PACKET, htons(ETHERTYPE_ALL), ifindex, 0, 0, 0, {0}};
	CHECK(bind(ps, (struct sockaddr *)&ll, sizeof(ll)) == 0);
	int fd = socket(AF_INET6, SOCK_DGRAM, 0);
	struct in6_addr group = addr6("ff3e::4242"), src = addr6("2001:db8::42");
	CHECK(source_opt(fd, OPT_MCAST_JOIN_SOURCE_GROUP, "ff3e::4242", src) == 0);
	int seen = 0;
	uint8_t f[2048];
	for (int tries = 0; !seen && tries < 200 && readable(ps, 3000); tries++) {
		ssize_t n = recv(ps, f, sizeof(f), 0);
		seen = n > 0 && reports(f, n, 5, group, src);  // allow new sources
	}
	CHECK(seen);
	close(fd);
	// The leave blocks the source.
	seen = 0;
	for (int tries = 0; !seen && tries < 200 && readable(ps, 3000); tries++) {
		ssize_t n = recv(ps, f, sizeof(f), 0);
		seen = n > 0 && reports(f, n, 6, group, src);  // block old sources
	}
	CHECK(seen);
	close(ps);
}

static int anycast6_users(const char *hex)
{
	FILE *f = fopen("/proc/net/anycast6", "r");
	char line[160];
	int users = 0;
	while (f && fgets(line, sizeof(line), f)) {
		char addr[40];
		int idx, n;
		char dev[20];
		if (sscanf(line, "%d %19s %39s %d", &idx, dev, addr, &n) == 4 && !strcmp(addr, hex))
			users = n;
	}
	if (f)
		fclose(f);
	return users;
}

// Sockets' anycast joins are counted on the interface and go with the sockets.
static void anycast(const char *own)
{
	const char *hex = "fe80000000000000000000000000abcd";
	int a = socket(AF_INET6, SOCK_DGRAM, 0), b = socket(AF_INET6, SOCK_DGRAM, 0);
	STEP("join anycast", mreq(a, OPT_JOIN_ANYCAST, "fe80::abcd", ifindex), 0);
	STEP("join it from another socket", mreq(b, OPT_JOIN_ANYCAST, "fe80::abcd", ifindex), 0);
	CHECK(anycast6_users(hex) == 2);
	STEP("an address of this host", mreq(a, OPT_JOIN_ANYCAST, own, ifindex), -EINVAL);
	STEP("a multicast address", mreq(a, OPT_JOIN_ANYCAST, "ff02::1", ifindex), -EINVAL);
	STEP("outside the prefixes", mreq(a, OPT_JOIN_ANYCAST, "2001:db8::abcd", ifindex), -EADDRNOTAVAIL);
	STEP("leave what was not joined", mreq(a, OPT_LEAVE_ANYCAST, "fe80::abce", ifindex), -ENOENT);
	STEP("leave anycast", mreq(a, OPT_LEAVE_ANYCAST, "fe80::abcd", 0), 0);
	CHECK(anycast6_users(hex) == 1);
	close(b);
	CHECK(anycast6_users(hex) == 0);
	close(a);
}

int main(int argc, char **argv)
{
	if (argc >= 3)
		ifindex = (int)if_nametoindex(argv[2]);
	if (argc >= 4 && !strcmp(argv[1], "check") && ifindex) {
		refusals();
		delivery();
		wire();
		anycast(argv[3]);
		return check_done();
	}
	if (argc >= 5 && !strcmp(argv[1], "hold") && ifindex) {
		// Bound, so that it counts as a socket in use.
		int fd = socket(AF_INET6, SOCK_DGRAM, 0);
		struct sockaddr_in6 sin6;
		memset(&sin6, 0, sizeof(sin6));
		sin6.sin6_family = AF_INET6;
		sin6.sin6_port = htons(6002);
		CHECK(bind(fd, (struct sockaddr *)&sin6, sizeof(sin6)) == 0);
		CHECK(source_opt(fd, OPT_MCAST_JOIN_SOURCE_GROUP, argv[3], addr6(argv[4])) == 0);
		printf("%s: joined\n", PROGRAM);
		fflush(stdout);
		pause();
		return 0;
	}
	fprintf(stderr, "usage: mc6_join check IFNAME OWNADDR | hold IFNAME GROUP SOURCE\n");
	return 2;
}
