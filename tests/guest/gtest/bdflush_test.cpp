// The obsolete buffer-flush call: a notice in the log for its first five calls in the system's
// life and silence after; function 1 ends the caller with status 0, any other does nothing; a
// caller without the administration capability is refused.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/klog.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr long bdflush_nr = 134;

size_t count_in_log(const std::string &text)
{
	std::vector<char> buf(1 << 17);
	int n = klogctl(3, buf.data(), (int)buf.size());
	if (n <= 0)
		return 0;
	std::string log(buf.data(), (size_t)n);
	size_t count = 0;
	for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
		count++;
	return count;
}

TEST(Bdflush, FiveNoticesThenSilenceAndFunctionOneExits)
{
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(syscall(bdflush_nr, 2, 0L), 0) << i;
	EXPECT_EQ(count_in_log("warning: process `syscall_tests' used the obsolete bdflush system call"), 5u);
	EXPECT_EQ(count_in_log("Fix your initscripts?"), 5u);

	pid_t pid = fork();
	if (pid == 0) {
		syscall(bdflush_nr, 1, 0L);
		_exit(7);  // not reached
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;

	pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(2);
		errno = 0;
		const long r = syscall(bdflush_nr, 1, 0L);
		_exit(r == -1 && errno == EPERM ? 0 : 1);
	}
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	EXPECT_EQ(count_in_log("used the obsolete bdflush system call"), 5u);
}

}  // namespace
