// The per-socket IPsec options without a key manager: a policy no manager can compile is
// refused with EINVAL, one longer than a page with EMSGSIZE, for IPv4 and (when the family has
// a socket type) IPv6 sockets. With "protected PORT" (the test module loaded for that port, lo
// taking IPsec): the first datagram to the port over 127.0.0.1 is taken and discarded while it
// acquires the states, later ones arrive, each sent as protocol 253 with an SPI and a sequence
// number; a plain datagram written by hand is refused by the inbound check; a socket's own
// blocking policy makes its sends fail with EPERM while another socket still sends. With
// "tamper PORT": a protected datagram caught on its way is sent again as it was, with a digest
// byte flipped and with sequence 0, and none of the three arrives. With "send PORT SIZE": one
// datagram of SIZE bytes reaches the port, waiting for states being acquired. With "protected6
// PORT": datagrams to the port over ::1 are taken (and discarded) while the states are
// acquired, then arrive.
#define PROGRAM "xfrm_checks"
#include "check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The options' levels and numbers, as the kernel numbers them.
enum { LEVEL_IP = 0, LEVEL_IPV6 = 41, OPT_IP_XFRM_POLICY = 17, OPT_IPV6_XFRM_POLICY = 35 };

static char policy[4097];

static void refusals(int fd, int level, int opt)
{
	errno = 0;
	CHECK(setsockopt(fd, level, opt, policy, 64) == -1 && errno == EINVAL);
	errno = 0;
	CHECK(setsockopt(fd, level, opt, policy, 4097) == -1 && errno == EMSGSIZE);
}

static struct sockaddr_in lo_port(int port)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return sin;
}

static int timed(int fd, int seconds)
{
	struct timeval tv = {seconds, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

static uint16_t ip_sum(const uint8_t *p, int len)
{
	uint32_t sum = 0;
	for (int i = 0; i + 1 < len; i += 2)
		sum += (uint32_t)p[i] << 8 | p[i + 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

static int protected_checks(int port)
{
	int server = timed(socket(AF_INET, SOCK_DGRAM, 0), 1);
	struct sockaddr_in at = lo_port(port);
	CHECK(bind(server, (struct sockaddr *)&at, sizeof(at)) == 0);
	int watch = timed(socket(AF_INET, SOCK_RAW, 253), 1);
	CHECK(watch >= 0);
	int client = socket(AF_INET, SOCK_DGRAM, 0);
	char buf[256];
	// The first datagram meets states still being acquired: the send succeeds over a route
	// that discards it, so it never arrives.
	CHECK(sendto(client, "first", 5, 0, (struct sockaddr *)&at, sizeof(at)) == 5);
	errno = 0;
	CHECK(recv(server, buf, sizeof(buf), 0) == -1 && errno == EAGAIN);
	int got = -1;
	for (int i = 0; i < 20 && got < 0; i++) {
		CHECK(sendto(client, "hello", 5, 0, (struct sockaddr *)&at, sizeof(at)) == 5);
		got = (int)recv(server, buf, sizeof(buf), 0);
	}
	CHECK(got == 5 && memcmp(buf, "hello", 5) == 0);
	// The copy a protocol-253 raw socket saw: IP header, then next header 17, SPI, sequence.
	int n = (int)recv(watch, buf, sizeof(buf), 0);
	CHECK(n >= 20 + 32 + 8 + 5);
	if (n >= 20 + 32) {
		const uint8_t *h = (const uint8_t *)buf + (buf[0] & 0xf) * 4;
		uint32_t spi, seq;
		memcpy(&spi, h + 4, 4);
		memcpy(&seq, h + 8, 4);
		CHECK(((const uint8_t *)buf)[9] == 253 && h[0] == 17 && spi != 0 && ntohl(seq) >= 1);
		printf("xfrm_checks: protocol 253, spi 0x%x, sequence %u\n", ntohl(spi), ntohl(seq));
	}
	// A plain datagram to the port, written whole: no state vouches for it.
	int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	CHECK(raw >= 0);
	uint8_t pkt[20 + 8 + 5] = {0x45, 0, 0, sizeof(pkt), 0, 0, 0x40, 0, 64, 17};
	uint32_t lo = htonl(INADDR_LOOPBACK);
	memcpy(pkt + 12, &lo, 4);
	memcpy(pkt + 16, &lo, 4);
	uint16_t w = htons(ip_sum(pkt, 20));
	memcpy(pkt + 10, &w, 2);
	uint16_t ports[4] = {htons(6000), htons(port), htons(8 + 5), 0};
	memcpy(pkt + 20, ports, 8);
	memcpy(pkt + 28, "plain", 5);
	CHECK(sendto(raw, pkt, sizeof(pkt), 0, (struct sockaddr *)&at, sizeof(at)) == (int)sizeof(pkt));
	errno = 0;
	CHECK(recv(server, buf, sizeof(buf), 0) == -1 && (errno == EAGAIN || errno == EWOULDBLOCK));
	// A socket's own policy: block outbound (direction 1, action 1).
	int blocked = socket(AF_INET, SOCK_DGRAM, 0);
	const unsigned char block[2] = {1, 1};
	CHECK(setsockopt(blocked, LEVEL_IP, OPT_IP_XFRM_POLICY, block, 2) == 0);
	struct sockaddr_in elsewhere = lo_port(port + 1);
	errno = 0;
	CHECK(sendto(blocked, "x", 1, 0, (struct sockaddr *)&elsewhere, sizeof(elsewhere)) == -1 && errno == EPERM);
	CHECK(sendto(client, "again", 5, 0, (struct sockaddr *)&at, sizeof(at)) == 5);
	CHECK(recv(server, buf, sizeof(buf), 0) == 5);
	return check_done();
}

// Sends to the port until the datagram arrives (states may still be being acquired).
static int delivered(int client, int server, int port, const char *data, int len)
{
	struct sockaddr_in at = lo_port(port);
	char buf[2048];
	for (int i = 0; i < 20; i++) {
		if (sendto(client, data, len, 0, (struct sockaddr *)&at, sizeof(at)) != len)
			continue;
		if (recv(server, buf, sizeof(buf), 0) == len)
			return 1;
	}
	return 0;
}

static int bound_server(int port)
{
	int server = timed(socket(AF_INET, SOCK_DGRAM, 0), 1);
	struct sockaddr_in at = lo_port(port);
	CHECK(bind(server, (struct sockaddr *)&at, sizeof(at)) == 0);
	return server;
}

static int send_checks(int port, int size)
{
	static char data[1400];
	if (size > (int)sizeof(data))
		size = sizeof(data);
	int server = bound_server(port);
	CHECK(delivered(socket(AF_INET, SOCK_DGRAM, 0), server, port, data, size));
	return check_done();
}

static int tamper_checks(int port)
{
	int server = bound_server(port);
	int watch = timed(socket(AF_INET, SOCK_RAW, 253), 1);
	int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	CHECK(watch >= 0 && raw >= 0);
	CHECK(delivered(socket(AF_INET, SOCK_DGRAM, 0), server, port, "caught", 6));
	uint8_t pkt[256];
	int n = (int)recv(watch, pkt, sizeof(pkt), 0);
	CHECK(n >= 20 + 32 + 8);
	if (n < 20 + 32 + 8)
		return check_done();
	struct sockaddr_in at = lo_port(port);
	char buf[256];
	uint8_t *h = pkt + (pkt[0] & 0xf) * 4;
	// As it was: a replay. A fresh sequence number with a digest byte flipped. Sequence 0.
	for (int round = 0; round < 3; round++) {
		if (round == 1) {
			uint32_t seq;
			memcpy(&seq, h + 8, 4);
			seq = htonl(ntohl(seq) + 100);
			memcpy(h + 8, &seq, 4);
			h[16] ^= 0x01;
		}
		if (round == 2)
			memset(h + 8, 0, 4);
		CHECK(sendto(raw, pkt, n, 0, (struct sockaddr *)&at, sizeof(at)) == n);
		errno = 0;
		CHECK(recv(server, buf, sizeof(buf), 0) == -1 && errno == EAGAIN);
	}
	return check_done();
}

static int protected6_checks(int port)
{
	struct sockaddr_in6 at;
	memset(&at, 0, sizeof(at));
	at.sin6_family = AF_INET6;
	at.sin6_port = htons(port);
	at.sin6_addr.s6_addr[15] = 1;
	int server = timed(socket(AF_INET6, SOCK_DGRAM, 0), 1);
	CHECK(bind(server, (struct sockaddr *)&at, sizeof(at)) == 0);
	int client = socket(AF_INET6, SOCK_DGRAM, 0);
	char buf[16];
	int got = -1;
	for (int i = 0; i < 20 && got < 0; i++) {
		CHECK(sendto(client, "hello6", 6, 0, (struct sockaddr *)&at, sizeof(at)) == 6);
		got = (int)recv(server, buf, sizeof(buf), 0);
	}
	CHECK(got == 6 && memcmp(buf, "hello6", 6) == 0);
	return check_done();
}

int main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[1], "protected6") == 0)
		return protected6_checks(atoi(argv[2]));
	if (argc == 3 && strcmp(argv[1], "tamper") == 0)
		return tamper_checks(atoi(argv[2]));
	if (argc == 4 && strcmp(argv[1], "send") == 0)
		return send_checks(atoi(argv[2]), atoi(argv[3]));
	if (argc == 3 && strcmp(argv[1], "protected") == 0)
		return protected_checks(atoi(argv[2]));
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	CHECK(fd >= 0);
	refusals(fd, LEVEL_IP, OPT_IP_XFRM_POLICY);
	close(fd);
	const int types[] = {SOCK_DGRAM, SOCK_STREAM};
	int tried = 0;
	for (unsigned i = 0; i < sizeof(types) / sizeof(types[0]); i++) {
		fd = socket(AF_INET6, types[i], 0);
		if (fd < 0)
			continue;
		refusals(fd, LEVEL_IPV6, OPT_IPV6_XFRM_POLICY);
		close(fd);
		tried++;
	}
	printf("xfrm_checks: IPv6 socket types tried: %d\n", tried);
	return check_done();
}
