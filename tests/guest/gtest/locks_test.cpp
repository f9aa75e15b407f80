// File locks (fcntl record locks, flock, leases, /proc/locks, mandatory locking against
// shared mappings) and splicing (splice, tee, vmsplice, sendfile) as user programs see them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A fresh regular file of the given size, open read-write.
class LockFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/tmp", 0777);
		snprintf(path, sizeof(path), "/tmp/locks.%d", getpid());
		fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 8192), 0);
	}
	void TearDown() override
	{
		close(fd);
		unlink(path);
	}

	// /proc for one test: mounted here, and unmounted again, when the boot has not.
	struct ProcMount {
		bool mine = false;
		bool ready()
		{
			if (access("/proc/locks", R_OK) == 0)
				return true;
			mkdir("/proc", 0555);
			mine = mount("proc", "/proc", "proc", 0, nullptr) == 0;
			return mine && access("/proc/locks", R_OK) == 0;
		}
		~ProcMount()
		{
			if (mine)
				umount("/proc");
		}
	};

	int setlk(int f, short type, off_t start, off_t len, int cmd = F_SETLK)
	{
		struct flock fl = {};
		fl.l_type = type;
		fl.l_whence = SEEK_SET;
		fl.l_start = start;
		fl.l_len = len;
		return fcntl(f, cmd, &fl) == 0 ? 0 : errno;
	}

	// What another process sees when it tests [start, start + len) for type.
	struct flock probe_from_child(short type, off_t start, off_t len)
	{
		int p[2];
		struct flock res = {};
		if (pipe(p))
			return res;
		pid_t pid = fork();
		if (pid == 0) {
			int f = open(path, O_RDWR);
			struct flock fl = {};
			fl.l_type = type;
			fl.l_whence = SEEK_SET;
			fl.l_start = start;
			fl.l_len = len;
			if (fcntl(f, F_GETLK, &fl))
				fl.l_type = -1;
			ssize_t w = write(p[1], &fl, sizeof(fl));
			_exit(w == sizeof(fl) ? 0 : 1);
		}
		close(p[1]);
		if (read(p[0], &res, sizeof(res)) != sizeof(res))
			res.l_type = -2;
		close(p[0]);
		waitpid(pid, nullptr, 0);
		return res;
	}

	char path[64];
	int fd = -1;
};

TEST_F(LockFile, GetlkSeesAnotherProcessLockAndItsOwner)
{
	ASSERT_EQ(setlk(fd, F_WRLCK, 100, 50), 0);
	struct flock fl = probe_from_child(F_RDLCK, 0, 0);
	EXPECT_EQ(fl.l_type, F_WRLCK);
	EXPECT_EQ(fl.l_start, 100);
	EXPECT_EQ(fl.l_len, 50);
	EXPECT_EQ(fl.l_pid, getpid());
	fl = probe_from_child(F_WRLCK, 150, 10);
	EXPECT_EQ(fl.l_type, F_UNLCK);
}

TEST_F(LockFile, SplittingAndUnlockingKeepTheRightRanges)
{
	ASSERT_EQ(setlk(fd, F_RDLCK, 0, 100), 0);
	ASSERT_EQ(setlk(fd, F_WRLCK, 10, 10), 0);
	// Read 0-9, write 10-19, read 20-99.
	struct flock fl = probe_from_child(F_WRLCK, 0, 0);
	EXPECT_EQ(fl.l_type, F_RDLCK);
	EXPECT_EQ(fl.l_start, 0);
	EXPECT_EQ(fl.l_len, 10);
	fl = probe_from_child(F_RDLCK, 0, 0);
	EXPECT_EQ(fl.l_type, F_WRLCK);
	EXPECT_EQ(fl.l_start, 10);
	EXPECT_EQ(fl.l_len, 10);
	ASSERT_EQ(setlk(fd, F_UNLCK, 10, 10), 0);
	EXPECT_EQ(probe_from_child(F_RDLCK, 0, 0).l_type, F_UNLCK);
	fl = probe_from_child(F_WRLCK, 20, 0);
	EXPECT_EQ(fl.l_type, F_RDLCK);
	EXPECT_EQ(fl.l_start, 20);
	EXPECT_EQ(fl.l_len, 80);
}

TEST_F(LockFile, ArgumentErrors)
{
	struct flock fl = {};
	fl.l_type = F_UNLCK;
	errno = 0;
	EXPECT_EQ(fcntl(fd, F_GETLK, &fl), -1);
	EXPECT_EQ(errno, EINVAL);
	fl.l_type = F_RDLCK;
	fl.l_whence = 7;
	errno = 0;
	EXPECT_EQ(fcntl(fd, F_SETLK, &fl), -1);
	EXPECT_EQ(errno, EINVAL);
	int ro = open(path, O_RDONLY);
	ASSERT_GE(ro, 0);
	EXPECT_EQ(setlk(ro, F_WRLCK, 0, 1), EBADF);
	close(ro);
	// A start before the file's beginning.
	fl.l_whence = SEEK_SET;
	fl.l_start = 5;
	fl.l_len = -10;
	errno = 0;
	EXPECT_EQ(fcntl(fd, F_SETLK, &fl), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST_F(LockFile, ConflictFailsWithoutWaitAndCloseReleases)
{
	ASSERT_EQ(setlk(fd, F_WRLCK, 0, 10), 0);
	pid_t pid = fork();
	if (pid == 0) {
		int f = open(path, O_RDWR);
		struct flock fl = {};
		fl.l_type = F_WRLCK;
		fl.l_len = 10;
		_exit(fcntl(f, F_SETLK, &fl) == -1 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
	}
	int st;
	ASSERT_EQ(waitpid(pid, &st, 0), pid);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	// Closing any descriptor of the file drops this process's locks on it.
	int other = open(path, O_RDONLY);
	close(other);
	EXPECT_EQ(probe_from_child(F_WRLCK, 0, 0).l_type, F_UNLCK);
}

TEST_F(LockFile, WaiterIsWokenWhenTheLockGoes)
{
	ASSERT_EQ(setlk(fd, F_WRLCK, 0, 0), 0);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		int f = open(path, O_RDWR);
		struct flock fl = {};
		fl.l_type = F_WRLCK;
		(void)!write(p[1], "x", 1);
		int r = fcntl(f, F_SETLKW, &fl);
		_exit(r == 0 ? 0 : 1);
	}
	close(p[1]);
	char c;
	ASSERT_EQ(read(p[0], &c, 1), 1);
	close(p[0]);
	usleep(100000);
	ASSERT_EQ(setlk(fd, F_UNLCK, 0, 0), 0);
	int st;
	ASSERT_EQ(waitpid(pid, &st, 0), pid);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(LockFile, CrossedWaitsAreADeadlock)
{
	ASSERT_EQ(setlk(fd, F_WRLCK, 0, 1), 0);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		int f = open(path, O_RDWR);
		struct flock fl = {};
		fl.l_type = F_WRLCK;
		fl.l_start = 1;
		fl.l_len = 1;
		if (fcntl(f, F_SETLK, &fl))
			_exit(2);
		(void)!write(p[1], "x", 1);
		fl.l_start = 0;
		// Waits for the parent, which then waits for us.
		_exit(fcntl(f, F_SETLKW, &fl) == 0 ? 0 : 3);
	}
	close(p[1]);
	char c;
	ASSERT_EQ(read(p[0], &c, 1), 1);
	close(p[0]);
	usleep(200000);
	EXPECT_EQ(setlk(fd, F_WRLCK, 1, 1, F_SETLKW), EDEADLK);
	ASSERT_EQ(setlk(fd, F_UNLCK, 0, 0), 0);
	int st;
	ASSERT_EQ(waitpid(pid, &st, 0), pid);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(LockFile, FlockConflictsBetweenOpenFilesNotWithinOne)
{
	int other = open(path, O_RDONLY);
	ASSERT_GE(other, 0);
	ASSERT_EQ(flock(fd, LOCK_SH), 0);
	EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
	errno = 0;
	EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
	EXPECT_EQ(errno, EWOULDBLOCK);
	// The failed conversion dropped other's shared lock first: fd alone holds one now.
	EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	EXPECT_EQ(flock(fd, LOCK_UN), 0);
	EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
	// The last close of an open file drops its flock lock.
	close(other);
	EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	errno = 0;
	EXPECT_EQ(flock(fd, LOCK_SH | LOCK_EX), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST_F(LockFile, ProcLocksListsHeldLocks)
{
	ProcMount proc;
	if (!proc.ready())
		GTEST_SKIP() << "/proc cannot be mounted";
	ASSERT_EQ(setlk(fd, F_WRLCK, 5, 10), 0);
	ASSERT_EQ(flock(fd, LOCK_SH), 0);
	char buf[4096];
	int pf = open("/proc/locks", O_RDONLY);
	ASSERT_GE(pf, 0);
	ssize_t n = read(pf, buf, sizeof(buf) - 1);
	close(pf);
	ASSERT_GT(n, 0);
	buf[n] = 0;
	std::string s(buf);
	char want[96];
	snprintf(want, sizeof(want), "POSIX  ADVISORY  WRITE %d ", getpid());
	EXPECT_NE(s.find(want), std::string::npos) << s;
	EXPECT_NE(s.find(" 5 14\n"), std::string::npos) << s;
	snprintf(want, sizeof(want), "FLOCK  ADVISORY  READ  %d ", getpid());
	EXPECT_NE(s.find(want), std::string::npos) << s;
}

TEST_F(LockFile, ProcLocksNumbersEachLockOnceAcrossShortReads)
{
	ProcMount proc;
	if (!proc.ready())
		GTEST_SKIP() << "/proc cannot be mounted";
	// Separate ranges never merge: more locks than one read of the listing holds.
	const int locks = 120;
	for (int i = 0; i < locks; i++)
		ASSERT_EQ(setlk(fd, F_WRLCK, 2 * i, 1), 0);
	std::string s;
	char buf[256];
	int pf = open("/proc/locks", O_RDONLY);
	ASSERT_GE(pf, 0);
	for (ssize_t n; (n = read(pf, buf, sizeof(buf))) > 0;)
		s.append(buf, (size_t)n);
	close(pf);
	// Each lock's line starts with the next number; a waiter's line (" ->") repeats it.
	int next = 1;
	for (size_t at = 0, end; (end = s.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = s.substr(at, end - at);
		bool waiter = line.find(": ->") != std::string::npos;
		EXPECT_EQ(atoi(line.c_str()), waiter ? next - 1 : next) << line;
		if (!waiter)
			next++;
	}
	EXPECT_GE(next - 1, locks);
}

TEST_F(LockFile, LeasesNeedASoleOpenFile)
{
	int other = open(path, O_RDONLY);
	ASSERT_GE(other, 0);
	errno = 0;
	EXPECT_EQ(fcntl(other, F_SETLEASE, F_WRLCK), -1);
	EXPECT_EQ(errno, EAGAIN);
	// A read lease needs the file open for writing nowhere: fd is.
	errno = 0;
	EXPECT_EQ(fcntl(other, F_SETLEASE, F_RDLCK), -1);
	EXPECT_EQ(errno, EAGAIN);
	close(fd);
	fd = -1;
	EXPECT_EQ(fcntl(other, F_SETLEASE, F_RDLCK), 0);
	EXPECT_EQ(fcntl(other, F_GETLEASE), F_RDLCK);
	EXPECT_EQ(fcntl(other, F_SETLEASE, F_UNLCK), 0);
	EXPECT_EQ(fcntl(other, F_GETLEASE), F_UNLCK);
	errno = 0;
	EXPECT_EQ(fcntl(other, F_SETLEASE, 7), -1);
	EXPECT_EQ(errno, EINVAL);
	fd = other;
}

TEST_F(LockFile, NonBlockingOpenBreaksALeaseAndFails)
{
	close(fd);
	fd = open(path, O_RDONLY);
	ASSERT_GE(fd, 0);
	sighandler_t old = signal(SIGIO, SIG_IGN);
	ASSERT_EQ(fcntl(fd, F_SETLEASE, F_RDLCK), 0);
	pid_t pid = fork();
	if (pid == 0) {
		int f = open(path, O_WRONLY | O_NONBLOCK);
		_exit(f == -1 && errno == EWOULDBLOCK ? 0 : 1);
	}
	int st;
	ASSERT_EQ(waitpid(pid, &st, 0), pid);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	// The lease is now being broken to nothing.
	EXPECT_EQ(fcntl(fd, F_GETLEASE), F_UNLCK);
	EXPECT_EQ(fcntl(fd, F_SETLEASE, F_UNLCK), 0);
	int w = open(path, O_WRONLY | O_NONBLOCK);
	EXPECT_GE(w, 0);
	close(w);
	signal(SIGIO, old);
}

// A shared mapping would let writes bypass the checks of mandatory locking: while another
// process holds a lock on such a file, none is made.
TEST(MandatoryLock, SharedMappingIsRefusedWhileAnotherProcessHoldsALock)
{
	struct Case {
		unsigned long mount_flags;
		mode_t mode;
		bool refused;
	} cases[] = {
		{MS_MANDLOCK, 02644, true},
		{MS_MANDLOCK, 0644, false},  // no set-group-ID: advisory
		{MS_MANDLOCK, 02654, false},  // group execute: advisory
		{0, 02644, false},  // the mount does not allow mandatory locking
	};
	std::string dir = "/mandlock." + std::to_string(getpid());
	std::string name = dir + "/f";
	mkdir(dir.c_str(), 0755);
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.mount_flags) + " " + std::to_string(c.mode));
		ASSERT_EQ(mount("none", dir.c_str(), "tmpfs", c.mount_flags, "size=64k"), 0) << strerror(errno);
		int fd = open(name.c_str(), O_CREAT | O_RDWR, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(fchmod(fd, c.mode), 0);
		ASSERT_EQ(ftruncate(fd, 4096), 0);
		int ready[2], go[2];
		ASSERT_EQ(pipe(ready), 0);
		ASSERT_EQ(pipe(go), 0);
		pid_t pid = fork();
		if (pid == 0) {
			int f = open(name.c_str(), O_RDWR);
			struct flock fl = {};
			fl.l_type = F_WRLCK;
			fl.l_whence = SEEK_SET;
			fl.l_len = 100;
			char b = fcntl(f, F_SETLK, &fl) == 0 ? 'y' : 'n';
			if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1)
				_exit(2);
			_exit(0);
		}
		char b = 0;
		ASSERT_EQ(read(ready[0], &b, 1), 1);
		EXPECT_EQ(b, 'y');
		errno = 0;
		void *m = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
		if (c.refused) {
			EXPECT_EQ(m, MAP_FAILED);
			EXPECT_EQ(errno, EAGAIN);
		} else {
			EXPECT_NE(m, MAP_FAILED) << strerror(errno);
		}
		if (m != MAP_FAILED)
			munmap(m, 4096);
		void *priv = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
		EXPECT_NE(priv, MAP_FAILED) << strerror(errno);
		if (priv != MAP_FAILED)
			munmap(priv, 4096);
		ASSERT_EQ(write(go[1], "x", 1), 1);
		ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
		// The lock went with its holder.
		m = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
		EXPECT_NE(m, MAP_FAILED) << strerror(errno);
		if (m != MAP_FAILED)
			munmap(m, 4096);
		for (int f : {ready[0], ready[1], go[0], go[1], fd})
			close(f);
		unlink(name.c_str());
		ASSERT_EQ(umount(dir.c_str()), 0) << strerror(errno);
	}
	rmdir(dir.c_str());
}

// A file with known contents for the splice tests.
class SpliceFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/tmp", 0777);
		snprintf(path, sizeof(path), "/tmp/splice.%d", getpid());
		fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		for (int i = 0; i < (int)sizeof(data); i++)
			data[i] = (char)('a' + i % 26);
		ASSERT_EQ(write(fd, data, sizeof(data)), (ssize_t)sizeof(data));
		ASSERT_EQ(pipe(p), 0);
	}
	void TearDown() override
	{
		close(p[0]);
		close(p[1]);
		close(fd);
		unlink(path);
	}
	char path[64];
	char data[10000];
	int fd = -1;
	int p[2];
};

TEST_F(SpliceFile, FileToPipeAndBack)
{
	loff_t off = sizeof(data) - 100;
	EXPECT_EQ(splice(fd, &off, p[1], nullptr, 4096, 0), 100);
	EXPECT_EQ(off, (loff_t)sizeof(data));
	char buf[200];
	ASSERT_EQ(read(p[0], buf, sizeof(buf)), 100);
	EXPECT_EQ(memcmp(buf, data + sizeof(data) - 100, 100), 0);
	// From the end: nothing.
	EXPECT_EQ(splice(fd, &off, p[1], nullptr, 4096, 0), 0);

	// Into the file at an offset.
	ASSERT_EQ(write(p[1], "HELLO", 5), 5);
	loff_t woff = 3;
	EXPECT_EQ(splice(p[0], nullptr, fd, &woff, 5, 0), 5);
	EXPECT_EQ(woff, 8);
	ASSERT_EQ(pread(fd, buf, 8, 0), 8);
	EXPECT_EQ(memcmp(buf, "abcHELLO", 8), 0);
}

TEST_F(SpliceFile, ArgumentErrors)
{
	loff_t off = 0;
	int q[2];
	ASSERT_EQ(pipe(q), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	struct Case {
		int in;
		loff_t *off_in;
		int out;
		loff_t *off_out;
		int err;
	} cases[] = {
		{p[0], &off, q[1], nullptr, ESPIPE},  // offsets with two pipes
		{p[0], nullptr, p[1], nullptr, EINVAL},  // a pipe to itself
		{fd, nullptr, fd, nullptr, EINVAL},  // no pipe at all
	};
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(splice(c.in, c.off_in, c.out, c.off_out, 10, SPLICE_F_NONBLOCK), -1) << c.err;
		EXPECT_EQ(errno, c.err);
	}
	int app = open(path, O_WRONLY | O_APPEND);
	ASSERT_GE(app, 0);
	errno = 0;
	EXPECT_EQ(splice(p[0], nullptr, app, nullptr, 1, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	close(app);
	EXPECT_EQ(splice(p[0], nullptr, fd, nullptr, 0, 0), 0);
	close(q[0]);
	close(q[1]);
}

TEST_F(SpliceFile, TeeDuplicatesWithoutConsuming)
{
	int q[2];
	ASSERT_EQ(pipe(q), 0);
	ASSERT_EQ(write(p[1], data, 4096), 4096);
	EXPECT_EQ(tee(p[0], q[1], 100, 0), 100);
	char buf[4096];
	EXPECT_EQ(read(q[0], buf, sizeof(buf)), 100);
	EXPECT_EQ(memcmp(buf, data, 100), 0);
	EXPECT_EQ(read(p[0], buf, sizeof(buf)), 4096);
	// An empty input with no writers left: 0.
	close(p[1]);
	p[1] = dup(q[1]);
	EXPECT_EQ(tee(p[0], q[1], 100, 0), 0);
	errno = 0;
	EXPECT_EQ(tee(q[0], q[1], 100, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	close(q[0]);
	close(q[1]);
}

TEST_F(SpliceFile, PipeToPipeMovesData)
{
	int q[2];
	ASSERT_EQ(pipe(q), 0);
	ASSERT_EQ(write(p[1], data, 300), 300);
	EXPECT_EQ(splice(p[0], nullptr, q[1], nullptr, 200, 0), 200);
	char buf[400];
	EXPECT_EQ(read(q[0], buf, sizeof(buf)), 200);
	EXPECT_EQ(memcmp(buf, data, 200), 0);
	EXPECT_EQ(read(p[0], buf, sizeof(buf)), 100);
	EXPECT_EQ(memcmp(buf, data + 200, 100), 0);
	close(q[0]);
	close(q[1]);
}

TEST_F(SpliceFile, VmspliceBothWays)
{
	static char pages[20 * 4096] __attribute__((aligned(4096)));
	memset(pages, 'v', sizeof(pages));
	struct iovec iov = {pages, sizeof(pages)};
	EXPECT_EQ(vmsplice(p[1], &iov, 1, SPLICE_F_NONBLOCK), 16 * 4096);
	char out[100];
	struct iovec oiov = {out, sizeof(out)};
	EXPECT_EQ(vmsplice(p[0], &oiov, 1, 0), (ssize_t)sizeof(out));
	EXPECT_EQ(out[0], 'v');

	struct iovec bad = {pages + 1, 4096};
	errno = 0;
	EXPECT_EQ(vmsplice(p[1], &bad, 1, SPLICE_F_GIFT), -1);
	EXPECT_EQ(errno, EINVAL);
	static struct iovec many[1025];
	errno = 0;
	EXPECT_EQ(vmsplice(p[1], many, 1025, 0), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST_F(SpliceFile, SendfileNeedsAnOutputThatTakesPages)
{
	char out_path[80];
	snprintf(out_path, sizeof(out_path), "%s.out", path);
	int out = open(out_path, O_RDWR | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(out, 0);
	off_t off = 1000;
	errno = 0;
	EXPECT_EQ(sendfile(out, fd, &off, 5000), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(off, 1000);
	close(out);
	unlink(out_path);
}

}  // namespace
