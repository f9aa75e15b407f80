// Packet sockets on the loopback device: who may open one, what a tap sees of a frame another
// socket sends, where a frame lands in a receive ring, filters, the ring requests that are
// refused, the interface ioctls a packet socket passes on to the devices, and the routes of the
// frames a tap sees.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc_text.h"

namespace {

// The family's layout, as the system defines it.
const int kPacket = 17;
const int kSolPacket = 263;
const int kRxRing = 5, kStatistics = 6, kVersion = 10, kHdrLen = 11, kReserve = 12, kTxRing = 13,
	  kLoss = 14;
const uint16_t kEtherType = 0x88b5;  // a local experimental type: nothing else answers it
const uint16_t kAll = 0x0003;

struct LinkAddr {
	uint16_t family;
	uint16_t protocol;  // network order
	int ifindex;
	uint16_t hatype;
	uint8_t pkttype;
	uint8_t halen;
	uint8_t addr[8];
};
static_assert(sizeof(LinkAddr) == 20);

struct RingRequest {
	unsigned int block_size, block_nr, frame_size, frame_nr;
};

struct FrameHeader {  // version 1
	uint32_t status;
	uint32_t len;
	uint32_t snaplen;
	uint16_t mac;
	uint16_t net;
	uint32_t sec;
	uint32_t usec;
};
static_assert(sizeof(FrameHeader) == 24);

struct InterfaceRequest {
	char name[16];
	union {
		short flags;
		int ifindex;
		char pad[16];
	};
};
static_assert(sizeof(InterfaceRequest) == 32);

uint16_t be16(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

// lo's index, with the device brought up through a packet socket's ioctls: the interface
// commands it does not answer itself reach the devices.
int loopback_up()
{
	int s = socket(kPacket, SOCK_DGRAM, 0);
	EXPECT_GE(s, 0);
	InterfaceRequest req = {};
	strcpy(req.name, "lo");
	EXPECT_EQ(ioctl(s, 0x8933, &req), 0);  // index
	int index = req.ifindex;
	EXPECT_EQ(ioctl(s, 0x8913, &req), 0);  // flags
	req.flags |= 0x1;
	EXPECT_EQ(ioctl(s, 0x8914, &req), 0);
	EXPECT_EQ(ioctl(s, 0x8913, &req), 0);
	EXPECT_TRUE(req.flags & 0x1);
	close(s);
	return index;
}

// An Ethernet frame of len bytes to lo: zero addresses, our type, a marker, then filler.
std::vector<uint8_t> frame_of(size_t len, uint8_t marker)
{
	std::vector<uint8_t> f(len, 0x5a);
	memset(f.data(), 0, 12);
	f[12] = kEtherType >> 8;
	f[13] = kEtherType & 0xff;
	f[14] = marker;
	return f;
}

ssize_t send_frame(int s, int ifindex, const std::vector<uint8_t> &f)
{
	LinkAddr to = {};
	to.family = kPacket;
	to.protocol = be16(kEtherType);
	to.ifindex = ifindex;
	return sendto(s, f.data(), f.size(), 0, (sockaddr *)&to, sizeof(to));
}

int tap_on(int ifindex, int type = SOCK_RAW, uint16_t proto = kAll)
{
	int s = socket(kPacket, type, be16(proto));
	EXPECT_GE(s, 0);
	LinkAddr a = {};
	a.family = kPacket;
	a.protocol = be16(proto);
	a.ifindex = ifindex;
	EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof(a)), 0);
	return s;
}

struct Seen {
	std::vector<uint8_t> bytes;
	LinkAddr from;
};

// Our frames the socket has queued, oldest first, without waiting for more than a second.
std::vector<Seen> drain(int s, uint8_t marker)
{
	std::vector<Seen> seen;
	for (;;) {
		pollfd p = {s, POLLIN, 0};
		if (poll(&p, 1, seen.size() >= 2 ? 0 : 1000) <= 0)
			return seen;
		uint8_t buf[2048];
		LinkAddr from = {};
		socklen_t len = sizeof(from);
		ssize_t n = recvfrom(s, buf, sizeof(buf), MSG_DONTWAIT, (sockaddr *)&from, &len);
		if (n < 0)
			return seen;
		if (n > 14 && buf[12] == (kEtherType >> 8) && buf[13] == (kEtherType & 0xff) &&
		    buf[14] == marker)
			seen.push_back({std::vector<uint8_t>(buf, buf + n), from});
	}
}

TEST(PacketSocket, CreationNeedsRawNetworkAccessAndAPacketType)
{
	int s = socket(kPacket, SOCK_RAW, 0);
	ASSERT_GE(s, 0);
	// No pairs, no connections.
	int sv[2];
	errno = 0;
	EXPECT_EQ(socketpair(kPacket, SOCK_RAW, 0, sv), -1);
	EXPECT_EQ(errno, EOPNOTSUPP);
	close(s);
	errno = 0;
	EXPECT_EQ(socket(kPacket, SOCK_STREAM, 0), -1);
	EXPECT_EQ(errno, ESOCKTNOSUPPORT);
	// IPv4 with the old packet type is a packet socket.
	s = socket(AF_INET, SOCK_PACKET, 0);
	ASSERT_GE(s, 0);
	sockaddr name = {};
	socklen_t len = sizeof(name);
	ASSERT_EQ(getsockname(s, &name, &len), 0);
	EXPECT_EQ(name.sa_family, kPacket);
	close(s);

	pid_t child = fork();
	if (child == 0) {
		if (setgid(1000) || setuid(1000))
			_exit(2);
		for (int type : {SOCK_RAW, SOCK_DGRAM, SOCK_PACKET}) {
			errno = 0;
			if (socket(kPacket, type, 0) != -1 || errno != EPERM)
				_exit(3);
		}
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A raw tap on lo sees a frame another socket sends twice: going out, then coming in. The
// sender, bound to no protocol, sees nothing; a datagram socket of the type gets the payload.
TEST(PacketSocket, TapSeesAnothersFrameOutgoingThenReceived)
{
	int lo = loopback_up();
	int tap = tap_on(lo);
	int dgram = tap_on(lo, SOCK_DGRAM, kEtherType);
	int sender = socket(kPacket, SOCK_RAW, 0);
	ASSERT_GE(sender, 0);
	std::vector<uint8_t> f = frame_of(60, 0x11);
	ASSERT_EQ(send_frame(sender, lo, f), 60);

	std::vector<Seen> seen = drain(tap, 0x11);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].from.pkttype, 4);  // outgoing
	EXPECT_EQ(seen[1].from.pkttype, 0);  // to this host
	for (const Seen &s : seen) {
		EXPECT_EQ(s.bytes, f);
		EXPECT_EQ(s.from.family, kPacket);
		EXPECT_EQ(s.from.ifindex, lo);
		EXPECT_EQ(s.from.protocol, be16(kEtherType));
		EXPECT_EQ(s.from.hatype, 772);
		EXPECT_EQ(s.from.halen, 6);
	}

	uint8_t buf[128];
	LinkAddr from = {};
	socklen_t len = sizeof(from);
	pollfd p = {dgram, POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, 1000), 1);
	ASSERT_EQ(recvfrom(dgram, buf, sizeof(buf), MSG_DONTWAIT, (sockaddr *)&from, &len), 46);
	EXPECT_EQ(buf[0], 0x11);
	EXPECT_EQ(len, 12u + 6u);
	errno = 0;
	EXPECT_EQ(recv(sender, buf, sizeof(buf), MSG_DONTWAIT), -1);
	EXPECT_EQ(errno, EAGAIN);

	// Both copies are counted; reading the counters resets them.
	unsigned int stats[2] = {};
	socklen_t slen = sizeof(stats);
	ASSERT_EQ(getsockopt(tap, kSolPacket, kStatistics, stats, &slen), 0);
	EXPECT_GE(stats[0], 2u);
	EXPECT_EQ(stats[1], 0u);
	ASSERT_EQ(getsockopt(tap, kSolPacket, kStatistics, stats, &slen), 0);
	EXPECT_EQ(stats[0], 0u);
	for (int s : {tap, dgram, sender})
		close(s);
}

// /proc, whichever suite ran first.
void proc_mounted()
{
	mkdir("/proc", 0555);
	if (access("/proc/net", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
}

// The references held on the cached routes to 127.0.0.1, summed over /proc/net/rt_cache; -1
// when none is cached.
long loopback_route_refs()
{
	long refs = -1;
	for (const std::string &l : lines_of(read_file("/proc/net/rt_cache"))) {
		char dev[16], dst[9];
		unsigned gw, flags;
		int ref;
		if (sscanf(l.c_str(), "%15s %8s %x %x %d", dev, dst, &gw, &flags, &ref) == 5 && !strcmp(dst, "0100007F"))
			refs = (refs < 0 ? 0 : refs) + ref;
	}
	return refs;
}

// A datagram a tap sees on its way out carries its route: the tap's copy must give back its
// reference to it when it goes, or the route is held for good.
TEST(PacketSocket, TappedOutgoingDatagramsLeaveTheirRouteFree)
{
	proc_mounted();
	loopback_up();
	int rx = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(rx, 0);
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(rx, (sockaddr *)&to, sizeof(to)), 0);
	socklen_t len = sizeof(to);
	ASSERT_EQ(getsockname(rx, (sockaddr *)&to, &len), 0);
	int tx = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(tx, 0);
	char buf[2048];
	// Received datagrams hold their input route while they wait: take them first.
	auto take = [&](int s, int want) {
		int n = 0;
		for (pollfd p = {s, POLLIN, 0};
		     n < want && poll(&p, 1, 1000) == 1 && recv(s, buf, sizeof(buf), MSG_DONTWAIT) > 0;)
			n++;
		return n;
	};
	ASSERT_EQ(sendto(tx, "x", 1, 0, (sockaddr *)&to, sizeof(to)), 1);  // the route is cached
	ASSERT_EQ(take(rx, 1), 1);
	long before = loopback_route_refs();
	ASSERT_GE(before, 0);

	int tap = socket(kPacket, SOCK_RAW, be16(kAll));
	ASSERT_GE(tap, 0);
	const int kSent = 10;
	for (int i = 0; i < kSent; i++)
		ASSERT_EQ(sendto(tx, "x", 1, 0, (sockaddr *)&to, sizeof(to)), 1);
	EXPECT_EQ(take(rx, kSent), kSent);
	EXPECT_EQ(take(tap, 2 * kSent), 2 * kSent);  // out and in
	close(tap);
	EXPECT_EQ(loopback_route_refs(), before);
	close(tx);
	close(rx);
}

TEST(PacketSocket, FilterReturningZeroDropsEveryFrame)
{
	int lo = loopback_up();
	int tap = tap_on(lo);
	struct {
		unsigned short code;
		unsigned char jt, jf;
		unsigned int k;
	} ret0 = {0x06, 0, 0, 0};
	struct {
		unsigned short len;
		void *insns;
	} prog = {1, &ret0};
	ASSERT_EQ(setsockopt(tap, SOL_SOCKET, 26, &prog, sizeof(prog)), 0);
	int sender = socket(kPacket, SOCK_RAW, 0);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(send_frame(sender, lo, frame_of(60, 0x22)), 60);
	EXPECT_TRUE(drain(tap, 0x22).empty());
	// Nothing was queued to drop either.
	unsigned int stats[2] = {};
	socklen_t slen = sizeof(stats);
	ASSERT_EQ(getsockopt(tap, kSolPacket, kStatistics, stats, &slen), 0);
	EXPECT_EQ(stats[1], 0u);
	close(tap);
	close(sender);
}

// Frames of 2048 bytes: a full Ethernet frame received by a raw socket lies after the 32-byte
// header, the address and the 14-byte link header rounded so that the network header is
// aligned: MAC header at 66, network header at 80.
TEST(PacketSocket, ReceiveRingPlacesTheFrameAfterTheAlignedHeader)
{
	int lo = loopback_up();
	int ring = tap_on(lo, SOCK_RAW, kEtherType);
	int v = 0;
	socklen_t vlen = sizeof(v);
	ASSERT_EQ(getsockopt(ring, kSolPacket, kHdrLen, &v, &vlen), 0);
	EXPECT_EQ(v, 24);
	RingRequest req = {4096, 4, 2048, 8};
	ASSERT_EQ(setsockopt(ring, kSolPacket, kRxRing, &req, sizeof(req)), 0);
	// The ring's shape is fixed while it exists.
	errno = 0;
	EXPECT_EQ(setsockopt(ring, kSolPacket, kVersion, &v, sizeof(v)), -1);
	EXPECT_EQ(errno, EBUSY);
	errno = 0;
	EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0), MAP_FAILED);
	EXPECT_EQ(errno, EINVAL);
	auto *map = (uint8_t *)mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
	ASSERT_NE(map, MAP_FAILED);
	errno = 0;
	RingRequest none = {};
	EXPECT_EQ(setsockopt(ring, kSolPacket, kRxRing, &none, sizeof(none)), -1);
	EXPECT_EQ(errno, EBUSY);

	int sender = socket(kPacket, SOCK_RAW, 0);
	std::vector<uint8_t> f = frame_of(1514, 0x33);
	ASSERT_EQ(send_frame(sender, lo, f), 1514);
	pollfd p = {ring, POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, 1000), 1);

	const FrameHeader *got = nullptr;
	for (int i = 0; i < 8 && !got; i++) {
		auto *h = (const FrameHeader *)(map + i * 2048);
		auto *from = (const LinkAddr *)(map + i * 2048 + 32);
		if ((h->status & 1) && from->pkttype == 0)
			got = h;
	}
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->mac, 66);
	EXPECT_EQ(got->net, 80);
	EXPECT_EQ(got->len, 1514u);
	EXPECT_EQ(got->snaplen, 1514u);
	EXPECT_EQ(memcmp((const uint8_t *)got + got->mac, f.data(), f.size()), 0);

	// A frame larger than the slot is cut to what fits; its full length is still told.
	std::vector<uint8_t> big = frame_of(3000, 0x44);
	ASSERT_EQ(send_frame(sender, lo, big), 3000);
	const FrameHeader *cut = nullptr;
	for (int tries = 0; tries < 100 && !cut; tries++) {
		for (int i = 0; i < 8 && !cut; i++) {
			auto *h = (const FrameHeader *)(map + i * 2048);
			if ((h->status & 1) && h->len == 3000)
				cut = h;
		}
		if (!cut)
			usleep(10000);
	}
	ASSERT_NE(cut, nullptr);
	EXPECT_EQ(cut->snaplen, 2048u - cut->mac);
	munmap(map, 4 * 4096);
	close(sender);
	close(ring);
}

// Ring requests whose numbers only fit by wrapping around 32 bits are refused, as are the
// plainly malformed ones; a reserve that would push the data out of the slot is one of them.
TEST(PacketSocket, RingRequestsThatWrapAreRefused)
{
	const struct {
		const char *name;
		unsigned int reserve;
		RingRequest req;
		int err;  // 0: accepted
	} cases[] = {
		{"well formed", 0, {4096, 2, 2048, 4}, 0},
		{"reserve that wraps the header room", 0xfffffff0u, {4096, 2, 2048, 4}, EINVAL},
		{"reserve larger than the frame", 2048, {4096, 2, 2048, 4}, EINVAL},
		{"blocks times frames that wraps", 0, {4096, 0x04000001u, 64, 64}, EINVAL},
		{"frame size not a multiple of 16", 0, {4096, 2, 2040, 4}, EINVAL},
		{"block size not a page multiple", 0, {3000, 2, 1024, 4}, EINVAL},
		{"no frame fits a block", 0, {4096, 2, 8192, 0}, EINVAL},
		{"frame count that does not match", 0, {4096, 2, 2048, 5}, EINVAL},
		{"no blocks but frames", 0, {4096, 0, 2048, 4}, EINVAL},
	};
	for (auto &c : cases) {
		int s = socket(kPacket, SOCK_RAW, 0);
		ASSERT_GE(s, 0);
		ASSERT_EQ(setsockopt(s, kSolPacket, kReserve, &c.reserve, sizeof(c.reserve)), 0) << c.name;
		errno = 0;
		int rc = setsockopt(s, kSolPacket, kRxRing, &c.req, sizeof(c.req));
		if (c.err) {
			EXPECT_EQ(rc, -1) << c.name;
			EXPECT_EQ(errno, c.err) << c.name;
		} else {
			EXPECT_EQ(rc, 0) << c.name;
		}
		close(s);
	}
}

// The transmit ring: frames the program marks as send requests leave on send() and come back
// available; one too long for the device is marked wrong unless losses are tolerated.
TEST(PacketSocket, TransmitRingSendsWhatTheProgramFilled)
{
	int lo = loopback_up();
	int tap = tap_on(lo, SOCK_DGRAM, kEtherType);
	for (int loss : {0, 1}) {
		int s = socket(kPacket, SOCK_RAW, 0);
		ASSERT_GE(s, 0);
		ASSERT_EQ(setsockopt(s, kSolPacket, kLoss, &loss, sizeof(loss)), 0);
		RingRequest req = {4096, 1, 2048, 2};
		ASSERT_EQ(setsockopt(s, kSolPacket, kTxRing, &req, sizeof(req)), 0);
		auto *map = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, s, 0);
		ASSERT_NE(map, MAP_FAILED);
		LinkAddr to = {};
		to.family = kPacket;
		to.protocol = be16(kEtherType);
		to.ifindex = lo;

		auto fill = [&](int slot, size_t len, uint8_t marker) {
			auto *h = (FrameHeader *)(map + slot * 2048);
			std::vector<uint8_t> f = frame_of(len, marker);
			memcpy(map + slot * 2048 + 32, f.data(), len);
			h->len = (uint32_t)len;
			__atomic_store_n(&h->status, 1u, __ATOMIC_RELEASE);  // send request
		};
		// Slot 0 too long for the slot, slot 1 fine.
		fill(0, 2048, 0x55);
		fill(1, 60, 0x66);
		errno = 0;
		ssize_t n = sendto(s, nullptr, 0, 0, (sockaddr *)&to, sizeof(to));
		auto *h0 = (FrameHeader *)map;
		auto *h1 = (FrameHeader *)(map + 2048);
		if (!loss) {
			EXPECT_EQ(n, -1);
			EXPECT_EQ(errno, EMSGSIZE);
			EXPECT_EQ(h0->status, 4u);  // wrong format
			EXPECT_EQ(h1->status, 1u);  // still waiting
		} else {
			EXPECT_EQ(n, 60);
			EXPECT_EQ(h0->status, 0u);  // skipped
			EXPECT_EQ(h1->status, 0u);  // sent and given back
			uint8_t buf[128];
			pollfd p = {tap, POLLIN, 0};
			ASSERT_EQ(poll(&p, 1, 1000), 1);
			ASSERT_EQ(recv(tap, buf, sizeof(buf), MSG_DONTWAIT), 46);
			EXPECT_EQ(buf[0], 0x66);
		}
		munmap(map, 4096);
		close(s);
	}
	close(tap);
}

// /proc/net/packet lists the namespace's packet sockets with their binding.
TEST(PacketSocket, ProcListsTheSockets)
{
	proc_mounted();
	int lo = loopback_up();
	int tap = tap_on(lo, SOCK_DGRAM, kEtherType);
	FILE *f = fopen("/proc/net/packet", "r");
	ASSERT_NE(f, nullptr);
	char line[256];
	ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
	EXPECT_STREQ(line, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n");
	bool found = false;
	while (fgets(line, sizeof(line), f)) {
		char sk[32];
		int refs, type, iface, running;
		unsigned int proto;
		if (sscanf(line, "%31s %d %d %x %d %d", sk, &refs, &type, &proto, &iface, &running) == 6 &&
		    type == SOCK_DGRAM && proto == kEtherType && iface == lo && running == 1)
			found = true;
	}
	fclose(f);
	EXPECT_TRUE(found);
	close(tap);
}

}  // namespace
