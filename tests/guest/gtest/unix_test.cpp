// Local sockets through the C library: pairs and named sockets of the three types, autobind,
// connection errors, descriptors and credentials passed with the data, broken pipes, the
// datagram queue limit, the collector of descriptor cycles, asynchronous notices and packet
// filters.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc_text.h"

namespace {

// Drives AF_UNIX sockets with plain system calls and checks the return values, errno and the data
// or control messages that arrive. path_addr and abstract_addr build a name together with its
// exact length, while send_with and recv_with move one message with its control data and hand the
// result back in a Received. The tests share no sockets: each opens its own, and those that
// install a signal handler put the old one back. Some fork a child to get a second process id or a
// second party that runs while the parent sleeps; its exit status tells the parent whether its
// steps succeeded. The order of closes, sends and reads matters in many of them, because the
// result checked is what one step leaves behind for the next.
const int kTypes[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET};

// Fills in a file system name and stores in *len the bytes up to and including the terminator. The
// path with its terminator has to fit in sun_path. NamedSocketsOfEachType compares this length
// with the one getsockname returns, so the terminator must stay counted.
sockaddr_un path_addr(const char *path, socklen_t *len)
{
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	strcpy(a.sun_path, path);
	*len = (socklen_t)(offsetof(sockaddr_un, sun_path) + strlen(path) + 1);
	return a;
}

// Builds an abstract name: sun_path[0] stays zero and the name follows it without a terminator.
// Here the length is part of the name, so *len counts the leading zero and the characters but
// nothing after them; a longer length would make a different name.
sockaddr_un abstract_addr(const char *name, socklen_t *len)
{
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path + 1, name, strlen(name));
	*len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + strlen(name));
	return a;
}

// Sends one byte with the descriptors (and credentials, when given) as control data.
ssize_t send_with(int sock, const std::vector<int> &fds, const ucred *creds = nullptr)
{
	// Sized for both kinds of control data even when one is absent; msg_controllen, not the size
	// of this buffer, tells sendmsg how much of it is filled. The vector starts zeroed, so the
	// padding between headers is zero too.
	std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()) + CMSG_SPACE(sizeof(ucred)));
	char byte = 'x';
	iovec iov = {&byte, 1};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control.data();
	msg.msg_controllen = 0;
	cmsghdr *c = (cmsghdr *)control.data();
	if (!fds.empty()) {
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		// cmsg_len uses CMSG_LEN, the header plus the payload, while the step to the next header
		// and the total use CMSG_SPACE, which adds the padding that keeps the next header aligned.
		c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
		memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
		msg.msg_controllen += CMSG_SPACE(sizeof(int) * fds.size());
		c = (cmsghdr *)((char *)c + CMSG_SPACE(sizeof(int) * fds.size()));
	}
	// The credentials go directly after the descriptors, or at the start of the buffer when there
	// are none, since c was moved only if descriptors were written.
	if (creds) {
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_CREDENTIALS;
		c->cmsg_len = CMSG_LEN(sizeof(ucred));
		memcpy(CMSG_DATA(c), creds, sizeof(ucred));
		msg.msg_controllen += CMSG_SPACE(sizeof(ucred));
	}
	if (!msg.msg_controllen)
		msg.msg_control = nullptr;
	return sendmsg(sock, &msg, 0);
}

// What one recvmsg brought back. The defaults describe a failed call: n is -1, with no descriptors
// and no credentials. Descriptors in fds are open in this process and belong to the caller, who
// has to close them.
struct Received {
	ssize_t n = -1;
	int flags = 0;
	std::vector<int> fds;
	bool has_creds = false;
	ucred creds = {};
};

// Receives one message of up to 64 data bytes and unpacks its control data. With fd_room above
// zero there is room for that many descriptors; with zero there is room for one set of credentials
// instead. On failure it returns before looking at the control data, leaving errno for the caller.
Received recv_with(int sock, size_t fd_room, int flags = 0)
{
	std::vector<char> control(fd_room ? CMSG_SPACE(sizeof(int) * fd_room) : 0);
	std::vector<char> cred_control(CMSG_SPACE(sizeof(ucred)));
	char buf[64];
	iovec iov = {buf, sizeof(buf)};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	// Room for exactly fd_room descriptors, or for credentials when no descriptor is wanted.
	if (fd_room) {
		msg.msg_control = control.data();
		// CMSG_LEN rather than CMSG_SPACE, since padding counts as room. With 8-byte alignment,
		// CMSG_SPACE for one descriptor is large enough for two, and a test of truncation would
		// then receive one more than it asked for.
		msg.msg_controllen = CMSG_LEN(sizeof(int) * fd_room);
	} else {
		msg.msg_control = cred_control.data();
		msg.msg_controllen = cred_control.size();
	}
	Received r;
	r.n = recvmsg(sock, &msg, flags);
	r.flags = msg.msg_flags;
	if (r.n < 0)
		return r;
	for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
			// The count comes from the length the kernel wrote, not from fd_room, so a truncated
			// message yields just the descriptors that were installed. With 4-byte descriptors, a
			// payload of 8 bytes gives 2.
			size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
			r.fds.resize(n);
			memcpy(r.fds.data(), CMSG_DATA(c), n * sizeof(int));
		} else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
			r.has_creds = true;
			memcpy(&r.creds, CMSG_DATA(c), sizeof(ucred));
		}
	}
	return r;
}

void close_all(std::initializer_list<int> fds)
{
	for (int fd : fds)
		close(fd);
}

TEST(UnixSocket, PairsOfEachTypeCarryDataBothWays)
{
	// Both writes from sv[0] are queued before the first read. A stream then returns "abcde", 5
	// bytes, in one read, while the other types return "ab" and leave "cde" in the queue when the
	// pair is closed.
	for (int type : kTypes) {
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0) << type;
		ASSERT_EQ(write(sv[0], "ab", 2), 2);
		ASSERT_EQ(write(sv[0], "cde", 3), 3);
		ASSERT_EQ(write(sv[1], "z", 1), 1);
		char buf[16] = {};
		// A stream joins the writes; datagrams and packets keep their bounds.
		ssize_t want = type == SOCK_STREAM ? 5 : 2;
		EXPECT_EQ(read(sv[1], buf, sizeof(buf)), want) << type;
		EXPECT_EQ(read(sv[0], buf, sizeof(buf)), 1) << type;
		EXPECT_EQ(buf[0], 'z');
		int type_back = 0;
		socklen_t len = sizeof(type_back);
		EXPECT_EQ(getsockopt(sv[0], SOL_SOCKET, SO_TYPE, &type_back, &len), 0);
		EXPECT_EQ(type_back, type);
		ucred peer = {};
		len = sizeof(peer);
		EXPECT_EQ(getsockopt(sv[0], SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
		// Both ends were made by this process, so the peer's pid is our own, for the datagram pair
		// as well.
		EXPECT_EQ(peer.pid, getpid()) << type;
		close_all({sv[0], sv[1]});
	}
}

// Reads a 5-byte datagram into 2 bytes: the call returns 2 and sets MSG_TRUNC, and the other 3
// bytes are discarded rather than kept for a later read. FIONREAD shows this by reporting 0
// afterwards, then 3 once "abc" is queued.
TEST(UnixSocket, DatagramCutToTheReadersBufferIsTruncated)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
	ASSERT_EQ(write(sv[0], "hello", 5), 5);
	char buf[2];
	iovec iov = {buf, sizeof(buf)};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	EXPECT_EQ(recvmsg(sv[1], &msg, 0), 2);
	EXPECT_TRUE(msg.msg_flags & MSG_TRUNC);
	int queued = -1;
	EXPECT_EQ(ioctl(sv[1], FIONREAD, &queued), 0);
	EXPECT_EQ(queued, 0);
	ASSERT_EQ(write(sv[0], "abc", 3), 3);
	EXPECT_EQ(ioctl(sv[1], FIONREAD, &queued), 0);
	EXPECT_EQ(queued, 3);
	close_all({sv[0], sv[1]});
}

TEST(UnixSocket, NamedSocketsOfEachType)
{
	for (int type : kTypes) {
		char path[64];
		snprintf(path, sizeof(path), "/tmp/unix_named_%d", type);
		// Binding creates the node and fails if the path exists, so a node left by an earlier run
		// has to go first. Closing the socket does not remove it either, hence the second unlink
		// at the end of the loop.
		unlink(path);
		socklen_t alen;
		sockaddr_un addr = path_addr(path, &alen);
		int server = socket(AF_UNIX, type, 0);
		ASSERT_GE(server, 0);
		ASSERT_EQ(bind(server, (sockaddr *)&addr, alen), 0) << type;
		struct stat st;
		ASSERT_EQ(stat(path, &st), 0);
		EXPECT_TRUE(S_ISSOCK(st.st_mode));
		// The name is not the socket: opening it is refused.
		errno = 0;
		EXPECT_EQ(open(path, O_RDWR), -1);
		EXPECT_EQ(errno, ENXIO);
		int again = socket(AF_UNIX, type, 0);
		errno = 0;
		// The first server still holds the path, so a second socket of the same type cannot take
		// it.
		EXPECT_EQ(bind(again, (sockaddr *)&addr, alen), -1);
		EXPECT_EQ(errno, EADDRINUSE);
		close(again);

		int client = socket(AF_UNIX, type, 0);
		int conn = -1;
		if (type == SOCK_DGRAM) {
			EXPECT_EQ(sendto(client, "ping", 4, 0, (sockaddr *)&addr, alen), 4);
			// A datagram server has no separate connection: the data arrives on the bound socket
			// itself. Setting conn to server lets the checks below serve the three types, and the
			// later test against server keeps it from being closed twice.
			conn = server;
		} else {
			ASSERT_EQ(listen(server, 4), 0);
			// connect succeeds before accept is called because the listener's backlog holds the
			// connection.
			ASSERT_EQ(connect(client, (sockaddr *)&addr, alen), 0) << type;
			conn = accept(server, nullptr, nullptr);
			ASSERT_GE(conn, 0);
			EXPECT_EQ(write(client, "ping", 4), 4);
			sockaddr_un peer = {};
			socklen_t plen = sizeof(peer);
			EXPECT_EQ(getpeername(client, (sockaddr *)&peer, &plen), 0);
			EXPECT_STREQ(peer.sun_path, path);
		}
		char buf[8] = {};
		EXPECT_EQ(read(conn, buf, sizeof(buf)), 4) << type;
		EXPECT_STREQ(buf, "ping");
		sockaddr_un name = {};
		socklen_t nlen = sizeof(name);
		EXPECT_EQ(getsockname(server, (sockaddr *)&name, &nlen), 0);
		EXPECT_EQ(nlen, alen);
		EXPECT_STREQ(name.sun_path, path);
		if (conn != server)
			close(conn);
		close_all({client, server});
		unlink(path);
	}
}

// Tries a stream connect to names that cannot accept one and checks the errno for each. The
// datagram socket and the bound stream socket stay open through the loop; if they were closed,
// their cases would fail for a different reason.
TEST(UnixSocket, ConnectErrors)
{
	socklen_t alen;
	sockaddr_un dgram_path = path_addr("/tmp/unix_dgram_only", &alen);
	unlink(dgram_path.sun_path);
	int dgram = socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_EQ(bind(dgram, (sockaddr *)&dgram_path, alen), 0);
	int fd = open("/tmp/unix_plain_file", O_CREAT | O_WRONLY, 0666);
	close(fd);
	socklen_t flen, nlen, blen;
	sockaddr_un plain = path_addr("/tmp/unix_plain_file", &flen);
	sockaddr_un nothing = abstract_addr("nobody-here", &nlen);
	sockaddr_un bound_only = abstract_addr("bound-not-listening", &blen);
	int unlistened = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_EQ(bind(unlistened, (sockaddr *)&bound_only, blen), 0);
	struct {
		const sockaddr_un *addr;
		socklen_t len;
		int err;
	} cases[] = {
		{&dgram_path, alen, EPROTOTYPE},   // a stream to a datagram socket's path
		{&plain, flen, ECONNREFUSED},      // a node that is not a socket
		{&nothing, nlen, ECONNREFUSED},    // no such abstract name
		{&bound_only, blen, ECONNREFUSED}, // not listening
	};
	for (auto &c : cases) {
		int s = socket(AF_UNIX, SOCK_STREAM, 0);
		errno = 0;
		// Skips the first byte of the name in the failure text: in an abstract name it is zero and
		// would print as an empty string. For a path this drops just the leading slash.
		EXPECT_EQ(connect(s, (const sockaddr *)c.addr, c.len), -1) << c.addr->sun_path + 1;
		EXPECT_EQ(errno, c.err) << c.addr->sun_path + 1;
		close(s);
	}
	sockaddr_un short_addr = {};
	short_addr.sun_family = AF_UNIX;
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	errno = 0;
	// Two bytes cover the family and no name. bind treats such an address as a request for an
	// automatic name, but connect has nothing to look up and returns EINVAL.
	EXPECT_EQ(connect(s, (sockaddr *)&short_addr, 2), -1);
	EXPECT_EQ(errno, EINVAL);
	close_all({s, dgram, unlistened});
	unlink("/tmp/unix_plain_file");
	unlink(dgram_path.sun_path);
}

TEST(UnixSocket, AutobindTakesAFiveDigitAbstractName)
{
	int s = socket(AF_UNIX, SOCK_DGRAM, 0);
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	// An address holding just the family asks the kernel to choose a name.
	ASSERT_EQ(bind(s, (sockaddr *)&a, sizeof(sa_family_t)), 0);
	sockaddr_un name = {};
	socklen_t len = sizeof(name);
	ASSERT_EQ(getsockname(s, (sockaddr *)&name, &len), 0);
	// 2 bytes of family, the leading zero and five hexadecimal digits: 2 + 1 + 5 = 8. The digits
	// are therefore at sun_path[1] to sun_path[5].
	EXPECT_EQ(len, 8u);
	EXPECT_EQ(name.sun_path[0], '\0');
	for (int i = 1; i < 6; i++)
		EXPECT_TRUE(isxdigit((unsigned char)name.sun_path[i])) << name.sun_path + 1;
	// Once bound the socket keeps its name: autobind again is a no-op, a new name is refused.
	EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof(sa_family_t)), 0);
	sockaddr_un again = {};
	len = sizeof(again);
	ASSERT_EQ(getsockname(s, (sockaddr *)&again, &len), 0);
	// Comparing whole structures works because both were zeroed first, so the bytes past the
	// returned length match as well.
	EXPECT_EQ(memcmp(&again, &name, sizeof(name)), 0);
	socklen_t other_len;
	sockaddr_un other = abstract_addr("second-name", &other_len);
	errno = 0;
	EXPECT_EQ(bind(s, (sockaddr *)&other, other_len), -1);
	EXPECT_EQ(errno, EINVAL);
	// Abstract names are per socket type: the same name binds once per type.
	socklen_t alen;
	sockaddr_un abs = abstract_addr("same-name", &alen);
	int d1 = socket(AF_UNIX, SOCK_DGRAM, 0), d2 = socket(AF_UNIX, SOCK_DGRAM, 0);
	int st = socket(AF_UNIX, SOCK_STREAM, 0);
	EXPECT_EQ(bind(d1, (sockaddr *)&abs, alen), 0);
	errno = 0;
	EXPECT_EQ(bind(d2, (sockaddr *)&abs, alen), -1);
	EXPECT_EQ(errno, EADDRINUSE);
	// Succeeds while d1 still holds the name, because st is a stream socket and d1 a datagram
	// socket.
	EXPECT_EQ(bind(st, (sockaddr *)&abs, alen), 0);
	close_all({s, d1, d2, st});
}

// Passes a pipe end through a stream pair, then checks the limit on descriptors per message, a bad
// descriptor, and a receiver with too little room. Refused sends queue nothing, so the next
// receive gets the next successful message.
TEST(UnixSocket, DescriptorsPassedWithTheData)
{
	int sv[2], pipefd[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	ASSERT_EQ(pipe(pipefd), 0);
	ASSERT_EQ(send_with(sv[0], {pipefd[1]}), 1);
	// The queued message holds its own reference to the pipe's write end, so closing ours does not
	// close the pipe. The descriptor received later is a new one for the same open file.
	close(pipefd[1]);
	Received r = recv_with(sv[1], 1);
	ASSERT_EQ(r.n, 1);
	ASSERT_EQ(r.fds.size(), 1u);
	EXPECT_EQ(write(r.fds[0], "q", 1), 1);
	char c = 0;
	EXPECT_EQ(read(pipefd[0], &c, 1), 1);
	EXPECT_EQ(c, 'q');
	close(r.fds[0]);

	// 253 descriptors fit one message, 254 do not.
	std::vector<int> many(253, pipefd[0]);
	// The same descriptor may be repeated: the receiver gets 253 separate descriptors for one pipe
	// end. They are closed before the test goes on, which keeps the process's descriptor table
	// from filling.
	EXPECT_EQ(send_with(sv[0], many), 1);
	Received all = recv_with(sv[1], 253);
	EXPECT_EQ(all.fds.size(), 253u);
	EXPECT_FALSE(all.flags & MSG_CTRUNC);
	for (int fd : all.fds)
		close(fd);
	many.push_back(pipefd[0]);
	errno = 0;
	// The 254 entries are valid descriptors, so EINVAL can come only from their number.
	EXPECT_EQ(send_with(sv[0], many), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(send_with(sv[0], {9999}), -1);
	EXPECT_EQ(errno, EBADF);

	// Three received into room for two: two installed, the third released.
	EXPECT_EQ(send_with(sv[0], {pipefd[0], pipefd[0], pipefd[0]}), 1);
	Received two = recv_with(sv[1], 2);
	EXPECT_EQ(two.n, 1);
	// The data byte still arrives in full; MSG_CTRUNC reports that control data was lost, not
	// message data.
	EXPECT_EQ(two.fds.size(), 2u);
	EXPECT_TRUE(two.flags & MSG_CTRUNC);
	for (int fd : two.fds)
		close(fd);
	close_all({sv[0], sv[1], pipefd[0]});
}

// With SO_PASSCRED on the receiver, credentials arrive even when the sender attached none. A
// sender may also state its own, which are checked against what it is entitled to claim. The first
// part needs to run as root, both to claim pid 1 and to let the child change its ids.
TEST(UnixSocket, CredentialsAreCheckedAndDelivered)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
	int on = 1;
	ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
	ASSERT_EQ(write(sv[0], "a", 1), 1);
	Received plain = recv_with(sv[1], 0);
	ASSERT_EQ(plain.n, 1);
	ASSERT_TRUE(plain.has_creds);
	EXPECT_EQ(plain.creds.pid, getpid());
	EXPECT_EQ(plain.creds.uid, getuid());

	// Another's pid needs the capability root has and an ordinary user lacks.
	ucred other = {1, getuid(), getgid()};
	EXPECT_EQ(send_with(sv[0], {}, &other), 1);
	Received claimed = recv_with(sv[1], 0);
	EXPECT_EQ(claimed.creds.pid, 1);
	pid_t child = fork();
	if (child == 0) {
		// The group goes first: once the user id is 1000 the process no longer has the right to
		// change its group.
		if (setgid(1000) || setuid(1000))
			_exit(2);
		ucred mine = {(pid_t)getpid(), 1000, 1000};
		ucred pid1 = {1, 1000, 1000};
		ucred root = {(pid_t)getpid(), 0, 1000};
		if (send_with(sv[0], {}, &mine) != 1)
			_exit(3);
		// errno is looked at only when the send returned -1, so a send that wrongly succeeds also
		// ends in exit code 4. The distinct codes show in the status which step failed.
		if (send_with(sv[0], {}, &pid1) != -1 || errno != EPERM)
			_exit(4);
		if (send_with(sv[0], {}, &root) != -1 || errno != EPERM)
			_exit(5);
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	// One message is waiting: the child's honest claim. Its two refused sends put nothing in the
	// queue, so this receive cannot pick up a false pid or uid.
	Received childs = recv_with(sv[1], 0);
	EXPECT_EQ(childs.creds.pid, child);
	EXPECT_EQ(childs.creds.uid, 1000u);
	close_all({sv[0], sv[1]});
}

// Queues "aa" from the parent, "bbb" from a child and "cc" from the parent again on one stream.
// The 16-byte buffer could hold the 7 bytes, yet the reads return 2, 3 and 2, stopping where the
// writing process changes. Waiting for the child before the last write fixes the order in the
// queue.
TEST(UnixSocket, StreamReadNeverJoinsTwoWriters)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	ASSERT_EQ(write(sv[0], "aa", 2), 2);
	pid_t child = fork();
	if (child == 0)
		_exit(write(sv[0], "bbb", 3) == 3 ? 0 : 1);
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_EQ(write(sv[0], "cc", 2), 2);
	char buf[16];
	EXPECT_EQ(read(sv[1], buf, sizeof(buf)), 2);
	EXPECT_EQ(read(sv[1], buf, sizeof(buf)), 3);
	EXPECT_EQ(read(sv[1], buf, sizeof(buf)), 2);
	close_all({sv[0], sv[1]});
}

// Waits, yielding the processor, until the task is asleep.
void wait_until_asleep(pid_t pid)
{
	// The loop also ends when the stat file is gone, so waiting for a process that has exited and
	// been reaped does not spin forever. Yielding on each turn lets the other task reach its
	// sleep, even on a single processor.
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	while (!stat_shows_asleep(path) && access(path.c_str(), F_OK) == 0)
		sched_yield();
}

// Counts how often this process gave up the processor by blocking. The difference between two
// calls tells how many times it went to sleep in between, which exposes a wake-up that finds
// nothing to do and sleeps again.
long voluntary_switches()
{
	rusage ru = {};
	getrusage(RUSAGE_SELF, &ru);
	return ru.ru_nvcsw;
}

// The room a reader's own sends leave when the peer reads them does not wake the reader; data,
// the peer's close and a poll for room still do.
TEST(UnixSocket, AStreamReaderSleepsThroughTheRoomItsOwnSendsLeave)
{
	// The result is ignored because the directory may already exist. What counts is that
	// /proc/self/stat can be read, since wait_until_asleep depends on it.
	mkdir("/proc", 0555);
	if (access("/proc/self/stat", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	ASSERT_EQ(access("/proc/self/stat", R_OK), 0);
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	pid_t parent = getpid();
	pid_t child = fork();
	if (child == 0) {
		char c;
		close(sv[0]);
		// The parent has to be blocked in its read before the child takes the "q"; otherwise the
		// room this frees could not wake a sleeping reader and the test would show nothing.
		wait_until_asleep(parent);
		if (read(sv[1], &c, 1) != 1)
			_exit(1);
		// Gives a wrongly woken parent the chance to run and go back to sleep before the reply is
		// sent. That extra sleep is what makes its count 2 instead of 1.
		sched_yield();
		wait_until_asleep(parent);
		if (write(sv[1], "r", 1) != 1)
			_exit(2);
		// Drains what the parent queues until it is full, then closes.
		wait_until_asleep(parent);
		char buf[4096];
		fcntl(sv[1], F_SETFL, O_NONBLOCK);
		// Reads until the queue is empty, which frees the room that the parent's poll waits for.
		// It also matters for the end: closing with unread data would give the parent ECONNRESET
		// instead of end of file.
		while (read(sv[1], buf, sizeof(buf)) > 0) {
		}
		wait_until_asleep(parent);
		_exit(0);
	}
	// Leaves the child with the sole descriptor for this end, so the child's exit is the last
	// close and ends the parent's final read.
	close(sv[1]);
	ASSERT_EQ(write(sv[0], "q", 1), 1);
	// Taken after the write, so the difference covers just the read that follows: one sleep, ended
	// by the reply.
	long before = voluntary_switches();
	char c = 0;
	EXPECT_EQ(read(sv[0], &c, 1), 1);
	EXPECT_EQ(voluntary_switches() - before, 1) << "woken before the reply came";
	EXPECT_EQ(c, 'r');

	fcntl(sv[0], F_SETFL, O_NONBLOCK);
	std::vector<char> chunk(4096, 'f');
	while (write(sv[0], chunk.data(), chunk.size()) > 0) {
	}
	EXPECT_EQ(errno, EAGAIN);
	pollfd p = {sv[0], POLLOUT, 0};
	// The limit of 20000 ms turns a missed wake-up into a failed check instead of a test that
	// hangs.
	EXPECT_EQ(poll(&p, 1, 20000), 1);
	EXPECT_TRUE(p.revents & POLLOUT);
	// Back to blocking mode, so the read sleeps until the child closes; otherwise it could return
	// at once with EAGAIN.
	fcntl(sv[0], F_SETFL, 0);
	EXPECT_EQ(read(sv[0], &c, 1), 0) << "the peer's close ends the read";
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	close(sv[0]);
}

int sigpipes;
void count_sigpipe(int) { sigpipes++; }

// Writes after the peer has closed. Both types fail with EPIPE, but the stream also raises SIGPIPE
// while the packet socket does not. With MSG_NOSIGNAL the stream send fails in the same way and
// the count stays at 1. The handler is needed because the default action of SIGPIPE would end the
// test program.
TEST(UnixSocket, WritingToAClosedPeerIsABrokenPipe)
{
	struct sigaction sa = {}, old;
	sa.sa_handler = count_sigpipe;
	sigaction(SIGPIPE, &sa, &old);
	for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
		close(sv[1]);
		sigpipes = 0;
		errno = 0;
		EXPECT_EQ(write(sv[0], "x", 1), -1);
		EXPECT_EQ(errno, EPIPE);
		EXPECT_EQ(sigpipes, type == SOCK_STREAM ? 1 : 0) << type;
		if (type == SOCK_STREAM) {
			errno = 0;
			EXPECT_EQ(send(sv[0], "x", 1, MSG_NOSIGNAL), -1);
			EXPECT_EQ(errno, EPIPE);
			EXPECT_EQ(sigpipes, 1);
		}
		close(sv[0]);
	}
	sigaction(SIGPIPE, &old, nullptr);
}

TEST(UnixSocket, ShutdownEndsTheReadersData)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	ASSERT_EQ(shutdown(sv[0], SHUT_WR), 0);
	char buf[4];
	// After the peer's shutdown an empty queue means end of data, so even a call that must not
	// wait returns 0 rather than failing with EAGAIN.
	EXPECT_EQ(recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT), 0);
	errno = 0;
	// No SIGPIPE handler is installed here; the packet socket reports EPIPE without the signal, as
	// the test of closed peers checks.
	EXPECT_EQ(write(sv[0], "x", 1), -1);
	EXPECT_EQ(errno, EPIPE);
	close_all({sv[0], sv[1]});
}

TEST(UnixSocket, ClosingAListenerResetsPendingConnections)
{
	socklen_t alen;
	sockaddr_un addr = abstract_addr("pending-listener", &alen);
	int server = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_EQ(bind(server, (sockaddr *)&addr, alen), 0);
	ASSERT_EQ(listen(server, 4), 0);
	int client = socket(AF_UNIX, SOCK_STREAM, 0);
	// The connection is complete for the client although nobody has accepted it. Closing the
	// listener drops it from the backlog, and the client's read then reports ECONNRESET instead of
	// a plain end of file.
	ASSERT_EQ(connect(client, (sockaddr *)&addr, alen), 0);
	close(server);
	char buf[4];
	errno = 0;
	EXPECT_EQ(read(client, buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, ECONNRESET);
	close(client);
}

TEST(UnixSocket, UnconnectedReceiversQueueIsLimited)
{
	socklen_t alen;
	sockaddr_un addr = abstract_addr("queue-limit", &alen);
	int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_EQ(bind(receiver, (sockaddr *)&addr, alen), 0);
	int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
	// The queue is full only once longer than max_dgram_qlen (10).
	for (int i = 0; i < 11; i++)
		ASSERT_EQ(sendto(sender, "d", 1, MSG_DONTWAIT, (sockaddr *)&addr, alen), 1) << i;
	// Each send checks the length before adding. The eleventh finds 10 waiting, which is not above
	// the limit, and passes; the twelfth finds 11 and is refused. MSG_DONTWAIT makes that an error
	// where the call would otherwise sleep.
	errno = 0;
	EXPECT_EQ(sendto(sender, "d", 1, MSG_DONTWAIT, (sockaddr *)&addr, alen), -1);
	EXPECT_EQ(errno, EAGAIN);
	// A receiver connected back to the sender takes more.
	sockaddr_un back = {};
	back.sun_family = AF_UNIX;
	// The sender has no name yet, and the receiver needs one to connect to, so the sender takes an
	// automatic name and reads it back.
	ASSERT_EQ(bind(sender, (sockaddr *)&back, sizeof(sa_family_t)), 0);
	socklen_t blen = sizeof(back);
	ASSERT_EQ(getsockname(sender, (sockaddr *)&back, &blen), 0);
	ASSERT_EQ(connect(receiver, (sockaddr *)&back, blen), 0);
	// Nothing has been read, so the 11 datagrams are still queued: this send passes because of the
	// connection, not because room was made.
	EXPECT_EQ(sendto(sender, "d", 1, MSG_DONTWAIT, (sockaddr *)&addr, alen), 1);
	close_all({sender, receiver});
}

TEST(UnixSocket, ASocketSentOverItselfIsCollected)
{
	// The pipe's write end rides along: once the cycle is freed the reader sees end of file.
	int sv[2], pipefd[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
	ASSERT_EQ(pipe(pipefd), 0);
	ASSERT_EQ(fcntl(pipefd[0], F_SETFL, O_NONBLOCK), 0);
	// Sending on sv[0] puts the message in the queue of sv[1], so sv[1] now holds a reference to
	// itself, next to the pipe's write end.
	ASSERT_EQ(send_with(sv[0], {sv[1], pipefd[1]}), 1);
	close(pipefd[1]);
	char c;
	errno = 0;
	// EAGAIN, not end of file, shows that the queued message keeps the write end open although our
	// own descriptor is closed.
	EXPECT_EQ(read(pipefd[0], &c, 1), -1);
	EXPECT_EQ(errno, EAGAIN);
	// Drops just the descriptor of this process. The queued reference remains, so the socket is
	// not released and the pipe stays open.
	close(sv[1]);
	EXPECT_EQ(read(pipefd[0], &c, 1), -1) << "still queued on an open socket";
	close(sv[0]);
	// Any release of a local socket runs the collector while something is in flight.
	int trigger = socket(AF_UNIX, SOCK_DGRAM, 0);
	close(trigger);
	// 0 means the last write end is gone: the collector freed the queue of sv[1], and with it the
	// descriptor that travelled along.
	EXPECT_EQ(read(pipefd[0], &c, 1), 0);
	close(pipefd[0]);
}

TEST(UnixSocket, ReceiveBufferOptionIsDoubledWithAFloor)
{
	int s = socket(AF_UNIX, SOCK_DGRAM, 0);
	struct {
		int set, want;
	} cases[] = {{100, 256}, {1000, 2000}};
	// 1000 is doubled to 2000, while 100 would become 200 and is raised to the floor of 256.
	for (auto &c : cases) {
		ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, &c.set, sizeof(c.set)), 0);
		int got = 0;
		socklen_t len = sizeof(got);
		ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
		EXPECT_EQ(got, c.want) << c.set;
	}
	int v = 1;
	errno = 0;
	EXPECT_EQ(setsockopt(s, SOL_SOCKET, 19, &v, sizeof(v)), -1);
	EXPECT_EQ(errno, ENOPROTOOPT);
	close(s);
}

// Binding to a device by name: a known interface or none; an unknown name is refused.
TEST(UnixSocket, BindToDeviceNamesAnInterfaceOfTheNamespace)
{
	int s = socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_GE(s, 0);
	const struct {
		const char *name;
		int result, error;
	} cases[] = {{"lo", 0, 0}, {"", 0, 0}, {"nosuch0", -1, ENODEV}};
	for (auto &c : cases) {
		errno = 0;
		// The length includes the terminator, so the empty name is passed as one zero byte. It is
		// accepted and stands for no device.
		EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, c.name, strlen(c.name) + 1), c.result)
			<< c.name;
		EXPECT_EQ(errno, c.error) << c.name;
	}
	close(s);
}

volatile sig_atomic_t sigios;
// Only counts, which is allowed in a signal handler; the test resets the counter and compares it
// with a running total.
void count_sigio(int) { sigios = sigios + 1; }

// Asynchronous notices switched off and on again, through fcntl and through the ioctl.
TEST(UnixSocket, AsyncNoticesFollowTheFileFlag)
{
	struct sigaction sa = {}, old;
	sa.sa_handler = count_sigio;
	ASSERT_EQ(sigaction(SIGIO, &sa, &old), 0);
	// Reads the current flags first and changes just O_ASYNC, so the other file flags survive.
	auto by_fcntl = [](int fd, int on) {
		int fl = fcntl(fd, F_GETFL);
		return fcntl(fd, F_SETFL, on ? fl | O_ASYNC : fl & ~O_ASYNC);
	};
	auto by_ioctl = [](int fd, int on) { return ioctl(fd, FIOASYNC, &on); };
	// The unary plus turns each lambda into a plain function pointer. The lambdas have different
	// types of their own, so the list could not otherwise hold both.
	for (int (*set_async)(int, int) : {+by_fcntl, +by_ioctl}) {
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
		// Names the process that receives the signal; without an owner SIGIO would go to nobody.
		ASSERT_EQ(fcntl(sv[1], F_SETOWN, getpid()), 0);
		char buf[4];
		sigios = 0;
		const struct {
			int on, want;
		} steps[] = {{1, 1}, {0, 1}, {1, 2}, {1, 3}};
		// want is a running total. On gives 1, off leaves it at 1, on again gives 2, and switching
		// on what is already on gives 3, not 4: a repeated request must not register the socket
		// twice.
		for (auto &st : steps) {
			ASSERT_EQ(set_async(sv[1], st.on), 0);
			EXPECT_EQ((fcntl(sv[1], F_GETFL) & O_ASYNC) != 0, st.on != 0);
			ASSERT_EQ(send(sv[0], "x", 1, 0), 1);
			EXPECT_EQ(sigios, st.want) << "after switching to " << st.on;
			// Empties the queue so that the next step starts from the same state.
			ASSERT_EQ(recv(sv[1], buf, sizeof(buf), 0), 1);
		}
		// Closed with notices on: the last close takes the entry off the list.
		close_all({sv[0], sv[1]});
	}
	sigaction(SIGIO, &old, nullptr);
}

// One instruction of a classic socket filter, laid out as the kernel reads it, so the order and
// width of the fields must not change. jt and jf say how many of the following instructions to
// skip when a comparison holds or fails, and k is the operand.
struct filter_insn {
	unsigned short code;
	unsigned char jt, jf;
	unsigned int k;
};
// The argument handed to setsockopt: the number of instructions and a pointer to them. The kernel
// reads the array during the call.
struct filter_prog {
	unsigned short len;
	filter_insn *insns;
};
const int kAttachFilter = 26, kDetachFilter = 27;

// Takes the program by value, so the pointer stays valid until setsockopt returns. An empty vector
// gives a length of 0, which MalformedFiltersAreRefused uses.
int attach(int s, std::vector<filter_insn> insns)
{
	filter_prog prog = {(unsigned short)insns.size(), insns.data()};
	return setsockopt(s, SOL_SOCKET, kAttachFilter, &prog, sizeof(prog));
}

// A receiver's filter decides how much of each datagram is queued; the sender never hears of
// a drop.
TEST(UnixSocket, DatagramFilterDecidesWhatIsQueued)
{
	// Loads the datagram's length and returns it, so the whole datagram is kept.
	const filter_insn ret_len[] = {{0x80, 0, 0, 0}, {0x16, 0, 0, 0}};
	const struct {
		const char *name;
		std::vector<filter_insn> prog;
		ssize_t want;  // -1: nothing queued
	} cases[] = {
		{"return 0", {{0x06, 0, 0, 0}}, -1},
		{"return the length", {ret_len[0], ret_len[1]}, 10},
		{"return 0xffff", {{0x06, 0, 0, 0xffff}}, 10},
		{"return 3", {{0x06, 0, 0, 3}}, 3},
		{"first byte is '0'", {{0x30, 0, 0, 0}, {0x15, 0, 1, '0'}, {0x06, 0, 0, 0xffff}, {0x06, 0, 0, 0}}, 10},
		{"first byte is '1'", {{0x30, 0, 0, 0}, {0x15, 0, 1, '1'}, {0x06, 0, 0, 0xffff}, {0x06, 0, 0, 0}}, -1},
	};
	// The value a filter returns is the most bytes to keep: 0 drops the datagram, 3 cuts the 10
	// bytes to 3, and 0xffff keeps the 10. In the comparing programs a match goes on to the next
	// instruction, return 0xffff; a mismatch skips one and reaches return 0.
	for (auto &c : cases) {
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
		ASSERT_EQ(attach(sv[1], c.prog), 0) << c.name;
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(send(sv[0], "0123456789", 10, 0), 10) << c.name;
		char buf[16];
		// When the filter drops the datagrams, want is -1 and this loop does not run. The receive
		// after it has to find an empty queue in either case, which also shows that the three
		// sends left no more than three datagrams.
		for (int i = 0; i < 3 && c.want >= 0; i++)
			EXPECT_EQ(recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT), c.want) << c.name;
		errno = 0;
		EXPECT_EQ(recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT), -1) << c.name;
		EXPECT_EQ(errno, EAGAIN) << c.name;
		// Detached, everything arrives again; a second detach finds nothing.
		int unused = 0;
		ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, kDetachFilter, &unused, sizeof(unused)), 0);
		ASSERT_EQ(send(sv[0], "0123456789", 10, 0), 10);
		EXPECT_EQ(recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT), 10) << c.name;
		errno = 0;
		EXPECT_EQ(setsockopt(sv[1], SOL_SOCKET, kDetachFilter, &unused, sizeof(unused)), -1);
		EXPECT_EQ(errno, ENOENT);
		close_all({sv[0], sv[1]});
	}
}

TEST(UnixSocket, MalformedFiltersAreRefused)
{
	// One instruction more than the 4096 a filter may have. The instructions are valid returns, so
	// the length alone is at fault.
	std::vector<filter_insn> too_long(4097, filter_insn{0x06, 0, 0, 0});
	const struct {
		const char *name;
		std::vector<filter_insn> prog;
		int err;
	} cases[] = {
		{"4097 instructions", too_long, EINVAL},
		{"no instruction", {}, EINVAL},
		{"last is not a return", {{0x00, 0, 0, 1}}, EINVAL},
		{"jump past the end", {{0x05, 0, 0, 1}, {0x06, 0, 0, 0}}, EINVAL},
		{"divide by constant 0", {{0x34, 0, 0, 0}, {0x16, 0, 0, 0}}, EINVAL},
		{"scratch word 16", {{0x02, 0, 0, 16}, {0x16, 0, 0, 0}}, EINVAL},
	};
	// One socket serves the whole list, since a refused program leaves nothing attached that could
	// affect the next case.
	int s = socket(AF_UNIX, SOCK_DGRAM, 0);
	for (auto &c : cases) {
		errno = 0;
		EXPECT_EQ(attach(s, c.prog), -1) << c.name;
		EXPECT_EQ(errno, c.err) << c.name;
	}
	// The length is acceptable but the pointer leads to memory that is not mapped, so copying the
	// instructions fails with EFAULT.
	filter_prog bad = {1, (filter_insn *)8};
	errno = 0;
	EXPECT_EQ(setsockopt(s, SOL_SOCKET, kAttachFilter, &bad, sizeof(bad)), -1);
	EXPECT_EQ(errno, EFAULT);
	errno = 0;
	// The same bad pointer with an argument one byte short gives EINVAL: the size of the argument
	// is checked before the pointer is followed.
	EXPECT_EQ(setsockopt(s, SOL_SOCKET, kAttachFilter, &bad, sizeof(bad) - 1), -1);
	EXPECT_EQ(errno, EINVAL);
	close(s);
}

}  // namespace
