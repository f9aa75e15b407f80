// UDP and UDP-Lite over IPv6 on lo: an echo over ::1 between two processes, :: standing for
// ::1, IPv4-mapped peers both ways and their refusal on IPv6-only sockets, IPv6-only binds
// beside IPv4 ones, the most specific socket of a port, corking with MSG_MORE, truncation,
// UDP-Lite coverage, a closed port's ICMPv6 error, the packet-info ancillary data, the
// /proc/net files, a connected socket turned into an IPv4 one, the level-41 options' limits,
// a traffic class as ancillary data both ways, the error queue, and flow labels taken, shared,
// refused and put back.
#define _GNU_SOURCE
#define PROGRAM "udp6_checks"
#include "check.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// Options as the kernel numbers them.
enum {
	LEVEL_UDPLITE = 136,
	OPT_SEND_CSCOV = 10,
	OPT_RECV_CSCOV = 11,
	LEVEL_IPV6 = 41,
	OPT_V6ONLY = 26,
	OPT_RECVPKTINFO = 49,
	OPT_PKTINFO = 50,
	OPT_ADDRFORM = 1,
	OPT_MULTICAST_IF = 17,
	OPT_MTU = 24,
	OPT_RECVERR = 25,
	OPT_FLOWLABEL_MGR = 32,
	OPT_HOPOPTS = 54,
	OPT_RECVTCLASS = 66,
	OPT_TCLASS = 67,
};

// A flow-label request and its actions, flags and share modes.
struct flowlabel_req {
	struct in6_addr dst;
	uint32_t label;  // network order
	uint8_t action, share;
	uint16_t flags, expires, linger;
	uint32_t pad;
};
enum { FL_GET = 0, FL_PUT = 1, FL_CREATE = 1, FL_EXCL = 2, FL_SHARE_PROCESS = 2, FL_SHARE_ANY = 255 };

// The record an error carries on the error queue.
struct extended_err {
	uint32_t ee_errno;
	uint8_t ee_origin, ee_type, ee_code, ee_pad;
	uint32_t ee_info, ee_data;
};

static struct sockaddr_in6 to6(const char *a, int port)
{
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = htons(port);
	inet_pton(AF_INET6, a, &sin6.sin6_addr);
	return sin6;
}

static struct sockaddr_in to4(const char *a, int port)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	inet_pton(AF_INET, a, &sin.sin_addr);
	return sin;
}

// Reads give up after 2 s, so a lost datagram fails a check instead of hanging the program.
static int sock_of(int family, int proto, int v6only)
{
	int fd = socket(family, SOCK_DGRAM, proto);
	struct timeval tv = {2, 0};
	CHECK(fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0);
	if (v6only >= 0)
		CHECK(setsockopt(fd, LEVEL_IPV6, OPT_V6ONLY, &v6only, sizeof(v6only)) == 0);
	return fd;
}

static int bound6(int proto, const char *a, int port, int v6only)
{
	int fd = sock_of(AF_INET6, proto, v6only);
	struct sockaddr_in6 sin6 = to6(a, port);
	CHECK(bind(fd, (struct sockaddr *)&sin6, sizeof(sin6)) == 0);
	return fd;
}

static int bound4(const char *a, int port)
{
	int fd = sock_of(AF_INET, 0, -1);
	struct sockaddr_in sin = to4(a, port);
	CHECK(bind(fd, (struct sockaddr *)&sin, sizeof(sin)) == 0);
	return fd;
}

static int ready(int fd)
{
	char c;
	return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

static void lo_up(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	CHECK(ioctl(fd, SIOCGIFFLAGS, &ifr) == 0);
	ifr.ifr_flags |= IFF_UP;
	CHECK(ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
	close(fd);
}

static void echo_over_loopback(void)
{
	int srv = bound6(0, "::1", 7101, -1);
	pid_t pid = fork();
	if (pid == 0) {
		char buf[64];
		struct sockaddr_in6 from;
		socklen_t flen = sizeof(from);
		ssize_t n = recvfrom(srv, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen);
		_exit(n > 0 && flen == sizeof(from) && sendto(srv, buf, n, 0, (struct sockaddr *)&from, flen) == n ? 0 : 1);
	}
	int cli = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 dst = to6("::1", 7101);
	CHECK(sendto(cli, "ping6", 5, 0, (struct sockaddr *)&dst, sizeof(dst)) == 5);
	char buf[16] = {0};
	struct sockaddr_in6 from;
	socklen_t flen = sizeof(from);
	CHECK(recvfrom(cli, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen) == 5);
	CHECK(memcmp(buf, "ping6", 5) == 0);
	CHECK(from.sin6_family == AF_INET6 && from.sin6_port == htons(7101) && IN6_IS_ADDR_LOOPBACK(&from.sin6_addr));
	int status;
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(cli);
	close(srv);
}

// Where a datagram sent to an address reaches: an IPv6 receiver, or an IPv4 one through the
// IPv4-mapped form.
static void destinations(void)
{
	struct {
		const char *what, *dest;
		int v6only, v4_receiver, err;
	} cases[] = {
		{"the unspecified address is this host", "::", -1, 0, 0},
		{"loopback", "::1", 0, 0, 0},
		{"IPv4-mapped goes out as IPv4", "::ffff:127.0.0.1", 0, 1, 0},
		{"IPv4-mapped on an IPv6-only socket", "::ffff:127.0.0.1", 1, 1, ENETUNREACH},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int rcv = cases[i].v4_receiver ? bound4("127.0.0.1", 7102) : bound6(0, "::1", 7102, -1);
		int snd = sock_of(AF_INET6, 0, cases[i].v6only);
		struct sockaddr_in6 dst = to6(cases[i].dest, 7102);
		errno = 0;
		long n = sendto(snd, "x", 1, 0, (struct sockaddr *)&dst, sizeof(dst));
		if (cases[i].err) {
			CHECK(n == -1 && errno == cases[i].err);
			CHECK(!ready(rcv));
		} else {
			char c;
			CHECK(n == 1);
			CHECK(recv(rcv, &c, 1, 0) == 1);
		}
		if (check_failures)
			printf("%s: case %s\n", PROGRAM, cases[i].what);
		close(snd);
		close(rcv);
	}
}

// An IPv4 sender reaches an IPv6 socket on the wildcard unless it is IPv6-only; the sender is
// seen as ::ffff:127.0.0.1.
static void ipv4_senders(void)
{
	for (int v6only = 0; v6only <= 1; v6only++) {
		int rcv = bound6(0, "::", 7103, v6only);
		int snd = sock_of(AF_INET, 0, -1);
		struct sockaddr_in dst = to4("127.0.0.1", 7103);
		CHECK(sendto(snd, "v4", 2, 0, (struct sockaddr *)&dst, sizeof(dst)) == 2);
		char buf[4];
		struct sockaddr_in6 from;
		socklen_t flen = sizeof(from);
		if (v6only) {
			usleep(100000);
			CHECK(!ready(rcv));
		} else {
			struct in6_addr mapped;
			inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
			CHECK(recvfrom(rcv, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen) == 2);
			CHECK(memcmp(&from.sin6_addr, &mapped, 16) == 0);
		}
		close(snd);
		close(rcv);
	}
}

// An IPv6-only wildcard bind leaves the IPv4 side of the port free; a dual one does not.
static void binds_beside_ipv4(void)
{
	for (int v6only = 0; v6only <= 1; v6only++) {
		int v4 = bound4("0.0.0.0", 7104);
		int fd = sock_of(AF_INET6, 0, v6only);
		struct sockaddr_in6 any = to6("::", 7104);
		errno = 0;
		int r = bind(fd, (struct sockaddr *)&any, sizeof(any));
		CHECK(v6only ? r == 0 : (r == -1 && errno == EADDRINUSE));
		close(fd);
		close(v4);
	}
}

// Of two sockets on one port, the one bound to the destination wins over the wildcard.
static void most_specific_socket(void)
{
	int one = 1;
	int wild = sock_of(AF_INET6, 0, -1), spec = sock_of(AF_INET6, 0, -1);
	CHECK(setsockopt(wild, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0);
	CHECK(setsockopt(spec, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0);
	struct sockaddr_in6 a = to6("::", 7105), b = to6("::1", 7105);
	CHECK(bind(wild, (struct sockaddr *)&a, sizeof(a)) == 0);
	CHECK(bind(spec, (struct sockaddr *)&b, sizeof(b)) == 0);
	int snd = sock_of(AF_INET6, 0, -1);
	CHECK(sendto(snd, "s", 1, 0, (struct sockaddr *)&b, sizeof(b)) == 1);
	char c;
	CHECK(recv(spec, &c, 1, 0) == 1);
	CHECK(!ready(wild));
	close(snd);
	close(spec);
	close(wild);
}

// Two MSG_MORE sends and a last one make one datagram; a short buffer truncates it.
static void corking_and_truncation(void)
{
	int rcv = bound6(0, "::1", 7106, -1);
	int snd = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 dst = to6("::1", 7106);
	CHECK(connect(snd, (struct sockaddr *)&dst, sizeof(dst)) == 0);
	CHECK(send(snd, "abc", 3, MSG_MORE) == 3);
	CHECK(send(snd, "defg", 4, MSG_MORE) == 4);
	CHECK(send(snd, "hi", 2, 0) == 2);
	char buf[16];
	CHECK(recv(rcv, buf, sizeof(buf), MSG_PEEK) == 9 && memcmp(buf, "abcdefghi", 9) == 0);
	struct iovec iov = {buf, 4};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	CHECK(recvmsg(rcv, &msg, MSG_TRUNC) == 9 && (msg.msg_flags & MSG_TRUNC));
	close(snd);
	close(rcv);
}

// UDP-Lite: a sender covering 20 bytes reaches a receiver that needs 20, not one that needs 30.
static void udplite_coverage(void)
{
	for (int need = 20; need <= 30; need += 10) {
		int rcv = bound6(136, "::1", 7107, -1);
		CHECK(setsockopt(rcv, LEVEL_UDPLITE, OPT_RECV_CSCOV, &need, sizeof(need)) == 0);
		int snd = sock_of(AF_INET6, 136, -1);
		int cov = 20;
		CHECK(setsockopt(snd, LEVEL_UDPLITE, OPT_SEND_CSCOV, &cov, sizeof(cov)) == 0);
		struct sockaddr_in6 dst = to6("::1", 7107);
		char payload[100];
		memset(payload, 'l', sizeof(payload));
		CHECK(sendto(snd, payload, sizeof(payload), 0, (struct sockaddr *)&dst, sizeof(dst)) == 100);
		char buf[128];
		if (need == 20) {
			CHECK(recv(rcv, buf, sizeof(buf), 0) == 100);
		} else {
			usleep(100000);
			CHECK(!ready(rcv));
		}
		close(snd);
		close(rcv);
	}
}

// A connected sender to a closed port hears of it from ICMPv6.
static void closed_port(void)
{
	int snd = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 dst = to6("::1", 7108);
	CHECK(connect(snd, (struct sockaddr *)&dst, sizeof(dst)) == 0);
	CHECK(send(snd, "x", 1, 0) == 1);
	char c;
	errno = 0;
	CHECK(recv(snd, &c, 1, 0) == -1 && errno == ECONNREFUSED);
	close(snd);
}

// The packet-info ancillary data names the destination and lo's index.
static void packet_info(void)
{
	int rcv = bound6(0, "::", 7109, -1);
	int on = 1;
	CHECK(setsockopt(rcv, LEVEL_IPV6, OPT_RECVPKTINFO, &on, sizeof(on)) == 0);
	int snd = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 dst = to6("::1", 7109);
	CHECK(sendto(snd, "p", 1, 0, (struct sockaddr *)&dst, sizeof(dst)) == 1);
	char c, ctl[128];
	struct iovec iov = {&c, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = ctl;
	msg.msg_controllen = sizeof(ctl);
	CHECK(recvmsg(rcv, &msg, 0) == 1);
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	CHECK(cm && cm->cmsg_level == LEVEL_IPV6 && cm->cmsg_type == OPT_PKTINFO);
	if (cm) {
		struct in6_pktinfo info;
		memcpy(&info, CMSG_DATA(cm), sizeof(info));
		CHECK(IN6_IS_ADDR_LOOPBACK(&info.ipi6_addr) && info.ipi6_ifindex == if_nametoindex("lo"));
	}
	close(snd);
	close(rcv);
}

static int file_has(const char *path, const char *text)
{
	static char buf[16384];
	FILE *f = fopen(path, "r");
	if (!f)
		return 0;
	size_t n = fread(buf, 1, sizeof(buf) - 1, f);
	fclose(f);
	buf[n] = 0;
	return strstr(buf, text) != NULL;
}

static void proc_files(void)
{
	int fd = bound6(0, "::1", 7110, -1);
	CHECK(file_has("/proc/net/udp6", "  sl  local_address                         remote_address                        st "
					 "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"));
	CHECK(file_has("/proc/net/udp6", ": 00000000000000000000000001000000:1BC6 00000000000000000000000000000000:0000 07 "));
	CHECK(file_has("/proc/net/udplite6", "  sl  local_address"));
	CHECK(file_has("/proc/net/snmp6", "\nUdp6InDatagrams"));
	CHECK(file_has("/proc/net/snmp6", "\nUdpLite6OutDatagrams"));
	close(fd);
}

// A socket connected to an IPv4-mapped peer sends IPv4 also when given an address of no
// family, and the address-form option turns it into an IPv4 socket; it refuses other sockets.
static void address_form(void)
{
	int rcv = bound4("127.0.0.1", 7110);
	int fd = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 mapped = to6("::ffff:127.0.0.1", 7110);
	int v4 = AF_INET, v6 = AF_INET6;
	errno = 0;
	CHECK(setsockopt(fd, LEVEL_IPV6, OPT_ADDRFORM, &v4, sizeof(v4)) == -1 && errno == ENOTCONN);
	CHECK(connect(fd, (struct sockaddr *)&mapped, sizeof(mapped)) == 0);
	// An address of no family is no address: the datagram goes to the IPv4 peer.
	struct sockaddr_in6 unspec = {.sin6_family = AF_UNSPEC};
	char c;
	long sent = sendto(fd, "u", 1, 0, (struct sockaddr *)&unspec, sizeof(unspec));
	CHECK(sent == 1);
	if (sent == 1)
		CHECK(recv(rcv, &c, 1, 0) == 1 && c == 'u');
	CHECK(setsockopt(fd, LEVEL_IPV6, OPT_ADDRFORM, &v6, sizeof(v6)) == -1 && errno == EINVAL);
	int form = 0;
	socklen_t len = sizeof(form);
	CHECK(getsockopt(fd, LEVEL_IPV6, OPT_ADDRFORM, &form, &len) == 0 && form == AF_INET6);
	CHECK(setsockopt(fd, LEVEL_IPV6, OPT_ADDRFORM, &v4, sizeof(v4)) == 0);
	struct sockaddr_storage name;
	len = sizeof(name);
	CHECK(getsockname(fd, (struct sockaddr *)&name, &len) == 0 && name.ss_family == AF_INET &&
	      len == sizeof(struct sockaddr_in));
	CHECK(send(fd, "4", 1, 0) == 1);
	CHECK(recv(rcv, &c, 1, 0) == 1 && c == '4');
	close(fd);
	close(rcv);

	int to_v6 = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 loop = to6("::1", 7111);
	CHECK(connect(to_v6, (struct sockaddr *)&loop, sizeof(loop)) == 0);
	errno = 0;
	CHECK(setsockopt(to_v6, LEVEL_IPV6, OPT_ADDRFORM, &v4, sizeof(v4)) == -1 && errno == EADDRNOTAVAIL);
	close(to_v6);
	int raw = socket(AF_INET6, SOCK_RAW, 58);
	errno = 0;
	CHECK(setsockopt(raw, LEVEL_IPV6, OPT_ADDRFORM, &v4, sizeof(v4)) == -1 && errno == ENOPROTOOPT);
	close(raw);
}

static int int_opt(int fd, int opt)
{
	int v = -2;
	socklen_t len = sizeof(v);
	return getsockopt(fd, LEVEL_IPV6, opt, &v, &len) == 0 ? v : -2;
}

// Runs fn as an unprivileged child; its checks count through its exit status.
static void as_nobody(void (*fn)(void))
{
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		check_failures = 0;  // the parent's count is its own
		CHECK(setgid(65534) == 0 && setuid(65534) == 0);
		fn();
		fflush(stdout);
		_exit(check_failures ? 1 : 0);
	}
	int status = -1;
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void hop_options_unprivileged(void)
{
	int fd = sock_of(AF_INET6, 0, -1);
	uint8_t hop[8] = {0, 0, 1, 4, 0, 0, 0, 0};  // a PadN filling the header
	errno = 0;
	CHECK(setsockopt(fd, LEVEL_IPV6, OPT_HOPOPTS, hop, sizeof(hop)) == -1 && errno == EPERM);
	close(fd);
}

// The level-41 options' limits, as a table of values each option refuses or stores.
static void option_edges(void)
{
	int udp = bound6(0, "::1", 7120, -1);
	int tcp = socket(AF_INET6, SOCK_STREAM, 0);
	static const struct {
		int tcp, opt, value, err, reads;
	} cases[] = {
		{0, OPT_TCLASS, -1, 0, 0},  // the default class
		{0, OPT_TCLASS, 0x28, 0, 0x28},
		{0, OPT_TCLASS, 256, EINVAL, 0x28},
		{0, OPT_MTU, 1279, EINVAL, -2},
		{0, OPT_MTU, 0, 0, -2},  // no cap
		{0, OPT_V6ONLY, 0, EINVAL, 1},  // after bind (to a native address: IPv6-only)
		{1, OPT_MULTICAST_IF, 1, ENOPROTOOPT, -2},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = cases[i].tcp ? tcp : udp;
		errno = 0;
		int r = setsockopt(fd, LEVEL_IPV6, cases[i].opt, &cases[i].value, sizeof(int));
		if (cases[i].err)
			CHECK(r == -1 && errno == cases[i].err);
		else
			CHECK(r == 0);
		if (cases[i].reads != -2)
			CHECK(int_opt(fd, cases[i].opt) == cases[i].reads);
	}
	close(tcp);
	close(udp);
	as_nobody(hop_options_unprivileged);
}

// A traffic class sent as ancillary data comes back as ancillary data.
static void class_both_ways(void)
{
	int rcv = bound6(0, "::1", 7121, -1);
	int on = 1;
	CHECK(setsockopt(rcv, LEVEL_IPV6, OPT_RECVTCLASS, &on, sizeof(on)) == 0);
	int snd = sock_of(AF_INET6, 0, -1);
	struct sockaddr_in6 dst = to6("::1", 7121);
	char c = 't', ctl[128];
	struct iovec iov = {&c, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	memset(ctl, 0, sizeof(ctl));
	msg.msg_name = &dst;
	msg.msg_namelen = sizeof(dst);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = ctl;
	msg.msg_controllen = CMSG_SPACE(sizeof(int));
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	cm->cmsg_level = LEVEL_IPV6;
	cm->cmsg_type = OPT_TCLASS;
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	int tclass = 0x48;
	memcpy(CMSG_DATA(cm), &tclass, sizeof(tclass));
	CHECK(sendmsg(snd, &msg, 0) == 1);
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = ctl;
	msg.msg_controllen = sizeof(ctl);
	CHECK(recvmsg(rcv, &msg, 0) == 1);
	int seen = -1;
	for (cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
		if (cm->cmsg_level == LEVEL_IPV6 && cm->cmsg_type == OPT_TCLASS)
			memcpy(&seen, CMSG_DATA(cm), sizeof(seen));
	CHECK(seen == 0x48);
	close(snd);
	close(rcv);
}

// A datagram to a closed port: the ICMPv6 error comes back on the error queue with its origin,
// type and code, and the offender's address.
static void error_queue(void)
{
	int fd = sock_of(AF_INET6, 0, -1);
	int on = 1;
	CHECK(setsockopt(fd, LEVEL_IPV6, OPT_RECVERR, &on, sizeof(on)) == 0);
	struct sockaddr_in6 closed = to6("::1", 7122);
	CHECK(connect(fd, (struct sockaddr *)&closed, sizeof(closed)) == 0);
	char c = 'e', ctl[256];
	errno = 0;
	CHECK(recv(fd, &c, 1, MSG_ERRQUEUE | MSG_DONTWAIT) == -1 && errno == EAGAIN);
	CHECK(send(fd, &c, 1, 0) == 1);
	errno = 0;
	CHECK(recv(fd, &c, 1, 0) == -1 && errno == ECONNREFUSED);
	struct sockaddr_in6 from;
	struct iovec iov = {&c, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_name = &from;
	msg.msg_namelen = sizeof(from);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = ctl;
	msg.msg_controllen = sizeof(ctl);
	CHECK(recvmsg(fd, &msg, MSG_ERRQUEUE) == 1 && (msg.msg_flags & MSG_ERRQUEUE));
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	CHECK(cm && cm->cmsg_level == LEVEL_IPV6 && cm->cmsg_type == OPT_RECVERR);
	if (cm) {
		struct extended_err ee;
		memcpy(&ee, CMSG_DATA(cm), sizeof(ee));
		// From ICMPv6: destination unreachable, port unreachable.
		CHECK(ee.ee_errno == ECONNREFUSED && ee.ee_origin == 3 && ee.ee_type == 1 && ee.ee_code == 4);
	}
	CHECK(from.sin6_family == AF_INET6 && from.sin6_port == htons(7122) && IN6_IS_ADDR_LOOPBACK(&from.sin6_addr));
	close(fd);
}

// The linger in seconds /proc/net/ip6_flowlabel lists for a label; -1 when not listed.
static long listed_linger(uint32_t label)
{
	FILE *f = fopen("/proc/net/ip6_flowlabel", "r");
	char line[256];
	long linger = -1;
	while (f && fgets(line, sizeof(line), f)) {
		unsigned l;
		int share, owner, users;
		long lg;
		if (sscanf(line, "%x %d %d %d %ld", &l, &share, &owner, &users, &lg) == 5 && l == label)
			linger = lg;
	}
	if (f)
		fclose(f);
	return linger;
}

static int flowlabel(int fd, struct flowlabel_req *req) { return setsockopt(fd, LEVEL_IPV6, OPT_FLOWLABEL_MGR, req, sizeof(*req)); }

static struct flowlabel_req fl_req(uint32_t label, int action, int share, int flags, int linger)
{
	struct flowlabel_req r;
	memset(&r, 0, sizeof(r));
	inet_pton(AF_INET6, "::1", &r.dst);
	r.label = label;
	r.action = (uint8_t)action;
	r.share = (uint8_t)share;
	r.flags = (uint16_t)flags;
	r.linger = (uint16_t)linger;
	return r;
}

static uint32_t shared_label, process_label;

// From another process: a label shared by anyone is taken, one shared by its process is
// refused, and so is a linger above a minute.
static void labels_from_another_process(void)
{
	int fd = sock_of(AF_INET6, 0, -1);
	struct flowlabel_req any = fl_req(shared_label, FL_GET, FL_SHARE_ANY, 0, 0);
	CHECK(flowlabel(fd, &any) == 0);
	struct flowlabel_req proc = fl_req(process_label, FL_GET, FL_SHARE_PROCESS, 0, 0);
	errno = 0;
	CHECK(flowlabel(fd, &proc) == -1 && errno == EPERM);
	struct flowlabel_req lingering = fl_req(0, FL_GET, FL_SHARE_ANY, FL_CREATE, 100);
	errno = 0;
	CHECK(flowlabel(fd, &lingering) == -1 && errno == EPERM);
	close(fd);
}

// Flow labels taken, shared, refused and put back, and the one whose linger was 0 listed with
// the minimum of 6 s.
static void flow_labels(void)
{
	int fd = sock_of(AF_INET6, 0, -1);
	struct flowlabel_req fresh = fl_req(0, FL_GET, FL_SHARE_ANY, FL_CREATE, 0);
	CHECK(flowlabel(fd, &fresh) == 0);
	shared_label = fresh.label;
	CHECK(shared_label != 0 && (ntohl(shared_label) & ~0xFFFFFu) == 0);
	struct flowlabel_req own = fl_req(0, FL_GET, FL_SHARE_PROCESS, FL_CREATE, 0);
	CHECK(flowlabel(fd, &own) == 0);
	process_label = own.label;
	struct flowlabel_req again = fl_req(shared_label, FL_GET, FL_SHARE_ANY, FL_CREATE | FL_EXCL, 0);
	errno = 0;
	CHECK(flowlabel(fd, &again) == -1 && errno == EEXIST);
	as_nobody(labels_from_another_process);
	CHECK(file_has("/proc/net/ip6_flowlabel", "Label S Owner  Users  Linger Expires  Dst"));
	CHECK(listed_linger(ntohl(shared_label)) == 6);
	struct flowlabel_req put = fl_req(shared_label, FL_PUT, 0, 0, 0);
	CHECK(flowlabel(fd, &put) == 0);
	errno = 0;
	CHECK(flowlabel(fd, &put) == -1 && errno == ESRCH);
	close(fd);
}

int main(void)
{
	mkdir("/proc", 0555);
	mount("proc", "/proc", "proc", 0, NULL);
	lo_up();
	echo_over_loopback();
	destinations();
	ipv4_senders();
	binds_beside_ipv4();
	most_specific_socket();
	corking_and_truncation();
	udplite_coverage();
	closed_port();
	packet_info();
	proc_files();
	address_form();
	option_edges();
	class_both_ways();
	error_queue();
	flow_labels();
	return check_done();
}
