// Watching files on tmpfs through inotify descriptors and F_NOTIFY: the records a program
// reads for writes, closes, attribute changes, removal, renames and unmounting, and the
// signals a directory request sends.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One decoded record. len is the length field from the record header, which counts the NUL padding
// after the name, so it can be larger than name.size().
struct Rec {
	int wd;
	uint32_t mask;
	uint32_t cookie;
	uint32_t len;
	std::string name;
};

// Every record queued now.
std::vector<Rec> drain(int fd)
{
	std::vector<Rec> out;
	char buf[8192];
	// One read is enough: it returns as many whole records as fit, and the tests here queue at
	// most ten small ones. The descriptor must be non-blocking, or an empty queue would hang here
	// instead of giving EAGAIN and an empty vector.
	ssize_t n = read(fd, buf, sizeof(buf));
	if (n < 0) {
		EXPECT_EQ(errno, EAGAIN);
		return out;
	}
	for (ssize_t off = 0; off < n;) {
		inotify_event ev;
		// The records sit in a plain char buffer with no alignment promise for inotify_event, so
		// the header is copied out rather than read through a cast pointer.
		memcpy(&ev, buf + off, sizeof(ev));
		const char *name = buf + off + sizeof(ev);
		// strnlen stops at the first padding NUL, and a record with len 0, as from a watch on a
		// file itself, gives an empty name.
		out.push_back({ev.wd, ev.mask, ev.cookie, ev.len, std::string(name, strnlen(name, ev.len))});
		off += (ssize_t)(sizeof(ev) + ev.len);
	}
	return out;
}

// Gives each test a fresh tmpfs and its own non-blocking descriptor. The mount point is left
// behind between tests, so mkdir's result is ignored. A test must close its files under dir and
// leave it as working directory, or the umount in TearDown fails with EBUSY; one that unmounts by
// itself must clear mounted.
class Inotify : public ::testing::Test {
protected:
	std::string dir = "/inotify_test";
	void SetUp() override
	{
		mkdir(dir.c_str(), 0755);
		ASSERT_EQ(mount("none", dir.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
		fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		ASSERT_GE(fd, 0) << strerror(errno);
	}
	void TearDown() override
	{
		close(fd);
		if (mounted)
			EXPECT_EQ(umount(dir.c_str()), 0) << strerror(errno);
	}
	std::string path(const char *name) const { return dir + "/" + name; }
	int fd = -1;
	bool mounted = true;
};

TEST_F(Inotify, TmpfsDirectoryEventsCarryExactMasksAndOneRenameCookie)
{
	int wd = inotify_add_watch(fd, dir.c_str(), IN_ALL_EVENTS);
	ASSERT_GT(wd, 0) << strerror(errno);
	ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
	int f = open(path("f").c_str(), O_CREAT | O_WRONLY, 0644);
	ASSERT_GE(f, 0);
	ASSERT_EQ(write(f, "data", 4), 4);
	ASSERT_EQ(close(f), 0);
	ASSERT_EQ(chmod(path("f").c_str(), 0600), 0);
	ASSERT_EQ(rename(path("f").c_str(), path("g").c_str()), 0);
	ASSERT_EQ(unlink(path("g").c_str()), 0);
	ASSERT_EQ(rmdir(path("sub").c_str()), 0);

	auto recs = drain(fd);
	struct {
		uint32_t mask;
		const char *name;
	} want[] = {
		{0x40000100, "sub"}, {IN_CREATE, "f"},      {IN_OPEN, "f"},     {IN_MODIFY, "f"},
		{IN_CLOSE_WRITE, "f"}, {IN_ATTRIB, "f"},    {IN_MOVED_FROM, "f"}, {IN_MOVED_TO, "g"},
		{IN_DELETE, "g"},    {IN_DELETE | IN_ISDIR, "sub"},
	};
	// Fatal on a mismatch, because the loop indexes want by recs and the cookie checks below read
	// entries 6 and 7.
	ASSERT_EQ(recs.size(), std::size(want));
	for (size_t i = 0; i < recs.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(recs[i].wd, wd);
		EXPECT_EQ(recs[i].mask, want[i].mask);
		EXPECT_EQ(recs[i].name, want[i].name);
	}
	// Entries 6 and 7 are the two halves of the one rename; the shared non-zero cookie is what
	// lets a reader pair them.
	EXPECT_NE(recs[6].cookie, 0u);
	EXPECT_EQ(recs[6].cookie, recs[7].cookie);
}

TEST_F(Inotify, SelfEventsEndInIgnoredForRemovalAndUnmount)
{
	int f = open(path("f").c_str(), O_CREAT | O_WRONLY, 0644);
	ASSERT_GE(f, 0);
	// The file must be closed before the unlink: IN_DELETE_SELF comes when the inode itself goes,
	// and an open descriptor would keep it alive.
	close(f);
	int wf = inotify_add_watch(fd, path("f").c_str(), IN_DELETE_SELF);
	// Asking for IN_CREATE alone keeps the unlink below from adding an IN_DELETE record for the
	// directory, so exactly two records remain, both for wf.
	int wd = inotify_add_watch(fd, dir.c_str(), IN_CREATE);
	ASSERT_GT(wf, 0);
	ASSERT_GT(wd, wf);
	ASSERT_EQ(unlink(path("f").c_str()), 0);
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].mask, (uint32_t)IN_DELETE_SELF);
	EXPECT_EQ(recs[1].mask, (uint32_t)IN_IGNORED);
	EXPECT_EQ(recs[1].wd, wf);

	// IN_UNMOUNT and IN_IGNORED arrive although the watch asked only for IN_CREATE. The watch on f
	// has already ended, so only wd reports.
	ASSERT_EQ(umount(dir.c_str()), 0) << strerror(errno);
	mounted = false;
	recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].mask, (uint32_t)IN_UNMOUNT);
	EXPECT_EQ(recs[0].wd, wd);
	EXPECT_EQ(recs[1].mask, (uint32_t)IN_IGNORED);
}

// A watch on the file itself hears every change of its link count: a link made, removed or
// replaced by a rename gives IN_ATTRIB, and the last unlink gives IN_ATTRIB before
// IN_DELETE_SELF and IN_IGNORED. The queue is read after each step, so equal records never merge.
TEST_F(Inotify, FileWatchHearsEveryLinkCountChange)
{
	std::string f = path("f"), g = path("g"), h = path("h");
	// Both files are made and closed before the watch exists, so their open and close events stay
	// out of the first row.
	close(open(f.c_str(), O_CREAT | O_WRONLY, 0644));
	close(open(h.c_str(), O_CREAT | O_WRONLY, 0644));
	int wf = inotify_add_watch(fd, f.c_str(), IN_ALL_EVENTS);
	ASSERT_GT(wf, 0) << strerror(errno);
	// The rows run in order and build on each other: the link count of f goes 1, 2, 1, 2, 1, 0.
	// Renaming h over g takes away f's second name, which makes the final unlink the last one.
	struct {
		const char *step;
		std::function<int()> op;
		std::vector<uint32_t> want;
	} rows[] = {
		{"link f g", [&] { return link(f.c_str(), g.c_str()); }, {IN_ATTRIB}},
		{"unlink g", [&] { return unlink(g.c_str()); }, {IN_ATTRIB}},
		{"link f g again", [&] { return link(f.c_str(), g.c_str()); }, {IN_ATTRIB}},
		{"rename h over g", [&] { return rename(h.c_str(), g.c_str()); }, {IN_ATTRIB}},
		{"unlink f, the last link", [&] { return unlink(f.c_str()); },
		 {IN_ATTRIB, IN_DELETE_SELF, IN_IGNORED}},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.step);
		ASSERT_EQ(row.op(), 0) << strerror(errno);
		std::vector<uint32_t> got;
		for (const Rec &r : drain(fd)) {
			EXPECT_EQ(r.wd, wf);
			got.push_back(r.mask);
		}
		EXPECT_EQ(got, row.want);
	}
}

TEST_F(Inotify, QueueLimitFionreadAndRecordLengths)
{
	ASSERT_GT(inotify_add_watch(fd, dir.c_str(), IN_CREATE), 0);
	int n = -1;
	ASSERT_EQ(ioctl(fd, FIONREAD, &n), 0);
	EXPECT_EQ(n, 0);
	close(open(path("fifteen_bytes_x").c_str(), O_CREAT | O_WRONLY, 0644));
	close(open(path("sixteen_bytes_xx").c_str(), O_CREAT | O_WRONLY, 0644));
	ASSERT_EQ(ioctl(fd, FIONREAD, &n), 0);
	// Each record is a 16-byte header plus the name with its NUL, padded to a multiple of 16: 15 +
	// 1 bytes fill 16, while 16 + 1 need 32. The total is 80.
	EXPECT_EQ(n, 16 + 16 + 16 + 32);
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].len, 16u);
	EXPECT_EQ(recs[1].len, 32u);

	// A descriptor made under a queue limit of 4 ends its queue with one overflow record.
	int lim = open("/proc/sys/fs/inotify/max_queued_events", O_RDWR);
	ASSERT_GE(lim, 0);
	char old[32] = {};
	ASSERT_GT(read(lim, old, sizeof(old) - 1), 0);
	ASSERT_EQ(pwrite(lim, "4\n", 2, 0), 2);
	// The limit is taken when the descriptor is made, so the old value can go back at once, before
	// any check on small could end the test.
	int small = inotify_init1(IN_NONBLOCK);
	ASSERT_EQ(pwrite(lim, old, strlen(old), 0), (ssize_t)strlen(old));
	close(lim);
	ASSERT_GE(small, 0);
	ASSERT_GT(inotify_add_watch(small, dir.c_str(), IN_CREATE), 0);
	// Ten creations with distinct names, so no two merge. The first four are queued, the fifth
	// becomes the overflow record and the rest are dropped, which leaves 5 records.
	for (int i = 0; i < 10; i++)
		close(open(path(("n" + std::to_string(i)).c_str()).c_str(), O_CREAT | O_WRONLY, 0644));
	recs = drain(small);
	ASSERT_EQ(recs.size(), 5u);
	// An overflow belongs to no single watch, hence the descriptor -1.
	EXPECT_EQ(recs[4].wd, -1);
	EXPECT_EQ(recs[4].mask, (uint32_t)IN_Q_OVERFLOW);
	close(small);
}

TEST_F(Inotify, UserLimitsAndBadInput)
{
	EXPECT_EQ(inotify_add_watch(fd, dir.c_str(), 0), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(inotify_add_watch(fd, dir.c_str(), IN_ONESHOT | 0x1000), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(inotify_add_watch(-1, dir.c_str(), IN_CREATE), -1);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(inotify_rm_watch(fd, 12345), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(inotify_init1(0x4), -1);
	EXPECT_EQ(errno, EINVAL);

	// Lowered limits: one more descriptor, then EMFILE; one watch, then ENOSPC.
	auto set = [](const char *name, const char *value) {
		// A failed ASSERT in this lambda returns from the lambda only; the test itself carries on.
		int l = open(name, O_WRONLY);
		ASSERT_GE(l, 0);
		ASSERT_EQ(write(l, value, strlen(value)), (ssize_t)strlen(value));
		close(l);
	};
	set("/proc/sys/fs/inotify/max_user_instances", "2");
	set("/proc/sys/fs/inotify/max_user_watches", "1");
	// The fixture's fd already counts as one instance, so a limit of 2 leaves room for second but
	// not for third.
	int second = inotify_init();
	int third = inotify_init();
	// Saved at once, since the checks that follow may change errno.
	int third_errno = errno;
	ASSERT_GE(second, 0);
	EXPECT_EQ(third, -1);
	EXPECT_EQ(third_errno, EMFILE);
	EXPECT_GT(inotify_add_watch(fd, dir.c_str(), IN_CREATE), 0);
	// The watch limit is counted per user, not per descriptor: the watch just added on fd uses it
	// up for second too.
	EXPECT_EQ(inotify_add_watch(second, dir.c_str(), IN_CREATE), -1);
	EXPECT_EQ(errno, ENOSPC);
	set("/proc/sys/fs/inotify/max_user_instances", "128");
	set("/proc/sys/fs/inotify/max_user_watches", "8192");
	close(second);
}

// A descriptor's file is the root of the inotify file system: a directory that looks no name
// up. A walk standing there, as the working directory or as the directory of an *at call,
// refuses every name below it.
TEST_F(Inotify, NamesBelowTheDescriptorsDirectoryAreNotDirectories)
{
	// Keeps a way back, because fchdir moves the whole process and later tests would otherwise
	// start from the inotify descriptor.
	int cwd = open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(cwd, 0) << strerror(errno);
	ASSERT_EQ(fchdir(fd), 0) << strerror(errno);
	struct stat st;
	// A lambda cannot capture the member fd by name, so the *at cases copy this local instead.
	const int ifd = fd;
	struct Case {
		const char *call;
		std::function<int()> run;
	} cases[] = {
		{"open", [] { return open("x", O_RDONLY); }},
		{"open through dots", [] { return open(".//proc/sys/kernel/x/", O_WRONLY); }},
		{"stat", [&] { return stat("x/y", &st); }},
		{"lstat with a slash", [&] { return lstat("x/", &st); }},
		{"mkdir", [] { return mkdir(".//x", 0710); }},
		{"chroot", [] { return chroot(".//x"); }},
		{"openat", [ifd] { return openat(ifd, "x", O_RDONLY); }},
		{"mkdirat", [ifd] { return mkdirat(ifd, "x", 0700); }},
	};
	for (const Case &c : cases) {
		// Cleared so that an ENOTDIR left by the previous case cannot pass for this one. The
		// checks are non-fatal, so the loop always reaches the fchdir back.
		errno = 0;
		EXPECT_EQ(c.run(), -1) << c.call;
		EXPECT_EQ(errno, ENOTDIR) << c.call;
	}
	EXPECT_EQ(fchdir(cwd), 0) << strerror(errno);
	close(cwd);
}

// Written by the SIGIO handler and read by the test. The test's own file operations raise the
// signals, so the count can be checked right after each call.
volatile sig_atomic_t dn_signals;
void count_signal(int) { dn_signals = dn_signals + 1; }

TEST_F(Inotify, DirectoryRequestsSignalOnceOrEveryTime)
{
	struct sigaction sa = {};
	sa.sa_handler = count_signal;
	// Installed before the first request, since an unhandled SIGIO ends the process.
	ASSERT_EQ(sigaction(SIGIO, &sa, nullptr), 0);
	int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(d, 0);
	int f = open(path("plain").c_str(), O_CREAT | O_RDWR, 0644);
	EXPECT_EQ(fcntl(f, F_NOTIFY, DN_CREATE), -1);
	EXPECT_EQ(errno, ENOTDIR);
	close(f);

	dn_signals = 0;
	ASSERT_EQ(fcntl(d, F_NOTIFY, DN_CREATE), 0);
	// Creating a uses up the one-shot request, so creating b sends nothing.
	close(open(path("a").c_str(), O_CREAT | O_WRONLY, 0644));
	close(open(path("b").c_str(), O_CREAT | O_WRONLY, 0644));
	EXPECT_EQ(dn_signals, 1) << "a request without DN_MULTISHOT answers once";

	dn_signals = 0;
	ASSERT_EQ(fcntl(d, F_NOTIFY, DN_CREATE | DN_DELETE | DN_MULTISHOT), 0);
	close(open(path("c").c_str(), O_CREAT | O_WRONLY, 0644));
	// Removes the file a left from the one-shot part: one creation plus one deletion make the 2
	// signals.
	ASSERT_EQ(unlink(path("a").c_str()), 0);
	EXPECT_EQ(dn_signals, 2);
	ASSERT_EQ(fcntl(d, F_NOTIFY, DN_MULTISHOT), 0) << "no event bits: remove the request";
	close(open(path("e").c_str(), O_CREAT | O_WRONLY, 0644));
	EXPECT_EQ(dn_signals, 2);

	int en = open("/proc/sys/fs/dir-notify-enable", O_WRONLY);
	ASSERT_GE(en, 0);
	ASSERT_EQ(write(en, "0", 1), 1);
	EXPECT_EQ(fcntl(d, F_NOTIFY, DN_CREATE), -1);
	EXPECT_EQ(errno, EINVAL);
	// The first write moved the file position to 1, so the restoring write names offset 0.
	ASSERT_EQ(pwrite(en, "1", 1, 0), 1);
	close(en);
	close(d);
	// Only after d is closed, which drops its requests, is the default action put back.
	signal(SIGIO, SIG_DFL);
}

}  // namespace
