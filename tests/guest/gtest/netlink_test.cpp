// Netlink sockets through the C library: port ids given by autobind, explicit binds, messages
// between two user sockets with the sender's address and credentials, and the family's checks.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The family's wire layout, as the system defines it.
const int kNetlink = 16;
const int kProtoUser = 2;  // a protocol no kernel socket serves
const int kSolNetlink = 270;

// Passed to the socket calls through a sockaddr cast. 2 + 2 + 4 + 4 bytes give 12 with no padding,
// which the assertion below pins.
struct Addr {
	uint16_t family;
	uint16_t pad;
	uint32_t pid;
	uint32_t groups;
};
static_assert(sizeof(Addr) == 12);

// The 16 bytes that start a message. len counts these bytes too, so a header alone has len 16.
struct Header {
	uint32_t len;
	uint16_t type;
	uint16_t flags;
	uint32_t seq;
	uint32_t pid;
};

int open_netlink(int type = SOCK_RAW, int protocol = kProtoUser)
{
	return socket(kNetlink, type, protocol);
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If getsockname
// fails, the zeroed address comes back and its pid reads as 0.
Addr name_of(int fd)
{
	Addr a = {};
	socklen_t len = sizeof(a);
	EXPECT_EQ(getsockname(fd, (sockaddr *)&a, &len), 0);
	EXPECT_EQ(len, sizeof(a));
	return a;
}

// A pid of 0 leaves the choice of port to the kernel; name_of then tells which one was given.
// groups is a bit mask, so 1 means group 1. The raw result is returned with errno intact for the
// caller to check.
int bind_to(int fd, uint32_t pid, uint32_t groups = 0)
{
	Addr a = {kNetlink, 0, pid, groups};
	return bind(fd, (sockaddr *)&a, sizeof(a));
}

TEST(Netlink, AutobindTakesTheProcessIdThenCountsDownFromMinus4097)
{
	// In a child, so that no earlier socket holds the process's own id.
	pid_t child = fork();
	// The child reports through its exit code, since a failed expectation here would not reach the
	// parent's results: 10 for a socket or bind that failed, 20 + i for a wrong port, so 21 means
	// the second socket. _exit keeps the child from running the rest of the test program.
	if (child == 0) {
		int fds[3];
		// All three sockets stay open together. Closing one would free its port, and the next
		// could be given the same one again.
		for (int &fd : fds) {
			fd = open_netlink();
			if (fd < 0 || bind_to(fd, 0))
				_exit(10);
		}
		// Ports are unsigned, so -4097 is compared as 4294963199 and -4098 as 4294963198.
		uint32_t want[3] = {(uint32_t)getpid(), (uint32_t)-4097, (uint32_t)-4098};
		for (int i = 0; i < 3; i++)
			if (name_of(fds[i]).pid != want[i])
				_exit(20 + i);
		_exit(0);
	}
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// A child killed by a signal has no exit code to look at, so this comes before WEXITSTATUS.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Netlink, CreationAndBindChecks)
{
	struct {
		int type, protocol, err;
	} creates[] = {{SOCK_STREAM, kProtoUser, ESOCKTNOSUPPORT}, {SOCK_DGRAM, 32, EPROTONOSUPPORT}};
	for (auto &c : creates) {
		// A call that succeeds need not touch errno, so it is cleared first; a leftover value
		// could otherwise match the expected one.
		errno = 0;
		EXPECT_EQ(open_netlink(c.type, c.protocol), -1);
		EXPECT_EQ(errno, c.err) << c.type << " " << c.protocol;
	}
	int a = open_netlink(), b = open_netlink(SOCK_DGRAM);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	ASSERT_EQ(bind_to(a, 777001), 0);
	EXPECT_EQ(name_of(a).pid, 777001u);
	errno = 0;
	EXPECT_EQ(bind_to(b, 777001), -1);
	EXPECT_EQ(errno, EADDRINUSE);
	errno = 0;
	EXPECT_EQ(bind_to(a, 777002), -1) << "a bound socket keeps its port";
	EXPECT_EQ(errno, EINVAL);
	// b is still unbound, since the duplicate port was refused. That matters: a bound socket
	// asking for another port also gets EINVAL, as a just did, and the wrong family would then not
	// be what is tested.
	Addr wrong = {1, 0, 5, 0};
	errno = 0;
	EXPECT_EQ(bind(b, (sockaddr *)&wrong, sizeof(wrong)), -1);
	EXPECT_EQ(errno, EINVAL);
	// Groups need a protocol with a kernel socket.
	errno = 0;
	EXPECT_EQ(bind_to(b, 0, 1), -1);
	EXPECT_EQ(errno, ENOENT);
	close(a);
	close(b);
}

TEST(Netlink, UnicastCarriesTheSendersPortAndCredentials)
{
	int rx = open_netlink(), tx = open_netlink();
	ASSERT_GE(rx, 0);
	ASSERT_GE(tx, 0);
	ASSERT_EQ(bind_to(rx, 778001), 0);
	int on = 1;
	// Both options have to be on before the receive, or the loop over the control messages below
	// finds neither of them.
	ASSERT_EQ(setsockopt(rx, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
	ASSERT_EQ(setsockopt(rx, kSolNetlink, 3, &on, sizeof(on)), 0);  // packet info
	Addr to = {kNetlink, 0, 778001, 0};
	char msg[40];
	memset(msg, 'm', sizeof(msg));
	ASSERT_EQ(sendto(tx, msg, sizeof(msg), 0, (sockaddr *)&to, sizeof(to)), (ssize_t)sizeof(msg));
	// tx was not bound explicitly, so its port can be read only after the first send has given it
	// one.
	uint32_t tx_pid = name_of(tx).pid;
	EXPECT_NE(tx_pid, 0u) << "sending autobinds";

	char buf[64];
	// Room for both control messages: on a 64-bit system the credentials take 32 bytes and the
	// 4-byte group takes 24, 56 in all. A smaller buffer would lose one of them.
	char control[64];
	Addr from = {};
	// Offers 10 of buf's 64 bytes to a 40-byte datagram, so the receive has to cut it and yet
	// return 40.
	iovec iov = {buf, 10};
	msghdr mh = {};
	mh.msg_name = &from;
	mh.msg_namelen = sizeof(from);
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = control;
	mh.msg_controllen = sizeof(control);
	// A short buffer: the datagram's full length with MSG_TRUNC in the call, and the flag.
	ASSERT_EQ(recvmsg(rx, &mh, MSG_TRUNC), (ssize_t)sizeof(msg));
	EXPECT_TRUE(mh.msg_flags & MSG_TRUNC);
	EXPECT_EQ(from.family, kNetlink);
	EXPECT_EQ(from.pid, tx_pid);
	EXPECT_EQ(from.groups, 0u);
	bool saw_creds = false, saw_info = false;
	for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
			ucred cr;
			// Copied out rather than read through a cast, so that the alignment of the control
			// data doesn't matter.
			memcpy(&cr, CMSG_DATA(c), sizeof(cr));
			EXPECT_EQ(cr.pid, getpid());
			EXPECT_EQ(cr.uid, getuid());
			saw_creds = true;
		}
		if (c->cmsg_level == kSolNetlink && c->cmsg_type == 3) {
			uint32_t group;
			memcpy(&group, CMSG_DATA(c), sizeof(group));
			EXPECT_EQ(group, 0u);
			saw_info = true;
		}
	}
	EXPECT_TRUE(saw_creds);
	EXPECT_TRUE(saw_info);

	// Nobody at that port, and nobody at the kernel's port of this protocol.
	for (uint32_t pid : {778999u, 0u}) {
		Addr none = {kNetlink, 0, pid, 0};
		errno = 0;
		EXPECT_EQ(sendto(tx, msg, 4, 0, (sockaddr *)&none, sizeof(none)), -1);
		EXPECT_EQ(errno, ECONNREFUSED) << pid;
	}
	// Nothing larger than the send buffer less 32 bytes.
	int sndbuf = 4096;
	ASSERT_EQ(setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)), 0);
	// The limit is worked out from the size read back, because Linux doubles the value it is
	// given. If 8192 is reported, 8161 bytes are refused and 8160 are accepted.
	socklen_t sl = sizeof(sndbuf);
	ASSERT_EQ(getsockopt(tx, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl), 0);
	std::string big((size_t)sndbuf - 31, 'b');
	errno = 0;
	EXPECT_EQ(sendto(tx, big.data(), big.size(), 0, (sockaddr *)&to, sizeof(to)), -1);
	EXPECT_EQ(errno, EMSGSIZE);
	EXPECT_EQ(sendto(tx, big.data(), big.size() - 1, 0, (sockaddr *)&to, sizeof(to)),
		  (ssize_t)big.size() - 1);
	close(rx);
	close(tx);
}

TEST(Netlink, OptionsOfTheFamilyLevel)
{
	int fd = open_netlink();
	ASSERT_GE(fd, 0);
	struct {
		int opt;
	} flags[] = {{3}, {4}, {5}};
	for (auto &f : flags) {
		// Seven, not one, so that reading back 1 shows that the option is kept as a flag and not
		// as the number given.
		int v = 7, len = sizeof(v);
		ASSERT_EQ(setsockopt(fd, kSolNetlink, f.opt, &v, sizeof(v)), 0);
		ASSERT_EQ(getsockopt(fd, kSolNetlink, f.opt, &v, (socklen_t *)&len), 0);
		EXPECT_EQ(v, 1) << f.opt;
		v = 0;
		ASSERT_EQ(setsockopt(fd, kSolNetlink, f.opt, &v, sizeof(v)), 0);
		ASSERT_EQ(getsockopt(fd, kSolNetlink, f.opt, &v, (socklen_t *)&len), 0);
		EXPECT_EQ(v, 0) << f.opt;
	}
	// Two bytes can't hold an int, so the read is refused. The length is also written by the call,
	// so it is set afresh before the next one.
	int v, len = 2;
	errno = 0;
	EXPECT_EQ(getsockopt(fd, kSolNetlink, 3, &v, (socklen_t *)&len), -1);
	EXPECT_EQ(errno, EINVAL);
	len = sizeof(v);
	errno = 0;
	EXPECT_EQ(getsockopt(fd, kSolNetlink, 1, &v, (socklen_t *)&len), -1) << "membership is set only";
	EXPECT_EQ(errno, ENOPROTOOPT);
	close(fd);
}

// Routing requests to the kernel's socket of protocol 0.
struct LinkRequest {
	Header h;
	unsigned char family, pad;
	uint16_t type;
	int32_t index;
	uint32_t flags, change;
};
// 16 bytes of header, then 1 + 1 + 2 + 4 + 4 + 4. Without padding the struct can be sent as it
// stands, and a link record's attributes start at offset 32.
static_assert(sizeof(LinkRequest) == 32);

// Port 0 is the kernel's end of whichever protocol fd was opened with, so the generic netlink
// tests use this too. It takes one datagram without waiting, which relies on the answer being
// queued by the time sendto returns. An empty vector means that nothing was there or the receive
// failed.
std::vector<unsigned char> ask_routing(int fd, const void *req, size_t len)
{
	Addr kernel = {kNetlink, 0, 0, 0};
	EXPECT_EQ(sendto(fd, req, len, 0, (sockaddr *)&kernel, sizeof(kernel)), (ssize_t)len);
	std::vector<unsigned char> buf(16384);
	ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
	buf.resize(n > 0 ? (size_t)n : 0);
	return buf;
}

// Returns the code that follows the 16-byte header: 0 for an acknowledgement, a negated errno for
// a refusal. The positive results are its own and can't be mistaken for either: 1 for a reply
// under 20 bytes, an empty one included, and 2 for a message of another type.
int error_of(const std::vector<unsigned char> &reply)
{
	Header h;
	if (reply.size() < 20)
		return 1;
	memcpy(&h, reply.data(), sizeof(h));
	if (h.type != 2)
		return 2;
	int err;
	memcpy(&err, reply.data() + 16, 4);
	return err;
}

TEST(RoutingNetlink, TheDispatchersChecks)
{
	int fd = open_netlink(SOCK_RAW, 0);
	ASSERT_GE(fd, 0);
	struct {
		const char *what;
		uint16_t type, flags;
		int32_t index;
		// Both the number of bytes sent and the length claimed in the header. With 20 the request
		// ends just after the type field, before the index.
		size_t len;
		int error;  // 1: no answer
		// A refusal repeats the whole request after the code: 16 + 4 + 32 = 52. An acknowledgement
		// repeats just its header: 16 + 4 + 16 = 36.
		uint32_t answer_len;
	} cases[] = {
		{"type 80", 80, 1, 0, 32, -EOPNOTSUPP, 16 + 4 + 32},
		{"header alone", 18, 1, 0, 16, 1, 0},
		{"header alone, acknowledged", 18, 1 | 4, 0, 16, 0, 36},
		{"a change to lo that changes nothing", 19, 1 | 4, 1, 32, 0, 36},
		{"lo again, exclusive", 16, 1 | 0x200, 1, 32, -EEXIST, 16 + 4 + 32},
		{"lo again, replacing", 16, 1 | 0x100, 1, 32, -EOPNOTSUPP, 16 + 4 + 32},
		{"no such device", 18, 1, 999, 32, -ENODEV, 16 + 4 + 32},
		{"too short for a link", 19, 1, 0, 20, -EINVAL, 16 + 4 + 20},
	};
	for (auto &c : cases) {
		LinkRequest req = {};
		req.h = {(uint32_t)c.len, c.type, c.flags, 42, 0};
		req.index = c.index;
		auto reply = ask_routing(fd, &req, c.len);
		// Silence is checked on the reply itself, since error_of gives 1 for a reply that is
		// merely too short as well.
		if (c.error == 1) {
			EXPECT_TRUE(reply.empty()) << c.what;
			continue;
		}
		EXPECT_EQ(error_of(reply), c.error) << c.what;
		Header h = {};
		// Copies no more than arrived. After an empty reply h stays zero and the checks below fail
		// without reading past the end.
		memcpy(&h, reply.data(), std::min(reply.size(), sizeof(h)));
		EXPECT_EQ(h.len, c.answer_len) << c.what;
		EXPECT_EQ(h.seq, 42u) << c.what;
	}
	close(fd);
}

// Walks the link records of a reply: index, flags, name and MTU of each.
struct Link {
	int index;
	uint32_t flags;
	std::string name;
	uint32_t mtu;
};

// One datagram may hold several messages. Links are appended and done is set but not cleared, so a
// caller can pass the same pair for chunk after chunk. False means that a length in the data was
// impossible.
bool read_links(const std::vector<unsigned char> &buf, std::vector<Link> *links, bool *done)
{
	for (size_t off = 0; off + 16 <= buf.size();) {
		Header h;
		memcpy(&h, buf.data() + off, sizeof(h));
		// A length of 0 would keep the walk on the same message for ever, and one past the end
		// would lead it out of the buffer.
		if (h.len < 16 || off + h.len > buf.size())
			return false;
		if (h.type == 3) {
			*done = true;
		} else if (h.type == 16) {
			LinkRequest m;
			memcpy(&m, buf.data() + off, sizeof(m));
			Link l = {m.index, m.flags, "", 0};
			for (size_t a = off + 32; a + 4 <= off + h.len;) {
				uint16_t alen, atype;
				memcpy(&alen, buf.data() + a, 2);
				memcpy(&atype, buf.data() + a + 2, 2);
				if (alen < 4)
					return false;
				if (atype == 3)
					l.name = (const char *)buf.data() + a + 4;
				if (atype == 4)
					memcpy(&l.mtu, buf.data() + a + 4, 4);
				// Lengths leave out the padding, but the next attribute starts on a multiple of 4.
				// The name "lo" has length 4 + 3 = 7, so the step is 8.
				a += (alen + 3u) & ~3u;
			}
			links->push_back(l);
		}
		off += (h.len + 3u) & ~3u;
	}
	return true;
}

TEST(RoutingNetlink, ALinkDumpResumesAfterTheReaderEmptiesTheQueue)
{
	int fd = open_netlink(SOCK_RAW, 0);
	ASSERT_GE(fd, 0);
	LinkRequest req = {};
	req.h = {sizeof(req), 18, 1 | 0x300, 7, 0};
	Addr kernel = {kNetlink, 0, 0, 0};
	ASSERT_EQ(sendto(fd, &req, sizeof(req), 0, (sockaddr *)&kernel, sizeof(kernel)), (ssize_t)sizeof(req));
	std::vector<Link> links;
	bool done = false;
	int chunks = 0;
	for (;;) {
		std::vector<unsigned char> buf(16384);
		ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
		// The loop ends when the queue is empty, not at the end message, so done has to be checked
		// afterwards to know that the dump was complete.
		if (n <= 0)
			break;
		buf.resize((size_t)n);
		chunks++;
		ASSERT_TRUE(read_links(buf, &links, &done));
	}
	EXPECT_TRUE(done);
	EXPECT_GE(chunks, 2) << "the end comes in a chunk of its own, made as the first is read";
	ASSERT_FALSE(links.empty());
	EXPECT_EQ(links[0].index, 1);
	EXPECT_EQ(links[0].name, "lo");
	EXPECT_EQ(links[0].mtu, 16436u);
	EXPECT_TRUE(links[0].flags & 0x8) << "loopback";

	// The same device asked for by index.
	req.h = {sizeof(req), 18, 1, 8, 0};
	req.index = 1;
	auto reply = ask_routing(fd, &req, sizeof(req));
	std::vector<Link> one;
	ASSERT_TRUE(read_links(reply, &one, &done));
	ASSERT_EQ(one.size(), 1u);
	EXPECT_EQ(one[0].name, "lo");
	close(fd);
}

// The controller's answer for a family asked for by name: its id (-1 when the reply is no
// family record) and the name it gives.
struct Family {
	int id = -1;
	std::string name;
	// Filled from error_of when the reply is no family record: a negated errno, or 1 when no
	// answer came.
	int error = 0;
};

// Builds a request with one attribute, the name, and walks the attributes of the answer. want may
// have at most 15 characters, since name holds 16 with the terminator.
Family ask_family(int fd, const char *want)
{
	struct {
		Header h;
		uint8_t cmd, version;
		uint16_t reserved;
		uint16_t alen, atype;
		char name[16];
	} req = {};
	size_t len = strlen(want) + 1;
	// The message length includes the attribute's padding, while alen below does not. For
	// "nlctrl", len is 7: the message takes 20 + 4 + 8 = 32 bytes and alen is 11.
	req.h = {(uint32_t)(20 + 4 + ((len + 3) & ~3u)), 16, 1, 3, 0};
	req.cmd = 3;  // get family
	req.version = 1;
	req.alen = (uint16_t)(4 + len);
	req.atype = 2;  // family name
	memcpy(req.name, want, len);
	auto reply = ask_routing(fd, &req, req.h.len);
	Family f;
	Header h = {};
	memcpy(&h, reply.data(), std::min(reply.size(), sizeof(h)));
	if (reply.size() < 20 || h.type != 16) {
		f.error = error_of(reply);
		return f;
	}
	// Attributes start after the 16-byte header and the 4 bytes of command, version and reserved.
	// The walk is held to both the claimed length and the bytes received.
	for (size_t a = 20; a + 4 <= h.len && a + 4 <= reply.size();) {
		uint16_t alen, atype;
		memcpy(&alen, reply.data() + a, 2);
		memcpy(&atype, reply.data() + a + 2, 2);
		if (alen < 4)
			break;
		if (atype == 1) {
			uint16_t v;
			memcpy(&v, reply.data() + a + 4, 2);
			f.id = v;
		}
		if (atype == 2)
			f.name = (const char *)reply.data() + a + 4;
		a += (alen + 3u) & ~3u;
	}
	return f;
}

// The controller of protocol 16 answers for itself by name.
TEST(GenericNetlink, TheControllerIsFamily16)
{
	int fd = open_netlink(SOCK_DGRAM, 16);
	ASSERT_GE(fd, 0);
	Family f = ask_family(fd, "nlctrl");
	EXPECT_EQ(f.id, 16) << "error " << f.error;
	EXPECT_EQ(f.name, "nlctrl");
	// An unknown family is no family.
	EXPECT_EQ(ask_family(fd, "nosuch").error, -ENOENT);
	close(fd);
}

// A request to the drop monitor: command CMD of version 2, no attributes; its error.
int ask_drop_monitor(int fd, int family, uint8_t cmd)
{
	struct {
		Header h;
		uint8_t cmd, version;
		uint16_t reserved;
	} req = {};
	// The acknowledgement is asked for so that success is answered too; without an answer error_of
	// would return 1 instead of 0.
	req.h = {sizeof(req), (uint16_t)family, 5, 7, 0};  // request, ack
	req.cmd = cmd;
	req.version = 2;
	return error_of(ask_routing(fd, &req, sizeof(req)));
}

// Datagrams to a port nobody listens on, over lo brought up: each is dropped after the
// port-unreachable answer.
void drop_some_datagrams(int n)
{
	int u = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(u, 0);
	ifreq req = {};
	strcpy(req.ifr_name, "lo");
	// The flags are read first so that IFF_UP is added to those already set instead of replacing
	// them.
	ASSERT_EQ(ioctl(u, SIOCGIFFLAGS, &req), 0);
	req.ifr_flags |= IFF_UP;
	ASSERT_EQ(ioctl(u, SIOCSIFFLAGS, &req), 0);
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(9);
	to.sin_addr.s_addr = htonl(0x7f000001);
	for (int i = 0; i < n; i++)
		sendto(u, "x", 1, 0, (sockaddr *)&to, sizeof(to));
	close(u);
}

// The next alert on the listener within SECONDS, or empty.
std::vector<unsigned char> next_alert(int fd, int seconds)
{
	timeval tv = {seconds, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	std::vector<unsigned char> buf(4096);
	ssize_t n = recv(fd, buf.data(), buf.size(), 0);
	buf.resize(n > 0 ? (size_t)n : 0);
	return buf;
}

// The drop monitor, switched on by an administrator, sends group 1 a list of the places that
// dropped buffers a second after the first drop, and nothing once switched off.
TEST(GenericNetlink, TheDropMonitorReportsWhereBuffersWereDropped)
{
	int fd = open_netlink(SOCK_DGRAM, 16);
	ASSERT_GE(fd, 0);
	Family dm = ask_family(fd, "NET_DM");
	ASSERT_GT(dm.id, 16) << "error " << dm.error;
	EXPECT_EQ(ask_drop_monitor(fd, dm.id, 2), -524) << "configuration is not supported";
	EXPECT_EQ(ask_drop_monitor(fd, dm.id, 9), -EOPNOTSUPP);

	// Nobody else switches it.
	pid_t child = fork();
	if (child == 0) {
		if (setuid(65534))
			_exit(10);
		// Opened after the change of user, so that the request comes from a socket that the
		// unprivileged user made. The change can't be undone, which is why it happens in a child.
		int c = open_netlink(SOCK_DGRAM, 16);
		_exit(ask_drop_monitor(c, dm.id, 3) == -EPERM ? 0 : 11);
	}
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_EQ(WEXITSTATUS(status), 0);

	int listener = open_netlink(SOCK_DGRAM, 16);
	ASSERT_GE(listener, 0);
	// Joins group 1 before the monitor is switched on, so that the first alert isn't missed. A
	// socket of its own keeps alerts apart from the answers that ask_drop_monitor reads on fd.
	ASSERT_EQ(bind_to(listener, 0, 1), 0);
	ASSERT_EQ(ask_drop_monitor(fd, dm.id, 3), 0);
	drop_some_datagrams(5);
	auto alert = next_alert(listener, 5);
	ASSERT_GE(alert.size(), 20u + 8u);
	Header h;
	memcpy(&h, alert.data(), sizeof(h));
	EXPECT_EQ(h.type, dm.id);
	EXPECT_EQ(h.len, alert.size()) << "the message covers its points";
	EXPECT_EQ(alert[16], 1) << "alert";
	EXPECT_EQ(alert[17], 2) << "version";
	uint16_t alen, atype;
	uint32_t entries;
	memcpy(&alen, alert.data() + 20, 2);
	memcpy(&atype, alert.data() + 22, 2);
	memcpy(&entries, alert.data() + 24, 4);
	EXPECT_EQ(atype, 0);
	ASSERT_GE(entries, 1u);
	// 4 bytes of attribute header, 4 of entry count, then 12 for each entry. One entry gives 20,
	// and an alert of at least 28 + 12 = 40 bytes.
	EXPECT_EQ(alen, 8 + 12 * entries);
	ASSERT_GE(alert.size(), 28 + 12 * entries);
	uint32_t drops = 0;
	for (uint32_t i = 0; i < entries; i++) {
		uint32_t pc, count;
		memcpy(&pc, alert.data() + 28 + 12 * i, 4);
		// The count lies 8 bytes into its entry: at offset 36 for the first, 48 for the second.
		memcpy(&count, alert.data() + 28 + 12 * i + 8, 4);
		EXPECT_GE(count, 1u);
		drops += count;
	}
	// A lower bound, summed over all entries: the drops may be spread over several places, and
	// other traffic may add its own.
	EXPECT_GE(drops, 5u);

	ASSERT_EQ(ask_drop_monitor(fd, dm.id, 4), 0);
	next_alert(listener, 2);  // one that was already on its way
	drop_some_datagrams(5);
	EXPECT_TRUE(next_alert(listener, 2).empty()) << "switched off";
	close(listener);
	close(fd);
}

}  // namespace
