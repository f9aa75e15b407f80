// A change of identity and the dump mode: once a process takes other ids (by the id calls or
// by executing a set-user-id program) it is no longer dumpable under the default setting, its
// /proc files belong to root, and a debugger running as its new user may not attach.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "proc_text.h"

namespace {
constexpr int kGetDumpable = 3, kSetDumpable = 4;
constexpr long kAttach = 16;
// Descriptors the subject finds whether it forked or was executed: /proc opened while it could
// still reach it, where it writes its report, and the pipe end that holds it alive.
constexpr int kProcFd = 10, kReportFd = 11, kHoldFd = 12;

std::string status_line(const std::string &status, const char *label)
{
	for (const std::string &l : lines_of(status))
		if (l.rfind(label, 0) == 0)
			return l;
	return "";
}

// The subject's side: its dump mode, the owner of its status file and its id lines; then it
// waits until the test lets it go.
[[noreturn]] void report_and_wait()
{
	int mode = prctl(kGetDumpable, 0, 0, 0, 0);
	struct stat st{};
	int owner = fstatat(kProcFd, "self/status", &st, 0) == 0 ? (int)st.st_uid : -1;
	std::string status;
	int fd = openat(kProcFd, "self/status", O_RDONLY);
	char buf[2048];
	ssize_t n;
	while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
		status.append(buf, (size_t)n);
	std::string out = std::to_string(mode) + " " + std::to_string(owner) + "\n" + status_line(status, "Uid:") +
			  "\n" + status_line(status, "Gid:") + "\n";
	if (write(kReportFd, out.data(), out.size()) != (ssize_t)out.size())
		_exit(91);
	close(kReportFd);
	char c;
	while (read(kHoldFd, &c, 1) > 0) {
	}
	_exit(0);
}

// Run only as the set-user-id program the exec case executes.
TEST(DumpableHelper, DISABLED_ReportAndWait)
{
	report_and_wait();
}

std::string read_all(int fd)
{
	std::string out;
	char buf[512];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		out.append(buf, (size_t)n);
	return out;
}

// A debugger with exactly the given ids and no privilege tries to attach: 0 or its errno.
int attach_as(pid_t target, uid_t uid, gid_t gid)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setgroups(0, nullptr) || setresgid(gid, gid, gid) || setresuid(uid, uid, uid))
			_exit(90);
		_exit(syscall(SYS_ptrace, kAttach, target, 0, 0) == 0 ? 0 : errno);
	}
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Dumpable : public testing::Test {
protected:
	std::string dir, saved_mode;

	void SetUp() override
	{
		mkdir("/proc", 0555);
		if (access("/proc/sys/fs/suid_dumpable", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		saved_mode = read_file("/proc/sys/fs/suid_dumpable");
		ASSERT_FALSE(saved_mode.empty());
		ASSERT_TRUE(set_mode("0"));
		char tmpl[] = "/tmp/dumpableXXXXXX";
		mkdir("/tmp", 0777);
		ASSERT_NE(mkdtemp(tmpl), nullptr) << errno;
		dir = tmpl;
		ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	}
	void TearDown() override
	{
		set_mode(saved_mode.c_str());
		unlink((dir + "/helper").c_str());
		unlink((dir + "/out").c_str());
		rmdir(dir.c_str());
	}
	static bool set_mode(const char *mode)
	{
		int fd = open("/proc/sys/fs/suid_dumpable", O_WRONLY);
		bool ok = fd >= 0 && write(fd, mode, strlen(mode)) == (ssize_t)strlen(mode);
		if (fd >= 0)
			close(fd);
		return ok;
	}
};

TEST_F(Dumpable, IdentityChangeEndsDumpabilityAndRefusesTheNewUsersDebugger)
{
	// A set-user-id copy of this program, owned by user 1000.
	const std::string self = read_file("/proc/self/exe");
	ASSERT_FALSE(self.empty());
	const std::string helper = dir + "/helper";
	int fd = open(helper.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, self.data(), self.size()), (ssize_t)self.size());
	close(fd);
	ASSERT_EQ(chown(helper.c_str(), 1000, 0), 0);
	ASSERT_EQ(chmod(helper.c_str(), 04755), 0);

	struct Case {
		const char *what;
		bool (*change)();
		const char *uid_line, *gid_line;
		bool attach;  // a debugger with the subject's ids tries to attach
		uid_t uid;
		gid_t gid;
	} const cases[] = {
		{"root drops to a user",
		 [] { return setuid(1000) == 0; },
		 "Uid:\t1000\t1000\t1000\t1000", "Gid:\t0\t0\t0\t0", true, 1000, 0},
		{"a user takes its saved group",
		 [] {
			 // Made dumpable again as user 1000, with group 2000 kept as the saved one.
			 if (setresgid(0, 0, 2000) || setresuid(1000, 1000, 1000) || prctl(kSetDumpable, 1, 0, 0, 0))
				 return false;
			 return setresgid(2000, 2000, 2000) == 0;
		 },
		 "Uid:\t1000\t1000\t1000\t1000", "Gid:\t2000\t2000\t2000\t2000", true, 1000, 2000},
		{"a user executes a set-user-id program",
		 [] {
			 if (setresuid(2000, 2000, 2000))
				 return false;
			 execl("./helper", "helper", "--gtest_also_run_disabled_tests",
			       "--gtest_filter=DumpableHelper.DISABLED_ReportAndWait", nullptr);
			 return false;
		 },
		 "Uid:\t2000\t1000\t1000\t1000", "Gid:\t0\t0\t0\t0", false, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		int report[2], hold[2];
		ASSERT_EQ(pipe(report), 0);
		ASSERT_EQ(pipe(hold), 0);
		pid_t pid = fork();
		if (pid == 0) {
			// Only the subject's own descriptors stay: the test sees the report end when it
			// is closed, and the subject sees the hold end when the test lets go. What the
			// executed program prints goes to a file.
			if (chdir(dir.c_str()))
				_exit(92);
			int proc = open("/proc", O_RDONLY | O_DIRECTORY);
			int quiet = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
			if (proc < 0 || quiet < 0 || dup2(proc, kProcFd) < 0 || dup2(report[1], kReportFd) < 0 ||
			    dup2(hold[0], kHoldFd) < 0 || dup2(quiet, 1) < 0)
				_exit(92);
			for (int f : {proc, quiet, report[0], report[1], hold[0], hold[1]})
				close(f);
			if (!c.change())
				_exit(93);
			report_and_wait();
		}
		close(report[1]);
		close(hold[0]);
		const std::string got = read_all(report[0]);
		close(report[0]);
		EXPECT_EQ(got, std::string("0 0\n") + c.uid_line + "\n" + c.gid_line + "\n");
		if (c.attach)
			EXPECT_EQ(attach_as(pid, c.uid, c.gid), EPERM);
		kill(pid, SIGCONT);  // a debugger that got in left it stopped
		close(hold[1]);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
}

}  // namespace
