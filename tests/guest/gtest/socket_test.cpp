// The socket calls through socketcall, as the i386 C library makes them: the multiplexer's
// range and argument copy, the type word's flags, the family registry (local sockets only so
// far), and descriptors that are not sockets.
#include <errno.h>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long socketcall(long call, const unsigned long *args) { return syscall(SYS_socketcall, call, args); }

long raw_socket(unsigned long family, unsigned long type, unsigned long protocol)
{
	unsigned long args[3] = {family, type, protocol};
	return socketcall(1, args);
}

TEST(Socketcall, CallNumbersOutsideTheTableAreInvalid)
{
	unsigned long args[6] = {};
	for (long call : {0L, 19L, -1L, 1000L}) {
		errno = 0;
		EXPECT_EQ(socketcall(call, args), -1) << call;
		EXPECT_EQ(errno, EINVAL) << call;
	}
	errno = 0;
	EXPECT_EQ(socketcall(1, (const unsigned long *)8), -1);
	EXPECT_EQ(errno, EFAULT);
}

TEST(Socketcall, CreationReachesTheFamilyRegistry)
{
	struct {
		unsigned long family, type;
		int err;
	} cases[] = {
		{16, 1, ESOCKTNOSUPPORT},     // netlink carries datagrams only
		{37, 1, EAFNOSUPPORT},        // beyond the registry
		{(unsigned long)-1, 1, EAFNOSUPPORT},
		{1, 11, EINVAL},              // beyond the types
		{1, 1 | 0x100000, EINVAL},    // a flag other than close-on-exec and non-blocking
		{1, 4, ESOCKTNOSUPPORT},       // local sockets have no reliable datagrams
	};
	for (auto &c : cases) {
		errno = 0;
		EXPECT_EQ(raw_socket(c.family, c.type, 0), -1) << c.family << " " << c.type;
		EXPECT_EQ(errno, c.err) << c.family << " " << c.type;
		int sv[2] = {-1, -1};
		unsigned long args[4] = {c.family, c.type, 0, (unsigned long)sv};
		errno = 0;
		EXPECT_EQ(socketcall(8, args), -1);
		EXPECT_EQ(errno, c.err) << "socketpair " << c.family << " " << c.type;
	}
	// The type word's two flags reach the new descriptors.
	int sv[2] = {-1, -1};
	unsigned long args[4] = {1, 1 | 0x80000 | 0x800, 0, (unsigned long)sv};
	ASSERT_EQ(socketcall(8, args), 0);
	for (int fd : sv) {
		EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
		EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
		close(fd);
	}
	errno = 0;
	EXPECT_EQ(raw_socket(1, 1, 2), -1);
	EXPECT_EQ(errno, EPROTONOSUPPORT);
}

TEST(Socketcall, DescriptorsThatAreNoSocket)
{
	char byte = 0;
	int pipefd[2];
	ASSERT_EQ(pipe(pipefd), 0);
	for (long call : {2L, 3L, 4L, 5L, 6L, 7L, 9L, 10L, 11L, 12L, 13L, 14L, 15L, 16L, 17L, 18L}) {
		unsigned long not_socket[6] = {(unsigned long)pipefd[0], (unsigned long)&byte, 0, 0, 0, 0};
		unsigned long bad_fd[6] = {999, (unsigned long)&byte, 0, 0, 0, 0};
		if (call == 16 || call == 17) {
			static char hdr[28];
			not_socket[1] = bad_fd[1] = (unsigned long)hdr;
		}
		errno = 0;
		EXPECT_EQ(socketcall(call, not_socket), -1) << call;
		EXPECT_EQ(errno, ENOTSOCK) << call;
		errno = 0;
		EXPECT_EQ(socketcall(call, bad_fd), -1) << call;
		EXPECT_EQ(errno, EBADF) << call;
	}
	close(pipefd[0]);
	close(pipefd[1]);
}

std::string read_file(const char *path)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return "open failed";
	char buf[64];
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	return n < 0 ? "read failed" : std::string(buf, (size_t)n);
}

TEST(NetCore, TunablesUnderProcSysNetCore)
{
	mkdir("/proc", 0555);
	if (access("/proc/sys/kernel", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	ASSERT_EQ(access("/proc/sys/net/core", F_OK), 0) << errno;
	struct {
		const char *name, *value;
	} cases[] = {
		{"somaxconn", "128\n"}, {"rmem_max", "116736\n"}, {"message_cost", "5\n"},
		{"message_burst", "10\n"}, {"netdev_max_backlog", "1000\n"}, {"optmem_max", "10240\n"},
	};
	for (auto &c : cases)
		EXPECT_EQ(read_file((std::string("/proc/sys/net/core/") + c.name).c_str()), c.value) << c.name;
}

}  // namespace
