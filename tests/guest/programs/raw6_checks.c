// Raw IPv6 sockets on lo: an ICMPv6 echo to ::1 with the kernel's checksum, the type filter
// keeping the looped request away, where the checksum option may be set and what it does to
// delivery, the refusals of bind and send, and /proc/net/raw6.
#define _GNU_SOURCE
#define PROGRAM "raw6_checks"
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
#include <unistd.h>

// Levels and options as the kernel numbers them.
enum { LEVEL_IPV6 = 41, LEVEL_ICMPV6 = 58, LEVEL_RAW = 255, OPT_FILTER = 1, OPT_CHECKSUM = 7 };
enum { PROTO_TEST = 253 };

static struct sockaddr_in6 to6(const char *a)
{
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_family = AF_INET6;
	inet_pton(AF_INET6, a, &sin6.sin6_addr);
	return sin6;
}

// Reads give up after 1 s, so a missing packet fails a check instead of hanging the program.
static int raw6(int proto)
{
	int fd = socket(AF_INET6, SOCK_RAW, proto);
	struct timeval tv = {1, 0};
	CHECK(fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0);
	return fd;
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

// The request comes back to the sender's own socket first, unless its type is filtered.
static void echo_and_filter(void)
{
	for (int filtered = 0; filtered <= 1; filtered++) {
		int fd = raw6(IPPROTO_ICMPV6);
		uint32_t filter[8] = {0};
		if (filtered) {
			filter[128 >> 5] = 1u << (128 & 31);
			CHECK(setsockopt(fd, LEVEL_ICMPV6, OPT_FILTER, filter, sizeof(filter)) == 0);
			uint32_t back[8];
			socklen_t len = sizeof(back);
			CHECK(getsockopt(fd, LEVEL_ICMPV6, OPT_FILTER, back, &len) == 0 && len == 32 &&
			      memcmp(back, filter, 32) == 0);
		}
		// Type 128, code 0, checksum left to the kernel, identifier and sequence.
		unsigned char req[16] = {128, 0, 0, 0, 0x12, 0x34, 0, 1, 'r', 'a', 'w', '6'};
		struct sockaddr_in6 dst = to6("::1");
		CHECK(sendto(fd, req, sizeof(req), 0, (struct sockaddr *)&dst, sizeof(dst)) == sizeof(req));
		unsigned char got[64];
		struct sockaddr_in6 from;
		socklen_t flen = sizeof(from);
		CHECK(recvfrom(fd, got, sizeof(got), 0, (struct sockaddr *)&from, &flen) == sizeof(req));
		CHECK(got[0] == (filtered ? 129 : 128));
		CHECK(got[2] | got[3]);
		CHECK(IN6_IS_ADDR_LOOPBACK(&from.sin6_addr) && from.sin6_port == 0);
		if (!filtered)
			CHECK(recv(fd, got, sizeof(got), 0) == sizeof(req) && got[0] == 129);
		close(fd);
	}
}

static void checksum_option(void)
{
	struct {
		const char *what;
		int proto, level, value, result, reads;
	} cases[] = {
		{"ICMPv6 keeps its offset at level 41", IPPROTO_ICMPV6, LEVEL_IPV6, 4, EINVAL, 2},
		{"ICMPv6 at level 255", IPPROTO_ICMPV6, LEVEL_RAW, 2, 0, 2},
		{"an odd offset", PROTO_TEST, LEVEL_IPV6, 3, EINVAL, -1},
		{"off", PROTO_TEST, LEVEL_IPV6, -1, 0, -1},
		{"an even offset", PROTO_TEST, LEVEL_RAW, 4, 0, 4},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = raw6(cases[i].proto);
		errno = 0;
		int r = setsockopt(fd, cases[i].level, OPT_CHECKSUM, &cases[i].value, sizeof(int));
		CHECK(cases[i].result ? r == -1 && errno == cases[i].result : r == 0);
		int val = 99;
		socklen_t len = sizeof(val);
		CHECK(getsockopt(fd, LEVEL_RAW, OPT_CHECKSUM, &val, &len) == 0 && val == cases[i].reads);
		if (check_failures)
			printf("%s: case %s\n", PROGRAM, cases[i].what);
		close(fd);
	}
}

// A receiver that checks the sum at 0 gets a datagram whose sum was set there, not one with
// garbage in its place; a receiver that checks nothing gets both.
static void checksum_delivery(void)
{
	int checking = raw6(PROTO_TEST), plain = raw6(PROTO_TEST);
	int zero = 0;
	CHECK(setsockopt(checking, LEVEL_RAW, OPT_CHECKSUM, &zero, sizeof(zero)) == 0);
	int summing = raw6(PROTO_TEST), raw = raw6(PROTO_TEST);
	CHECK(setsockopt(summing, LEVEL_RAW, OPT_CHECKSUM, &zero, sizeof(zero)) == 0);
	struct sockaddr_in6 dst = to6("::1");
	unsigned char payload[12] = {0, 0, 'c', 'h', 'e', 'c', 'k', 's', 'u', 'm', 0, 1};
	CHECK(sendto(summing, payload, sizeof(payload), 0, (struct sockaddr *)&dst, sizeof(dst)) == sizeof(payload));
	payload[0] = 0xde;
	payload[1] = 0xad;
	CHECK(sendto(raw, payload, sizeof(payload), 0, (struct sockaddr *)&dst, sizeof(dst)) == sizeof(payload));
	unsigned char got[32];
	CHECK(recv(checking, got, sizeof(got), 0) == sizeof(payload) && (got[0] | got[1]) && got[0] != 0xde);
	CHECK(recv(checking, got, sizeof(got), MSG_DONTWAIT) == -1 && errno == EAGAIN);
	CHECK(recv(plain, got, sizeof(got), 0) == sizeof(payload));
	CHECK(recv(plain, got, sizeof(got), 0) == sizeof(payload) && got[0] == 0xde);
	// An offset that leaves no room for the field.
	int ten = 10;
	CHECK(setsockopt(summing, LEVEL_RAW, OPT_CHECKSUM, &ten, sizeof(ten)) == 0);
	errno = 0;
	CHECK(sendto(summing, payload, 10, 0, (struct sockaddr *)&dst, sizeof(dst)) == -1 && errno == EINVAL);
	close(checking);
	close(plain);
	close(summing);
	close(raw);
}

static void refusals(void)
{
	int fd = raw6(PROTO_TEST);
	struct sockaddr_in6 mapped = to6("::ffff:10.0.0.1"), group = to6("ff05::1"), dst = to6("::1");
	errno = 0;
	CHECK(bind(fd, (struct sockaddr *)&mapped, sizeof(mapped)) == -1 && errno == EADDRNOTAVAIL);
	CHECK(bind(fd, (struct sockaddr *)&group, sizeof(group)) == 0);
	// The port names the protocol: another one is refused.
	dst.sin6_port = htons(17);
	errno = 0;
	CHECK(sendto(fd, "x", 1, 0, (struct sockaddr *)&dst, sizeof(dst)) == -1 && errno == EINVAL);
	errno = 0;
	CHECK(send(fd, "x", 1, 0) == -1 && errno == EDESTADDRREQ);
	close(fd);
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

static void proc_raw6(void)
{
	int fd = raw6(IPPROTO_ICMPV6);
	CHECK(file_has("/proc/net/raw6", "  sl  local_address                         remote_address                        st "
					 "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"));
	CHECK(file_has("/proc/net/raw6", ": 00000000000000000000000000000000:003A 00000000000000000000000000000000:0000 07 "));
	close(fd);
}

int main(void)
{
	mkdir("/proc", 0555);
	mount("proc", "/proc", "proc", 0, NULL);
	lo_up();
	echo_and_filter();
	checksum_option();
	checksum_delivery();
	refusals();
	proc_raw6();
	return check_done();
}
