// The system-call gate seen from user mode: numbers outside the table, or in its ranges that
// are never built, answer -ENOSYS and leave the caller running; a sigreturn whose frame cannot
// be read kills the caller and, with exception-trace on, says where it was.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
long raw_call(long nr)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(0), "c"(0), "d"(0) : "memory");
	return ret;
}

TEST(SyscallGate, UnbuiltAndOutOfRangeNumbersGiveEnosys)
{
	for (long nr : {518L, 337L, 499L, 506L, 509L, 514L, 515L, 100000L, -1L})
		EXPECT_EQ(raw_call(nr), -ENOSYS) << "call " << nr;
}

TEST(SyscallGate, GetpidThroughTheGateMatchesTheLibrary)
{
	EXPECT_EQ(raw_call(20), getpid());
}

bool write_knob(const char *path, const char *value)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return false;
	bool ok = write(fd, value, strlen(value)) == (ssize_t)strlen(value);
	close(fd);
	return ok;
}

TEST(Sigreturn, UnreadableFrameKillsTheTaskAndNamesItsMapping)
{
	mkdir("/proc", 0555);
	if (access("/proc/sys/debug", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	ASSERT_TRUE(write_knob("/proc/sys/debug/exception-trace", "1"));
	pid_t pid = fork();
	if (pid == 0) {
		// The frame would be 8 bytes below the stack pointer: nothing is mapped there.
		__asm__ volatile("movl $0x1000, %%esp\n\tmovl $119, %%eax\n\tint $0x80" ::: "memory");
		_exit(1);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	write_knob("/proc/sys/debug/exception-trace", "0");
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << std::hex << status;
	std::vector<char> buf(1 << 17);
	int n = klogctl(3, buf.data(), (int)buf.size());
	ASSERT_GT(n, 0);
	std::string log(buf.data(), n);
	std::string line = "[" + std::to_string(pid) + "] bad frame in sigreturn frame:00000ff8 ip:";
	size_t at = log.rfind(line);
	ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
	std::string rest = log.substr(at, log.find('\n', at) - at);
	EXPECT_NE(rest.find(" orax:77 in syscall_tests["), std::string::npos) << rest;
}
}  // namespace
