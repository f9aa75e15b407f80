// A signal return whose frame cannot be read: the task dies of SIGSEGV, and with the exception
// trace on the kernel's line names the frame, the registers and the mapping of the call.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char kTrace[] = "/proc/sys/debug/exception-trace";

void set_trace(const char *value)
{
	int fd = open(kTrace, O_WRONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	ASSERT_EQ(write(fd, value, strlen(value)), (ssize_t)strlen(value));
	close(fd);
}

std::string kernel_log()
{
	std::vector<char> buf(1 << 20);
	int n = klogctl(3, buf.data(), (int)buf.size());
	return std::string(buf.data(), n > 0 ? (size_t)n : 0);
}

TEST(SignalReturn, UnreadableFrameKillsTheTaskAndIsReported)
{
	mkdir("/proc", 0555);
	if (access("/proc/self", F_OK) != 0) {
		ASSERT_EQ(mount("proc", "/proc", "proc", 0, nullptr), 0);
	}
	ASSERT_NO_FATAL_FAILURE(set_trace("1"));
	pid_t pid = fork();
	if (pid == 0) {
		const rlimit no_core = {0, 0};
		setrlimit(RLIMIT_CORE, &no_core);
		// sigreturn (119) with the stack at 0x10: its frame would start at 0x8.
		__asm__ volatile("movl $0x10, %%esp\n\tint $0x80" : : "a"(119) : "memory");
		_exit(0);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	set_trace("0");
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGSEGV);
	const std::string log = kernel_log();
	const std::string head = "syscall_tests[" + std::to_string(pid) + "] bad frame in sigreturn frame:";
	size_t at = log.find(head);
	ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
	const std::string line = log.substr(at, log.find('\n', at) - at);
	EXPECT_NE(line.find(" sp:10 orax:77 in syscall_tests["), std::string::npos) << line;
}

}  // namespace
