// UDP and UDP-Lite over lo: an echo between two processes, a 60,000-byte datagram fragmented
// at MTU 1500 and reassembled, a closed port, truncated reads, the send refusals, corking,
// bind refusals for an unprivileged user, the family's refusals of unknown types and
// protocols, and /proc/net/udp's line width. With the argument "icmp" a connected sender to a
// closed port must also get ECONNREFUSED with the ICMP counters moving.
#define PROGRAM "udp_checks"
#include "check.h"
#include "snmp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// Levels and options of UDP and UDP-Lite, as the kernel numbers them.
enum { LEVEL_UDP = 17, LEVEL_UDPLITE = 136, OPT_CORK = 1, OPT_SEND_CSCOV = 10 };

static struct sockaddr_in to(const char *a, int port)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	inet_pton(AF_INET, a, &sin.sin_addr);
	return sin;
}

// A datagram socket whose reads give up after 10 s, so a lost datagram fails a check
// instead of hanging the program.
static int udp_socket(int proto)
{
	int fd = socket(AF_INET, SOCK_DGRAM, proto);
	struct timeval tv = {10, 0};
	CHECK(fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0);
	return fd;
}

static int bound(int proto, const char *a, int port)
{
	int fd = udp_socket(proto);
	struct sockaddr_in sin = to(a, port);
	CHECK(fd >= 0);
	CHECK(bind(fd, (struct sockaddr *)&sin, sizeof(sin)) == 0);
	return fd;
}

static void lo_up_mtu_1500(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	CHECK(ioctl(fd, SIOCGIFFLAGS, &ifr) == 0);
	ifr.ifr_flags |= IFF_UP;
	CHECK(ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
	ifr.ifr_mtu = 1500;
	CHECK(ioctl(fd, SIOCSIFMTU, &ifr) == 0);
	close(fd);
}

static void echo_between_processes(void)
{
	int srv = bound(0, "127.0.0.1", 7001);
	pid_t pid = fork();
	if (pid == 0) {
		char buf[64];
		struct sockaddr_in from;
		socklen_t flen = sizeof(from);
		ssize_t n = recvfrom(srv, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen);
		_exit(n > 0 && sendto(srv, buf, n, 0, (struct sockaddr *)&from, flen) == n ? 0 : 1);
	}
	int cli = udp_socket(0);
	struct sockaddr_in dst = to("127.0.0.1", 7001);
	CHECK(sendto(cli, "echo me", 7, 0, (struct sockaddr *)&dst, sizeof(dst)) == 7);
	char buf[64] = {0};
	struct sockaddr_in from;
	socklen_t flen = sizeof(from);
	CHECK(recvfrom(cli, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen) == 7);
	CHECK(memcmp(buf, "echo me", 7) == 0);
	CHECK(from.sin_port == htons(7001) && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
	int status;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(cli);
	close(srv);
}

static void big_datagram_is_reassembled(void)
{
	enum { SIZE = 60000 };
	static unsigned char out[SIZE], in[SIZE + 1];
	for (int i = 0; i < SIZE; i++)
		out[i] = (unsigned char)(i * 13 + 5);
	int srv = bound(0, "127.0.0.1", 7002), cli = udp_socket(0);
	int big = 1 << 20;
	setsockopt(srv, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
	long frag_oks = snmp("Ip", "FragOKs"), reasm_oks = snmp("Ip", "ReasmOKs"), reqds = snmp("Ip", "ReasmReqds");
	struct sockaddr_in dst = to("127.0.0.1", 7002);
	CHECK(sendto(cli, out, SIZE, 0, (struct sockaddr *)&dst, sizeof(dst)) == SIZE);
	CHECK(recv(srv, in, sizeof(in), 0) == SIZE);
	CHECK(memcmp(in, out, SIZE) == 0);
	CHECK(snmp("Ip", "FragOKs") - frag_oks == 1);
	CHECK(snmp("Ip", "ReasmOKs") - reasm_oks == 1);
	CHECK(snmp("Ip", "ReasmReqds") - reqds == 41);
	close(cli);
	close(srv);
}

static void closed_port(int icmp)
{
	int cli = udp_socket(0);
	struct sockaddr_in dst = to("127.0.0.1", 7999);
	CHECK(connect(cli, (struct sockaddr *)&dst, sizeof(dst)) == 0);
	long noports = snmp("Udp", "NoPorts"), out_unreach = snmp("Icmp", "OutDestUnreachs"),
	     in_unreach = snmp("Icmp", "InDestUnreachs");
	CHECK(send(cli, "x", 1, 0) == 1);
	CHECK(snmp("Udp", "NoPorts") - noports == 1);
	if (icmp) {
		char c;
		errno = 0;
		CHECK(recv(cli, &c, 1, MSG_DONTWAIT) == -1 && errno == ECONNREFUSED);
		CHECK(snmp("Icmp", "OutDestUnreachs") - out_unreach == 1);
		CHECK(snmp("Icmp", "InDestUnreachs") - in_unreach == 1);
	}
	close(cli);
}

static void truncation_and_refusals(void)
{
	int srv = bound(0, "127.0.0.1", 7003), cli = udp_socket(0);
	struct sockaddr_in dst = to("127.0.0.1", 7003);
	static char buf[65536];
	memset(buf, 'a', 100);
	CHECK(sendto(cli, buf, 100, 0, (struct sockaddr *)&dst, sizeof(dst)) == 100);
	struct iovec iov = {buf, 10};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	CHECK(recvmsg(srv, &msg, 0) == 10);
	CHECK(msg.msg_flags & MSG_TRUNC);

	struct {
		const char *what;
		size_t len;
		int flags;
		struct sockaddr_in dst;
		int has_dst, err;
	} cases[] = {
		{"65536 bytes", 65536, 0, dst, 1, EMSGSIZE},
		{"broadcast without SO_BROADCAST", 10, 0, to("127.255.255.255", 7003), 1, EACCES},
		{"MSG_OOB", 10, MSG_OOB, dst, 1, EOPNOTSUPP},
		{"unconnected without address", 10, 0, dst, 0, EDESTADDRREQ},
		{"port 0", 10, 0, to("127.0.0.1", 0), 1, EINVAL},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		errno = 0;
		ssize_t n = sendto(cli, buf, cases[i].len, cases[i].flags,
				   cases[i].has_dst ? (struct sockaddr *)&cases[i].dst : NULL,
				   cases[i].has_dst ? sizeof(dst) : 0);
		if (n != -1 || errno != cases[i].err)
			printf("%s: %s: got %zd, errno %d\n", PROGRAM, cases[i].what, n, errno);
		CHECK(n == -1 && errno == cases[i].err);
	}
	close(cli);
	close(srv);
}

static void cork_makes_one_datagram(void)
{
	int srv = bound(0, "127.0.0.1", 7004), cli = udp_socket(0);
	struct sockaddr_in dst = to("127.0.0.1", 7004), elsewhere = to("127.0.0.1", 7005);
	int on = 1, off = 0;
	char buf[400];
	memset(buf, 'c', sizeof(buf));
	CHECK(setsockopt(cli, LEVEL_UDP, OPT_CORK, &on, sizeof(on)) == 0);
	CHECK(sendto(cli, buf, 100, 0, (struct sockaddr *)&dst, sizeof(dst)) == 100);
	// The first send's destination holds for the whole datagram.
	CHECK(sendto(cli, buf, 100, 0, (struct sockaddr *)&elsewhere, sizeof(elsewhere)) == 100);
	CHECK(sendto(cli, buf, 100, 0, (struct sockaddr *)&dst, sizeof(dst)) == 100);
	CHECK(recv(srv, buf, sizeof(buf), MSG_DONTWAIT) == -1 && errno == EAGAIN);
	CHECK(setsockopt(cli, LEVEL_UDP, OPT_CORK, &off, sizeof(off)) == 0);
	CHECK(recv(srv, buf, sizeof(buf), 0) == 300);
	CHECK(recv(srv, buf, sizeof(buf), MSG_DONTWAIT) == -1 && errno == EAGAIN);
	close(cli);
	close(srv);
}

static void udplite_partial_coverage(void)
{
	int srv = bound(IPPROTO_UDPLITE, "127.0.0.1", 7006), cli = udp_socket(IPPROTO_UDPLITE);
	int cov = 20;
	CHECK(setsockopt(cli, LEVEL_UDPLITE, OPT_SEND_CSCOV, &cov, sizeof(cov)) == 0);
	struct sockaddr_in dst = to("127.0.0.1", 7006);
	char buf[200];
	memset(buf, 'l', 100);
	long in = snmp("UdpLite", "InDatagrams");
	CHECK(sendto(cli, buf, 100, 0, (struct sockaddr *)&dst, sizeof(dst)) == 100);
	CHECK(recv(srv, buf, sizeof(buf), 0) == 100);
	CHECK(snmp("UdpLite", "InDatagrams") - in == 1);
	close(cli);
	close(srv);
}

static void unprivileged_binds(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(2);
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in a = to("0.0.0.0", 80), b = to("10.9.9.9", 7007);
		int ok = bind(fd, (struct sockaddr *)&a, sizeof(a)) == -1 && errno == EACCES;
		ok = ok && bind(fd, (struct sockaddr *)&b, sizeof(b)) == -1 && errno == EADDRNOTAVAIL;
		_exit(ok ? 0 : 1);
	}
	int status;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void family_refusals(void)
{
	errno = 0;
	CHECK(socket(AF_INET, SOCK_DGRAM, IPPROTO_TCP) == -1 && errno == EPROTONOSUPPORT);
	errno = 0;
	CHECK(socket(AF_INET, 5, 0) == -1 && errno == ESOCKTNOSUPPORT);
}

static void proc_net_udp_width(void)
{
	int fd = bound(0, "127.0.0.1", 7008);
	FILE *f = fopen("/proc/net/udp", "r");
	CHECK(f != NULL);
	if (!f)
		return;
	char line[512];
	int lines = 0, found = 0;
	while (fgets(line, sizeof(line), f)) {
		lines++;
		CHECK(strlen(line) == 128 && line[127] == '\n');
		// 127.0.0.1:7008 (1B60), closed state 07.
		if (strstr(line, "0100007F:1B60 00000000:0000 07"))
			found = 1;
	}
	fclose(f);
	CHECK(lines >= 2);
	CHECK(found);
	close(fd);
}

int main(int argc, char **argv)
{
	int icmp = argc > 1 && !strcmp(argv[1], "icmp");
	mkdir("/proc", 0555);
	CHECK(mount("proc", "/proc", "proc", 0, NULL) == 0);
	lo_up_mtu_1500();
	echo_between_processes();
	big_datagram_is_reassembled();
	closed_port(icmp);
	truncation_and_refusals();
	cork_makes_one_datagram();
	udplite_partial_coverage();
	unprivileged_binds();
	family_refusals();
	proc_net_udp_width();
	return check_done();
}
