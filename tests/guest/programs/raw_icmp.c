// Raw IPv4 sockets and ICMP on lo: an echo request from a raw ICMP socket is answered; the type
// filter (level 255, option 1) with bit 8 hides requests; every raw socket of protocol 17 gets a
// copy of each UDP datagram; a header-included packet with identification 0 and source 0
// leaves with both filled and a good checksum; IP_TTL takes 0, refuses 256, reads -1 back as
// 64; a port unreachable lands on a UDP socket's error queue (origin 2, type 3, code 3);
// /proc/net/raw lists the sockets. Needs lo up.
#define PROGRAM "raw_icmp"
#include "check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { SOL_RAW_ = 255, ICMP_FILTER_ = 1, ECHOREPLY = 0, ECHO = 8, UNREACH = 3, PORT_UNREACH = 3 };

// On the wire as it stands: 8 header bytes and 16 of data, 24 in all, with no padding. id and seq
// are kept in network order.
struct icmp_msg {
	uint8_t type, code;
	uint16_t checksum;
	uint16_t id, seq;
	char data[16];
};

// An IPv4 header without options: 20 bytes, no padding, multi-byte fields in network order.
struct ip_header {
	uint8_t ver_ihl, tos;
	uint16_t tot_len, id, frag_off;
	uint8_t ttl, protocol;
	uint16_t check;
	uint32_t saddr, daddr;
};

// Laid out like the kernel's sock_extended_err, 16 bytes; in the control message the address of
// the host that reported the error follows it directly.
struct ext_err {
	uint32_t ee_errno;
	uint8_t ee_origin, ee_type, ee_code, ee_pad;
	uint32_t ee_info, ee_data;
};

// The Internet checksum. Bytes pair up low byte first, so on a little-endian machine the result is
// stored without a swap. Run over data that already holds its correct checksum, it gives 0.
static uint16_t csum(const void *p, int len)
{
	const uint8_t *b = p;
	uint32_t sum = 0;
	for (int i = 0; i + 1 < len; i += 2)
		sum += (uint32_t)(b[i] | b[i + 1] << 8);
	// An odd last byte counts as if a zero byte followed it.
	if (len & 1)
		sum += b[len - 1];
	// One fold can carry again: 0x1ffff becomes 0x10000, and only the second round brings it down
	// to 1.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

static struct sockaddr_in loopback(uint16_t port)
{
	struct sockaddr_in a = {0};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

static int send_echo(int fd, uint16_t id, uint16_t seq)
{
	struct icmp_msg m = {0};
	m.type = ECHO;
	m.id = htons(id);
	m.seq = htons(seq);
	strcpy(m.data, "raw_icmp");
	// The sum goes in last, over a message whose checksum field is still 0; a field changed after
	// this would make it wrong.
	m.checksum = csum(&m, sizeof(m));
	struct sockaddr_in to = loopback(0);
	return (int)sendto(fd, &m, sizeof(m), 0, (struct sockaddr *)&to, sizeof(to));
}

// The next datagram within a second (IP header included), or -1.
static int recv_within(int fd, void *buf, int len)
{
	struct pollfd p = {fd, POLLIN, 0};
	if (poll(&p, 1, 1000) != 1)
		return -1;
	return (int)recv(fd, buf, (size_t)len, 0);
}

// The ICMP types that reach fd within a second, as a bit mask.
static uint32_t types_seen(int fd, uint16_t id)
{
	uint32_t seen = 0;
	unsigned char buf[256];
	int n;
	// Each datagram starts a new one-second wait, so the loop ends after a full second of silence
	// and a call takes at least that long.
	while ((n = recv_within(fd, buf, sizeof(buf))) > 0) {
		struct ip_header *iph = (struct ip_header *)buf;
		// The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
		int ihl = (iph->ver_ihl & 15) * 4;
		struct icmp_msg *m = (struct icmp_msg *)(buf + ihl);
		// The length test comes first, so id is read only from bytes that arrived. The id keeps
		// other ICMP traffic out, and the bound on type keeps the shift within 32 bits.
		if (n >= ihl + 8 && ntohs(m->id) == id && m->type < 32)
			seen |= 1u << m->type;
	}
	return seen;
}

static void echo_and_filter(void)
{
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK(fd >= 0);
	CHECK(send_echo(fd, 0x4242, 1) == (int)sizeof(struct icmp_msg));
	// Without a filter the socket sees its own request and the reply.
	CHECK(types_seen(fd, 0x4242) == (1u << ECHO | 1u << ECHOREPLY));

	// A set bit blocks its type, here 0x100 for type 8. The second round uses a new id, so a late
	// packet of the first cannot count: the mask drops from 0x101 to 0x001.
	uint32_t mask = 1u << ECHO;
	CHECK(setsockopt(fd, SOL_RAW_, ICMP_FILTER_, &mask, sizeof(mask)) == 0);
	uint32_t back = 0;
	socklen_t len = sizeof(back);
	CHECK(getsockopt(fd, SOL_RAW_, ICMP_FILTER_, &back, &len) == 0 && back == mask);
	CHECK(send_echo(fd, 0x4243, 2) == (int)sizeof(struct icmp_msg));
	CHECK(types_seen(fd, 0x4243) == 1u << ECHOREPLY);
	close(fd);
	printf("raw_icmp: echo and filter done\n");
}

static void udp_copies(void)
{
	int udp = socket(AF_INET, SOCK_DGRAM, 0);
	if (udp < 0) {
		printf("raw_icmp: no UDP sockets (errno %d): copies not checked\n", errno);
		return;
	}
	int r1 = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
	int r2 = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
	// The sink keeps port 4711 open; with nobody bound there, the datagrams would draw port
	// unreachable errors.
	int sink = socket(AF_INET, SOCK_DGRAM, 0);
	CHECK(r1 >= 0 && r2 >= 0 && sink >= 0);
	struct sockaddr_in at = loopback(4711);
	CHECK(bind(sink, (struct sockaddr *)&at, sizeof(at)) == 0);
	for (int i = 0; i < 2; i++)
		CHECK(sendto(udp, "copy", 4, 0, (struct sockaddr *)&at, sizeof(at)) == 4);
	unsigned char buf[128];
	for (int i = 0; i < 2; i++) {
		// Raw sockets see the IP header (20) and the UDP header (8) before the 4 bytes of payload,
		// the UDP socket the payload alone.
		CHECK(recv_within(r1, buf, sizeof(buf)) == 20 + 8 + 4);
		CHECK(recv_within(r2, buf, sizeof(buf)) == 20 + 8 + 4);
		CHECK(recv_within(sink, buf, sizeof(buf)) == 4);  // UDP delivers it too
	}
	close(r1);
	close(r2);
	close(sink);

	// A datagram to a closed port comes back as an error report.
	int on = 1;
	struct sockaddr_in closed = loopback(4712);
	// This has to be on before the send, or the error is not queued with its details. Nothing may
	// be bound to port 4712.
	CHECK(setsockopt(udp, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) == 0);
	CHECK(connect(udp, (struct sockaddr *)&closed, sizeof(closed)) == 0);
	CHECK(send(udp, "lost", 4, 0) == 4);
	struct pollfd p = {udp, POLLERR, 0};
	// Waiting here matters, because a read from the error queue does not block.
	CHECK(poll(&p, 1, 1000) == 1);
	char data[16];
	struct iovec iov = {data, sizeof(data)};
	struct sockaddr_in from = {0};
	// The union gives the byte buffer the alignment a cmsghdr needs.
	union {
		struct cmsghdr h;
		char room[128];
	} ctl;
	struct msghdr msg = {0};
	msg.msg_name = &from;
	msg.msg_namelen = sizeof(from);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = &ctl;
	msg.msg_controllen = sizeof(ctl);
	// The error queue hands back the payload of the datagram that failed, and msg_name receives
	// the address it was sent to, hence port 4712 below.
	CHECK(recvmsg(udp, &msg, MSG_ERRQUEUE) == 4);
	CHECK(memcmp(data, "lost", 4) == 0);
	CHECK(msg.msg_flags & MSG_ERRQUEUE);
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	CHECK(cm && cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_RECVERR);
	if (cm) {
		struct ext_err ee;
		memcpy(&ee, CMSG_DATA(cm), sizeof(ee));
		CHECK(ee.ee_errno == ECONNREFUSED);
		CHECK(ee.ee_origin == 2 && ee.ee_type == UNREACH && ee.ee_code == PORT_UNREACH);
		struct sockaddr_in offender;
		memcpy(&offender, CMSG_DATA(cm) + sizeof(ee), sizeof(offender));
		CHECK(offender.sin_family == AF_INET && offender.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
	}
	CHECK(from.sin_port == htons(4712));
	close(udp);
	printf("raw_icmp: udp copies and error queue done\n");
}

static void header_included(void)
{
	// An IPPROTO_RAW socket takes the caller's IP header but receives nothing, so a second socket
	// listens for the packet.
	int out = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	int in = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK(out >= 0 && in >= 0);
	struct {
		struct ip_header ip;
		struct icmp_msg icmp;
	} pkt = {0};
	pkt.ip.ver_ihl = 0x45;
	pkt.ip.ttl = 9;
	pkt.ip.protocol = IPPROTO_ICMP;
	pkt.ip.daddr = htonl(INADDR_LOOPBACK);
	// A reply draws no answer from the kernel, so the packet with this id is the one sent here.
	pkt.icmp.type = ECHOREPLY;
	pkt.icmp.id = htons(0x5151);
	pkt.icmp.checksum = csum(&pkt.icmp, sizeof(pkt.icmp));
	struct sockaddr_in to = loopback(0);
	CHECK(sendto(out, &pkt, sizeof(pkt), 0, (struct sockaddr *)&to, sizeof(to)) == (int)sizeof(pkt));
	unsigned char buf[256];
	int n, found = 0;
	while ((n = recv_within(in, buf, sizeof(buf))) > 0) {
		struct ip_header *iph = (struct ip_header *)buf;
		struct icmp_msg *m = (struct icmp_msg *)(buf + 20);
		// At least 44 bytes (20 + 24) must have come before the id at offset 24 is read.
		if (n < (int)sizeof(pkt) || ntohs(m->id) != 0x5151)
			continue;
		found = 1;
		CHECK(iph->saddr == htonl(INADDR_LOOPBACK));
		CHECK(iph->id != 0);
		CHECK(iph->ttl == 9);
		// The sum covers the check field as well, so 0 means the kernel filled it correctly.
		CHECK(csum(iph, 20) == 0);
		break;
	}
	CHECK(found);
	// A header length past the data is refused; more than the device MTU too.
	pkt.ip.ver_ihl = 0x4f;
	// 0x4f claims 15 * 4 = 60 header bytes, but only 24 are handed over.
	CHECK(sendto(out, &pkt, 24, 0, (struct sockaddr *)&to, sizeof(to)) < 0 && errno == EINVAL);
	static char big[70000];
	// 65536 is one more than the 16-bit total length of an IPv4 packet can hold.
	CHECK(sendto(out, big, 65536, 0, (struct sockaddr *)&to, sizeof(to)) < 0 && errno == EMSGSIZE);
	close(out);
	close(in);
	printf("raw_icmp: header included done\n");
}

static void ttl_option(void)
{
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	int v = 0;
	CHECK(setsockopt(fd, IPPROTO_IP, IP_TTL, &v, sizeof(v)) == 0);
	v = 256;
	CHECK(setsockopt(fd, IPPROTO_IP, IP_TTL, &v, sizeof(v)) < 0 && errno == EINVAL);
	v = -1;
	CHECK(setsockopt(fd, IPPROTO_IP, IP_TTL, &v, sizeof(v)) == 0);
	socklen_t len = sizeof(v);
	// -1 goes back to the system's default, which is 64 unless configured otherwise; the call
	// overwrites v, so the value compared is the kernel's.
	CHECK(getsockopt(fd, IPPROTO_IP, IP_TTL, &v, &len) == 0 && v == 64);
	close(fd);
}

static void proc_net_raw(void)
{
	// Both sockets must stay open while the table is read, since a closed one has no row.
	int a = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	int b = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
	FILE *f = fopen("/proc/net/raw", "r");
	CHECK(f != NULL);
	if (!f)
		return;
	char line[256];
	int header = 0, icmp_rows = 0, udp_rows = 0;
	while (fgets(line, sizeof(line), f)) {
		if (strstr(line, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when") == line)
			header = 1;
		// For raw sockets the local port column holds the protocol in hex: 0001 is ICMP, 0011 is
		// 17, UDP. Other raw sockets may add rows, so the counts are checked as minimums.
		if (strstr(line, ": 00000000:0001 00000000:0000 07 "))
			icmp_rows++;
		if (strstr(line, ": 00000000:0011 00000000:0000 07 "))
			udp_rows++;
	}
	fclose(f);
	CHECK(header);
	CHECK(icmp_rows >= 1);
	CHECK(udp_rows >= 1);
	close(a);
	close(b);
}

int main(void)
{
	echo_and_filter();
	header_included();
	ttl_option();
	proc_net_raw();
	udp_copies();
	return check_done();
}
