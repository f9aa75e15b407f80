/* Traffic between machines on one wire, over IPv4 or IPv6:
 *   wire_echo serve SECONDS PORT...   answers UDP and TCP on each port of [::] (IPv4 clients
 *                                     come mapped) with what they sent, printing each client
 *   wire_echo ask ADDR PORT udp|tcp SECONDS [POLICY]
 *                                     sends until the answer comes back: a datagram every half
 *                                     second, or one connection (the kernel retries its SYN)
 *   wire_echo encap SECONDS           holds UDP port 4500 of IPv4 with ESP-in-UDP
 *                                     encapsulation, printing what reaches the socket (IKE)
 *   wire_echo raw6 PROTO SECONDS      a raw IPv6 socket of the protocol, printing the length
 *                                     and third byte (a Mobility Header's type) of each message
 * POLICY "protect" or "block" gives the asking socket its own outbound IPsec policy first
 * (the test key manager's 2-byte record: direction, action); "from=ADDR" binds it to ADDR.
 * Prints what happened; exit 0 when answered, 2 when the send was refused with EPERM, 1
 * otherwise. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_PORTS 4
#define IP_XFRM_POLICY 17
#define IPV6_XFRM_POLICY 35
/* Level 17 (UDP), option 100: encapsulation; type 2: ESP in UDP. */
#define SOL_UDP_LEVEL 17
#define UDP_ENCAP_OPTION 100
#define UDP_ENCAP_TYPE_ESP 2

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int listener(int type, int port)
{
	struct sockaddr_in6 a = { .sin6_family = AF_INET6, .sin6_port = htons(port) };
	int s = socket(AF_INET6, type, 0), one = 1;

	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof(a)) < 0 ||
	    (type == SOCK_STREAM && listen(s, 8) < 0)) {
		perror("wire_echo: listen");
		exit(1);
	}
	return s;
}

/* Who the server's socket says a client is. */
static void client(const char *proto, const struct sockaddr_in6 *from)
{
	char text[INET6_ADDRSTRLEN];

	printf("wire_echo: %s from %s\n", proto, inet_ntop(AF_INET6, &from->sin6_addr, text, sizeof(text)));
	fflush(stdout);
}

static void answer_stream(int l)
{
	char buf[2048];
	struct sockaddr_in6 from;
	socklen_t len = sizeof(from);
	int c = accept(l, (struct sockaddr *)&from, &len);
	struct pollfd p = { .fd = c, .events = POLLIN };
	ssize_t n;

	if (c < 0)
		return;
	client("tcp", &from);
	if (poll(&p, 1, 10000) > 0 && (n = read(c, buf, sizeof(buf))) > 0)
		write(c, buf, n);
	close(c);
}

static int serve(double seconds, int nports, char **ports)
{
	struct pollfd p[2 * MAX_PORTS];
	int i, n = nports > MAX_PORTS ? MAX_PORTS : nports;
	double end = now() + seconds;

	for (i = 0; i < n; i++) {
		p[2 * i] = (struct pollfd){ .fd = listener(SOCK_DGRAM, atoi(ports[i])), .events = POLLIN };
		p[2 * i + 1] = (struct pollfd){ .fd = listener(SOCK_STREAM, atoi(ports[i])), .events = POLLIN };
	}
	printf("wire_echo: serving\n");
	fflush(stdout);
	while (now() < end) {
		if (poll(p, 2 * n, 500) <= 0)
			continue;
		for (i = 0; i < 2 * n; i++) {
			struct sockaddr_in6 from;
			socklen_t len = sizeof(from);
			char buf[2048];
			ssize_t got;

			if (!(p[i].revents & POLLIN))
				continue;
			if (i % 2) {
				answer_stream(p[i].fd);
				continue;
			}
			got = recvfrom(p[i].fd, buf, sizeof(buf), 0, (struct sockaddr *)&from, &len);
			if (got <= 0)
				continue;
			client("udp", &from);
			sendto(p[i].fd, buf, got, 0, (struct sockaddr *)&from, len);
		}
	}
	return 0;
}

static int peer_address(const char *addr, int port, struct sockaddr_storage *ss, socklen_t *len)
{
	struct sockaddr_in *a4 = (struct sockaddr_in *)ss;
	struct sockaddr_in6 *a6 = (struct sockaddr_in6 *)ss;

	memset(ss, 0, sizeof(*ss));
	if (inet_pton(AF_INET, addr, &a4->sin_addr) == 1) {
		a4->sin_family = AF_INET;
		a4->sin_port = htons(port);
		*len = sizeof(*a4);
		return AF_INET;
	}
	if (inet_pton(AF_INET6, addr, &a6->sin6_addr) == 1) {
		a6->sin6_family = AF_INET6;
		a6->sin6_port = htons(port);
		*len = sizeof(*a6);
		return AF_INET6;
	}
	return -1;
}

/* "from=ADDR" binds the asking socket to ADDR instead. */
static int set_policy(int s, int family, const char *policy)
{
	unsigned char record[2] = { 1, 0 };  /* outbound */
	struct sockaddr_storage from;
	socklen_t len;

	if (!policy)
		return 0;
	if (!strncmp(policy, "from=", 5))
		return peer_address(policy + 5, 0, &from, &len) == family ? bind(s, (struct sockaddr *)&from, len) : -1;
	record[1] = strcmp(policy, "block") == 0;
	if (family == AF_INET)
		return setsockopt(s, IPPROTO_IP, IP_XFRM_POLICY, record, sizeof(record));
	return setsockopt(s, IPPROTO_IPV6, IPV6_XFRM_POLICY, record, sizeof(record));
}

static int ask(const char *addr, int port, const char *proto, double seconds, const char *policy)
{
	struct sockaddr_storage to;
	socklen_t len;
	int family = peer_address(addr, port, &to, &len), tcp = !strcmp(proto, "tcp"), s, tries = 0;
	double end = now() + seconds;
	const char msg[] = "wire echo";
	char buf[64];

	if (family < 0) {
		fprintf(stderr, "wire_echo: bad address %s\n", addr);
		return 1;
	}
	s = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
	if (s < 0 || set_policy(s, family, policy) < 0) {
		perror("wire_echo: socket policy");
		return 1;
	}
	if (tcp) {
		if (connect(s, (struct sockaddr *)&to, len) < 0 || write(s, msg, sizeof(msg)) < 0) {
			printf("wire_echo: tcp %s: %s\n", addr, strerror(errno));
			return errno == EPERM ? 2 : 1;
		}
		tries = 1;
	}
	while (now() < end) {
		struct pollfd p = { .fd = s, .events = POLLIN };

		if (!tcp) {
			tries++;
			if (sendto(s, msg, sizeof(msg), 0, (struct sockaddr *)&to, len) < 0 && errno == EPERM) {
				printf("wire_echo: udp %s: %s\n", addr, strerror(errno));
				return 2;
			}
		}
		if (poll(&p, 1, tcp ? 1000 : 500) > 0 && recv(s, buf, sizeof(buf), 0) == (ssize_t)sizeof(msg) &&
		    !memcmp(buf, msg, sizeof(msg))) {
			printf("wire_echo: %s %s answered after %d sends\n", proto, addr, tries);
			return 0;
		}
	}
	printf("wire_echo: %s %s not answered\n", proto, addr);
	return 1;
}

static int encap(double seconds)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(4500) };
	int s = socket(AF_INET, SOCK_DGRAM, 0), type = UDP_ENCAP_TYPE_ESP;
	double end = now() + seconds;
	char buf[2048];

	if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof(a)) < 0 ||
	    setsockopt(s, SOL_UDP_LEVEL, UDP_ENCAP_OPTION, &type, sizeof(type)) < 0) {
		perror("wire_echo: encap");
		return 1;
	}
	printf("wire_echo: encapsulating\n");
	fflush(stdout);
	while (now() < end) {
		struct pollfd p = { .fd = s, .events = POLLIN };
		ssize_t got;

		if (poll(&p, 1, 500) > 0 && (got = recv(s, buf, sizeof(buf), 0)) >= 0) {
			printf("wire_echo: ike %zd bytes\n", got);
			fflush(stdout);
		}
	}
	return 0;
}

static int raw6(int proto, double seconds)
{
	int s = socket(AF_INET6, SOCK_RAW, proto);
	double end = now() + seconds;
	unsigned char buf[2048];

	if (s < 0) {
		perror("wire_echo: raw6");
		return 1;
	}
	printf("wire_echo: raw %d open\n", proto);
	fflush(stdout);
	while (now() < end) {
		struct pollfd p = { .fd = s, .events = POLLIN };
		ssize_t got;

		if (poll(&p, 1, 500) > 0 && (got = recv(s, buf, sizeof(buf), 0)) >= 3) {
			printf("wire_echo: raw %d: %zd bytes, type %d\n", proto, got, buf[2]);
			fflush(stdout);
		}
	}
	return 0;
}

int main(int argc, char **argv)
{
	if (argc >= 4 && !strcmp(argv[1], "serve"))
		return serve(atof(argv[2]), argc - 3, argv + 3);
	if (argc == 3 && !strcmp(argv[1], "encap"))
		return encap(atof(argv[2]));
	if (argc == 4 && !strcmp(argv[1], "raw6"))
		return raw6(atoi(argv[2]), atof(argv[3]));
	if ((argc == 6 || argc == 7) && !strcmp(argv[1], "ask"))
		return ask(argv[2], atoi(argv[3]), argv[4], atof(argv[5]), argc == 7 ? argv[6] : NULL);
	fprintf(stderr, "usage: wire_echo serve SECONDS PORT... | ask ADDR PORT udp|tcp SECONDS "
		"[protect|block|from=ADDR] | encap SECONDS | raw6 PROTO SECONDS\n");
	return 1;
}
