// fcntl beyond the descriptor table: the signal-driven I/O owner set and read back in both
// record forms, the asynchronous-notification list and the flag that mirrors it, and the
// commands routed to record locks, leases and directory notification.
#include <cstring>

#include <asm/thread_info.h>

#include "../fdtable/file_world.h"
#include "task_world.h"

#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/locks.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

namespace {

// The shift gives 16 list heads. SetUp passes the same number to pidhash_shift, because a larger
// shift there would index past the end of the fixture's array.
constexpr unsigned test_hash_shift = 4;

// Open files on the world of the descriptor tests, with a fresh pid hash and number 1 taken.
class FcntlTest : public FileTest {
protected:
	// Each global is saved before it is replaced. The pid map starts with no page and a full free
	// count so that pidmap_init builds it anew, and last_pid is 0 so that the first number handed
	// out is 1.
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
		// The cache outlives a single test, so only the first test to run creates it.
		if (!fasync_cache)
			fasync_init();
	}
	// The files are torn down first, since an open file may still refer to the pid as its owner.
	// The map page is freed before init_pid_ns is restored, because the assignment overwrites the
	// only pointer to it.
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

	// Takes no reference: the pointer holds only while the descriptor stays open.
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
	// The real and effective ids differ, so an owner record that mixed them up would show. The
	// credentials live on the stack and must be detached from current before the test returns.
	struct cred c = init_cred;
	c.uid = 10;
	c.euid = 11;
	current->cred = &c;

	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), 0) << "no owner at open";
	EXPECT_EQ(sys_fcntl(0, F_SETOWN, (unsigned long)nr), 0);
	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), nr);
	EXPECT_EQ(file_at(0)->f_owner.uid, 10u);
	EXPECT_EQ(file_at(0)->f_owner.euid, 11u);
	// The sign selects the kind of owner: nr names a process and -nr the process group with that
	// number. The cast to unsigned long keeps the sign bits.
	EXPECT_EQ(sys_fcntl(0, F_SETOWN, (unsigned long)-nr), 0);
	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), -nr) << "a group reads back negative";

	f_owner_ex ex{};
	EXPECT_EQ(sys_fcntl(0, F_GETOWN_EX, (unsigned long)&ex), 0);
	EXPECT_EQ(ex.type, F_OWNER_PGRP);
	EXPECT_EQ(ex.pid, nr);

	struct {
		f_owner_ex set;
		long expect;
		// The owner type read back after the call. A refused call keeps the earlier owner, so the
		// last two rows still expect the group set by the third; the order of the rows matters.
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
		// Cleared so that values left from the previous row cannot satisfy the checks.
		ex = {};
		EXPECT_EQ(sys_fcntl(0, F_GETOWN_EX, (unsigned long)&ex), 0);
		EXPECT_EQ(ex.type, cs.type_back) << cs.set.type;
		EXPECT_EQ(ex.pid, nr);
	}

	// A number that names nobody clears the owner and still succeeds.
	EXPECT_EQ(sys_fcntl(0, F_SETOWN, 999), 0);
	EXPECT_EQ(sys_fcntl(0, F_GETOWN, 0), 0);
	EXPECT_EQ(file_at(0)->f_owner.pid, nullptr);
	// The one reference left is the fixture's own from alloc_pid.
	EXPECT_EQ(other->count.counter, 1) << "every owner reference was dropped";
	current->cred = &init_cred;
}

TEST_F(FcntlTest, CommandRouting)
{
	// The read-only mode decides the lock results below: a write lock is refused with -EBADF and a
	// read lock is granted.
	ASSERT_EQ(open_fd(make_file(&plain_fops), O_RDONLY), 0);
	// Start 0 with length 0 covers the whole file, however long it grows.
	flock lk{F_WRLCK, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(0, F_GETLK, (unsigned long)&lk), 0);
	EXPECT_EQ(lk.l_type, F_UNLCK) << "no lock exists, so none conflicts";
	// F_GETLK has overwritten the type with F_UNLCK, so it must be set again; otherwise the next
	// call would be an unlock.
	lk.l_type = F_WRLCK;
	EXPECT_EQ(sys_fcntl(0, F_SETLK, (unsigned long)&lk), -EBADF) << "a write lock needs a writer";
	lk.l_type = F_RDLCK;
	EXPECT_EQ(sys_fcntl(0, F_SETLKW, (unsigned long)&lk), 0);

	flock64 lk64{F_RDLCK, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(0, F_GETLK64, (unsigned long)&lk64), -EINVAL) << "64-bit records only via fcntl64";
	EXPECT_EQ(sys_fcntl64(0, F_GETLK64, (unsigned long)&lk64), 0);
	EXPECT_EQ(lk64.l_type, F_UNLCK);

	// The rows run in order on one file: F_GETSIG reads the 64 stored by the row before it, and
	// the refused 65 leaves no trace.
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
// When not zero, queue_fasync returns this at once and leaves the list alone, which lets a test
// play a driver that fails.
int fasync_result;
int queue_fasync(int fd, file *filp, int on)
{
	if (fasync_result)
		return fasync_result;
	// The helper returns 1 when it adds or removes an entry and 0 when it does neither. F_SETFL
	// still reports plain success for the 1.
	return fasync_helper(fd, filp, on, &queue);
}

const file_operations async_fops = {
	.fasync = queue_fasync,
};

TEST_F(FcntlTest, NotificationListFollowsTheFlag)
{
	// The list head and the forced result are globals, so values from another test must not carry
	// over.
	queue = nullptr;
	fasync_result = 0;
	dentry *d = make_file(&async_fops);
	ASSERT_EQ(open_fd(d), 0);
	// Both opens use one dentry but make separate files, each with its own flags and its own list
	// entry.
	ASSERT_EQ(open_fd(d), 1);
	file *f0 = file_at(0), *f1 = file_at(1);

	EXPECT_EQ(fasync_helper(0, f0, 1, &queue), 1);
	EXPECT_TRUE(f0->f_flags & FASYNC);
	// An entry is found by its file, not its number. Descriptor 4 is not open here; the helper
	// just stores the number.
	EXPECT_EQ(fasync_helper(4, f0, 1, &queue), 0) << "a second entry only renumbers";
	EXPECT_EQ(queue->fa_fd, 4);
	EXPECT_EQ(queue->magic, FASYNC_MAGIC);
	EXPECT_EQ(queue->fa_next, nullptr);

	// Through F_SETFL the table's operation registers the second file.
	EXPECT_EQ(sys_fcntl(1, F_SETFL, FASYNC | O_NONBLOCK), 0);
	EXPECT_TRUE(f1->f_flags & FASYNC);
	EXPECT_TRUE(f1->f_flags & O_NONBLOCK);
	EXPECT_EQ(queue->fa_file, f1) << "new entries go to the head";

	// The driver is asked before the new flags are stored, so its error must leave O_NONBLOCK set
	// as well as FASYNC.
	fasync_result = -ENOMEM;
	EXPECT_EQ(sys_fcntl(1, F_SETFL, 0), -ENOMEM);
	EXPECT_EQ(f1->f_flags & (FASYNC | O_NONBLOCK), (unsigned)(FASYNC | O_NONBLOCK)) << "no flag changed";
	fasync_result = 0;
	EXPECT_EQ(sys_fcntl(1, F_SETFL, 0), 0);
	EXPECT_FALSE(f1->f_flags & FASYNC);

	EXPECT_EQ(fasync_helper(0, f0, 0, &queue), 1);
	EXPECT_FALSE(f0->f_flags & FASYNC);
	EXPECT_EQ(fasync_helper(0, f0, 0, &queue), 0) << "nothing left to remove";
	// The list is empty only because both entries went: f1's through F_SETFL and f0's through the
	// helper.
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

// The address is never called, since the tests only dequeue signals. It has to differ from the
// default and ignore values: SIGURG, for one, is ignored by default and would be dropped rather
// than left pending.
const __sighandler_t user_handler = reinterpret_cast<__sighandler_t>(0x8048000);

// The boot task is the owner's target: it carries the fixture's pid, the signal records fork
// makes with handlers installed, and objective credentials of user 100 (saved user 101).
class SigioTest : public FcntlTest, protected task_world {
protected:
	// One task plays both sides: real_cred is what a sender's permission is checked against, while
	// cred is what fcntl records as the owner's ids. Linking the task into the pid's list lets a
	// lookup by that number reach it.
	void SetUp() override
	{
		FcntlTest::SetUp();
		task_world_up();
		for (int s : {SIGIO, SIGURG, SIGRTMIN + 2})
			sighand->action[s - 1].sa.sa_handler = user_handler;

		target = init_cred;
		target.uid = 100;
		target.suid = 101;
		init_task.real_cred = &target;
		owner = init_cred;
		init_task.cred = &owner;
		init_task.pids[PIDTYPE_PID].pid = other;
		INIT_HLIST_NODE(&init_task.pids[PIDTYPE_PID].node);
		hlist_add_head(&init_task.pids[PIDTYPE_PID].node, &other->tasks[PIDTYPE_PID]);
		ASSERT_EQ(open_fd(make_file(&plain_fops)), 0);
		f = file_at(0);
	}
	// The task leaves the pid's list before the base class frees the pid. The files pointer is
	// carried across task_world_down because the base teardown still needs the table this test
	// opened.
	void TearDown() override
	{
		hlist_del_init(&init_task.pids[PIDTYPE_PID].node);
		files_struct *files = current->files;
		task_world_down();
		current->files = files;
		FcntlTest::TearDown();
	}

	// Sets the owner as a user with these ids would.
	void set_owner(unsigned cmd, int type, uid_t uid, uid_t euid)
	{
		// init_task.cred points at this record, so changing it in place changes the caller's ids
		// for the next fcntl.
		owner.uid = uid;
		owner.euid = euid;
		if (cmd == F_SETOWN) {
			ASSERT_EQ(sys_fcntl(0, F_SETOWN, (unsigned long)pid_nr(other)), 0);
		} else {
			f_owner_ex ex{type, pid_nr(other)};
			ASSERT_EQ(sys_fcntl(0, F_SETOWN_EX, (unsigned long)&ex), 0);
		}
	}

	struct cred target, owner;
	file *f = nullptr;
};

TEST_F(SigioTest, QueuedSignalCarriesReasonBandAndDescriptor)
{
	set_owner(F_SETOWN, 0, 100, 100);
	ASSERT_EQ(sys_fcntl(0, F_SETSIG, SIGRTMIN + 2), 0);
	// Descriptor 7 differs from the real descriptor 0, which shows that the number in the signal
	// comes from the list entry.
	fasync_struct entry{FASYNC_MAGIC, 7, nullptr, f};
	fasync_struct *list = &entry;
	struct {
		int reason;
		long band;
	} cases[] = {{POLL_IN, 0x41}, {POLL_OUT, 0x304}, {POLL_HUP, 0x18}};
	for (const auto &c : cases) {
		kill_fasync(&list, SIGIO, c.reason);
		EXPECT_TRUE(sigismember(&sig->shared_pending.signal, SIGRTMIN + 2)) << "a process owner is signalled as a process";
		siginfo_t info;
		EXPECT_EQ(dequeue(&info), SIGRTMIN + 2);
		EXPECT_EQ(info.si_code, c.reason);
		EXPECT_EQ(info._sifields._sigpoll._band, c.band);
		EXPECT_EQ(info._sifields._sigpoll._fd, 7);
		// An empty queue proves that each event sent exactly one signal, and leaves the next row a
		// clean start.
		EXPECT_EQ(dequeue(&info), 0);
	}

	// A full queue still tells the owner: plain SIGIO.
	sig->rlim[RLIMIT_SIGPENDING].rlim_cur = 0;
	kill_fasync(&list, SIGIO, POLL_IN);
	siginfo_t info;
	// The realtime signal cannot be queued at a limit of 0. The fallback carries SI_KERNEL instead
	// of the reason, so the owner learns that something happened but not what or on which
	// descriptor.
	EXPECT_EQ(dequeue(&info), SIGIO);
	EXPECT_EQ(info.si_code, SI_KERNEL);
	EXPECT_EQ(dequeue(&info), 0);
}

TEST_F(SigioTest, OwnerMustMatchTheTargetsRealOrSavedUserUnlessRoot)
{
	// Either recorded id may match either id of the target, 100 or 101, and an effective 0 always
	// passes. In the last row uid 0 equals neither and euid 5 is not 0, so nothing is sent.
	struct {
		uid_t uid, euid;
		bool signalled;
	} cases[] = {
		{100, 5, true},  // real user of the target
		{5, 101, true},  // saved user of the target
		{5, 0, true},    // set with effective user 0
		{5, 6, false},
		{0, 5, false},   // a real root who set it with another effective user
	};
	for (const auto &c : cases) {
		set_owner(F_SETOWN, 0, c.uid, c.euid);
		send_sigio(&f->f_owner, 0, POLL_IN);
		siginfo_t info;
		EXPECT_EQ(dequeue(&info), c.signalled ? SIGIO : 0) << c.uid << " " << c.euid;
	}
}

TEST_F(SigioTest, ThreadOwnerGetsAPrivateSignalAndUrgentDataHasItsOwnPath)
{
	set_owner(F_SETOWN_EX, F_OWNER_TID, 100, 100);
	send_sigio(&f->f_owner, 0, POLL_IN);
	// A thread owner's signal goes to the task's own pending set, where no other thread can take
	// it; the shared set must stay empty.
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGIO));
	EXPECT_FALSE(sigismember(&sig->shared_pending.signal, SIGIO));
	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGIO);

	// SIGURG through a list is skipped without a queued signal: send_sigurg delivers it.
	fasync_struct entry{FASYNC_MAGIC, 0, nullptr, f};
	fasync_struct *list = &entry;
	// No F_SETSIG was made on this file, so SIGURG is left to send_sigurg, which returns 1 when
	// there is an owner to signal.
	kill_fasync(&list, SIGURG, POLL_PRI);
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_EQ(send_sigurg(&f->f_owner), 1);
	EXPECT_EQ(dequeue(&info), SIGURG);
}

}  // namespace
