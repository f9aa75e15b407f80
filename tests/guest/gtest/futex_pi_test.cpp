// Priority-inheritance futexes seen from user space: hand-over between threads, the boost
// of a blocked owner, requeue from a wait word to a PI lock, and locks of threads that die.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kWake = 1, kWakeOp = 5, kLockPi = 6, kUnlockPi = 7, kTrylockPi = 8, kWaitRequeuePi = 11, kCmpRequeuePi = 12;
constexpr uint32_t kWaiters = 0x80000000u, kOwnerDied = 0x40000000u, kTidMask = 0x3fffffffu;

// The raw call: the result, or minus errno.
long futex(std::atomic<uint32_t> *uaddr, int op, uint32_t val, long val2 = 0, std::atomic<uint32_t> *uaddr2 = nullptr,
	   uint32_t val3 = 0)
{
	long r = syscall(SYS_futex, uaddr, op, val, val2, uaddr2, val3);
	return r < 0 ? -errno : r;
}

uint32_t gettid_() { return (uint32_t)syscall(SYS_gettid); }

// Spins (yielding) until pred holds; a bounded number of tries, never a clock.
template <typename Pred> bool eventually(Pred pred)
{
	for (int i = 0; i < 200000; i++) {
		if (pred())
			return true;
		sched_yield();
	}
	return false;
}

// The priority field of the calling process's stat file (priority - 100 in the kernel's
// numbering); the tests read it for the main thread.
long process_priority()
{
	struct statfs sfs;
	if (statfs("/proc/self", &sfs) != 0 || sfs.f_type != 0x9fa0) {
		mkdir("/proc", 0555);
		mount("proc", "/proc", "proc", 0, nullptr);
	}
	std::ifstream f("/proc/self/stat");
	std::string line;
	std::getline(f, line);
	size_t close = line.rfind(')');
	if (close == std::string::npos)
		return 1000;
	std::istringstream rest(line.substr(close + 2));
	std::string field;
	// Fields from the state (3) on; priority is field 18.
	for (int i = 3; i <= 18; i++)
		rest >> field;
	return std::stol(field);
}

TEST(FutexPi, UncontendedCallsAndErrors)
{
	std::atomic<uint32_t> word{0};
	const uint32_t me = gettid_();
	EXPECT_EQ(futex(&word, kLockPi, 0), 0);
	EXPECT_EQ(word.load(), me);
	EXPECT_EQ(futex(&word, kLockPi, 0), -EDEADLK);
	EXPECT_EQ(futex(&word, kTrylockPi, 0), -EDEADLK);
	EXPECT_EQ(futex(&word, kUnlockPi, 0), 0);
	EXPECT_EQ(word.load(), 0u);
	EXPECT_EQ(futex(&word, kUnlockPi, 0), -EPERM);

	// A word whose owner died and let go is taken over, keeping the owner-died bit.
	word = kOwnerDied;
	EXPECT_EQ(futex(&word, kTrylockPi, 0), 0);
	EXPECT_EQ(word.load(), me | kOwnerDied);
	EXPECT_EQ(futex(&word, kUnlockPi, 0), 0);
	EXPECT_EQ(word.load(), 0u);

	// CMP_REQUEUE_PI hands the lock to one waiter at a time.
	std::atomic<uint32_t> cond{0};
	EXPECT_EQ(futex(&cond, kCmpRequeuePi, 2, 1, &word, 0), -EINVAL);
	EXPECT_EQ(futex(&cond, kCmpRequeuePi, 1, 1, &word, 5), -EAGAIN);
	EXPECT_EQ(futex(&cond, kWaitRequeuePi, 3, 0, &word), -EAGAIN);
	EXPECT_EQ(futex(&cond, kWaitRequeuePi, 0, 0, &cond), -EINVAL);
	EXPECT_EQ(futex(&cond, kCmpRequeuePi, 1, 1, &cond, 0), -EINVAL);
}

TEST(FutexPi, ContendedLockIsHandedToTheWaiter)
{
	std::atomic<uint32_t> word{0};
	const uint32_t me = gettid_();
	ASSERT_EQ(futex(&word, kLockPi, 0), 0);

	std::atomic<uint32_t> waiter_tid{0};
	long try_result = 1, lock_result = 1, unlock_result = 1;
	uint32_t seen = 0;
	std::thread t([&] {
		waiter_tid = gettid_();
		try_result = futex(&word, kTrylockPi, 0);
		lock_result = futex(&word, kLockPi, 0);
		seen = word.load();
		unlock_result = futex(&word, kUnlockPi, 0);
	});
	// The blocked locker has marked the word before it sleeps.
	EXPECT_TRUE(eventually([&] { return lock_result == 1 && try_result != 1 && (word.load() & kWaiters); }));
	EXPECT_EQ(word.load() & kTidMask, me);
	// The waiter sleeps on the PI state: the plain wakes leave it there.
	std::atomic<uint32_t> other{0};
	EXPECT_EQ(futex(&word, kWake, 1), -EINVAL);
	EXPECT_EQ(futex(&word, kWakeOp, 1, 1, &other, 0), 0);
	EXPECT_EQ(futex(&word, kUnlockPi, 0), 0);
	t.join();
	EXPECT_EQ(try_result, -EAGAIN);
	EXPECT_EQ(lock_result, 0);
	EXPECT_EQ(seen & kTidMask, waiter_tid.load());
	EXPECT_EQ(unlock_result, 0);
	EXPECT_EQ(word.load(), 0u);
}

TEST(FutexPi, BlockedRealTimeWaiterBoostsTheOwner)
{
	std::atomic<uint32_t> word{0};
	ASSERT_EQ(gettid_(), (uint32_t)getpid()) << "runs on the main thread";
	const long normal = process_priority();
	ASSERT_EQ(futex(&word, kLockPi, 0), 0);

	long lock_result = 1;
	int policy_result = -1;
	std::thread t([&] {
		sched_param sp{};
		sp.sched_priority = 10;
		policy_result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
		lock_result = futex(&word, kLockPi, 0);
		futex(&word, kUnlockPi, 0);
	});
	EXPECT_TRUE(eventually([&] { return policy_result != -1 && (word.load() & kWaiters); }));
	// Real-time priority 10 is the kernel's 89: the owner runs at it while the waiter blocks.
	// The waiter marks the word before it blocks on the lock and boosts the owner; on another
	// CPU it may still be on its way.
	long boosted = process_priority();
	eventually([&] { return (boosted = process_priority()) == 89 - 100; });
	EXPECT_EQ(futex(&word, kUnlockPi, 0), 0);
	t.join();
	EXPECT_EQ(policy_result, 0);
	EXPECT_EQ(boosted, 89 - 100);
	EXPECT_EQ(lock_result, 0);
	EXPECT_EQ(process_priority(), normal);
}

// A thread waiting on cond to be moved to the PI lock word.
struct RequeueWaiter {
	std::atomic<uint32_t> cond{7};
	std::atomic<uint32_t> lock{0};
	std::atomic<uint32_t> tid{0};
	long result = 1;
	uint32_t seen = 0;
	std::thread t;

	void start()
	{
		t = std::thread([this] {
			tid = gettid_();
			result = futex(&cond, kWaitRequeuePi, 7, 0, &lock);
			seen = lock.load();
			if (result == 0)
				futex(&lock, kUnlockPi, 0);
		});
	}
	// True once the waiter's stat file shows it asleep: it is then queued on cond, since it
	// queues itself under the bucket lock the requeue takes.
	bool asleep()
	{
		if (tid == 0)
			return false;
		process_priority();  // mounts /proc where it is missing
		std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
		std::string line;
		std::getline(f, line);
		size_t close = line.rfind(')');
		return close != std::string::npos && line.compare(close + 2, 1, "S") == 0;
	}
	// Requeues the waiter once it sleeps: what CMP_REQUEUE_PI returned. On several CPUs the
	// waiter may not have reached its wait when the requeue first looks.
	long requeue()
	{
		EXPECT_TRUE(eventually([&] { return asleep(); })) << "the waiter never slept";
		long r = 0;
		eventually([&] { return (r = futex(&cond, kCmpRequeuePi, 1, 1, &lock, 7)) != 0; });
		if (r != 1)
			release();
		return r;
	}
	// A waiter that was never requeued is let go, so that a failure does not hang the run: the
	// word changes and a signal sends the restarted wait back with EAGAIN.
	void release()
	{
		cond = 8;
		struct sigaction sa{}, old{};
		sa.sa_handler = [](int) {};
		sigaction(SIGUSR1, &sa, &old);
		eventually([&] { return result != 1 || pthread_kill(t.native_handle(), SIGUSR1) != 0; });
		t.join();
		sigaction(SIGUSR1, &old, nullptr);
	}
};

TEST(FutexPi, RequeueToAFreeLockGivesItToTheWaiterAtOnce)
{
	RequeueWaiter w;
	w.start();
	EXPECT_EQ(w.requeue(), 1);
	if (w.t.joinable())
		w.t.join();
	EXPECT_EQ(w.result, 0);
	EXPECT_EQ(w.seen & kTidMask, w.tid.load());
	EXPECT_EQ(w.lock.load(), 0u);
}

TEST(FutexPi, RequeueToAHeldLockQueuesTheWaiterUntilTheUnlock)
{
	RequeueWaiter w;
	ASSERT_EQ(futex(&w.lock, kLockPi, 0), 0);
	w.start();
	EXPECT_EQ(w.requeue(), 1);
	EXPECT_TRUE(w.lock.load() & kWaiters);
	// A plain wake does not reach a waiter bound for a PI lock.
	EXPECT_EQ(futex(&w.cond, kWake, 1), 0);
	EXPECT_EQ(futex(&w.lock, kUnlockPi, 0), 0);
	if (w.t.joinable())
		w.t.join();
	EXPECT_EQ(w.result, 0);
	EXPECT_EQ(w.seen & kTidMask, w.tid.load());
	EXPECT_EQ(w.lock.load(), 0u);
}

// Robust mutexes of the C library: the kernel walks a dead thread's list.
TEST(FutexPi, LockOfADeadThreadComesBackAsOwnerDied)
{
	for (int protocol : {PTHREAD_PRIO_NONE, PTHREAD_PRIO_INHERIT}) {
		pthread_mutexattr_t attr;
		pthread_mutexattr_init(&attr);
		pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
		pthread_mutexattr_setprotocol(&attr, protocol);
		pthread_mutex_t m;
		ASSERT_EQ(pthread_mutex_init(&m, &attr), 0);

		std::thread([&] { ASSERT_EQ(pthread_mutex_lock(&m), 0); }).join();
		EXPECT_EQ(pthread_mutex_lock(&m), EOWNERDEAD) << "protocol " << protocol;
		EXPECT_EQ(pthread_mutex_consistent(&m), 0);
		EXPECT_EQ(pthread_mutex_unlock(&m), 0);
		EXPECT_EQ(pthread_mutex_lock(&m), 0);
		EXPECT_EQ(pthread_mutex_unlock(&m), 0);
		pthread_mutex_destroy(&m);
		pthread_mutexattr_destroy(&attr);
	}
}

// A robust list of one PI lock, in the layout the kernel walks: the entry's link, then
// the lock word.
struct RobustPiLock {
	struct Entry {
		void *next;
		std::atomic<uint32_t> word{0};
	} entry;
	struct Head {
		void *next;
		long futex_offset;
		void *pending;
	} head;
	RobustPiLock()
	{
		head.next = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(&entry) | 1);  // bit 0: PI
		head.futex_offset = (long)offsetof(Entry, word);
		head.pending = nullptr;
		entry.next = &head;
	}
};

TEST(FutexPi, PiLockOfAThreadThatDiesWhileOthersWaitIsHandedOn)
{
	RobustPiLock l;
	std::atomic<bool> locked{false}, go{false};
	std::thread owner([&] {
		syscall(SYS_set_robust_list, &l.head, sizeof(l.head));
		futex(&l.entry.word, kLockPi, 0);
		locked = true;
		while (!go)
			sched_yield();
	});
	EXPECT_TRUE(eventually([&] { return locked.load(); }));
	long r = 1;
	uint32_t seen = 0;
	std::atomic<uint32_t> waiter_tid{0};
	std::thread waiter([&] {
		waiter_tid = gettid_();
		r = futex(&l.entry.word, kLockPi, 0);
		seen = l.entry.word.load();
		futex(&l.entry.word, kUnlockPi, 0);
	});
	// The owner dies only once the waiter is queued (it marks the word first).
	EXPECT_TRUE(eventually([&] { return (l.entry.word.load() & kWaiters) != 0; }));
	go = true;
	owner.join();
	waiter.join();
	EXPECT_EQ(r, 0);
	EXPECT_EQ(seen, waiter_tid.load() | kOwnerDied | kWaiters);
	EXPECT_EQ(l.entry.word.load(), 0u);
}

}  // namespace
