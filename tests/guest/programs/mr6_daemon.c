// A small IPv6 multicast routing daemon on its raw ICMPv6 socket. "check" tries what the
// kernel must refuse; "hold" declares MIFs on the input interface IN and the outputs OUT1 and
// OUT2, sends to ff1e::1 with hop limit 2 out of IN, learns the source from the kernel's
// question and answers with an entry (source, ff1e::1) forwarding to OUT1 only, sends two
// more and one to ff1e::2 (no entry: the kernel asks again), prints the questions and the
// counters, says "ready" and waits until killed, so that the caller reads /proc/net/ip6_mr_*.
// "forward" routes another host's ff1e::1 from SOURCE arriving on IN to OUT, says "ready",
// then prints each question the kernel asks and leaves it unanswered until killed.
//   mr6_daemon check IN
//   mr6_daemon hold IN OUT1 OUT2
//   mr6_daemon forward IN SOURCE OUT
#define PROGRAM "mr6_daemon"
#include "check.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

enum { INIT = 200, DONE, ADD_MIF, DEL_MIF, ADD_MFC, DEL_MFC, VERSION, ASSERT, PIM };
enum { LEVEL_IPV6 = 41, OPT_MULTICAST_IF = 17, OPT_MULTICAST_HOPS = 18 };
#define GET_MIF_COUNT 0x89E0
#define GET_SG_COUNT 0x89E1

struct mif_record {
	uint16_t mifi;
	uint8_t flags, threshold;
	uint16_t pifi;
	uint32_t rate_limit;
};
struct mfc_record {
	struct sockaddr_in6 origin, group;
	uint16_t parent;
	uint32_t ifset[8];
};
struct mif_count {
	uint16_t mifi;
	unsigned long icount, ocount, ibytes, obytes;
};
struct sg_count {
	struct sockaddr_in6 src, grp;
	unsigned long pkt, bytes, wrong_if;
};
// What the kernel asks the daemon: a first byte of 0 tells it from ICMPv6.
struct upcall {
	uint8_t mbz, type;
	uint16_t mif;
	uint32_t pad;
	struct in6_addr src, dst;
};

static struct sockaddr_in6 sin6_of(const struct in6_addr *a)
{
	struct sockaddr_in6 s;
	memset(&s, 0, sizeof(s));
	s.sin6_family = AF_INET6;
	s.sin6_addr = *a;
	return s;
}

static struct in6_addr addr(const char *a)
{
	struct in6_addr in;
	inet_pton(AF_INET6, a, &in);
	return in;
}

static int daemon_socket(void)
{
	int fd = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6), one = 1;
	CHECK(fd >= 0);
	CHECK(setsockopt(fd, LEVEL_IPV6, INIT, &one, sizeof(one)) == 0);
	return fd;
}

static int add_mif(int fd, int mifi, const char *dev)
{
	struct mif_record m = {(uint16_t)mifi, 0, 1, (uint16_t)if_nametoindex(dev), 0};
	return setsockopt(fd, LEVEL_IPV6, ADD_MIF, &m, sizeof(m));
}

static int add_mfc(int fd, const struct in6_addr *src, const char *grp, int parent, int out)
{
	struct mfc_record m;
	memset(&m, 0, sizeof(m));
	struct in6_addr g = addr(grp);
	m.origin = sin6_of(src);
	m.group = sin6_of(&g);
	m.parent = (uint16_t)parent;
	if (out >= 0)
		m.ifset[0] = 1u << out;
	return setsockopt(fd, LEVEL_IPV6, ADD_MFC, &m, sizeof(m));
}

static int check_mode(const char *in)
{
	int d = daemon_socket(), one = 1;
	int second = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	CHECK(setsockopt(second, LEVEL_IPV6, INIT, &one, sizeof(one)) == -1 && errno == EADDRINUSE);
	close(second);
	int udp = socket(AF_INET6, SOCK_RAW, IPPROTO_UDP);
	CHECK(setsockopt(udp, LEVEL_IPV6, INIT, &one, sizeof(one)) == -1 && errno == EOPNOTSUPP);
	close(udp);
	CHECK(add_mif(d, 32, in) == -1 && errno == ENFILE);
	CHECK(add_mif(d, 0, in) == 0);
	CHECK(add_mif(d, 0, in) == -1 && errno == EADDRINUSE);
	struct in6_addr any = addr("::");
	CHECK(add_mfc(d, &any, "ff1e::9", 32, 0) == -1 && errno == EINVAL);
	int version = 0;
	socklen_t len = sizeof(version);
	CHECK(getsockopt(d, LEVEL_IPV6, VERSION, &version, &len) == 0 && version == 0x0305);
	CHECK(setsockopt(d, LEVEL_IPV6, DONE, &one, sizeof(one)) == 0);
	close(d);
	return check_done();
}

static void send_to(int tx, const char *group, int count)
{
	struct in6_addr g = addr(group);
	struct sockaddr_in6 to = sin6_of(&g);
	to.sin6_port = htons(5000);
	for (int i = 0; i < count; i++)
		CHECK(sendto(tx, "forward me", 10, 0, (struct sockaddr *)&to, sizeof(to)) == 10);
}

// Waits for the kernel's question about group; ICMPv6 the socket also hears is skipped.
static int question(int d, const char *group, struct upcall *u)
{
	struct in6_addr g = addr(group);
	struct pollfd p = {.fd = d, .events = POLLIN};
	unsigned char buf[1500];
	for (int tries = 0; tries < 20 && poll(&p, 1, 1000) == 1; tries++) {
		ssize_t n = recv(d, buf, sizeof(buf), 0);
		if (n < (ssize_t)sizeof(*u) || buf[0] != 0)
			continue;
		memcpy(u, buf, sizeof(*u));
		if (!memcmp(&u->dst, &g, sizeof(g))) {
			printf("upcall %s mif %d group %s\n", u->type == 1 ? "nocache" : "other", u->mif, group);
			return 1;
		}
	}
	return 0;
}

static int hold_mode(const char *in, const char *out1, const char *out2)
{
	int d = daemon_socket();
	CHECK(add_mif(d, 0, in) == 0);
	CHECK(add_mif(d, 1, out1) == 0);
	CHECK(add_mif(d, 2, out2) == 0);

	int tx = socket(AF_INET6, SOCK_DGRAM, 0), hops = 2, ifindex = (int)if_nametoindex(in);
	CHECK(setsockopt(tx, LEVEL_IPV6, OPT_MULTICAST_IF, &ifindex, sizeof(ifindex)) == 0);
	CHECK(setsockopt(tx, LEVEL_IPV6, OPT_MULTICAST_HOPS, &hops, sizeof(hops)) == 0);
	send_to(tx, "ff1e::1", 1);
	struct upcall u;
	CHECK(question(d, "ff1e::1", &u));
	// The first packet waited for this entry.
	CHECK(add_mfc(d, &u.src, "ff1e::1", 0, 1) == 0);
	send_to(tx, "ff1e::1", 2);
	send_to(tx, "ff1e::2", 1);
	CHECK(question(d, "ff1e::2", &u));

	struct mif_count m1 = {1, 0, 0, 0, 0}, m2 = {2, 0, 0, 0, 0};
	CHECK(ioctl(d, GET_MIF_COUNT, &m1) == 0);
	CHECK(ioctl(d, GET_MIF_COUNT, &m2) == 0);
	struct in6_addr g = addr("ff1e::1");
	struct sg_count sg = {sin6_of(&u.src), sin6_of(&g), 0, 0, 0};
	CHECK(ioctl(d, GET_SG_COUNT, &sg) == 0);
	printf("counts out1 %lu out2 %lu entry %lu\n", m1.ocount, m2.ocount, sg.pkt);
	printf("ready\n");
	fflush(stdout);
	pause();
	return 0;
}

static int forward_mode(const char *in, const char *source, const char *out)
{
	int d = daemon_socket();
	CHECK(add_mif(d, 0, in) == 0);
	CHECK(add_mif(d, 1, out) == 0);
	struct in6_addr src = addr(source);
	CHECK(add_mfc(d, &src, "ff1e::1", 0, 1) == 0);
	printf("ready\n");
	unsigned char buf[1500];
	ssize_t n;
	while ((n = recv(d, buf, sizeof(buf), 0)) >= 0) {
		struct upcall u;
		if (n < (ssize_t)sizeof(u) || buf[0] != 0)
			continue;
		memcpy(&u, buf, sizeof(u));
		char group[INET6_ADDRSTRLEN];
		inet_ntop(AF_INET6, &u.dst, group, sizeof(group));
		printf("upcall %s mif %d group %s\n", u.type == 1 ? "nocache" : "other", u.mif, group);
	}
	return 1;
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc == 3 && !strcmp(argv[1], "check"))
		return check_mode(argv[2]);
	if (argc == 5 && !strcmp(argv[1], "hold"))
		return hold_mode(argv[2], argv[3], argv[4]);
	if (argc == 5 && !strcmp(argv[1], "forward"))
		return forward_mode(argv[2], argv[3], argv[4]);
	fprintf(stderr, "usage: mr6_daemon check IN | hold IN OUT1 OUT2 | forward IN SOURCE OUT\n");
	return 2;
}
