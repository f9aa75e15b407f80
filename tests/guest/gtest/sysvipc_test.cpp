// System V IPC seen from user space through the ipc multiplexer: shared memory across fork and
// removal, semaphore groups, blocking, undo at exit, typed message queues, identifiers,
// permissions, the listings, the limits and private IPC name spaces.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proc_text.h"

namespace {

// The multiplexer's operations and the flags the tests use.
constexpr int kSemop = 1, kSemget = 2, kSemctl = 3, kMsgsnd = 11, kMsgrcv = 12, kMsgget = 13, kMsgctl = 14;
constexpr int kShmat = 21, kShmdt = 22, kShmget = 23, kShmctl = 24;
// These are octal, as in the C headers. kIpc64 is added to a command to select the newer record
// layouts; without it the kernel fills the old ones, such as msqid_old.
constexpr int kCreat = 01000, kExcl = 02000, kNowait = 04000, kIpc64 = 0x100;
constexpr int kRmid = 0, kSet = 1, kStat = 2, kInfo = 3;
// Command numbers have meaning only together with their call: 11 is kGetpid for semaphores and
// kMsgStat for message queues.
constexpr int kGetpid = 11, kGetval = 12, kGetall = 13, kGetncnt = 14, kGetzcnt = 15, kSetval = 16, kSetall = 17;
constexpr int kSemUndo = 010000;
constexpr int kMsgStat = 11, kMsgNoerror = 010000, kMsgExcept = 020000;
// kShmDest is a bit in the segment's mode word, not a flag to pass. It has the same value as
// kCreat.
constexpr int kShmInfo = 14, kShmRnd = 020000, kShmDest = 01000;
constexpr unsigned long kNewIpc = 0x08000000;

// Call 117 is the i386 ipc multiplexer. The C library's -1 and errno are folded into one negative
// code, so tests can compare a result with -EINVAL directly. The meaning of the three numbers and
// the pointer changes with the call.
long ipc(int call, long first, long second, long third, const void *ptr, long fifth = 0)
{
	long r = syscall(117, call, first, second, third, ptr, fifth);
	return r < 0 ? -errno : r;
}

// The kernel writes these records straight into user memory, so they use fixed-width fields and
// have their sizes asserted. Here five 4-byte words, four 2-byte ones and two more 4-byte words
// make 36.
struct perm64 {
	int32_t key;
	uint32_t uid, gid, cuid, cgid;
	uint16_t mode, pad1, seq, pad2;
	uint32_t r1, r2;
};
static_assert(sizeof(perm64) == 36);

// The 36 bytes of permissions and twelve 4-byte words make 84. The u fields only hold places in
// the layout.
struct shmid64 {
	perm64 perm;
	uint32_t segsz, atime, u1, dtime, u2, ctime, u3, cpid, lpid, nattch, u4, u5;
};
static_assert(sizeof(shmid64) == 84);

struct shminfo_rec {
	int32_t used_ids;
	uint32_t shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};

struct semid64 {
	perm64 perm;
	uint32_t otime, u1, ctime, u2, nsems, u3, u4;
};
static_assert(sizeof(semid64) == 64);

// Operations are passed as an array, so the size must be exactly 6 for the kernel to find the
// second and later ones.
struct sembuf_rec {
	uint16_t num;
	int16_t op;
	int16_t flg;
};
static_assert(sizeof(sembuf_rec) == 6);

struct msqid64 {
	perm64 perm;
	uint32_t stime, u1, rtime, u2, ctime, u3, cbytes, qnum, qbytes, lspid, lrpid, u4, u5;
};
static_assert(sizeof(msqid64) == 88);

// The older layout, returned when kIpc64 is left out. Its counts are 16 bits wide, with the byte
// counts repeated in 32 bits as lcbytes and lqbytes. The final pad brings the size to 56.
struct msqid_old {
	int32_t key;
	uint16_t uid, gid, cuid, cgid, mode, seq;
	uint32_t first, last;
	int32_t stime, rtime, ctime;
	uint32_t lcbytes, lqbytes;
	uint16_t cbytes, qnum, qbytes, lspid, lrpid, pad;
};
static_assert(sizeof(msqid_old) == 56);

// The multiplexer returns only a status and stores the attached address through its third
// argument, hence the local variable. After a failure *out is normally null, as the variable
// starts at 0.
long shmat(int id, const void *addr, int flg, void **out)
{
	unsigned long where = 0;
	long r = ipc(kShmat, id, flg, (long)&where, addr);
	*out = (void *)where;
	return r;
}

// The multiplexer takes the semctl argument through a pointer, so the address of the local copy is
// passed. The same long carries a plain value for kSetval and a buffer address for kSetall,
// kGetall and kStat.
long semctl(int id, int num, int cmd, long arg = 0)
{
	return ipc(kSemctl, id, num, cmd, &arg);
}

long semop(int id, const sembuf_rec *ops, int n) { return ipc(kSemop, id, n, 0, ops); }

// The type must come first, directly followed by the text. The length given to the calls counts
// only the text.
struct msgbuf_rec {
	long mtype;
	char text[64];
};

// Sends the characters without the terminating zero, so "abcd" counts as 4 bytes in the queue. The
// text must fit in the 64 bytes of the record.
long msgsnd(int id, long type, const char *text, int flg = 0)
{
	msgbuf_rec m = {type, {}};
	size_t n = strlen(text);
	memcpy(m.text, text, n);
	return ipc(kMsgsnd, id, (long)n, flg, &m);
}

// The type received (the text into *text), or minus errno.
long msgrcv(int id, long type, int flg, std::string *text = nullptr, size_t size = 64)
{
	msgbuf_rec m = {};
	// The 1 in the upper half selects the newer calling form, where the buffer and the type are
	// separate arguments. In form 0 the pointer would have to lead to a small record holding both.
	long r = ipc(kMsgrcv | (1 << 16), id, (long)size, flg, &m, type);
	if (r < 0)
		return r;
	if (text)
		text->assign(m.text, (size_t)r);
	// Message types are positive, so the returned type cannot be confused with a negative error.
	return m.mtype;
}

// Child exit status of fn run in a forked child (its return value is the exit code).
template <typename Fn> int in_child(Fn fn)
{
	// The child leaves through _exit, so it does not run the exit handlers or flush the buffered
	// output it inherited from the test program. A child ended by a signal gives -1, which no test
	// expects.
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// Polls up to 200000 times, yielding the CPU between tries so that the other process can run. The
// limit is a number of tries, not a time, and turns a hang into a failed assertion.
template <typename Pred> bool eventually(Pred pred)
{
	for (int i = 0; i < 200000; i++) {
		if (pred())
			return true;
		sched_yield();
	}
	return false;
}

// The exit code of a child once it has ended; -1 (and the child killed) if it never does.
int reap(pid_t pid)
{
	int status = 0;
	// WNOHANG keeps a child that is never woken from blocking the whole run. After the kill a
	// blocking wait is fine and leaves no zombie behind.
	if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
		return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Removes what a test created even when an assertion stops it early.
struct Remove {
	// A negative id disarms the guard; tests set it once they have removed the object themselves.
	// Semaphores need their own form because their command comes after a semaphore number, while
	// the other two calls take it as the second argument.
	int call, id;
	~Remove()
	{
		long arg = 0;
		if (id >= 0 && call == kSemctl)
			ipc(kSemctl, id, 0, kRmid, &arg);
		else if (id >= 0)
			ipc(call, id, kRmid, 0, nullptr);
	}
};

}  // namespace

TEST(SysvShm, ForkSharesPagesAndCountsAttachments)
{
	// Key 0 is IPC_PRIVATE, which makes a new object on each call.
	long id = ipc(kShmget, 0, 8192, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kShmctl, (int)id};
	void *p;
	ASSERT_EQ(shmat((int)id, nullptr, 0, &p), 0);
	// Volatile forces real memory accesses, since the child changes these words where the compiler
	// cannot see it.
	auto *words = static_cast<volatile int *>(p);
	words[0] = 41;
	EXPECT_EQ(in_child([&] {
			  shmid64 ds = {};
			  // The child inherits the attachment through fork without calling shmat, which makes
			  // two.
			  if (ipc(kShmctl, id, kStat | kIpc64, 0, &ds) != 0 || ds.nattch != 2)
				  return 1;
			  words[0] = words[0] + 1;
			  words[2000] = 7;  // second page
			  return 0;
		  }),
		  0);
	EXPECT_EQ(words[0], 42);
	EXPECT_EQ(words[2000], 7);

	shmid64 ds = {};
	ASSERT_EQ(ipc(kShmctl, id, kStat | kIpc64, 0, &ds), 0);
	EXPECT_EQ(ds.segsz, 8192u);
	// Back to one: the child did not detach, but its exit did, and in_child has already waited for
	// that.
	EXPECT_EQ(ds.nattch, 1u);
	EXPECT_EQ(ds.cpid, (uint32_t)getpid());
	EXPECT_EQ(ds.perm.mode & 0777, 0600);
	EXPECT_NE(ds.atime, 0u);
	EXPECT_EQ(ipc(kShmdt, 0, 0, 0, p), 0);
}

TEST(SysvShm, RemovedWhileAttachedLivesUntilLastDetach)
{
	const int key = 0x5151;
	long id = ipc(kShmget, key, 4096, kCreat | kExcl | 0600, nullptr);
	ASSERT_GE(id, 0);
	void *p;
	ASSERT_EQ(shmat((int)id, nullptr, 0, &p), 0);
	ASSERT_EQ(ipc(kShmctl, id, kRmid, 0, nullptr), 0);
	static_cast<volatile char *>(p)[0] = 'x';

	shmid64 ds = {};
	ASSERT_EQ(ipc(kShmctl, id, kStat | kIpc64, 0, &ds), 0);
	// Removal clears the key at once, so the segment can no longer be found by key, while its id
	// still works for those attached.
	EXPECT_EQ(ds.perm.key, 0);
	EXPECT_TRUE(ds.perm.mode & kShmDest);
	std::string listing = read_file("/proc/sysvipc/shm");
	std::ostringstream want;
	// The spaces keep the id from matching inside a longer number.
	want << " " << id << " ";
	EXPECT_NE(listing.find(want.str()), std::string::npos) << listing;

	// The key is free again at once.
	long id2 = ipc(kShmget, key, 4096, kCreat | kExcl | 0600, nullptr);
	ASSERT_GE(id2, 0);
	EXPECT_NE(id2, id);
	EXPECT_EQ(ipc(kShmctl, id2, kRmid, 0, nullptr), 0);

	// This is the last attachment, so the detach destroys the segment. Either error below means
	// that the id is gone.
	EXPECT_EQ(ipc(kShmdt, 0, 0, 0, p), 0);
	long r = ipc(kShmctl, id, kStat | kIpc64, 0, &ds);
	EXPECT_TRUE(r == -EINVAL || r == -EIDRM) << r;
}

TEST(SysvShm, AttachAndDetachAddressRules)
{
	long id = ipc(kShmget, 0, 4096, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kShmctl, (int)id};
	void *base;
	ASSERT_EQ(shmat((int)id, nullptr, 0, &base), 0);
	// The first attachment only finds an address the kernel considers usable. It must be released
	// so that the attach with kShmRnd can land there.
	ASSERT_EQ(ipc(kShmdt, 0, 0, 0, base), 0);

	// 12 bytes past the base is not on an attach boundary. It is refused as it stands, but with
	// kShmRnd it is rounded down to the base.
	char *odd = static_cast<char *>(base) + 12;
	void *p;
	EXPECT_EQ(shmat((int)id, odd, 0, &p), -EINVAL);
	ASSERT_EQ(shmat((int)id, odd, kShmRnd, &p), 0);
	EXPECT_EQ(p, base);
	EXPECT_EQ(ipc(kShmdt, 0, 0, 0, odd), -EINVAL);  // not page aligned
	EXPECT_EQ(ipc(kShmdt, 0, 0, 0, p), 0);
	EXPECT_EQ(ipc(kShmdt, 0, 0, 0, p), -EINVAL);  // nothing attached there any more
}

TEST(SysvShm, SizesAndLimits)
{
	shminfo_rec before = {};
	// On success this command returns the highest slot in use, not 0, so the check is for a
	// non-negative result.
	ASSERT_GE(ipc(kShmctl, 0, kShmInfo, 0, &before), 0);
	long id = ipc(kShmget, 0, 1, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kShmctl, (int)id};
	shminfo_rec after = {};
	ASSERT_GE(ipc(kShmctl, 0, kShmInfo, 0, &after), 0);
	EXPECT_EQ(after.shm_tot, before.shm_tot + 1);  // one byte counts a page
	EXPECT_EQ(after.used_ids, before.used_ids + 1);

	EXPECT_EQ(ipc(kShmget, 0, 0, 0600, nullptr), -EINVAL);
	// 0x2000001 is 33554433, one byte over the 33554432 that shmmax shows.
	EXPECT_EQ(ipc(kShmget, 0, 0x2000001, 0600, nullptr), -EINVAL);  // above shmmax
	EXPECT_EQ(ipc(kShmctl, id, 99, 0, nullptr), -EINVAL);
	EXPECT_EQ(ipc(kShmctl, -1, kStat, 0, nullptr), -EINVAL);
}

// The "Unevictable:" line of /proc/meminfo in kB.
long unevictable_kb()
{
	mkdir("/proc", 0555);
	if (access("/proc/meminfo", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	long kb = -1;
	// Stops at the first matching line. If there is none the result stays -1, which the caller's
	// check for a non-negative start catches.
	for (const std::string &l : lines_of(read_file("/proc/meminfo")))
		if (sscanf(l.c_str(), "Unevictable: %ld kB", &kb) == 1)
			break;
	return kb;
}

// A locked segment's pages stay off the lists reclaim scans (here: sent there by a lock and
// unlock of their mapping, as reclaim would on meeting them); unlocking the segment gives
// them back at once.
TEST(SysvShm, UnlockReturnsTheSegmentsPagesToReclaim)
{
	constexpr int kShmLock = 11, kShmUnlock = 12;
	constexpr size_t size = 2 << 20;
	constexpr long size_kb = size / 1024;
	long id = ipc(kShmget, 0, size, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kShmctl, (int)id};
	void *p;
	ASSERT_EQ(shmat((int)id, nullptr, 0, &p), 0);
	// Pages are allocated on first touch, so the whole segment is written before the baseline is
	// taken.
	memset(p, 0x6b, size);
	long before = unevictable_kb();
	ASSERT_GE(before, 0);
	// The segment must be locked before mlock and munlock: munlock then finds pages that still may
	// not be reclaimed and leaves them on the unevictable list.
	ASSERT_EQ(ipc(kShmctl, id, kShmLock, 0, nullptr), 0);
	ASSERT_EQ(mlock(p, size), 0) << strerror(errno);
	ASSERT_EQ(munlock(p, size), 0);
	long locked = unevictable_kb();
	// Three quarters of 2048 kB is 1536 kB. The slack allows for pages not yet moved or counted
	// and for other activity in the system.
	EXPECT_GT(locked, before + size_kb * 3 / 4);
	ASSERT_EQ(ipc(kShmctl, id, kShmUnlock, 0, nullptr), 0);
	long unlocked = unevictable_kb();
	EXPECT_LT(unlocked, locked - size_kb * 3 / 4) << before << " kB, " << locked << " kB locked";
	EXPECT_EQ(static_cast<unsigned char *>(p)[size - 1], 0x6b);
	EXPECT_EQ(ipc(kShmdt, 0, 0, 0, p), 0);
}

TEST(SysvSem, GroupIsAllOrNothing)
{
	long id = ipc(kSemget, 0, 2, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kSemctl, (int)id};
	// The first operation could succeed alone, but the second cannot take 1 from 0. The group
	// fails as a whole, and semaphore 0 must still read 0.
	sembuf_rec ops[2] = {{0, 1, 0}, {1, -1, kNowait}};
	EXPECT_EQ(semop((int)id, ops, 2), -EAGAIN);
	EXPECT_EQ(semctl((int)id, 0, kGetval), 0);

	// An operation of 0 waits for the value to be zero. Semaphore 1 is zero already, so the group
	// passes and semaphore 0 becomes 1.
	ops[1] = {1, 0, 0};
	EXPECT_EQ(semop((int)id, ops, 2), 0);
	EXPECT_EQ(semctl((int)id, 0, kGetval), 1);
	EXPECT_EQ(semctl((int)id, 0, kGetpid), getpid());

	// Semaphore 0 holds 1, and adding 32767 would give 32768, one over the largest value.
	sembuf_rec big = {0, 32767, 0};
	EXPECT_EQ(semop((int)id, &big, 1), -ERANGE);
	sembuf_rec beyond = {2, 1, 0};
	EXPECT_EQ(semop((int)id, &beyond, 1), -EFBIG);
	// One more than the 32 operations allowed in a single call.
	sembuf_rec many[33] = {};
	EXPECT_EQ(semop((int)id, many, 33), -E2BIG);

	uint16_t vals[2] = {5, 9};
	ASSERT_EQ(semctl((int)id, 0, kSetall, (long)vals), 0);
	uint16_t got[2] = {};
	ASSERT_EQ(semctl((int)id, 0, kGetall, (long)got), 0);
	EXPECT_EQ(got[0], 5);
	EXPECT_EQ(got[1], 9);
	EXPECT_EQ(semctl((int)id, 0, kSetval, 40000), -ERANGE);
	EXPECT_EQ(semctl((int)id, 2, kGetval), -EINVAL);

	semid64 ds = {};
	ASSERT_EQ(semctl((int)id, 0, kStat | kIpc64, (long)&ds), 0);
	EXPECT_EQ(ds.nsems, 2u);
}

TEST(SysvSem, GetByKeyChecksSize)
{
	const int key = 0x5252;
	long id = ipc(kSemget, key, 3, kCreat | kExcl | 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kSemctl, (int)id};
	// A size of 0 with no flags only looks the set up. A size above the real 3 is refused below.
	EXPECT_EQ(ipc(kSemget, key, 0, 0, nullptr), id);
	EXPECT_EQ(ipc(kSemget, key, 3, kCreat, nullptr), id);
	EXPECT_EQ(ipc(kSemget, key, 4, 0, nullptr), -EINVAL);
	EXPECT_EQ(ipc(kSemget, key, 3, kCreat | kExcl, nullptr), -EEXIST);
	EXPECT_EQ(ipc(kSemget, 0x5253, 3, 0, nullptr), -ENOENT);
	// A set may hold 250 semaphores, the first number in /proc/sys/kernel/sem.
	EXPECT_EQ(ipc(kSemget, 0, 251, 0600, nullptr), -EINVAL);
}

TEST(SysvSem, BlockedWaiterIsWokenAndRemovalEndsWaits)
{
	long id = ipc(kSemget, 0, 1, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kSemctl, (int)id};
	pid_t pid = fork();
	if (pid == 0) {
		sembuf_rec down = {0, -1, 0};
		_exit(semop((int)id, &down, 1) == 0 ? 0 : 1);
	}
	// kGetncnt counts the waiters for an increase. Posting before the child sleeps would let it
	// pass without blocking, and no wakeup would be tested.
	ASSERT_TRUE(eventually([&] { return semctl((int)id, 0, kGetncnt) == 1; }));
	sembuf_rec up = {0, 1, 0};
	ASSERT_EQ(semop((int)id, &up, 1), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(semctl((int)id, 0, kGetval), 0);

	pid = fork();
	if (pid == 0) {
		sembuf_rec down = {0, -1, 0};
		_exit(semop((int)id, &down, 1) == -EIDRM ? 0 : 1);
	}
	ASSERT_TRUE(eventually([&] { return semctl((int)id, 0, kGetncnt) == 1; }));
	ASSERT_EQ(semctl((int)id, 0, kRmid), 0);
	// The set is gone, so the guard must not remove the id a second time.
	rm.id = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SysvSem, UndoIsAppliedAtExitAndClampedAtZero)
{
	long id = ipc(kSemget, 0, 2, 0600, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kSemctl, (int)id};
	// A pipe each way: with one, the child could read back its own report.
	int ready[2], go[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(go), 0);
	pid_t pid = fork();
	if (pid == 0) {
		sembuf_rec ops[2] = {{0, 5, kSemUndo}, {1, 3, kSemUndo}};
		int ok = semop((int)id, ops, 2) == 0;
		char c = 0;
		(void)!write(ready[1], &ok, sizeof(ok));
		(void)!read(go[0], &c, 1);  // until the parent has taken some away
		_exit(0);
	}
	int ok = 0;
	// Blocks until the child has done its operations, so the values are 5 and 3 from here on.
	ASSERT_EQ(read(ready[0], &ok, sizeof(ok)), (ssize_t)sizeof(ok));
	ASSERT_TRUE(ok);
	sembuf_rec take = {0, -3, 0};
	ASSERT_EQ(semop((int)id, &take, 1), 0);  // 2 left, the child's undo is -5
	ASSERT_EQ(semctl((int)id, 1, kSetval, 10), 0);  // clears that semaphore's undo
	char c = 1;
	ASSERT_EQ(write(go[1], &c, 1), 1);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	// Undoing the child's +5 from the 2 that are left would give -3, so the value stops at 0.
	EXPECT_EQ(semctl((int)id, 0, kGetval), 0);
	// The adjustment at exit counts as an operation by the child.
	EXPECT_EQ(semctl((int)id, 0, kGetpid), pid);
	// Had kSetval not cleared the undo, the exit would have left 7.
	EXPECT_EQ(semctl((int)id, 1, kGetval), 10);
	for (int fd : {ready[0], ready[1], go[0], go[1]})
		close(fd);
}

// Operations asleep in the queue of a set of two semaphores.
long sem_pending(int id)
{
	long n = 0;
	for (int num = 0; num < 2; num++)
		n += semctl(id, num, kGetncnt) + semctl(id, num, kGetzcnt);
	return n;
}

// Each way a queued wait for zero can be completed: the waiters get through, and the set goes
// on answering.
TEST(SysvSem, CompletedWaitForZeroWakesTheWaiterAndTheSetGoesOn)
{
	enum Trigger { kOperation, kSetvalZero, kSetallZero, kUndoAtExit };
	struct Case {
		const char *name;
		uint16_t initial[2];
		std::vector<std::vector<sembuf_rec>> waiters;  // queued in this order, each in a child
		Trigger trigger;
		std::vector<sembuf_rec> operation;
	} cases[] = {
		{"decrement to zero", {1, 0}, {{{0, 0, 0}}}, kOperation, {{0, -1, 0}}},
		{"two waiters for zero", {1, 0}, {{{0, 0, 0}}, {{0, 0, 0}}}, kOperation, {{0, -1, 0}}},
		// The wait for zero goes to the head; the altering group after it completes too.
		{"ahead of an altering waiter", {1, 0}, {{{1, -1, 0}}, {{0, 0, 0}}}, kOperation,
		 {{0, -1, 0}, {1, 1, 0}}},
		{"SETVAL 0", {1, 0}, {{{0, 0, 0}}}, kSetvalZero, {}},
		{"SETALL 0", {1, 1}, {{{0, 0, 0}, {1, 0, 0}}}, kSetallZero, {}},
		{"undo at exit", {0, 0}, {{{0, 0, 0}}}, kUndoAtExit, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		long id = ipc(kSemget, 0, 2, 0600, nullptr);
		ASSERT_GE(id, 0);
		Remove rm{kSemctl, (int)id};
		uint16_t initial[2] = {c.initial[0], c.initial[1]};
		ASSERT_EQ(semctl((int)id, 0, kSetall, (long)initial), 0);

		// For the undo: a child raises the value with SEM_UNDO and exits when told.
		int go[2];
		// Made for every case to keep the cleanup uniform, though only the undo case uses it.
		ASSERT_EQ(pipe(go), 0);
		pid_t holder = -1;
		if (c.trigger == kUndoAtExit) {
			holder = fork();
			if (holder == 0) {
				sembuf_rec up = {0, 1, kSemUndo};
				char b;
				int r = (int)semop((int)id, &up, 1);
				(void)!read(go[0], &b, 1);
				_exit(r == 0 ? 0 : 1);
			}
			// The value must be 1 before the waiters start, or a wait for zero would return at
			// once.
			ASSERT_TRUE(eventually([&] { return semctl((int)id, 0, kGetval) == 1; }));
		}

		std::vector<pid_t> waiters;
		long queued = 0;
		for (const std::vector<sembuf_rec> &ops : c.waiters) {
			pid_t pid = fork();
			if (pid == 0)
				_exit(semop((int)id, ops.data(), (int)ops.size()) == 0 ? 0 : 1);
			waiters.push_back(pid);
			// The counts go by operation, not by process: the SETALL waiter, with two waits for
			// zero, adds 2.
			queued += (long)ops.size();
			// The next waiter is forked only when this one is queued, which fixes the queue order
			// the cases rely on.
			ASSERT_TRUE(eventually([&] { return sem_pending((int)id) == queued; }));
		}

		uint16_t zeros[2] = {0, 0};
		switch (c.trigger) {
		case kOperation:
			// In the case with the altering waiter the values go from 1,0 to 0,1. The wait for
			// zero passes, then the other waiter takes the 1, leaving 0,0.
			EXPECT_EQ(semop((int)id, c.operation.data(), (int)c.operation.size()), 0);
			break;
		case kSetvalZero:
			EXPECT_EQ(semctl((int)id, 0, kSetval, 0), 0);
			break;
		case kSetallZero:
			EXPECT_EQ(semctl((int)id, 0, kSetall, (long)zeros), 0);
			break;
		case kUndoAtExit:
			// The byte lets the holder exit, and its undo takes the 1 back to 0. Reaping it here
			// also checks that its own semop succeeded.
			ASSERT_EQ(write(go[1], "x", 1), 1);
			EXPECT_EQ(reap(holder), 0);
			break;
		}
		for (pid_t pid : waiters)
			EXPECT_EQ(reap(pid), 0);
		close(go[0]);
		close(go[1]);

		EXPECT_EQ(sem_pending((int)id), 0);
		EXPECT_EQ(semctl((int)id, 0, kGetval), 0);
		EXPECT_EQ(semctl((int)id, 1, kGetval), 0);
		// Run in order these take the value to 1, find it not zero, take it back to 0 and find it
		// zero. kNowait makes a damaged set fail here and not hang.
		sembuf_rec up = {0, 1, 0}, down = {0, -1, kNowait}, zero = {0, 0, kNowait};
		EXPECT_EQ(semop((int)id, &up, 1), 0);
		EXPECT_EQ(semop((int)id, &zero, 1), -EAGAIN);
		EXPECT_EQ(semop((int)id, &down, 1), 0);
		EXPECT_EQ(semop((int)id, &zero, 1), 0);
	}
}

TEST(SysvMsg, TypedReceiveModes)
{
	long id = ipc(kMsgget, 0, 0600, 0, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kMsgctl, (int)id};
	// The queue order 7, 3, 2, 4 differs from the numeric order, so the receives below show which
	// rule picked a message.
	for (long t : {7, 3, 2, 4})
		ASSERT_EQ(msgsnd((int)id, t, std::to_string(t).c_str()), 0);
	std::string text;
	// A negative type takes the lowest type up to its absolute value, here 2, although 3 was
	// queued earlier.
	EXPECT_EQ(msgrcv((int)id, -5, kNowait, &text), 2);
	EXPECT_EQ(text, "2");
	// With kMsgExcept the first message of another type is taken: 7, at the head.
	EXPECT_EQ(msgrcv((int)id, 3, kNowait | kMsgExcept), 7);
	EXPECT_EQ(msgrcv((int)id, 0, kNowait), 3);
	EXPECT_EQ(msgrcv((int)id, 9, kNowait), -ENOMSG);

	ASSERT_EQ(msgsnd((int)id, 5, "longer text"), 0);
	EXPECT_EQ(msgrcv((int)id, 5, kNowait, nullptr, 3), -E2BIG);  // the message stays
	// The message is cut to 3 bytes and removed, so the rest of its text is lost.
	EXPECT_EQ(msgrcv((int)id, 5, kNowait | kMsgNoerror, &text, 3), 5);
	EXPECT_EQ(text, "lon");
	EXPECT_EQ(msgrcv((int)id, 0, kNowait, &text), 4);
	EXPECT_EQ(msgsnd((int)id, 0, "x"), -EINVAL);
}

TEST(SysvMsg, StatusRecordsAndFullQueue)
{
	long id = ipc(kMsgget, 0, 0600, 0, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kMsgctl, (int)id};
	ASSERT_EQ(msgsnd((int)id, 1, "abcd"), 0);
	msqid64 ds = {};
	ASSERT_EQ(ipc(kMsgctl, id, kStat | kIpc64, 0, &ds), 0);
	EXPECT_EQ(ds.qnum, 1u);
	EXPECT_EQ(ds.cbytes, 4u);
	EXPECT_EQ(ds.qbytes, 16384u);
	EXPECT_EQ(ds.lspid, (uint32_t)getpid());
	msqid_old old = {};
	ASSERT_EQ(ipc(kMsgctl, id, kStat, 0, &old), 0);
	EXPECT_EQ(old.qnum, 1);
	EXPECT_EQ(old.lqbytes, 16384u);

	// Lower the limit: the next message does not fit.
	ds.qbytes = 6;
	// The record from kStat is passed back with only qbytes changed, so the owner and mode stay as
	// they were.
	ASSERT_EQ(ipc(kMsgctl, id, kSet | kIpc64, 0, &ds), 0);
	// 4 bytes are queued: 3 more would make 7, over the limit of 6, while the 2 sent next fill it
	// exactly.
	EXPECT_EQ(msgsnd((int)id, 1, "efg", kNowait), -EAGAIN);
	EXPECT_EQ(msgsnd((int)id, 1, "ef", kNowait), 0);

	// This command takes a slot index, the id modulo 32768, and returns the full id.
	EXPECT_EQ(ipc(kMsgctl, id % 32768, kMsgStat, 0, &ds), id);
	EXPECT_EQ(ipc(kMsgctl, 32767, kMsgStat, 0, &ds), -EINVAL);
	EXPECT_GE(ipc(kMsgctl, 0, kInfo, 0, &ds), 0);
}

TEST(SysvMsg, WaitingReceiverGetsTheMessageDirectly)
{
	long id = ipc(kMsgget, 0, 0600, 0, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kMsgctl, (int)id};
	pid_t pid = fork();
	if (pid == 0) {
		std::string text;
		_exit(msgrcv((int)id, 6, 0, &text) == 6 && text == "hello" ? 0 : 1);
	}
	// Send only once the receiver sleeps on the queue, so the message is handed over.
	ASSERT_TRUE(eventually([&] {
		std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
		// The command name in parentheses may itself contain a parenthesis, so the last one is
		// searched for. The state letter follows after one space.
		size_t paren = stat.rfind(')');
		return paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
	}));
	ASSERT_EQ(msgsnd((int)id, 6, "hello"), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	msqid64 ds = {};
	ASSERT_EQ(ipc(kMsgctl, id, kStat | kIpc64, 0, &ds), 0);
	EXPECT_EQ(ds.qnum, 0u);
	// The receiver is recorded even though it was already asleep when the message came.
	EXPECT_EQ(ds.lrpid, (uint32_t)pid);
}

TEST(SysvIds, StaleIdentifierAndPermissions)
{
	long a = ipc(kMsgget, 0, 0600, 0, nullptr);
	ASSERT_GE(a, 0);
	ASSERT_EQ(ipc(kMsgctl, a, kRmid, 0, nullptr), 0);
	long b = ipc(kMsgget, 0, 0600, 0, nullptr);
	ASSERT_GE(b, 0);
	Remove rm{kMsgctl, (int)b};
	EXPECT_EQ(b % 32768, a % 32768);  // lowest free slot again, next sequence
	EXPECT_NE(b, a);
	msqid64 ds = {};
	// The slot is in use again, but the sequence part of the old id no longer matches, which gives
	// EIDRM.
	EXPECT_EQ(ipc(kMsgctl, a, kStat | kIpc64, 0, &ds), -EIDRM);

	const int key = 0x5353;
	long k = ipc(kMsgget, key, kCreat | 0640, 0, nullptr);
	ASSERT_GE(k, 0);
	Remove rmk{kMsgctl, (int)k};
	EXPECT_EQ(in_child([&] {
			  // The group is changed first, because after setuid the child no longer has the
			  // privilege to do it. Each failing step returns its own code, so the exit status
			  // names the step.
			  if (setgid(4321) || setuid(1234))
				  return 10;
			  if (ipc(kMsgget, key, 0, 0, nullptr) != k)  // no access asked
				  return 11;
			  // Mode 0640 gives other users nothing, so asking for read access is refused. Removal
			  // is a matter of ownership and fails with EPERM instead.
			  if (ipc(kMsgget, key, 0400, 0, nullptr) != -EACCES)
				  return 12;
			  if (ipc(kMsgctl, k, kRmid, 0, nullptr) != -EPERM)
				  return 13;
			  return 0;
		  }),
		  0);
}

TEST(SysvIds, ListingsShowTheCallersObjects)
{
	long id = ipc(kMsgget, 0x5454, kCreat | 0644, 0, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kMsgctl, (int)id};
	ASSERT_EQ(msgsnd((int)id, 1, "abc"), 0);
	std::string text = read_file("/proc/sysvipc/msg");
	// rfind with position 0 can match only at the start, so this tests for a prefix.
	ASSERT_EQ(text.rfind("       key      msqid perms      cbytes       qnum lspid lrpid", 0), 0u) << text;
	std::istringstream lines(text);
	std::string line;
	bool found = false;
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		long key, qid, cbytes, qnum;
		std::string perms;
		// The header line does not parse as numbers and is passed over. The key is printed in
		// decimal: 0x5454 appears as 21588.
		if (f >> key >> qid >> perms >> cbytes >> qnum && qid == id) {
			found = true;
			EXPECT_EQ(key, 0x5454);
			EXPECT_EQ(perms, "644");
			EXPECT_EQ(cbytes, 3);
			EXPECT_EQ(qnum, 1);
		}
	}
	EXPECT_TRUE(found) << text;
	EXPECT_EQ(read_file("/proc/sysvipc/sem").rfind("       key      semid perms", 0), 0u);
	EXPECT_EQ(read_file("/proc/sysvipc/shm").rfind("       key      shmid perms", 0), 0u);
}

TEST(SysvIds, PrivateNameSpaceSeesNothingOfTheParent)
{
	const int key = 0x5555;
	long id = ipc(kMsgget, key, kCreat | 0600, 0, nullptr);
	ASSERT_GE(id, 0);
	Remove rm{kMsgctl, (int)id};
	EXPECT_EQ(in_child([&] {
			  // Only the child moves to the new name space, so the parent's queue can still be
			  // looked up afterwards.
			  if (syscall(SYS_unshare, kNewIpc) != 0)
				  return 10;
			  if (ipc(kMsgget, key, 0, 0, nullptr) != -ENOENT)
				  return 11;
			  long own = ipc(kMsgget, key, kCreat | 0600, 0, nullptr);
			  if (own < 0)
				  return 12;
			  std::string text = read_file("/proc/sysvipc/msg");
			  std::ostringstream parent;
			  parent << " " << id << " ";
			  // Ids are numbered separately in each name space, so the child's queue may get the
			  // same id as the parent's. The search proves something only when they differ.
			  if (own != id && text.find(parent.str()) != std::string::npos)
				  return 13;
			  return 0;  // the name space and its queue go with this process
		  }),
		  0);
	EXPECT_EQ(ipc(kMsgget, key, 0, 0, nullptr), id);
}

TEST(SysvIds, MsgmniFollowsAutomaticallyUntilWritten)
{
	std::string mni = read_file("/proc/sys/kernel/msgmni");
	ASSERT_FALSE(mni.empty());
	EXPECT_EQ(read_file("/proc/sys/kernel/auto_msgmni"), "1\n");
	// Semaphores per set, semaphores in total, operations per call and number of sets. The tests
	// with 251 semaphores and 33 operations depend on the first and third.
	EXPECT_EQ(read_file("/proc/sys/kernel/sem"), "250\t32000\t32\t128\n");
	EXPECT_EQ(read_file("/proc/sys/kernel/shmmax"), "33554432\n");
	{
		// The inner block closes the stream, which flushes the write before the next read. Writing
		// even the unchanged number turns the automatic setting off.
		std::ofstream f("/proc/sys/kernel/msgmni");
		f << mni;
	}
	EXPECT_EQ(read_file("/proc/sys/kernel/auto_msgmni"), "0\n");
	{
		std::ofstream f("/proc/sys/kernel/auto_msgmni");
		f << "1\n";
	}
	EXPECT_EQ(read_file("/proc/sys/kernel/auto_msgmni"), "1\n");
	// Turning it on again computes the limit afresh, which must give the number found at the
	// start.
	EXPECT_EQ(read_file("/proc/sys/kernel/msgmni"), mni);
}
