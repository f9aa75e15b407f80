// fcntl beyond the descriptor table: the signal-driven I/O owner set and read back in both
// record forms, the asynchronous-notification list and the flag that mirrors it, and the
// commands routed to record locks, leases and directory notification.
#include <cstring>

#include "../fdtable/file_world.h"

#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/locks.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>

namespace {

constexpr unsigned test_hash_shift = 4;

// Open files on the world of the descriptor tests, with a fresh pid hash and number 1 taken.
class FcntlTest : public FileTest {
protected:
	void SetUp() override
	{
		FileTest::SetUp();
		saved_hash = pid_hash;
		saved_shift = pidhash_shift;
		memset(hash, 0, sizeof(hash));
		pid_hash = hash;
		pidhash_shift = test_hash_shift;
		saved_ns = init_pid_ns;
		init_pid_ns.pidmap[0].page = nullptr;
		init_pid_ns.pidmap[0].nr_free.counter = BITS_PER_PAGE;
		init_pid_ns.last_pid = 0;
		pidmap_init();
		other = alloc_pid(&init_pid_ns, 0);
		ASSERT_NE(other, nullptr);
		if (!fasync_cache)
			fasync_init();
	}
	void TearDown() override
	{
		FileTest::TearDown();
		free_pid(other);
		synchronize_rcu();
		kfree(init_pid_ns.pidmap[0].page);
		pid_hash = saved_hash;
		pidhash_shift = saved_shift;
		init_pid_ns = saved_ns;
	}

	file *file_at(unsigned fd) { return fcheck_files(current->files, fd); }

	struct pid *other = nullptr;
	hlist_head hash[1u << test_hash_shift];
	hlist_head *saved_hash;
	unsigned saved_shift;
	pid_namespace saved_ns;
};

const file_operations plain_fops = {};

TEST_F(FcntlTest, OwnerRoundTripsInBothForms)
{
	ASSERT_EQ(open_fd(make_file(&plain_fops)), 0);
	int nr = pid_nr(other);
	ASSERT_GT(nr, 0);
	struct cred c = init_cred;
	c.uid = 10;
	c.euid = 11;
	current->cred = &c;

	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), 0) << "no owner at open";
	EXPECT_EQ(sys_fcntl(0, F_SETOWN, (unsigned long)nr), 0);
	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), nr);
	EXPECT_EQ(file_at(0)->f_owner.uid, 10u);
	EXPECT_EQ(file_at(0)->f_owner.euid, 11u);
	EXPECT_EQ(sys_fcntl(0, F_SETOWN, (unsigned long)-nr), 0);
	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), -nr) << "a group reads back negative";

	f_owner_ex ex{};
	EXPECT_EQ(sys_fcntl(0, F_GETOWN_EX, (unsigned long)&ex), 0);
	EXPECT_EQ(ex.type, F_OWNER_PGRP);
	EXPECT_EQ(ex.pid, nr);

	struct {
		f_owner_ex set;
		long expect;
		int type_back;
	} cases[] = {
		{{F_OWNER_TID, nr}, 0, F_OWNER_TID},
		{{F_OWNER_PID, nr}, 0, F_OWNER_PID},
		{{F_OWNER_PGRP, nr}, 0, F_OWNER_PGRP},
		{{3, nr}, -EINVAL, F_OWNER_PGRP},
		{{F_OWNER_PID, 999}, -ESRCH, F_OWNER_PGRP},
	};
	for (const auto &cs : cases) {
		EXPECT_EQ(sys_fcntl(0, F_SETOWN_EX, (unsigned long)&cs.set), cs.expect) << cs.set.type;
		ex = {};
		EXPECT_EQ(sys_fcntl(0, F_GETOWN_EX, (unsigned long)&ex), 0);
		EXPECT_EQ(ex.type, cs.type_back) << cs.set.type;
		EXPECT_EQ(ex.pid, nr);
	}

	// A number that names nobody clears the owner and still succeeds.
	EXPECT_EQ(sys_fcntl(0, F_SETOWN, 999), 0);
	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), 0);
	EXPECT_EQ(file_at(0)->f_owner.pid, nullptr);
	EXPECT_EQ(other->count.counter, 1) << "every owner reference was dropped";
	current->cred = &init_cred;
}

TEST_F(FcntlTest, CommandRouting)
{
	ASSERT_EQ(open_fd(make_file(&plain_fops), O_RDONLY), 0);
	flock lk{F_WRLCK, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(0, F_GETLK, (unsigned long)&lk), 0);
	EXPECT_EQ(lk.l_type, F_UNLCK) << "no lock exists, so none conflicts";
	lk.l_type = F_WRLCK;
	EXPECT_EQ(sys_fcntl(0, F_SETLK, (unsigned long)&lk), -EBADF) << "a write lock needs a writer";
	lk.l_type = F_RDLCK;
	EXPECT_EQ(sys_fcntl(0, F_SETLKW, (unsigned long)&lk), 0);

	flock64 lk64{F_RDLCK, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(0, F_GETLK64, (unsigned long)&lk64), -EINVAL) << "64-bit records only via fcntl64";
	EXPECT_EQ(sys_fcntl64(0, F_GETLK64, (unsigned long)&lk64), 0);
	EXPECT_EQ(lk64.l_type, F_UNLCK);

	struct {
		unsigned cmd;
		unsigned long arg;
		long expect;
	} cases[] = {
		{F_SETSIG, 65, -EINVAL}, {F_SETSIG, 64, 0},    {F_GETSIG, 0, 64},
		{F_GETLEASE, 0, F_UNLCK}, {F_SETLEASE, F_UNLCK, 0}, {F_SETLEASE, 7, -EINVAL},
		{F_NOTIFY, 1, -EINVAL},  {99, 0, -EINVAL},     {F_GETFD, 0, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(sys_fcntl(0, c.cmd, c.arg), c.expect) << "fcntl " << c.cmd;
		if (c.cmd != F_SETSIG) {
			EXPECT_EQ(sys_fcntl64(0, c.cmd, c.arg), c.expect) << "fcntl64 " << c.cmd;
		}
	}
	EXPECT_EQ(sys_fcntl64(5, F_GETFD, 0), -EBADF);
}

// A driver's list, kept per test.
fasync_struct *queue;
int fasync_result;
int queue_fasync(int fd, file *filp, int on)
{
	if (fasync_result)
		return fasync_result;
	return fasync_helper(fd, filp, on, &queue);
}

const file_operations async_fops = {
	.fasync = queue_fasync,
};

TEST_F(FcntlTest, NotificationListFollowsTheFlag)
{
	queue = nullptr;
	fasync_result = 0;
	dentry *d = make_file(&async_fops);
	ASSERT_EQ(open_fd(d), 0);
	ASSERT_EQ(open_fd(d), 1);
	file *f0 = file_at(0), *f1 = file_at(1);

	EXPECT_EQ(fasync_helper(0, f0, 1, &queue), 1);
	EXPECT_TRUE(f0->f_flags & FASYNC);
	EXPECT_EQ(fasync_helper(4, f0, 1, &queue), 0) << "a second entry only renumbers";
	EXPECT_EQ(queue->fa_fd, 4);
	EXPECT_EQ(queue->magic, FASYNC_MAGIC);
	EXPECT_EQ(queue->fa_next, nullptr);

	// Through F_SETFL the table's operation registers the second file.
	EXPECT_EQ(sys_fcntl(1, F_SETFL, FASYNC | O_NONBLOCK), 0);
	EXPECT_TRUE(f1->f_flags & FASYNC);
	EXPECT_TRUE(f1->f_flags & O_NONBLOCK);
	EXPECT_EQ(queue->fa_file, f1) << "new entries go to the head";

	fasync_result = -ENOMEM;
	EXPECT_EQ(sys_fcntl(1, F_SETFL, 0), -ENOMEM);
	EXPECT_EQ(f1->f_flags & (FASYNC | O_NONBLOCK), (unsigned)(FASYNC | O_NONBLOCK)) << "no flag changed";
	fasync_result = 0;
	EXPECT_EQ(sys_fcntl(1, F_SETFL, 0), 0);
	EXPECT_FALSE(f1->f_flags & FASYNC);

	EXPECT_EQ(fasync_helper(0, f0, 0, &queue), 1);
	EXPECT_FALSE(f0->f_flags & FASYNC);
	EXPECT_EQ(fasync_helper(0, f0, 0, &queue), 0) << "nothing left to remove";
	EXPECT_EQ(queue, nullptr);
}

TEST_F(FcntlTest, KillFasyncStopsAtABadEntryAndSkipsUnownedFiles)
{
	ASSERT_EQ(open_fd(make_file(&plain_fops)), 0);
	file *f = file_at(0);
	// No owner: walking the list signals nobody.
	fasync_struct good{FASYNC_MAGIC, 0, nullptr, f};
	fasync_struct *list = &good;
	kill_fasync(&list, SIGIO, POLL_IN);
	fasync_struct bad{0x1234, 0, nullptr, f};
	list = &bad;
	kill_fasync(&list, SIGIO, POLL_IN);
	fasync_struct *empty = nullptr;
	kill_fasync(&empty, SIGIO, POLL_IN);
	EXPECT_EQ(send_sigurg(&f->f_owner), 0) << "no owner set";
}

}  // namespace
