// TCP over the loopback device, as programs see it: connect and accept refusals, half-close,
// resets with ECONNRESET, EPIPE and SIGPIPE, TIME_WAIT in /proc/net/tcp with the port kept
// from a new bind, lingering closes, urgent data with its signal, mark and poll bit, the
// listen queue's overflow counters and resets, the level-6 options, keepalive on a live peer and
// on a silenced one, the SYN-flood warning and cookies, /proc/net/tcp's fixed-width rows, MD5
// signature keys, splicing received bytes into a pipe and a pipe's pages into a connection.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net_counters.h"

namespace {

volatile sig_atomic_t sigpipes, sigurgs;

void count_signal(int sig)
{
	if (sig == SIGPIPE)
		sigpipes = sigpipes + 1;
	else if (sig == SIGURG)
		sigurgs = sigurgs + 1;
}

void set_loopback(bool up)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(s, 0);
	struct {
		char name[16];
		short flags;
		char pad[14];
	} req = {};
	strcpy(req.name, "lo");
	ASSERT_EQ(ioctl(s, 0x8913, &req), 0);  // flags
	req.flags = (short)(up ? req.flags | 0x1 : req.flags & ~0x1);
	ASSERT_EQ(ioctl(s, 0x8914, &req), 0);
	close(s);
}

void loopback_up() { set_loopback(true); }

void write_sysctl(const char *name, const char *value)
{
	std::ofstream f(std::string("/proc/sys/net/ipv4/") + name);
	f << value;
}

sockaddr_in loopback(unsigned short port)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

unsigned short port_of(int fd)
{
	sockaddr_in a = {};
	socklen_t len = sizeof(a);
	EXPECT_EQ(getsockname(fd, (sockaddr *)&a, &len), 0);
	return ntohs(a.sin_port);
}

// The fields of the /proc/net/tcp line whose local port is `port` and whose remote port is
// `peer`; empty when there is none.
std::vector<std::string> tcp_fields(unsigned short port, unsigned short peer)
{
	std::ifstream f("/proc/net/tcp");
	std::string line;
	char local[16], remote[16];
	snprintf(local, sizeof(local), ":%04X", port);
	snprintf(remote, sizeof(remote), ":%04X", peer);
	std::getline(f, line);  // the heading
	while (std::getline(f, line)) {
		std::istringstream in(line);
		std::vector<std::string> fields;
		for (std::string w; in >> w;)
			fields.push_back(w);
		if (fields.size() < 6)
			continue;
		const std::string &l = fields[1], &r = fields[2];
		if (l.size() >= 5 && l.compare(l.size() - 5, 5, local) == 0 && r.size() >= 5 &&
		    r.compare(r.size() - 5, 5, remote) == 0)
			return fields;
	}
	return {};
}

// The state and timer fields of that line.
std::pair<std::string, std::string> tcp_line(unsigned short port, unsigned short peer)
{
	auto fields = tcp_fields(port, peer);
	if (fields.empty())
		return {};
	return {fields[3], fields[5].substr(0, 2)};
}

class Tcp : public ::testing::Test {
protected:
	static void SetUpTestSuite() { loopback_up(); }
	void SetUp() override
	{
		struct sigaction sa = {};
		sa.sa_handler = count_signal;
		sigaction(SIGPIPE, &sa, &old_pipe);
		sigaction(SIGURG, &sa, &old_urg);
		sigpipes = 0;
		sigurgs = 0;
	}
	void TearDown() override
	{
		for (int fd : fds)
			close(fd);
		sigaction(SIGPIPE, &old_pipe, nullptr);
		sigaction(SIGURG, &old_urg, nullptr);
	}
	int track(int fd)
	{
		EXPECT_GE(fd, 0) << strerror(errno);
		fds.push_back(fd);
		return fd;
	}
	// A listener on an ephemeral port of 127.0.0.1.
	int listener(int backlog = 8, int flags = 0)
	{
		int fd = track(socket(AF_INET, SOCK_STREAM | flags, 0));
		sockaddr_in a = loopback(0);
		EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
		EXPECT_EQ(listen(fd, backlog), 0);
		return fd;
	}
	int connect_to(unsigned short port, int flags = 0)
	{
		int fd = track(socket(AF_INET, SOCK_STREAM | flags, 0));
		sockaddr_in a = loopback(port);
		int r = connect(fd, (sockaddr *)&a, sizeof(a));
		if (flags & SOCK_NONBLOCK)
			EXPECT_TRUE(r == 0 || errno == EINPROGRESS) << strerror(errno);
		else
			EXPECT_EQ(r, 0) << strerror(errno);
		return fd;
	}
	// A connected pair: the client end and the accepted end.
	void pair(int *client, int *server)
	{
		int l = listener();
		*client = connect_to(port_of(l));
		*server = track(accept(l, nullptr, nullptr));
	}

	std::vector<int> fds;
	struct sigaction old_pipe, old_urg;
};

TEST_F(Tcp, ConnectAndAcceptRefusals)
{
	int fd = track(socket(AF_INET, SOCK_STREAM, 0));
	sockaddr_in a = loopback(1);
	errno = 0;
	EXPECT_EQ(connect(fd, (sockaddr *)&a, 15), -1);
	EXPECT_EQ(errno, EINVAL);
	// A port nobody listens on: the peer's reset refuses the connection.
	int l = listener();
	unsigned short closed = port_of(l);
	close(l);
	fds.pop_back();
	a = loopback(closed);
	errno = 0;
	EXPECT_EQ(connect(fd, (sockaddr *)&a, sizeof(a)), -1);
	EXPECT_EQ(errno, ECONNREFUSED);
	int nb = listener(8, SOCK_NONBLOCK);
	errno = 0;
	EXPECT_EQ(accept(nb, nullptr, nullptr), -1);
	EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Tcp, HalfCloseLeavesTheOtherDirectionOpen)
{
	int c, s;
	pair(&c, &s);
	unsigned short cport = port_of(c), sport = port_of(s);
	ASSERT_EQ(shutdown(c, SHUT_WR), 0);
	char buf[16];
	EXPECT_EQ(read(s, buf, sizeof(buf)), 0);  // the FIN reads as the end
	// The FIN's acknowledgement may be delayed: FIN_WAIT1 until it comes, then FIN_WAIT2.
	std::string st;
	for (int i = 0; i < 100 && (st = tcp_line(cport, sport).first) == "04"; i++)
		usleep(20000);
	EXPECT_EQ(st, "05");
	EXPECT_EQ(tcp_line(sport, cport).first, "08");  // CLOSE_WAIT
	ASSERT_EQ(write(s, "still", 5), 5);
	EXPECT_EQ(read(c, buf, sizeof(buf)), 5);
	EXPECT_EQ(std::string(buf, 5), "still");
}

TEST_F(Tcp, ResetsReachThePeerAndLaterWritesGetEpipe)
{
	struct {
		const char *what;
		bool unread;  // closed with data the owner never read
		bool linger0;
	} cases[] = {{"unread data at close", true, false}, {"SO_LINGER of 0", false, true}};
	for (auto &k : cases) {
		SCOPED_TRACE(k.what);
		sigpipes = 0;
		int c, s;
		pair(&c, &s);
		if (k.unread) {
			ASSERT_EQ(write(c, "unread", 6), 6);
			usleep(10000);
		}
		if (k.linger0) {
			linger l = {1, 0};
			ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)), 0);
		}
		close(s);
		fds.erase(std::find(fds.begin(), fds.end(), s));
		char buf[16];
		errno = 0;
		EXPECT_EQ(read(c, buf, sizeof(buf)), -1);
		EXPECT_EQ(errno, ECONNRESET);
		errno = 0;
		EXPECT_EQ(write(c, "x", 1), -1);
		EXPECT_EQ(errno, EPIPE);
		EXPECT_EQ(sigpipes, 1);
		errno = 0;
		EXPECT_EQ(send(c, "x", 1, MSG_NOSIGNAL), -1);
		EXPECT_EQ(errno, EPIPE);
		EXPECT_EQ(sigpipes, 1);
	}
}

TEST_F(Tcp, LingerWithATimeClosesAfterTheDataIsDelivered)
{
	int c, s;
	pair(&c, &s);
	linger l = {1, 5};
	ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof(l)), 0);
	std::vector<char> data(60000, 'L');
	ASSERT_EQ(write(c, data.data(), data.size()), (ssize_t)data.size());
	EXPECT_EQ(close(c), 0);  // returns once the data is delivered, well within the time
	fds.erase(std::find(fds.begin(), fds.end(), c));
	size_t got = 0;
	char buf[8192];
	ssize_t n;
	while ((n = read(s, buf, sizeof(buf))) > 0)
		got += (size_t)n;
	EXPECT_EQ(n, 0);
	EXPECT_EQ(got, data.size());
}

TEST_F(Tcp, TimeWaitHoldsThePortAgainstANewBind)
{
	int c, s;
	pair(&c, &s);
	unsigned short cport = port_of(c), sport = port_of(s);
	close(c);  // the active closer waits
	fds.erase(std::find(fds.begin(), fds.end(), c));
	char buf[4];
	EXPECT_EQ(read(s, buf, sizeof(buf)), 0);
	close(s);
	fds.erase(std::find(fds.begin(), fds.end(), s));
	auto tw = tcp_line(cport, sport);
	EXPECT_EQ(tw.first, "06");
	EXPECT_EQ(tw.second, "03");
	int fd = track(socket(AF_INET, SOCK_STREAM, 0));
	sockaddr_in a = loopback(cport);
	errno = 0;
	EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), -1);
	EXPECT_EQ(errno, EADDRINUSE);
}

TEST_F(Tcp, UrgentDataSignalsMarksAndIsReadOnce)
{
	int c, s;
	pair(&c, &s);
	ASSERT_EQ(fcntl(s, F_SETOWN, getpid()), 0);
	ASSERT_EQ(write(c, "ab", 2), 2);
	ASSERT_EQ(send(c, "X", 1, MSG_OOB), 1);
	usleep(10000);
	EXPECT_EQ(sigurgs, 1);
	pollfd p = {s, POLLPRI | POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, 1000), 1);
	EXPECT_TRUE(p.revents & POLLPRI);
	int mark = -1;
	ASSERT_EQ(ioctl(s, SIOCATMARK, &mark), 0);
	EXPECT_EQ(mark, 0);
	char buf[16];
	EXPECT_EQ(read(s, buf, sizeof(buf)), 2);  // the read stops at the mark
	ASSERT_EQ(ioctl(s, SIOCATMARK, &mark), 0);
	EXPECT_EQ(mark, 1);
	char oob = 0;
	EXPECT_EQ(recv(s, &oob, 1, MSG_OOB), 1);
	EXPECT_EQ(oob, 'X');
	errno = 0;
	EXPECT_EQ(recv(s, &oob, 1, MSG_OOB), -1);
	EXPECT_EQ(errno, EINVAL);

	// Inline: the byte comes with the data, and MSG_OOB has nothing to give.
	int c2, s2;
	pair(&c2, &s2);
	int on = 1;
	ASSERT_EQ(setsockopt(s2, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on)), 0);
	ASSERT_EQ(send(c2, "Y", 1, MSG_OOB), 1);
	usleep(10000);
	errno = 0;
	EXPECT_EQ(recv(s2, &oob, 1, MSG_OOB), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(read(s2, buf, sizeof(buf)), 1);
	EXPECT_EQ(buf[0], 'Y');
}

TEST_F(Tcp, FullListenQueueCountsOverflowsAndCatchesUpAfterAccept)
{
	int l = listener(1);
	unsigned short port = port_of(l);
	auto before = tcp_ext();
	std::vector<int> clients;
	for (int i = 0; i < 4; i++)
		clients.push_back(connect_to(port, SOCK_NONBLOCK));
	usleep(100000);
	auto after = tcp_ext();
	EXPECT_GT(after["ListenOverflows"], before["ListenOverflows"]);
	EXPECT_GT(after["ListenDrops"], before["ListenDrops"]);
	// Two children wait (the backlog and one more); the others retry and are taken later.
	int accepted = 0;
	for (int tries = 0; tries < 200 && accepted < 4; tries++) {
		int fd = accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
		if (fd >= 0) {
			track(fd);
			accepted++;
			continue;
		}
		ASSERT_EQ(errno, EAGAIN);
		if (tries == 0) {
			EXPECT_EQ(accepted, 2);
		}
		pollfd p = {l, POLLIN, 0};
		poll(&p, 1, 100);
	}
	EXPECT_EQ(accepted, 4);
	for (int fd : clients) {
		int err = -1;
		socklen_t len = sizeof(err);
		EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len), 0);
		EXPECT_EQ(err, 0);
	}
}

TEST_F(Tcp, AbortOnOverflowResetsTheConnectionThatDidNotFit)
{
	auto set_abort = [](const char *value) {
		std::ofstream f("/proc/sys/net/ipv4/tcp_abort_on_overflow");
		f << value;
	};
	set_abort("1");
	int l = listener(1);
	unsigned short port = port_of(l);
	connect_to(port);
	connect_to(port);  // the backlog and one more wait for accept
	int extra = connect_to(port, SOCK_NONBLOCK);
	usleep(100000);
	char b;
	errno = 0;
	EXPECT_EQ(read(extra, &b, 1), -1);
	EXPECT_EQ(errno, ECONNRESET);
	set_abort("0");
}

TEST_F(Tcp, OptionsKeepTheirBounds)
{
	int fd = track(socket(AF_INET, SOCK_STREAM, 0));
	struct {
		int opt, value, err, read_back;
	} cases[] = {
		{TCP_MAXSEG, 87, EINVAL, -1},
		{TCP_MAXSEG, 32768, EINVAL, -1},
		{TCP_MAXSEG, 88, 0, -1},  // read back as the segment size in use until connected
		{TCP_MAXSEG, 32767, 0, -1},
		{TCP_DEFER_ACCEPT, 4, 0, 9},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(testing::Message() << "option " << k.opt << " value " << k.value);
		errno = 0;
		EXPECT_EQ(setsockopt(fd, IPPROTO_TCP, k.opt, &k.value, sizeof(k.value)), k.err ? -1 : 0);
		EXPECT_EQ(errno, k.err);
		if (k.read_back < 0)
			continue;
		int v = 0;
		socklen_t len = sizeof(v);
		ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, k.opt, &v, &len), 0);
		EXPECT_EQ(v, k.read_back);
	}
	unsigned char info[200];
	socklen_t len = sizeof(info);
	ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &len), 0);
	EXPECT_EQ(len, 104u);
	for (const char *name : {"reno", "cubic"}) {
		EXPECT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, strlen(name)), 0) << name;
		char got[16] = {};
		len = sizeof(got);
		ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, got, &len), 0);
		EXPECT_STREQ(got, name);
	}
	errno = 0;
	EXPECT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, "nosuch", 6), -1);
	EXPECT_EQ(errno, ENOENT);
}

TEST_F(Tcp, KeepaliveProbesALivePeerWithoutHarm)
{
	int c, s;
	pair(&c, &s);
	int on = 1, idle = 1, intvl = 1, cnt = 2;
	ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)), 0);
	ASSERT_EQ(setsockopt(c, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)), 0);
	ASSERT_EQ(setsockopt(c, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)), 0);
	ASSERT_EQ(setsockopt(c, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof(cnt)), 0);
	sleep(4);  // past idle + count × interval: the peer must have answered
	int err = -1;
	socklen_t len = sizeof(err);
	ASSERT_EQ(getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &len), 0);
	EXPECT_EQ(err, 0);
	ASSERT_EQ(write(c, "alive", 5), 5);
	char buf[8];
	EXPECT_EQ(read(s, buf, sizeof(buf)), 5);
}

TEST_F(Tcp, KeepaliveGivesUpOnASilencedPeer)
{
	int c, s;
	pair(&c, &s);
	int on = 1, idle = 1, intvl = 1, cnt = 2;
	ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)), 0);
	ASSERT_EQ(setsockopt(c, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)), 0);
	ASSERT_EQ(setsockopt(c, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)), 0);
	ASSERT_EQ(setsockopt(c, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof(cnt)), 0);
	// With lo down no probe reaches the peer and no answer comes back.
	set_loopback(false);
	pollfd p = {c, POLLIN, 0};
	int ready = poll(&p, 1, 15000);
	set_loopback(true);
	ASSERT_EQ(ready, 1) << "no error within 15 s";
	char buf[4];
	errno = 0;
	EXPECT_EQ(read(c, buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, ETIMEDOUT);
	// lo carries connections again.
	int c2, s2;
	pair(&c2, &s2);
	ASSERT_EQ(write(c2, "up", 2), 2);
	EXPECT_EQ(read(s2, buf, sizeof(buf)), 2);
}

TEST_F(Tcp, SynFloodTurnsToCookiesWithOneWarning)
{
	write_sysctl("tcp_syncookies", "1");
	// Deferred accept keeps each finished handshake in the SYN queue until data comes: 16
	// such requests fill the queue of a listener with backlog 8, and later SYNs get cookies.
	int l = listener(8);
	int defer = 30;
	ASSERT_EQ(setsockopt(l, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof(defer)), 0);
	unsigned short port = port_of(l);
	std::string warning = "possible SYN flooding on port " + std::to_string(port) + ". Sending cookies.";
	for (int i = 0; i < 16; i++)
		connect_to(port);
	EXPECT_EQ(log_lines_with(warning), 0);
	// Two bursts of cookie connections, the first taken off the accept queue before the second.
	for (int burst = 0; burst < 2; burst++) {
		SCOPED_TRACE(burst);
		std::vector<int> cookies;
		for (int i = 0; i < 6; i++)
			cookies.push_back(connect_to(port));
		ASSERT_EQ(write(cookies[0], "c", 1), 1);
		for (int i = 0; i < 6; i++) {
			pollfd p = {l, POLLIN, 0};
			ASSERT_EQ(poll(&p, 1, 2000), 1) << "child " << i;
			int child = track(accept(l, nullptr, nullptr));
			if (i == 0) {
				char b = 0;
				EXPECT_EQ(read(child, &b, 1), 1);  // a connection made from a cookie carries data
				EXPECT_EQ(b, 'c');
			}
		}
		EXPECT_EQ(log_lines_with(warning), 1);
	}
	write_sysctl("tcp_syncookies", "0");
}

TEST_F(Tcp, ProcNetTcpRowsAreFixedWidth)
{
	int l = listener();
	unsigned short lport = port_of(l);
	int c, s;
	pair(&c, &s);
	unsigned short cport = port_of(c), sport = port_of(s);
	int tc, ts;
	pair(&tc, &ts);
	unsigned short tcport = port_of(tc), tsport = port_of(ts);
	close(tc);  // the active closer waits in TIME_WAIT
	fds.erase(std::find(fds.begin(), fds.end(), tc));
	char buf[4];
	EXPECT_EQ(read(ts, buf, sizeof(buf)), 0);
	close(ts);
	fds.erase(std::find(fds.begin(), fds.end(), ts));

	std::ifstream f("/proc/net/tcp");
	std::string line;
	int lines = 0;
	while (std::getline(f, line)) {
		EXPECT_EQ(line.size(), 149u) << line;
		lines++;
	}
	EXPECT_GE(lines, 5);
	struct {
		const char *what;
		unsigned short port, peer;
		const char *state, *timer;
		size_t fields;  // sockets show their timers and window, TIME_WAIT only its reference
	} rows[] = {
		{"listening", lport, 0, "0A", "00", 17},
		{"established", cport, sport, "01", "00", 17},
		{"time-wait", tcport, tsport, "06", "03", 12},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		auto fields = tcp_fields(r.port, r.peer);
		ASSERT_EQ(fields.size(), r.fields);
		char local[32];
		snprintf(local, sizeof(local), "0100007F:%04X", r.port);
		EXPECT_EQ(fields[1], local);
		EXPECT_EQ(fields[3], r.state);
		EXPECT_EQ(fields[4].size(), 17u);  // tx:rx queues
		EXPECT_EQ(fields[5].substr(0, 3), std::string(r.timer) + ":");
		EXPECT_EQ(fields[7], "0");  // uid
		EXPECT_EQ(fields[9] == "0", r.fields == 12) << "inode " << fields[9];
	}
}

// The key for peer 127.0.0.1; an empty key deletes it.
int md5_key(int fd, const char *key)
{
	tcp_md5sig sig = {};
	sockaddr_in a = loopback(0);
	memcpy(&sig.tcpm_addr, &a, sizeof(a));
	sig.tcpm_keylen = (uint16_t)strlen(key);
	memcpy(sig.tcpm_key, key, strlen(key));
	return setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &sig, sizeof(sig));
}

TEST_F(Tcp, Md5KeysSignEverySegmentAndRefuseOthers)
{
	struct {
		const char *what, *listener_key, *client_key;
		bool connects;
		const char *counter;  // grows where a segment is dropped for a missing or an unasked signature
	} cases[] = {
		{"same key", "secret", "secret", true, nullptr},
		{"no key at the client", "secret", "", false, "TCPMD5NotFound"},
		{"another key at the client", "secret", "other", false, nullptr},
		{"no key at the listener", "", "secret", false, "TCPMD5Unexpected"},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.what);
		int l = listener();
		if (*k.listener_key) {
			ASSERT_EQ(md5_key(l, k.listener_key), 0) << strerror(errno);
		}
		int c = track(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
		if (*k.client_key) {
			ASSERT_EQ(md5_key(c, k.client_key), 0) << strerror(errno);
		}
		auto before = tcp_ext();
		sockaddr_in a = loopback(port_of(l));
		connect(c, (sockaddr *)&a, sizeof(a));
		pollfd p = {c, POLLOUT, 0};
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
		ASSERT_EQ(poll(&p, 1, 2000), 1);
		EXPECT_EQ(read(srv, buf, sizeof(buf)), 6);
		ASSERT_EQ(write(srv, "back", 4), 4);
		p = {c, POLLIN, 0};
		ASSERT_EQ(poll(&p, 1, 2000), 1);
		EXPECT_EQ(read(c, buf, sizeof(buf)), 4);
	}
	// A deleted key no longer asks for signatures; a second delete finds nothing.
	int l = listener();
	ASSERT_EQ(md5_key(l, "secret"), 0);
	ASSERT_EQ(md5_key(l, ""), 0);
	errno = 0;
	EXPECT_EQ(md5_key(l, ""), -1);
	EXPECT_EQ(errno, ENOENT);
	connect_to(port_of(l));
	EXPECT_GE(track(accept(l, nullptr, nullptr)), 0);
}

// Draining a pipe into a connection hands the pipe's pages to the protocol, every buffer of
// every call: the connection has no position of its own to advance.
TEST_F(Tcp, SpliceFromAPipeSendsEveryBuffer)
{
	int c, s;
	pair(&c, &s);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	const size_t pipe_bytes = 16 * 4096;
	std::vector<char> data(2 * pipe_bytes + 100);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 13 + i / 4096);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(c);  // the end comes with the parent's close
		std::vector<char> got(data.size() + 1);
		size_t have = 0;
		ssize_t n;
		while ((n = read(s, got.data() + have, got.size() - have)) > 0)
			have += (size_t)n;
		_exit(have == data.size() && memcmp(got.data(), data.data(), have) == 0 ? 0 : 1);
	}
	for (size_t off = 0; off < data.size();) {
		size_t chunk = std::min(data.size() - off, pipe_bytes);
		ASSERT_EQ(write(p[1], data.data() + off, chunk), (ssize_t)chunk);
		ASSERT_EQ(splice(p[0], nullptr, c, nullptr, chunk, 0), (ssize_t)chunk) << strerror(errno);
		off += chunk;
	}
	close(c);
	fds.erase(std::find(fds.begin(), fds.end(), c));
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0) << "the reader got other bytes";
	close(p[0]);
	close(p[1]);
}

TEST_F(Tcp, SpliceMovesReceivedBytesIntoAPipe)
{
	int c, s;
	pair(&c, &s);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	std::vector<char> data(300000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7 + i / 4096);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		bool ok = write(c, data.data(), data.size()) == (ssize_t)data.size();
		_exit(ok ? 0 : 1);
	}
	close(c);
	fds.erase(std::find(fds.begin(), fds.end(), c));
	std::vector<char> got;
	ssize_t n;
	while ((n = splice(s, nullptr, p[1], nullptr, 65536, 0)) > 0) {
		size_t old = got.size();
		got.resize(old + (size_t)n);
		ASSERT_EQ(read(p[0], got.data() + old, (size_t)n), n);
	}
	EXPECT_EQ(n, 0) << strerror(errno);  // the writer's FIN
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
	EXPECT_TRUE(got == data) << got.size() << " bytes";

	// A non-blocking socket with nothing queued; then one byte behind urgent data.
	int c2, s2;
	pair(&c2, &s2);
	ASSERT_EQ(fcntl(s2, F_SETFL, O_NONBLOCK), 0);
	errno = 0;
	EXPECT_EQ(splice(s2, nullptr, p[1], nullptr, 100, 0), -1);
	EXPECT_EQ(errno, EAGAIN);
	ASSERT_EQ(write(c2, "ab", 2), 2);
	ASSERT_EQ(send(c2, "U", 1, MSG_OOB), 1);
	usleep(10000);
	EXPECT_EQ(splice(s2, nullptr, p[1], nullptr, 100, 0), 2);  // stops at the mark
	char buf[4];
	EXPECT_EQ(read(p[0], buf, sizeof(buf)), 2);
	close(p[0]);
	close(p[1]);
}

// A counter of /proc/net/snmp's "Tcp:" lines, by name.
long tcp_snmp(const std::string &name)
{
	std::ifstream f("/proc/net/snmp");
	std::string names, values;
	while (std::getline(f, names) && std::getline(f, values)) {
		if (names.compare(0, 4, "Tcp:"))
			continue;
		std::istringstream n(names.substr(4)), v(values.substr(4));
		std::string word;
		long value;
		while (n >> word && v >> value)
			if (word == name)
				return value;
	}
	return -1;
}

// lo takes packets up to its offload size: segments built larger would wrap the IP length and
// arrive cut, to be sent again.
TEST_F(Tcp, LargeWritesCrossLoopbackWithoutRetransmission)
{
	int c, s;
	pair(&c, &s);
	long before = tcp_snmp("RetransSegs");
	ASSERT_GE(before, 0);
	std::vector<char> chunk(65536);
	for (size_t i = 0; i < chunk.size(); i++)
		chunk[i] = (char)(i * 13 + 5);
	constexpr int chunks = 64;
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		for (int i = 0; i < chunks; i++)
			if (write(c, chunk.data(), chunk.size()) != (ssize_t)chunk.size())
				_exit(1);
		_exit(0);
	}
	std::vector<char> buf(chunk.size());
	size_t got = 0;
	bool same = true;
	ssize_t n;
	while (got < chunk.size() * chunks && (n = read(s, buf.data(), buf.size())) > 0) {
		for (ssize_t i = 0; i < n; i++)
			same = same && buf[i] == chunk[(got + (size_t)i) % chunk.size()];
		got += (size_t)n;
	}
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(got, chunk.size() * chunks);
	EXPECT_TRUE(same);
	EXPECT_EQ(tcp_snmp("RetransSegs"), before);
}

}  // namespace
