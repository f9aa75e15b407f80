// Opens through trailing symbolic links, and the root as an unprivileged user sees it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class OpenThroughLink : public ::testing::Test {
protected:
	std::string dir = "/tmp/open_links";

	void SetUp() override
	{
		ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << strerror(errno);
		ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
	}
	void TearDown() override
	{
		removeFiles();
		unlink(path("f").c_str());
		rmdir(path("d").c_str());
		EXPECT_EQ(rmdir(dir.c_str()), 0) << strerror(errno);
	}
	void removeFiles()
	{
		for (const char *name : {"link", "made", "new", "d/new"})
			unlink(path(name).c_str());
	}
	// The directory d, the file f holding "keep", and nothing else.
	void reset()
	{
		removeFiles();
		int fd = open(path("f").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, "keep", 4), 4);
		close(fd);
	}
	std::string path(const char *name) const { return dir + "/" + name; }
};

TEST_F(OpenThroughLink, TrailingSlashInTheTargetRefusesToCreate)
{
	struct {
		const char *target;
		int flags;
		int err;               // 0: the open succeeds
		const char *regular;   // a name that is then a regular file, or null
		const char *absent;    // a name that then does not exist, or null
	} const cases[] = {
		{"new/", O_CREAT | O_WRONLY, EISDIR, nullptr, "new"},
		{"d/new/", O_CREAT | O_WRONLY, EISDIR, nullptr, "d/new"},
		{"/tmp/open_links/new/", O_CREAT | O_WRONLY, EISDIR, nullptr, "new"},
		{"f/", O_CREAT | O_WRONLY | O_TRUNC, EISDIR, "f", nullptr},
		{"d/", O_CREAT | O_WRONLY, EISDIR, nullptr, nullptr},
		{"d", O_CREAT | O_WRONLY, EISDIR, nullptr, nullptr},
		{"made", O_CREAT | O_WRONLY, 0, "made", nullptr},
		{"f", O_CREAT | O_EXCL | O_WRONLY, EEXIST, "f", nullptr},
		{"new", O_CREAT | O_WRONLY | O_NOFOLLOW, ELOOP, nullptr, "new"},
	};
	for (const auto &c : cases) {
		reset();
		ASSERT_EQ(symlink(c.target, path("link").c_str()), 0) << c.target;
		errno = 0;
		int fd = open(path("link").c_str(), c.flags, 0644);
		EXPECT_EQ(fd < 0 ? errno : 0, c.err) << c.target;
		if (fd >= 0)
			close(fd);
		struct stat st;
		if (c.regular) {
			ASSERT_EQ(stat(path(c.regular).c_str(), &st), 0) << c.target;
			EXPECT_TRUE(S_ISREG(st.st_mode)) << c.target;
		}
		if (c.absent)
			EXPECT_EQ(lstat(path(c.absent).c_str(), &st), -1) << c.target;
		ASSERT_EQ(stat(path("f").c_str(), &st), 0);
		EXPECT_EQ(st.st_size, 4) << c.target << ": the file was truncated";
		ASSERT_EQ(stat(path("d").c_str(), &st), 0);
		EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.target;
	}
}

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
