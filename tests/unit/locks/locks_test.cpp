// The lock lists: POSIX ranges split, merged and unlocked per owner, conflicts between owners,
// deadlock detection over waiting requests, the user-record conversions, and flock locks.
#include <cstring>
#include <vector>

#include "../fdtable/file_world.h"

#include <quorv/errno.h>
#include <quorv/locks.h>
#include <quorv/smp_lock.h>

namespace {

struct Range {
	long long start, end;
	int type;
	bool operator==(const Range &o) const { return start == o.start && end == o.end && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const Range &r)
{
	return os << "[" << r.start << "," << r.end << " t" << r.type << "]";
}

const file_operations plain_fops = {};

class LocksTest : public FileTest {
protected:
	void SetUp() override
	{
		FileTest::SetUp();
		filelock_init();
		d = make_file(&plain_fops);
		d->d_inode->i_mode = S_IFREG | 0644;
		fd = open_fd(d);
		ASSERT_GE(fd, 0);
		filp = fcheck_files(current->files, (unsigned)fd);
	}
	void TearDown() override
	{
		// Closing drops this owner's locks; the others go by hand.
		sys_close((unsigned)fd);
		file_lock **before = &d->d_inode->i_flock;
		while (*before)
			locks_delete_lock(before);
		FileTest::TearDown();
	}

	// A request of owner on [start, end].
	file_lock req(fl_owner_t owner, int type, long long start, long long end, unsigned char flags = FL_POSIX)
	{
		file_lock fl;
		locks_init_lock(&fl);
		fl.fl_owner = owner;
		fl.fl_pid = 1;
		fl.fl_file = filp;
		fl.fl_flags = flags;
		fl.fl_type = (unsigned char)type;
		fl.fl_start = start;
		fl.fl_end = end;
		return fl;
	}

	int lock(fl_owner_t owner, int type, long long start, long long end, unsigned char flags = FL_POSIX)
	{
		file_lock fl = req(owner, type, start, end, flags);
		return posix_lock_file(filp, &fl, nullptr);
	}

	std::vector<Range> ranges(fl_owner_t owner)
	{
		std::vector<Range> v;
		for (file_lock *fl = d->d_inode->i_flock; fl; fl = fl->fl_next)
			if ((fl->fl_flags & FL_POSIX) && fl->fl_owner == owner)
				v.push_back({fl->fl_start, fl->fl_end, fl->fl_type});
		return v;
	}

	fl_owner_t me() { return current->files; }

	dentry *d = nullptr;
	int fd = -1;
	file *filp = nullptr;
	files_struct other_owner{};
	files_struct third_owner{};
};

TEST_F(LocksTest, OwnLocksSplitMergeAndUnlock)
{
	ASSERT_EQ(lock(me(), F_RDLCK, 0, 99), 0);
	ASSERT_EQ(lock(me(), F_WRLCK, 10, 19), 0);
	EXPECT_EQ(ranges(me()), (std::vector<Range>{{0, 9, F_RDLCK}, {10, 19, F_WRLCK}, {20, 99, F_RDLCK}}));

	ASSERT_EQ(lock(me(), F_UNLCK, 10, 19), 0);
	EXPECT_EQ(ranges(me()), (std::vector<Range>{{0, 9, F_RDLCK}, {20, 99, F_RDLCK}}));

	// Touching ranges of one type become one lock.
	ASSERT_EQ(lock(me(), F_RDLCK, 10, 19), 0);
	EXPECT_EQ(ranges(me()), (std::vector<Range>{{0, 99, F_RDLCK}}));

	// A lock covering several of one's own of the other type replaces them all.
	ASSERT_EQ(lock(me(), F_WRLCK, 200, 209), 0);
	ASSERT_EQ(lock(me(), F_WRLCK, 300, OFFSET_MAX), 0);
	ASSERT_EQ(lock(me(), F_RDLCK, 150, 400), 0);
	EXPECT_EQ(ranges(me()), (std::vector<Range>{{0, 99, F_RDLCK}, {150, 400, F_RDLCK}, {401, OFFSET_MAX, F_WRLCK}}));

	// An unlock that must find a lock.
	file_lock un = req(me(), F_UNLCK, 120, 130, FL_POSIX | FL_EXISTS);
	EXPECT_EQ(posix_lock_file(filp, &un, nullptr), -ENOENT);

	ASSERT_EQ(lock(me(), F_UNLCK, 0, OFFSET_MAX), 0);
	EXPECT_TRUE(ranges(me()).empty());
	EXPECT_EQ(d->d_inode->i_flock, nullptr);
}

TEST_F(LocksTest, OwnersConflictOnlyWhereOneWrites)
{
	fl_owner_t other = &other_owner;
	ASSERT_EQ(lock(me(), F_RDLCK, 0, 99), 0);
	ASSERT_EQ(lock(me(), F_WRLCK, 200, 299), 0);
	struct Case {
		int type;
		long long start, end;
		int want;
	} cases[] = {
		{F_RDLCK, 50, 60, 0},
		{F_WRLCK, 50, 60, -EAGAIN},
		{F_RDLCK, 250, 250, -EAGAIN},
		{F_WRLCK, 100, 199, 0},
		{F_UNLCK, 0, OFFSET_MAX, 0},
	};
	for (const Case &c : cases) {
		file_lock conf;
		locks_init_lock(&conf);
		file_lock fl = req(other, c.type, c.start, c.end);
		EXPECT_EQ(posix_lock_file(filp, &fl, &conf), c.want) << c.start;
		if (c.want == -EAGAIN) {
			EXPECT_EQ(conf.fl_owner, me());
		}
	}
	// The test finds the first conflicting lock and reports it.
	file_lock t = req(other, F_WRLCK, 0, OFFSET_MAX);
	posix_test_lock(filp, &t);
	EXPECT_EQ(t.fl_type, F_RDLCK);
	EXPECT_EQ(t.fl_start, 0);
	EXPECT_EQ(t.fl_end, 99);
	file_lock free_range = req(other, F_WRLCK, 100, 199);
	posix_test_lock(filp, &free_range);
	EXPECT_EQ(free_range.fl_type, F_UNLCK);
}

TEST_F(LocksTest, CrossedWaitsAreADeadlock)
{
	fl_owner_t a = &other_owner, b = &third_owner;
	ASSERT_EQ(lock(a, F_WRLCK, 0, 0), 0);
	ASSERT_EQ(lock(b, F_WRLCK, 1, 1), 0);
	// b waits for a.
	file_lock bw = req(b, F_WRLCK, 0, 0, FL_POSIX | FL_SLEEP);
	ASSERT_EQ(posix_lock_file(filp, &bw, nullptr), FILE_LOCK_DEFERRED);
	EXPECT_NE(bw.fl_next, nullptr);
	// a waiting for b would close the cycle.
	file_lock aw = req(a, F_WRLCK, 1, 1, FL_POSIX | FL_SLEEP);
	EXPECT_EQ(posix_lock_file(filp, &aw, nullptr), -EDEADLK);
	EXPECT_EQ(aw.fl_next, nullptr);
	// Without waiting it is a plain conflict.
	file_lock an = req(a, F_WRLCK, 1, 1);
	EXPECT_EQ(posix_lock_file(filp, &an, nullptr), -EAGAIN);

	// Releasing a's lock wakes b's request off its blocker.
	ASSERT_EQ(lock(a, F_UNLCK, 0, OFFSET_MAX), 0);
	EXPECT_EQ(bw.fl_next, nullptr);
	EXPECT_EQ(posix_unblock_lock(filp, &bw), -ENOENT);
	EXPECT_EQ(posix_lock_file(filp, &bw, nullptr), 0);
}

TEST_F(LocksTest, UserRecordsAreCheckedAndConverted)
{
	struct Case {
		short type, whence;
		long start, len;
		int want;
	} cases[] = {
		{F_UNLCK, 0, 0, 0, -EINVAL},  // a test needs a lock type
		{F_RDLCK, 3, 0, 0, -EINVAL},
		{F_RDLCK, 0, -1, 0, -EINVAL},
		{F_RDLCK, 0, 5, -10, -EINVAL},
		{F_WRLCK, 0, 10, -10, 0},
		{F_WRLCK, 2, 0, 0, 0},
	};
	for (const Case &c : cases) {
		flock rec = {c.type, c.whence, c.start, c.len, 0};
		EXPECT_EQ(fcntl_getlk(filp, &rec), c.want) << c.type << " " << c.whence << " " << c.start;
	}

	// A lock of another owner beyond 2 GB cannot be shown in the 32-bit record.
	ASSERT_EQ(lock(&other_owner, F_WRLCK, 0x80000000LL, 0x80000010LL), 0);
	flock rec = {F_RDLCK, 0, 0, 0, 0};
	EXPECT_EQ(fcntl_getlk(filp, &rec), -EOVERFLOW);
	flock64 rec64 = {F_RDLCK, 0, 0, 0, 0};
	EXPECT_EQ(fcntl_getlk64(filp, &rec64), 0);
	EXPECT_EQ(rec64.l_type, F_WRLCK);
	EXPECT_EQ(rec64.l_start, 0x80000000LL);
	EXPECT_EQ(rec64.l_len, 0x11);
	EXPECT_EQ(rec64.l_whence, 0);
}

TEST_F(LocksTest, FlockLocksConflictBetweenOpenFiles)
{
	file *second = open_file(d, O_RDONLY);
	ASSERT_FALSE(IS_ERR(second));
	auto flock_req = [](file *f, int type, bool wait) {
		file_lock *fl = locks_alloc_lock(type != F_UNLCK);
		fl->fl_file = f;
		fl->fl_flags = FL_FLOCK | (wait ? FL_SLEEP : 0);
		fl->fl_type = (unsigned char)type;
		fl->fl_end = OFFSET_MAX;
		return fl;
	};
	file_lock *a = flock_req(filp, F_RDLCK, false);
	EXPECT_EQ(flock_lock_file_wait(filp, a), 0);
	file_lock *b = flock_req(second, F_RDLCK, false);
	EXPECT_EQ(flock_lock_file_wait(second, b), 0);
	file_lock *c = flock_req(second, F_WRLCK, false);
	EXPECT_EQ(flock_lock_file_wait(second, c), -EAGAIN);
	// The failed conversion dropped second's shared lock: one flock lock remains.
	int n = 0;
	for (file_lock *fl = d->d_inode->i_flock; fl; fl = fl->fl_next)
		n += (fl->fl_flags & FL_FLOCK) != 0;
	EXPECT_EQ(n, 1);
	locks_free_lock(a);
	locks_free_lock(b);
	locks_free_lock(c);
	// The last release of the file drops its flock lock.
	fput(second);
	locks_remove_flock(filp);
	EXPECT_EQ(d->d_inode->i_flock, nullptr);
}

}  // namespace
