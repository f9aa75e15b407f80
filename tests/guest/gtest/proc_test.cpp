// /proc from user mode: mounting it, the root listing, the per-process directories and their
// links, descriptors and control files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Mounted once for the whole run; a second mount in the same name space is harmless.
void ensure_proc()
{
	static bool mounted;
	if (mounted)
		return;
	mkdir("/proc", 0555);
	struct statfs sfs;
	if (statfs("/proc/self", &sfs) != 0 || sfs.f_type != 0x9fa0) {
		ASSERT_EQ(mount("proc", "/proc", "proc", 0, nullptr), 0) << strerror(errno);
	}
	mounted = true;
}

std::string read_file(const std::string &path, int *err = nullptr)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (err)
		*err = fd < 0 ? errno : 0;
	if (fd < 0)
		return "";
	std::string out;
	char buf[512];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n <= 0) {
			if (n < 0 && err)
				*err = errno;
			break;
		}
		out.append(buf, (size_t)n);
	}
	close(fd);
	return out;
}

// Writes text in one call: the result of write, or -errno.
ssize_t write_file(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return -errno;
	ssize_t n = write(fd, text.data(), text.size());
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

std::string link_of(const std::string &path, int *err = nullptr)
{
	char buf[256];
	ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
	if (err)
		*err = n < 0 ? errno : 0;
	return n < 0 ? "" : std::string(buf, (size_t)n);
}

// Read with getdents64 directly: the listing order is what the file system gives.
std::vector<std::string> list_dir(const std::string &path)
{
	std::vector<std::string> names;
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
	if (fd < 0) {
		ADD_FAILURE() << "open " << path << ": " << strerror(errno);
		return names;
	}
	// A small buffer makes the listing resume across calls.
	alignas(8) char buf[256];
	for (;;) {
		long n = syscall(SYS_getdents64, fd, buf, sizeof(buf));
		if (n < 0)
			ADD_FAILURE() << "getdents64 " << path << ": " << strerror(errno);
		if (n <= 0)
			break;
		for (long off = 0; off < n;) {
			auto *d = reinterpret_cast<struct dirent64 *>(buf + off);
			names.push_back(d->d_name);
			off += d->d_reclen;
		}
	}
	close(fd);
	return names;
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
	for (const auto &x : v)
		if (x == s)
			return true;
	return false;
}

class Proc : public ::testing::Test {
protected:
	void SetUp() override { ensure_proc(); }
};

TEST_F(Proc, MountsWithItsMagicAndSelfNamesTheReader)
{
	struct statfs sfs;
	ASSERT_EQ(statfs("/proc", &sfs), 0);
	EXPECT_EQ(sfs.f_type, 0x9fa0);
	EXPECT_EQ(link_of("/proc/self"), std::to_string(getpid()));
	EXPECT_EQ(link_of("/proc/mounts"), "self/mounts");

	pid_t pid = fork();
	if (pid == 0)
		_exit(link_of("/proc/self") == std::to_string(getpid()) ? 0 : 1);
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
}

TEST_F(Proc, RootListsEntriesThenSelfThenProcessesInOrder)
{
	std::vector<std::string> names = list_dir("/proc");
	ASSERT_GE(names.size(), 4u);
	EXPECT_EQ(names[0], ".");
	EXPECT_EQ(names[1], "..");
	size_t self = 0, fs_count = 0;
	for (size_t i = 0; i < names.size(); i++) {
		if (names[i] == "self")
			self = i;
		if (names[i] == "fs")
			fs_count++;
	}
	// The host's "fs" and the global one show as one directory.
	EXPECT_EQ(fs_count, 1u);
	ASSERT_GT(self, 1u);
	long last = 0;
	for (size_t i = self + 1; i < names.size(); i++) {
		long n = strtol(names[i].c_str(), nullptr, 10);
		EXPECT_GT(n, last) << names[i];
		last = n;
	}
	EXPECT_TRUE(contains(names, "1"));
	EXPECT_TRUE(contains(names, std::to_string(getpid())));
	EXPECT_TRUE(contains(names, "mounts"));
}

TEST_F(Proc, ProcessNamesAreStrictDecimal)
{
	struct stat st;
	const char *refused[] = {"/proc/007", "/proc/00", "/proc/0", "/proc/1x", "/proc/4294967295",
				 "/proc/99999999999"};
	for (const char *p : refused) {
		errno = 0;
		EXPECT_EQ(stat(p, &st), -1) << p;
		EXPECT_EQ(errno, ENOENT) << p;
	}
	ASSERT_EQ(stat(("/proc/" + std::to_string(getpid())).c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0555u);
	EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(Proc, ProcessDirectoryListsItsTableInOrder)
{
	std::vector<std::string> names = list_dir("/proc/self");
	ASSERT_GE(names.size(), 36u);
	EXPECT_EQ(names[2], "task");
	EXPECT_EQ(names[3], "fd");
	EXPECT_EQ(names.back(), "io");
	for (const char *n : {"cmdline", "environ", "status", "stat", "maps", "cwd", "exe", "oom_adj"})
		EXPECT_TRUE(contains(names, n)) << n;

	std::vector<std::string> tnames = list_dir("/proc/self/task/" + std::to_string(getpid()));
	EXPECT_EQ(tnames.size(), 32u);
	EXPECT_FALSE(contains(tnames, "task"));
	EXPECT_FALSE(contains(tnames, "coredump_filter"));
}

TEST_F(Proc, GoneProcessVanishesAndForeignThreadIsNotFound)
{
	pid_t pid = fork();
	if (pid == 0) {
		pause();
		_exit(0);
	}
	std::string dir = "/proc/" + std::to_string(pid);
	struct stat st;
	ASSERT_EQ(stat(dir.c_str(), &st), 0);
	ASSERT_EQ(stat((dir + "/task/" + std::to_string(pid)).c_str(), &st), 0);
	// A thread of another group is not below this group's task directory.
	errno = 0;
	EXPECT_EQ(stat(("/proc/self/task/" + std::to_string(pid)).c_str(), &st), -1);
	EXPECT_EQ(errno, ENOENT);

	ASSERT_EQ(kill(pid, SIGKILL), 0);
	ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
	errno = 0;
	EXPECT_EQ(stat(dir.c_str(), &st), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_FALSE(contains(list_dir("/proc"), std::to_string(pid)));
}

// Two processes of one network name space show its /proc directories under both: a rename
// between the two names of one directory takes its mutex once and answers at once (onto the
// same file: nothing to do; onto another file: /proc renames nothing; to a new name: no such
// entry), and the directory is free for lookups afterwards. The renames run in a child, so
// a rename that blocks fails the test instead of hanging it.
TEST_F(Proc, RenameBetweenTwoProcessesViewsOfOneDirectoryAnswersAtOnce)
{
	pid_t other = fork();
	if (other == 0) {
		pause();
		_exit(0);
	}
	ASSERT_GT(other, 0);
	const std::string mine = "/proc/" + std::to_string(getpid()) + "/net/netfilter/";
	const std::string theirs = "/proc/" + std::to_string(other) + "/net/netfilter/";
	struct Case {
		const char *from, *to;
		int result, err;
	} cases[] = {
		{"nf_queue", "nf_queue", 0, 0},
		{"nf_queue", "nf_log", -1, EPERM},
		{"nf_queue", "moved", -1, ENOENT},
	};
	pid_t renamer = fork();
	if (renamer == 0) {
		int failed = 0;
		for (const Case &c : cases) {
			errno = 0;
			int r = rename((mine + c.from).c_str(), (theirs + c.to).c_str());
			if (r != c.result || errno != c.err) {
				fprintf(stderr, "rename %s to %s: %d (%s)\n", c.from, c.to, r, strerror(errno));
				failed++;
			}
		}
		struct stat st;
		if (lstat((theirs + "nf_queue").c_str(), &st) != 0 || lstat((mine + "nf_log").c_str(), &st) != 0)
			failed++;
		_exit(failed);
	}
	ASSERT_GT(renamer, 0);
	int status = 0;
	pid_t done = 0;
	for (int i = 0; i < 200 && !(done = waitpid(renamer, &status, WNOHANG)); i++)
		usleep(50000);
	EXPECT_EQ(done, renamer) << "the renames still block";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	kill(other, SIGKILL);
	waitpid(other, nullptr, 0);
}

TEST_F(Proc, CmdlineEnvironAndAuxvShowTheProcessArea)
{
	std::string cmd = read_file("/proc/self/cmdline");
	ASSERT_FALSE(cmd.empty());
	EXPECT_EQ(cmd.back(), '\0');
	std::string argv0 = cmd.c_str();
	EXPECT_NE(argv0.find("syscall_tests"), std::string::npos) << argv0;

	std::string env = read_file("/proc/self/environ");
	EXPECT_NE(env.find(std::string("PATH=/bin\0", 10)), std::string::npos);

	std::string auxv = read_file("/proc/self/auxv");
	ASSERT_EQ(auxv.size() % 8, 0u);
	ASSERT_GE(auxv.size(), 16u);
	bool page_size_found = false;
	const unsigned *w = reinterpret_cast<const unsigned *>(auxv.data());
	size_t pairs = auxv.size() / 8;
	for (size_t i = 0; i < pairs; i++)
		if (w[2 * i] == AT_PAGESZ)
			page_size_found = w[2 * i + 1] == 4096;
	EXPECT_TRUE(page_size_found);
	EXPECT_EQ(w[2 * (pairs - 1)], 0u);
}

TEST_F(Proc, CmdlineOfOverwrittenArgumentsRunsIntoEnvironment)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	if (pid == 0) {
		// One long string without its zero: the text runs on into the environment.
		size_t len = strlen(program_invocation_name) + 1;
		memset(program_invocation_name, 'A', len);
		std::string cmd = read_file("/proc/self/cmdline");
		write(fds[1], cmd.data(), cmd.size());
		_exit(0);
	}
	close(fds[1]);
	std::string got;
	char buf[256];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0)
		got.append(buf, (size_t)n);
	close(fds[0]);
	ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
	size_t len = strlen(program_invocation_name) + 1;
	EXPECT_EQ(got, std::string(len, 'A') + "PATH=/bin");
}

TEST_F(Proc, FdLinksAndFdinfoFollowOpenDescriptors)
{
	int fd = open("/bin", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	std::string base = "/proc/self/fd/" + std::to_string(fd);
	EXPECT_EQ(link_of(base), "/bin");
	EXPECT_TRUE(contains(list_dir("/proc/self/fd"), std::to_string(fd)));
	struct stat st;
	ASSERT_EQ(lstat(base.c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0500u);

	int pfd[2];
	ASSERT_EQ(pipe(pfd), 0);
	ASSERT_EQ(lstat(("/proc/self/fd/" + std::to_string(pfd[1])).c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0300u);
	close(pfd[0]);
	close(pfd[1]);

	int f = open("/bin/script.sh", O_RDONLY);
	ASSERT_GE(f, 0);
	ASSERT_EQ(lseek(f, 5, SEEK_SET), 5);
	std::string info = read_file("/proc/self/fdinfo/" + std::to_string(f));
	EXPECT_EQ(info.substr(0, 14), "pos:\t5\nflags:\t") << info;
	close(f);

	close(fd);
	int err;
	link_of(base, &err);
	EXPECT_EQ(err, ENOENT);
}

TEST_F(Proc, CwdRootAndExeLinks)
{
	char old[256];
	ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
	ASSERT_EQ(chdir("/bin"), 0);
	EXPECT_EQ(link_of("/proc/self/cwd"), "/bin");
	ASSERT_EQ(chdir(old), 0);
	EXPECT_EQ(link_of("/proc/self/root"), "/");
	std::string exe = link_of("/proc/self/exe");
	EXPECT_NE(exe.find("syscall_tests"), std::string::npos) << exe;

	// Following the link moves the walk to the directory itself.
	struct stat a, b;
	ASSERT_EQ(chdir("/bin"), 0);
	ASSERT_EQ(stat("/proc/self/cwd/.", &a), 0);
	ASSERT_EQ(chdir(old), 0);
	ASSERT_EQ(stat("/bin", &b), 0);
	EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(Proc, OomAdjustParsesBoundsAndNeedsPrivilegeToLower)
{
	const std::string path = "/proc/self/oom_adj";
	struct Case {
		const char *text;
		ssize_t result;
		const char *after;
	} cases[] = {
		{"0x5", 3, "5\n"},
		{" 7\n", 3, "7\n"},
		{"16", -EINVAL, "7\n"},
		{"-18", -EINVAL, "7\n"},
		{"abc", -EINVAL, "7\n"},
		{"-17", 3, "-17\n"},
		{"010", 3, "8\n"},
		{"0", 1, "0\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(write_file(path, c.text), c.result) << c.text;
		EXPECT_EQ(read_file(path), c.after) << c.text;
	}

	pid_t pid = fork();
	if (pid == 0) {
		// Opened while privileged: the unprivileged user cannot walk this root file system.
		int fd = open(path.c_str(), O_RDWR);
		if (fd < 0 || write(fd, "5", 1) != 1 || setuid(1000) != 0)
			_exit(2);
		errno = 0;
		if (pwrite(fd, "3", 1, 0) != -1 || errno != EACCES)
			_exit(3);
		if (pwrite(fd, "6", 1, 0) != 1)
			_exit(4);
		char buf[8] = {};
		if (pread(fd, buf, sizeof(buf) - 1, 0) != 2 || strcmp(buf, "6\n") != 0)
			_exit(5);
		_exit(0);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0) << std::hex << status;
}

TEST_F(Proc, CoredumpFilterTakesSevenBits)
{
	const std::string path = "/proc/self/coredump_filter";
	std::string old = read_file(path);
	ASSERT_EQ(old.size(), 9u);
	EXPECT_EQ(write_file(path, "0x23\n"), 5);
	EXPECT_EQ(read_file(path), "00000023\n");
	EXPECT_EQ(write_file(path, "0x1ff"), 5);
	EXPECT_EQ(read_file(path), "0000007f\n");
	EXPECT_EQ(write_file(path, "zz"), -EINVAL);
	EXPECT_EQ(write_file(path, old), (ssize_t)old.size());
}

// One row as the file prints it: a number, or "unlimited" for infinity.
std::string limit_row(const char *name, const struct rlimit &rl, const char *unit)
{
	char soft[32], hard[32], line[128];
	if (rl.rlim_cur == RLIM_INFINITY)
		snprintf(soft, sizeof(soft), "%-20s ", "unlimited");
	else
		snprintf(soft, sizeof(soft), "%-20lu ", (unsigned long)rl.rlim_cur);
	if (rl.rlim_max == RLIM_INFINITY)
		snprintf(hard, sizeof(hard), "%-20s ", "unlimited");
	else
		snprintf(hard, sizeof(hard), "%-20lu ", (unsigned long)rl.rlim_max);
	snprintf(line, sizeof(line), "%-25s %s%s%-10s\n", name, soft, hard, unit);
	return line;
}

TEST_F(Proc, LimitsShowEachResourceAndUnlimited)
{
	struct rlimit files, stack, core;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
	ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
	ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);

	std::string text = read_file("/proc/self/limits");
	EXPECT_EQ(text.substr(0, 26), "Limit                     ");
	EXPECT_NE(text.find(limit_row("Max open files", files, "files")), std::string::npos) << text;
	EXPECT_NE(text.find(limit_row("Max stack size", stack, "bytes")), std::string::npos) << text;
	EXPECT_NE(text.find(limit_row("Max core file size", core, "bytes")), std::string::npos) << text;
	EXPECT_NE(text.find("unlimited"), std::string::npos) << text;
	char line[64];
	snprintf(line, sizeof(line), "%-25s ", "Max nice priority");
	size_t at = text.find(line);
	ASSERT_NE(at, std::string::npos);
	size_t eol = text.find('\n', at);
	EXPECT_EQ(text[eol - 1], ' ');
}

TEST_F(Proc, PersonalityAndMemOfSelf)
{
	EXPECT_EQ(read_file("/proc/self/personality"), "00000000\n");

	static const char secret[] = "proc mem secret";
	int fd = open("/proc/self/mem", O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[sizeof(secret)] = {};
	EXPECT_EQ(pread(fd, buf, sizeof(buf), (off_t)(unsigned long)secret), (ssize_t)sizeof(buf));
	EXPECT_STREQ(buf, secret);
	close(fd);

	pid_t pid = fork();
	if (pid == 0) {
		pause();
		_exit(0);
	}
	fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	errno = 0;
	EXPECT_EQ(pread(fd, buf, sizeof(buf), (off_t)(unsigned long)secret), -1);
	EXPECT_EQ(errno, ESRCH);
	close(fd);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// Only the built-in domain is registered: one line, its name padded to 16 columns.
TEST_F(Proc, ExecdomainsListsTheBuiltInDomain)
{
	EXPECT_EQ(read_file("/proc/execdomains"), "0-0\tQuorv           \t[kernel]\n");
	struct stat st;
	ASSERT_EQ(stat("/proc/execdomains", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(Proc, ModeChangesOnProcessFilesAreRefused)
{
	errno = 0;
	EXPECT_EQ(chmod("/proc/self/cmdline", 0600), -1);
	EXPECT_EQ(errno, EPERM);
}

}  // namespace
