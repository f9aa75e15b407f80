// Hostile IPv4 through the real receive path: a header-included raw socket sends to 127.0.0.1
// packets with broken headers (too short, another version, options that overrun the header),
// trains of fragments that add up to more than an IP datagram may hold, and UDP datagrams with
// bad sums or lengths to a closed port. Each kind is drawn from a seeded generator, bounded in
// count and time, and must move its counter of /proc/net/snmp by exactly what was sent:
// InHdrErrors, ReasmFails (with "Oversized IP packet from 127.0.0.1." in the log) and Udp
// InErrors, the last without any ICMP answer. Usage: ip_fuzz [seed [count [seconds]]].
#define PROGRAM "ip_fuzz"
#include "check.h"
#include "snmp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct ip_header {
	uint8_t ver_ihl, tos;
	uint16_t tot_len, id, frag_off;
	uint8_t ttl, protocol;
	uint16_t check;
	uint32_t saddr, daddr;
};

enum { MF = 0x2000, IP_MAX = 65535, CLOSED_PORT = 9 };

static uint32_t rng_state;

// xorshift32: one fixed sequence per seed, so a failing run can be repeated.
static uint32_t rnd(void)
{
	uint32_t x = rng_state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return rng_state = x;
}

// Brings lo up; its MTU bounds what one packet may carry.
static int lo_up(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	CHECK(ioctl(fd, SIOCGIFFLAGS, &ifr) == 0);
	ifr.ifr_flags |= IFF_UP;
	CHECK(ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
	CHECK(ioctl(fd, SIOCGIFMTU, &ifr) == 0);
	close(fd);
	return ifr.ifr_mtu;
}

static struct sockaddr_in loopback(void)
{
	struct sockaddr_in a = {0};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

// A header the kernel completes (length, checksum; ihl 5 or more).
static void header(struct ip_header *h, int ihl, uint8_t protocol)
{
	memset(h, 0, sizeof(*h));
	h->ver_ihl = (uint8_t)(4 << 4 | ihl);
	h->ttl = 64;
	h->protocol = protocol;
	h->id = htons((uint16_t)(rnd() | 1));
	h->saddr = htonl(INADDR_LOOPBACK);
	h->daddr = htonl(INADDR_LOOPBACK);
}

static int send_packet(int fd, const void *p, size_t len)
{
	struct sockaddr_in to = loopback();
	return sendto(fd, p, len, 0, (struct sockaddr *)&to, sizeof(to)) == (ssize_t)len;
}

// One broken header: ihl below 5, a version other than 4, or an option whose length byte is
// below 2 or runs past the header. Returns 1 when the kernel took it for sending.
static int bad_header(int fd)
{
	unsigned char pkt[64 + 16];
	struct ip_header *h = (struct ip_header *)pkt;
	size_t len = 20 + 8 + rnd() % 16;
	header(h, 5, 17);
	for (size_t i = 20; i < sizeof(pkt); i++)
		pkt[i] = (unsigned char)rnd();
	switch (rnd() % 3) {
	case 0:
		h->ver_ihl = (uint8_t)(4 << 4 | rnd() % 5);
		break;
	case 1: {
		unsigned v = rnd() % 15;
		h->ver_ihl = (uint8_t)((v < 4 ? v : v + 1) << 4 | 5);
		break;
	}
	default: {
		unsigned ihl = 6 + rnd() % 10;
		unsigned optlen = (ihl - 5) * 4;
		h->ver_ihl = (uint8_t)(4 << 4 | ihl);
		len = ihl * 4 + rnd() % 8;
		// Any option but end (0) and no-op (1) carries a length byte.
		pkt[20] = (unsigned char)(2 + rnd() % 254);
		pkt[21] = (unsigned char)(rnd() & 1 ? rnd() % 2 : optlen + 1 + rnd() % 32);
		break;
	}
	}
	return send_packet(fd, pkt, len);
}

// Fragments of one datagram whose pieces end past what a datagram may hold, sent in an order
// the generator picks. Returns 1 when every fragment went out.
static int oversized_train(int fd, int mtu)
{
	static unsigned char pkt[65536];
	int chunk = (mtu - 20) & ~7;
	int total = 65528 + 8 + 8 * (int)(rnd() % 8);  // beyond 65535 - 20 bytes of payload
	int nfrags = (total + chunk - 1) / chunk;
	int order[128];
	uint16_t id = (uint16_t)(rnd() | 1);
	if (nfrags > 128)
		return 0;
	for (int i = 0; i < nfrags; i++)
		order[i] = i;
	for (int i = nfrags - 1; i > 0; i--) {
		int j = (int)(rnd() % (unsigned)(i + 1));
		int t = order[i];
		order[i] = order[j];
		order[j] = t;
	}
	int ok = 1;
	for (int k = 0; k < nfrags; k++) {
		int i = order[k];
		int off = i * chunk;
		int len = total - off < chunk ? total - off : chunk;
		struct ip_header *h = (struct ip_header *)pkt;
		header(h, 5, 17);
		h->id = htons(id);
		h->frag_off = htons((uint16_t)(off / 8 | (i < nfrags - 1 ? MF : 0)));
		for (int b = 0; b < len; b++)
			pkt[20 + b] = (unsigned char)rnd();
		ok &= send_packet(fd, pkt, 20 + (size_t)len);
	}
	return ok;
}

// A UDP datagram to a closed port that the receiver must drop as bad: a wrong sum, a length
// field below the header's size, or one past the datagram's end.
static int bad_udp(int fd)
{
	unsigned char pkt[20 + 8 + 64];
	struct ip_header *h = (struct ip_header *)pkt;
	size_t plen = 8 + rnd() % 64;
	header(h, 5, 17);
	for (size_t i = 20; i < 20 + plen; i++)
		pkt[i] = (unsigned char)rnd();
	uint16_t *u = (uint16_t *)(pkt + 20);
	u[0] = htons((uint16_t)(1024 + rnd() % 1000));
	u[1] = htons(CLOSED_PORT);
	switch (rnd() % 3) {
	case 0:
		u[2] = htons((uint16_t)plen);
		// A random nonzero sum, spoiled in case it happens to be right.
		u[3] = (uint16_t)(rnd() | 1);
		{
			uint32_t sum = 0x7f000001u >> 16;
			sum += 0x7f000001u & 0xffff;
			sum += 0x7f000001u >> 16;
			sum += 0x7f000001u & 0xffff;
			sum += 17 + (uint32_t)plen;
			for (size_t i = 0; i + 1 < plen; i += 2)
				sum += (uint32_t)(pkt[20 + i] << 8 | pkt[20 + i + 1]);
			if (plen & 1)
				sum += (uint32_t)pkt[20 + plen - 1] << 8;
			while (sum >> 16)
				sum = (sum & 0xffff) + (sum >> 16);
			if (sum == 0xffff)  // the sum as sent made the total right: spoil it
				u[3] = (uint16_t)(u[3] ^ 0x0100);
		}
		break;
	case 1:
		u[2] = htons((uint16_t)(rnd() % 8));
		break;
	default:
		u[2] = htons((uint16_t)(plen + 1 + rnd() % 100));
		break;
	}
	return send_packet(fd, pkt, 20 + plen);
}

static int log_has(const char *line)
{
	static char buf[1 << 17];
	int n = klogctl(3, buf, sizeof(buf) - 1);
	if (n < 0)
		return 0;
	buf[n] = 0;
	return strstr(buf, line) != NULL;
}

static void overran(int sig)
{
	(void)sig;
	printf("ip_fuzz: time is up\n");
	fflush(stdout);
	_exit(2);
}

int main(int argc, char **argv)
{
	uint32_t seed = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : 3131;
	int count = argc > 2 ? atoi(argv[2]) : 200;
	int seconds = argc > 3 ? atoi(argv[3]) : 120;
	rng_state = seed ? seed : 1;
	signal(SIGALRM, overran);
	alarm((unsigned)seconds);

	mkdir("/proc", 0555);
	CHECK(mount("proc", "/proc", "proc", 0, NULL) == 0 || errno == EBUSY);
	int mtu = lo_up();
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	CHECK(fd >= 0);
	if (fd < 0)
		return check_done();

	long hdr0 = snmp("Ip", "InHdrErrors");
	CHECK(hdr0 >= 0);
	int headers = 0;
	for (int i = 0; i < count; i++)
		headers += bad_header(fd);
	long hdr1 = snmp("Ip", "InHdrErrors");
	CHECK(headers == count);
	CHECK(hdr1 - hdr0 == headers);

	long reasm0 = snmp("Ip", "ReasmFails");
	int trains = 0, tries = count / 20 > 0 ? count / 20 : 1;
	for (int i = 0; i < tries; i++)
		trains += oversized_train(fd, mtu);
	long reasm1 = snmp("Ip", "ReasmFails");
	CHECK(trains == tries);
	CHECK(reasm1 - reasm0 == trains);
	CHECK(log_has("Oversized IP packet from 127.0.0.1."));

	long udp0 = snmp("Udp", "InErrors"), icmp0 = snmp("Icmp", "OutMsgs");
	long noports0 = snmp("Udp", "NoPorts");
	int udps = 0;
	for (int i = 0; i < count; i++)
		udps += bad_udp(fd);
	long udp1 = snmp("Udp", "InErrors"), icmp1 = snmp("Icmp", "OutMsgs");
	CHECK(udps == count);
	CHECK(udp1 - udp0 == udps);
	CHECK(icmp1 == icmp0);
	CHECK(snmp("Udp", "NoPorts") == noports0);

	printf("ip_fuzz: seed %u, mtu %d: %d bad headers (InHdrErrors +%ld), %d oversized trains "
	       "(ReasmFails +%ld), %d bad UDP datagrams (Udp InErrors +%ld, Icmp OutMsgs +%ld)\n",
	       seed, mtu, headers, hdr1 - hdr0, trains, reasm1 - reasm0, udps, udp1 - udp0,
	       icmp1 - icmp0);
	close(fd);
	return check_done();
}
