// A small multicast routing daemon on its raw IGMP socket. "check" tries what the kernel
// must refuse; "hold" declares vifs on the input interface IN and the outputs OUT1
// (threshold 1) and OUT2 (threshold 2), an entry (IN, 239.1.1.1) forwarding to both, and,
// through a second privileged socket, a static vif on STATIC with a static entry
// (IN, 239.1.1.3); it then sends three datagrams to 239.1.1.1 with TTL 2 and one to
// 239.1.1.2 (no entry: the kernel asks the daemon), prints the upcall and counters, says
// "ready" and waits until killed, so that the caller reads /proc/net/ip_mr_*. "forward"
// routes another host's 239.1.1.1 from SOURCE arriving on IN to OUT and waits likewise;
// "send" is that other host: COUNT datagrams to GROUP out of IFADDR with TTL 2.
//   mr_daemon check IN
//   mr_daemon forward IN SOURCE OUT
//   mr_daemon send IFADDR GROUP COUNT
//   mr_daemon hold IN OUT1 OUT2 STATIC
#define PROGRAM "mr_daemon"
#include "check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

enum { INIT = 200, DONE, ADD_VIF, DEL_VIF, ADD_MFC, DEL_MFC, VERSION, ASSERT, PIM };
#define GET_VIF_COUNT 0x89E0
#define GET_SG_COUNT 0x89E1

struct vif_record {
	uint16_t vifi;
	uint8_t flags, threshold;
	uint32_t rate_limit;
	struct in_addr local, remote;
};
struct mfc_record {
	struct in_addr origin, group;
	uint16_t parent;
	uint8_t ttls[32];
	uint32_t pkt, bytes, wrong_if;
	int expire;
};
struct vif_count {
	uint16_t vifi;
	unsigned long icount, ocount, ibytes, obytes;
};
struct sg_count {
	struct in_addr src, grp;
	unsigned long pkt, bytes, wrong_if;
};
struct upcall {
	uint32_t unused1, unused2;
	uint8_t type, mbz, vif, unused3;
	struct in_addr src, dst;
};

static struct in_addr addr(const char *a)
{
	struct in_addr in;
	inet_pton(AF_INET, a, &in);
	return in;
}

static int daemon_socket(void)
{
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_IGMP), one = 1;
	CHECK(fd >= 0);
	CHECK(setsockopt(fd, IPPROTO_IP, INIT, &one, sizeof(one)) == 0);
	return fd;
}

static int add_vif(int fd, int vifi, const char *local, int threshold)
{
	struct vif_record v = {(uint16_t)vifi, 0, (uint8_t)threshold, 0, addr(local), {0}};
	return setsockopt(fd, IPPROTO_IP, ADD_VIF, &v, sizeof(v));
}

static int add_mfc(int fd, const char *src, const char *grp, int parent, int v1, int t1, int v2, int t2)
{
	struct mfc_record m;
	memset(&m, 0, sizeof(m));
	m.origin = addr(src);
	m.group = addr(grp);
	m.parent = (uint16_t)parent;
	m.ttls[v1] = (uint8_t)t1;
	if (v2 >= 0)
		m.ttls[v2] = (uint8_t)t2;
	return setsockopt(fd, IPPROTO_IP, ADD_MFC, &m, sizeof(m));
}

static int check_mode(const char *in)
{
	int d = daemon_socket(), one = 1;
	int second = socket(AF_INET, SOCK_RAW, IPPROTO_IGMP);
	CHECK(setsockopt(second, IPPROTO_IP, INIT, &one, sizeof(one)) == -1 && errno == EADDRINUSE);
	close(second);
	int icmp = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK(setsockopt(icmp, IPPROTO_IP, INIT, &one, sizeof(one)) == -1 && errno == EOPNOTSUPP);
	close(icmp);
	CHECK(add_vif(d, 32, in, 1) == -1 && errno == ENFILE);
	CHECK(add_vif(d, 0, "10.99.99.99", 1) == -1 && errno == EADDRNOTAVAIL);
	CHECK(add_vif(d, 0, in, 1) == 0);
	CHECK(add_vif(d, 0, in, 1) == -1 && errno == EADDRINUSE);
	CHECK(add_mfc(d, in, "239.9.9.9", 32, 0, 1, -1, 0) == -1 && errno == EINVAL);
	int version = 0;
	socklen_t len = sizeof(version);
	CHECK(getsockopt(d, IPPROTO_IP, VERSION, &version, &len) == 0 && version == 0x0305);
	CHECK(setsockopt(d, IPPROTO_IP, DONE, &one, sizeof(one)) == 0);
	close(d);
	return check_done();
}

static void send_to(int tx, const char *group, int count)
{
	struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(5000), .sin_addr = addr(group)};
	for (int i = 0; i < count; i++)
		CHECK(sendto(tx, "forward me", 10, 0, (struct sockaddr *)&to, sizeof(to)) == 10);
}

static int multicast_sender(const char *ifaddr_text)
{
	int tx = socket(AF_INET, SOCK_DGRAM, 0), ttl = 2;
	struct in_addr ifaddr = addr(ifaddr_text);
	CHECK(setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr)) == 0);
	CHECK(setsockopt(tx, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0);
	return tx;
}

static int forward_mode(const char *in, const char *source, const char *out)
{
	int d = daemon_socket();
	CHECK(add_vif(d, 0, in, 1) == 0);
	CHECK(add_vif(d, 1, out, 1) == 0);
	CHECK(add_mfc(d, source, "239.1.1.1", 0, 1, 1, -1, 0) == 0);
	printf("ready\n");
	fflush(stdout);
	pause();
	return 0;
}

static int hold_mode(const char *in, const char *out1, const char *out2, const char *stat)
{
	int d = daemon_socket();
	CHECK(add_vif(d, 0, in, 1) == 0);
	CHECK(add_vif(d, 1, out1, 1) == 0);
	CHECK(add_vif(d, 2, out2, 1) == 0);
	CHECK(add_mfc(d, in, "239.1.1.1", 0, 1, 1, 2, 2) == 0);
	int admin = socket(AF_INET, SOCK_DGRAM, 0);
	CHECK(add_vif(admin, 3, stat, 1) == 0);
	CHECK(add_mfc(admin, in, "239.1.1.3", 0, 3, 1, -1, 0) == 0);

	int tx = multicast_sender(in);
	send_to(tx, "239.1.1.1", 3);
	send_to(tx, "239.1.1.2", 1);

	// The kernel asks about 239.1.1.2; IGMP the socket also hears is skipped.
	struct pollfd p = {.fd = d, .events = POLLIN};
	unsigned char buf[1500];
	for (int tries = 0; tries < 20 && poll(&p, 1, 1000) == 1; tries++) {
		ssize_t n = recv(d, buf, sizeof(buf), 0);
		struct upcall u;
		if (n < (ssize_t)sizeof(u) || buf[9] != 0)
			continue;
		memcpy(&u, buf, sizeof(u));
		printf("upcall %s vif %d group %s\n", u.type == 1 ? "nocache" : "other", u.vif, inet_ntoa(u.dst));
		break;
	}

	struct vif_count v1 = {1, 0, 0, 0, 0}, v2 = {2, 0, 0, 0, 0};
	CHECK(ioctl(d, GET_VIF_COUNT, &v1) == 0);
	CHECK(ioctl(d, GET_VIF_COUNT, &v2) == 0);
	struct sg_count sg = {addr(in), addr("239.1.1.1"), 0, 0, 0};
	CHECK(ioctl(d, GET_SG_COUNT, &sg) == 0);
	printf("counts out1 %lu out2 %lu entry %lu\n", v1.ocount, v2.ocount, sg.pkt);
	printf("ready\n");
	fflush(stdout);
	pause();
	return 0;
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc == 3 && !strcmp(argv[1], "check"))
		return check_mode(argv[2]);
	if (argc == 5 && !strcmp(argv[1], "forward"))
		return forward_mode(argv[2], argv[3], argv[4]);
	if (argc == 5 && !strcmp(argv[1], "send")) {
		send_to(multicast_sender(argv[2]), argv[3], atoi(argv[4]));
		return check_done();
	}
	if (argc == 6 && !strcmp(argv[1], "hold"))
		return hold_mode(argv[2], argv[3], argv[4], argv[5]);
	fprintf(stderr, "usage: mr_daemon check IN | forward IN SOURCE OUT | send IFADDR GROUP COUNT | hold IN OUT1 OUT2 STATIC\n");
	return 2;
}
