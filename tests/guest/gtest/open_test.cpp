// The root as an unprivileged user sees it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A user without privileges walks from the root and creates in the shared temporary directory.
TEST(RootDirectory, UnprivilegedUserWalksFromIt)
{
	struct stat st;
	ASSERT_EQ(stat("/", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0755u);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(10);
		if (access("/bin", X_OK))
			_exit(11);
		int fd = open("/tmp/root_walk_by_nobody", O_CREAT | O_WRONLY, 0600);
		if (fd < 0)
			_exit(12);
		close(fd);
		_exit(unlink("/tmp/root_walk_by_nobody") ? 13 : 0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

}  // namespace
