// TCP sockets of family 10 over the loopback device: where connects go (:: is ::1, IPv4-mapped
// peers over IPv4 unless the socket is IPv6-only), which binds clash, MD5 signature keys for
// IPv6 peers, /proc/net/tcp6's rows, the SYN-flood warning with cookies, and a mapped
// connection turned into an IPv4 socket.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net_counters.h"

namespace {

// Reads the flags of "lo" first and writes them back with bit 0x1 added, so the flags already set
// survive. An ASSERT here leaves only this helper, not its caller.
void loopback_up()
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(s, 0);
	struct {
		char name[16];
		short flags;
		char pad[14];
	} req = {};
	strcpy(req.name, "lo");
	ASSERT_EQ(ioctl(s, 0x8913, &req), 0);
	req.flags = (short)(req.flags | 0x1);
	ASSERT_EQ(ioctl(s, 0x8914, &req), 0);
	close(s);
}

// Fields not set here stay zero, the scope id among them; the link-local connect case depends on
// that to name no interface.
sockaddr_in6 addr6(const char *text, unsigned short port)
{
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_port = htons(port);
	EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
	return a;
}

std::string text_of(const sockaddr_in6 &a)
{
	char buf[INET6_ADDRSTRLEN] = {};
	inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof(buf));
	return buf;
}

// If the call fails, the failure is recorded and the zeroed address goes back, which reads as "::"
// with port 0.
sockaddr_in6 name_of(int fd, bool peer)
{
	sockaddr_in6 a = {};
	socklen_t len = sizeof(a);
	EXPECT_EQ(peer ? getpeername(fd, (sockaddr *)&a, &len) : getsockname(fd, (sockaddr *)&a, &len), 0)
		<< strerror(errno);
	return a;
}

// Tests bind to port 0 and learn here which port the kernel chose.
unsigned short port_of(int fd) { return ntohs(name_of(fd, false).sin6_port); }

// The fields of the /proc/net/tcp6 line with this local and remote port.
std::vector<std::string> tcp6_fields(unsigned short port, unsigned short peer)
{
	std::ifstream f("/proc/net/tcp6");
	std::string line;
	char local[8], remote[8];
	snprintf(local, sizeof(local), ":%04X", port);
	snprintf(remote, sizeof(remote), ":%04X", peer);
	// The heading is read and dropped before the rows are searched.
	std::getline(f, line);
	while (std::getline(f, line)) {
		std::istringstream in(line);
		std::vector<std::string> fields;
		for (std::string w; in >> w;)
			fields.push_back(w);
		// Callers index up to the sixth field, so shorter lines are passed over.
		if (fields.size() < 6)
			continue;
		const std::string &l = fields[1], &r = fields[2];
		// An address column is 32 hex digits, a colon and 4 hex digits, 37 characters in all, so
		// the port part starts at offset 32; port 80 is matched as ":0050". Both ports must match
		// because a listener and the sockets accepted from it share the local one.
		if (l.size() == 37 && l.compare(32, 5, local) == 0 && r.size() == 37 && r.compare(32, 5, remote) == 0)
			return fields;
	}
	// An empty result has size 0, so a caller that asserts the field count stops before indexing.
	return {};
}

class Tcp6 : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The result is ignored because the directory may exist already; proc is mounted only
		// where /proc/net can't be reached.
		mkdir("/proc", 0555);
		if (access("/proc/net", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		loopback_up();
	}
	// Closes every tracked descriptor. A test that closes one itself must keep it out of the list,
	// or the number would be closed twice, perhaps after being reused.
	void TearDown() override
	{
		for (int fd : fds)
			close(fd);
	}
	int track(int fd)
	{
		EXPECT_GE(fd, 0) << strerror(errno);
		fds.push_back(fd);
		return fd;
	}
	// The IPv6-only option is written even when false, so the tests don't depend on the system's
	// default for new sockets. It has to be set before bind or connect.
	int stream6(bool v6only = false, int flags = 0)
	{
		int fd = track(socket(AF_INET6, SOCK_STREAM | flags, 0));
		int on = v6only;
		EXPECT_EQ(setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)), 0);
		return fd;
	}
	// A listener of either family on an ephemeral (or the given) port of the address.
	int listener(const char *addr, unsigned short port = 0, int backlog = 8)
	{
		int fd = stream6();
		sockaddr_in6 a = addr6(addr, port);
		EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0) << strerror(errno);
		EXPECT_EQ(listen(fd, backlog), 0);
		return fd;
	}
	// The kernel finishes the handshake and queues the connection without waiting for accept, so
	// one thread can connect here and accept afterwards.
	int connect_to(const char *addr, unsigned short port)
	{
		int fd = stream6();
		sockaddr_in6 a = addr6(addr, port);
		EXPECT_EQ(connect(fd, (sockaddr *)&a, sizeof(a)), 0) << strerror(errno);
		return fd;
	}
	void exchange(int a, int b)
	{
		// Eight zeroed bytes hold a 4-byte message with its terminator. The second read overwrites
		// "ping" with "pong", so the final comparison proves that the reply came back.
		char buf[8] = {};
		ASSERT_EQ(write(a, "ping", 4), 4);
		ASSERT_EQ(read(b, buf, sizeof(buf)), 4);
		ASSERT_EQ(write(b, "pong", 4), 4);
		ASSERT_EQ(read(a, buf, sizeof(buf)), 4);
		EXPECT_STREQ(buf, "pong");
	}

	std::vector<int> fds;
};

TEST_F(Tcp6, ConnectsGoWhereTheAddressSays)
{
	int l = listener("::");
	unsigned short port = port_of(l);
	struct {
		const char *what, *to;
		bool v6only;
		int err;  // 0: connects
		const char *local, *peer;  // the client's names once connected
	} cases[] = {
		{"the unspecified address is this host", "::", false, 0, "::1", "::1"},
		{"loopback", "::1", false, 0, "::1", "::1"},
		{"an IPv4-mapped peer over IPv4", "::ffff:127.0.0.1", false, 0, "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
		{"an IPv4-mapped peer from an IPv6-only socket", "::ffff:127.0.0.1", true, ENETUNREACH, nullptr, nullptr},
		{"a multicast group", "ff02::1", false, ENETUNREACH, nullptr, nullptr},
		{"link-local without an interface", "fe80::1", false, EINVAL, nullptr, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		int fd = stream6(c.v6only);
		sockaddr_in6 a = addr6(c.to, port);
		int r = connect(fd, (sockaddr *)&a, sizeof(a));
		// A refused connect leaves nothing in the listener's queue, so the case must end before
		// the blocking accept.
		if (c.err) {
			EXPECT_EQ(r, -1);
			EXPECT_EQ(errno, c.err) << strerror(errno);
			continue;
		}
		ASSERT_EQ(r, 0) << strerror(errno);
		EXPECT_EQ(text_of(name_of(fd, false)), c.local);
		EXPECT_EQ(text_of(name_of(fd, true)), c.peer);
		int srv = track(accept(l, nullptr, nullptr));
		// The accepted end's peer must be the client's own local address, seen from the other
		// side.
		EXPECT_EQ(text_of(name_of(srv, true)), c.local);
		exchange(fd, srv);
	}
	// An IPv4 client of the dual listener is seen as an IPv4-mapped peer.
	int v4 = track(socket(AF_INET, SOCK_STREAM, 0));
	sockaddr_in a4 = {};
	a4.sin_family = AF_INET;
	a4.sin_port = htons(port);
	a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(connect(v4, (sockaddr *)&a4, sizeof(a4)), 0) << strerror(errno);
	int srv = track(accept(l, nullptr, nullptr));
	EXPECT_EQ(text_of(name_of(srv, true)), "::ffff:127.0.0.1");
	exchange(v4, srv);
}

// The address-form option makes a connection to an IPv4-mapped peer an IPv4 socket that goes
// on talking; a listener is not connected.
TEST_F(Tcp6, AddressFormTurnsAMappedConnectionToIPv4)
{
	const int addrform = 1;
	int v4 = AF_INET;
	int l = listener("::");
	EXPECT_EQ(setsockopt(l, IPPROTO_IPV6, addrform, &v4, sizeof(v4)), -1);
	EXPECT_EQ(errno, ENOTCONN);
	int fd = connect_to("::ffff:127.0.0.1", port_of(l));
	int srv = track(accept(l, nullptr, nullptr));
	ASSERT_EQ(setsockopt(fd, IPPROTO_IPV6, addrform, &v4, sizeof(v4)), 0) << strerror(errno);
	// The storage type has room for either family; the returned length then shows that an IPv4
	// name was written.
	sockaddr_storage name = {};
	socklen_t len = sizeof(name);
	ASSERT_EQ(getsockname(fd, (sockaddr *)&name, &len), 0);
	EXPECT_EQ(name.ss_family, AF_INET);
	EXPECT_EQ(len, sizeof(sockaddr_in));
	exchange(fd, srv);
}

TEST_F(Tcp6, IPv6OnlyBindsLeaveIPv4Alone)
{
	struct {
		const char *what;
		bool v6only;
		int err;
	} cases[] = {
		{"IPv6-only [::]:80 beside 0.0.0.0:80", true, 0},
		{"dual [::]:80 beside 0.0.0.0:80", false, EADDRINUSE},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// These sockets are closed at the end of each round instead of being tracked, which frees
		// port 80 for the next case.
		int v4 = socket(AF_INET, SOCK_STREAM, 0);
		ASSERT_GE(v4, 0);
		sockaddr_in a4 = {};
		a4.sin_family = AF_INET;
		a4.sin_port = htons(80);
		ASSERT_EQ(bind(v4, (sockaddr *)&a4, sizeof(a4)), 0) << strerror(errno);
		ASSERT_EQ(listen(v4, 1), 0);
		int v6 = socket(AF_INET6, SOCK_STREAM, 0);
		int on = c.v6only;
		// This must come before bind, whose conflict check takes the option into account.
		ASSERT_EQ(setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)), 0);
		sockaddr_in6 a6 = addr6("::", 80);
		int r = bind(v6, (sockaddr *)&a6, sizeof(a6));
		EXPECT_EQ(r, c.err ? -1 : 0);
		if (c.err) {
			EXPECT_EQ(errno, c.err) << strerror(errno);
		}
		close(v6);
		close(v4);
	}
}

// The key for a peer (an empty key deletes it).
int md5_key(int fd, const char *peer, const std::string &key)
{
	tcp_md5sig sig = {};
	sockaddr_in6 a = addr6(peer, 0);
	memcpy(&sig.tcpm_addr, &a, sizeof(a));
	// The length given is the full one while the copy below stops at the field's size. An 81-byte
	// key is thus announced as 81 with only 80 bytes copied, and the kernel can reject it by
	// length.
	sig.tcpm_keylen = (uint16_t)key.size();
	memcpy(sig.tcpm_key, key.data(), std::min(key.size(), sizeof(sig.tcpm_key)));
	return setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &sig, sizeof(sig));
}

TEST_F(Tcp6, Md5KeysSignEverySegmentAndRefuseOthers)
{
	struct {
		const char *what, *listener_key, *client_key;
		bool connects;
		const char *counter;
	} cases[] = {
		{"same key", "secret", "secret", true, nullptr},
		{"no key at the client", "secret", "", false, "TCPMD5NotFound"},
		{"another key at the client", "secret", "other", false, nullptr},
		{"no key at the listener", "", "secret", false, "TCPMD5Unexpected"},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.what);
		int l = listener("::1");
		if (*k.listener_key) {
			ASSERT_EQ(md5_key(l, "::1", k.listener_key), 0) << strerror(errno);
		}
		// Non-blocking, because a connection whose segments are dropped would hold a blocking
		// connect for far longer than the test waits. The outcome is taken from poll.
		int c = stream6(false, SOCK_NONBLOCK);
		if (*k.client_key) {
			// The key is set before connect so that the very first SYN is signed.
			ASSERT_EQ(md5_key(c, "::1", k.client_key), 0) << strerror(errno);
		}
		auto before = tcp_ext();
		sockaddr_in6 a = addr6("::1", port_of(l));
		connect(c, (sockaddr *)&a, sizeof(a));
		pollfd p = {c, POLLOUT, 0};
		// Refusal means silence: a reset would also wake poll and make it return 1, so 0 after 700
		// ms shows that the segments were dropped without an answer.
		EXPECT_EQ(poll(&p, 1, k.connects ? 2000 : 700), k.connects ? 1 : 0);
		if (k.counter) {
			EXPECT_GT(tcp_ext()[k.counter], before[k.counter]);
		}
		if (!k.connects)
			continue;
		int srv = track(accept(l, nullptr, nullptr));
		char buf[8] = {};
		ASSERT_EQ(write(c, "signed", 6), 6);
		p = {srv, POLLIN, 0};
		// Waiting with a limit turns a lost segment into a failure after two seconds instead of a
		// read that never returns.
		ASSERT_EQ(poll(&p, 1, 2000), 1);
		EXPECT_EQ(read(srv, buf, sizeof(buf)), 6);
	}
	int l = listener("::1");
	struct {
		const char *what;
		std::string key;
		int err;
	} edits[] = {
		{"an 81-byte key", std::string(81, 'k'), EINVAL},
		{"a key", "secret", 0},
		{"its delete", "", 0},
		{"a second delete", "", ENOENT},
	};
	// The edits run in order on one listener: the delete needs the key set just before it, and the
	// second delete fails because the first removed it.
	for (auto &e : edits) {
		SCOPED_TRACE(e.what);
		// A successful call does not clear errno, so it is reset for the cases that expect 0.
		errno = 0;
		EXPECT_EQ(md5_key(l, "::1", e.key), e.err ? -1 : 0);
		EXPECT_EQ(errno, e.err) << strerror(errno);
	}
	// Nothing is asked of the peer any more.
	int c = connect_to("::1", port_of(l));
	exchange(c, track(accept(l, nullptr, nullptr)));
}

TEST_F(Tcp6, ProcNetTcp6ShowsListenersAndConnections)
{
	int l = listener("::1");
	unsigned short lport = port_of(l);
	int c = connect_to("::1", lport);
	int s = track(accept(l, nullptr, nullptr));
	// The active closer of a second connection waits in TIME_WAIT.
	int tc = socket(AF_INET6, SOCK_STREAM, 0);
	sockaddr_in6 a = addr6("::1", lport);
	ASSERT_EQ(connect(tc, (sockaddr *)&a, sizeof(a)), 0);
	int ts = accept(l, nullptr, nullptr);
	ASSERT_GE(ts, 0);
	// Taken while the socket is open, since the port can't be asked for after close.
	unsigned short tcport = port_of(tc);
	close(tc);
	char buf[4];
	// The end of file shows that the first FIN has arrived, so closing this end next makes it the
	// passive closer and leaves the other in TIME_WAIT.
	EXPECT_EQ(read(ts, buf, sizeof(buf)), 0);
	close(ts);
	std::ifstream f("/proc/net/tcp6");
	std::string heading;
	std::getline(f, heading);
	EXPECT_EQ(heading, "  sl  local_address                         remote_address                        st tx_queue "
			   "rx_queue tr tm->when retrnsmt   uid  timeout inode");
	// The address ::1 as four 32-bit words, each printed as a little-endian number: the last
	// word's bytes 00 00 00 01 become 01000000.
	const std::string loop = "00000000000000000000000001000000";
	struct {
		const char *what;
		unsigned short port, peer;
		const char *state, *timer;
		size_t fields;  // sockets show their timers and window, TIME_WAIT only its reference
	} rows[] = {
		{"listening", lport, 0, "0A", "00", 17},
		{"client", port_of(c), lport, "01", "00", 17},
		{"accepted", lport, port_of(c), "01", "00", 17},
		{"time-wait", tcport, lport, "06", "03", 12},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		auto fields = tcp6_fields(r.port, r.peer);
		ASSERT_EQ(fields.size(), r.fields);
		EXPECT_EQ(fields[1].substr(0, 32), loop);
		// A listener has no peer, so its remote address is all zeros, as is the port it is looked
		// up by.
		EXPECT_EQ(fields[2].substr(0, 32), r.peer ? loop : std::string(32, '0'));
		EXPECT_EQ(fields[3], r.state);
		EXPECT_EQ(fields[5].substr(0, 3), std::string(r.timer) + ":");
		if (r.fields == 17) {
			EXPECT_EQ(fields[16], "-1");  // slow-start threshold still at its start
		}
	}
	(void)s;
}

TEST_F(Tcp6, SynFloodTurnsToCookiesWithOneWarning)
{
	// The temporary stream is flushed and closed at the end of the statement, so the setting is in
	// force before the listener exists.
	std::ofstream("/proc/sys/net/ipv4/tcp_syncookies") << "1";
	// Deferred accept keeps each finished handshake in the SYN queue until data comes: 16
	// such requests fill the queue of a listener with backlog 8, and later SYNs get cookies.
	int l = listener("::1", 0, 8);
	int defer = 30;
	ASSERT_EQ(setsockopt(l, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof(defer)), 0);
	unsigned short port = port_of(l);
	// The port in the text keeps warnings about other listeners out of the count.
	std::string warning = "TCPv6: Possible SYN flooding on port " + std::to_string(port) + ". Sending cookies.";
	for (int i = 0; i < 16; i++)
		connect_to("::1", port);
	EXPECT_EQ(log_lines_with(warning), 0);
	auto before = tcp_ext();
	std::vector<int> cookies;
	for (int i = 0; i < 4; i++)
		cookies.push_back(connect_to("::1", port));
	// Only the first of the four sends data, yet all four are accepted below: a returned cookie
	// makes its child at once, with no queued request for deferred accept to hold back.
	ASSERT_EQ(write(cookies[0], "c", 1), 1);
	for (int i = 0; i < 4; i++) {
		pollfd p = {l, POLLIN, 0};
		ASSERT_EQ(poll(&p, 1, 2000), 1) << "child " << i;
		int child = track(accept(l, nullptr, nullptr));
		EXPECT_EQ(text_of(name_of(child, true)), "::1");
	}
	// Four connections went through on cookies, but the log gains a single line for this port.
	EXPECT_EQ(log_lines_with(warning), 1);
	EXPECT_GT(tcp_ext()["SyncookiesRecv"], before["SyncookiesRecv"]);
	// The setting is system-wide and outlasts the test's sockets, so it is written back to 0 here.
	std::ofstream("/proc/sys/net/ipv4/tcp_syncookies") << "0";
}

}  // namespace
