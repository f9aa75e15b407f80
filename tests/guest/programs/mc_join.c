// IPv4 multicast memberships on the interface with address IFADDR: the limits of a socket's
// groups and sources, and datagrams looped back to the sender's own group passing or not
// passing its source filter. With "hold GROUP SOURCE" it joins GROUP for SOURCE only (without
// SOURCE, from any source) and waits until killed, so that the caller reads /proc/net/igmp
// and /proc/net/mcfilter or a querier hears its reports.
//   mc_join check IFADDR
//   mc_join hold IFADDR GROUP [SOURCE]
#define PROGRAM "mc_join"
#include "check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static struct in_addr addr(const char *a)
{
	struct in_addr in;
	inet_pton(AF_INET, a, &in);
	return in;
}

static int join(int fd, const char *group, struct in_addr ifaddr)
{
	struct ip_mreq m = {addr(group), ifaddr};
	return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
}

static int source(int fd, int opt, const char *group, struct in_addr ifaddr, struct in_addr src)
{
	struct ip_mreq_source m = {addr(group), ifaddr, src};
	return setsockopt(fd, IPPROTO_IP, opt, &m, sizeof(m));
}

static void limits(struct in_addr ifaddr)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	char group[32];
	for (int i = 1; i <= 20; i++) {
		snprintf(group, sizeof(group), "239.2.0.%d", i);
		CHECK(join(fd, group, ifaddr) == 0);
	}
	CHECK(join(fd, "239.2.0.21", ifaddr) == -1 && errno == ENOBUFS);
	CHECK(join(fd, "239.2.0.1", ifaddr) == -1 && errno == EADDRINUSE);
	close(fd);
	fd = socket(AF_INET, SOCK_DGRAM, 0);
	for (int i = 1; i <= 10; i++) {
		snprintf(group, sizeof(group), "10.9.0.%d", i);
		CHECK(source(fd, IP_ADD_SOURCE_MEMBERSHIP, "232.1.1.1", ifaddr, addr(group)) == 0);
	}
	CHECK(source(fd, IP_ADD_SOURCE_MEMBERSHIP, "232.1.1.1", ifaddr, addr("10.9.0.11")) == -1 && errno == ENOBUFS);
	close(fd);
}

// A datagram sent to the group from this host reaches a member socket only when its filter
// lets this host's address through.
static void filters(struct in_addr ifaddr)
{
	int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin = {.sin_family = AF_INET, .sin_port = htons(6000), .sin_addr = addr("239.3.3.3")};
	CHECK(bind(rx, (struct sockaddr *)&sin, sizeof(sin)) == 0);
	struct timeval tv = {1, 0};
	setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	CHECK(setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr)) == 0);
	struct {
		int opt;
		const char *src;
		int delivered;
	} steps[] = {
		{IP_ADD_SOURCE_MEMBERSHIP, "10.9.9.9", 0},  // include another host only
		{IP_ADD_SOURCE_MEMBERSHIP, NULL, 1},        // include this host as well
		{IP_DROP_SOURCE_MEMBERSHIP, "10.9.9.9", 1},
	};
	for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		struct in_addr src = steps[i].src ? addr(steps[i].src) : ifaddr;
		CHECK(source(rx, steps[i].opt, "239.3.3.3", ifaddr, src) == 0);
		CHECK(sendto(tx, "x", 1, 0, (struct sockaddr *)&sin, sizeof(sin)) == 1);
		char c;
		ssize_t n = recv(rx, &c, 1, 0);
		if (steps[i].delivered)
			CHECK(n == 1);
		else
			CHECK(n == -1 && errno == EAGAIN);
	}
	close(rx);
	close(tx);
}

int main(int argc, char **argv)
{
	if (argc >= 3 && !strcmp(argv[1], "check")) {
		struct in_addr ifaddr = addr(argv[2]);
		limits(ifaddr);
		filters(ifaddr);
		return check_done();
	}
	if (argc >= 4 && !strcmp(argv[1], "hold")) {
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		if (argc >= 5)
			CHECK(source(fd, IP_ADD_SOURCE_MEMBERSHIP, argv[3], addr(argv[2]), addr(argv[4])) == 0);
		else
			CHECK(join(fd, argv[3], addr(argv[2])) == 0);
		printf("%s: joined\n", PROGRAM);
		fflush(stdout);
		pause();
		return 0;
	}
	fprintf(stderr, "usage: mc_join check IFADDR | hold IFADDR GROUP [SOURCE]\n");
	return 2;
}
