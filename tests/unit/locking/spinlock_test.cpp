// Spinlocks, rwlocks, atomic_dec_and_lock and the big kernel lock: the lock words, the
// interrupt and bottom-half state each form leaves, ticket order and the slow paths.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "softirq_host.h"
#include "fake_sched.h"
#include "fake_sched.h"

#include <quorv/debug_locks.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>

namespace {

// The next ticket handed out is in bits 8-15 of the word.
unsigned next_ticket(const spinlock_t &l) { return (READ_ONCE(l.raw_lock.slock) >> 8) & 0xff; }

// Returns once the word shows the given next ticket, which proves that another thread has drawn
// its ticket and stands in line. The argument is cut to 8 bits because the ticket byte wraps: 256
// is awaited as 0.
void wait_for_next_ticket(const spinlock_t &l, unsigned ticket)
{
	while (next_ticket(l) != (ticket & 0xff))
		std::this_thread::yield();
}

TEST(spinlock, TicketWordAcrossLockUnlockAndWrap)
{
	DEFINE_SPINLOCK(l);
	EXPECT_FALSE(spin_is_locked(&l));
	spin_lock(&l);
	// The lock moved the next ticket from 0 to 1 while the owner byte in bits 0-7 stayed 0. The
	// unlock advances the owner byte to 1, and equal bytes mean the lock is free.
	EXPECT_EQ(l.raw_lock.slock, 0x0100u);
	EXPECT_TRUE(spin_is_locked(&l));
	EXPECT_FALSE(spin_trylock(&l));
	spin_unlock(&l);
	EXPECT_EQ(l.raw_lock.slock, 0x0101u);
	EXPECT_TRUE(spin_trylock(&l));
	EXPECT_EQ(l.raw_lock.slock, 0x0201u);
	spin_unlock(&l);

	// Tickets wrap within their byte; nothing spills into the upper half of the word.
	l.raw_lock.slock = 0xffff;
	// With both bytes at 255 the next ticket wraps to 0 and the owner stays 255. The unlock then
	// wraps the owner byte to 0 without a carry into the ticket byte.
	spin_lock(&l);
	EXPECT_EQ(l.raw_lock.slock, 0x00ffu);
	spin_unlock(&l);
	EXPECT_EQ(l.raw_lock.slock, 0x0000u);
	l.raw_lock.slock = 0xffff;
	EXPECT_TRUE(spin_trylock(&l));
	EXPECT_EQ(l.raw_lock.slock, 0x00ffu);
}

TEST(spinlock, WaitersAreServedInTicketOrderAndTrylockFailsWhileOneIsPending)
{
	DEFINE_SPINLOCK(l);
	// Keeps waiter 0 inside its critical section, so the checks after the main thread's unlock
	// meet a held lock with two tickets queued behind it.
	std::atomic<bool> release_second{false};
	std::vector<int> order;
	spin_lock(&l);

	std::vector<std::thread> waiters;
	for (int i = 0; i < 3; i++) {
		waiters.emplace_back([&, i] {
			spin_lock(&l);
			order.push_back(i);
			if (i == 0)
				while (!release_second)
					std::this_thread::yield();
			spin_unlock(&l);
		});
		// The main thread holds ticket 0, so the next ticket reads i + 2 once waiter i has queued.
		// Without this wait the threads could draw tickets in any order and {0, 1, 2} would not be
		// certain.
		wait_for_next_ticket(l, 2 + i);  // waiter i holds ticket i + 1
	}
	spin_unlock(&l);
	// Owner byte now serves waiter 0 while tickets 2 and 3 are still pending.
	EXPECT_FALSE(spin_trylock(&l));
	EXPECT_TRUE(spin_is_contended(&l));
	release_second = true;
	for (auto &t : waiters)
		t.join();
	EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
	// Four tickets were drawn and served, the main thread's and three more, so both bytes end at
	// 4.
	EXPECT_EQ(l.raw_lock.slock, 0x0404u);
}

TEST(spinlock, InterruptAndBottomHalfForms)
{
	DEFINE_SPINLOCK(l);
	local_irq_enable();

	unsigned long flags;
	spin_lock_irqsave(&l, flags);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_FALSE(irqs_disabled_flags(flags));
	spin_unlock_irqrestore(&l, flags);
	EXPECT_FALSE(irqs_disabled());

	// irqsave with interrupts already off gives them back off.
	local_irq_disable();
	spin_lock_irqsave(&l, flags);
	spin_unlock_irqrestore(&l, flags);
	EXPECT_TRUE(irqs_disabled());
	local_irq_enable();

	spin_lock_irq(&l);
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irq(&l);
	EXPECT_FALSE(irqs_disabled());

	spin_lock_bh(&l);
	EXPECT_EQ(host_bh_disable_count(), 1);
	// The failed attempt must undo its own bottom-half disable. If the count stayed at 2, the
	// single unlock below would leave bottom halves off.
	EXPECT_FALSE(spin_trylock_bh(&l));
	EXPECT_EQ(host_bh_disable_count(), 1);
	spin_unlock_bh(&l);
	EXPECT_EQ(host_bh_disable_count(), 0);
	EXPECT_TRUE(spin_trylock_bh(&l));
	EXPECT_EQ(host_bh_disable_count(), 1);
	spin_unlock_bh(&l);
	EXPECT_FALSE(spin_is_locked(&l));
}

TEST(spinlock, LockFunctionsLieInTheLockText)
{
	EXPECT_TRUE(in_lock_functions((unsigned long)&_spin_lock));
	EXPECT_TRUE(in_lock_functions((unsigned long)&_write_unlock_bh));
	EXPECT_TRUE(in_lock_functions((unsigned long)&lock_kernel));
	EXPECT_FALSE(in_lock_functions((unsigned long)&_atomic_dec_and_lock));
}

TEST(rwlock, BiasArithmeticAndTrylocks)
{
	DEFINE_RWLOCK(rw);
	// Each reader takes 1 off the bias and a writer takes all of it, so two readers leave
	// RW_LOCK_BIAS - 2 and a writer leaves 0.
	read_lock(&rw);
	EXPECT_TRUE(read_trylock(&rw));
	EXPECT_EQ(rw.lock, RW_LOCK_BIAS - 2u);
	EXPECT_FALSE(write_trylock(&rw));
	EXPECT_EQ(rw.lock, RW_LOCK_BIAS - 2u);
	EXPECT_FALSE(write_can_lock(&rw));
	read_unlock(&rw);
	read_unlock(&rw);
	EXPECT_EQ(rw.lock, (unsigned)RW_LOCK_BIAS);

	write_lock(&rw);
	EXPECT_EQ(rw.lock, 0u);
	EXPECT_FALSE(read_trylock(&rw));
	EXPECT_FALSE(write_trylock(&rw));
	EXPECT_FALSE(read_can_lock(&rw));
	// Neither failed trylock may leave a trace; a reader's decrement left behind would show here
	// as 0xffffffff.
	EXPECT_EQ(rw.lock, 0u);
	write_unlock(&rw);
	EXPECT_EQ(rw.lock, (unsigned)RW_LOCK_BIAS);

	unsigned long flags;
	read_lock_irqsave(&rw, flags);
	EXPECT_TRUE(irqs_disabled());
	read_unlock_irqrestore(&rw, flags);
	write_lock_bh(&rw);
	EXPECT_EQ(host_bh_disable_count(), 1);
	write_unlock_bh(&rw);
	EXPECT_EQ(host_bh_disable_count(), 0);
	EXPECT_FALSE(irqs_disabled());
}

// The slow paths give back what the failed attempt took, wait, and retry.
TEST(rwlock, ContendedLockersWaitInTheSlowPaths)
{
	DEFINE_RWLOCK(rw);
	std::atomic<bool> writer_in{false}, reader_in{false};

	read_lock(&rw);
	std::thread writer([&] {
		write_lock(&rw);
		writer_in = true;
		write_unlock(&rw);
	});
	std::this_thread::yield();
	// Holds whether or not the writer thread has reached the lock yet, since the held read lock
	// keeps it out either way.
	EXPECT_FALSE(writer_in);
	read_unlock(&rw);
	writer.join();
	EXPECT_TRUE(writer_in);

	write_lock(&rw);
	std::thread reader([&] {
		read_lock(&rw);
		reader_in = true;
		read_unlock(&rw);
	});
	std::this_thread::yield();
	EXPECT_FALSE(reader_in);
	write_unlock(&rw);
	reader.join();
	EXPECT_TRUE(reader_in);
	EXPECT_EQ(rw.lock, (unsigned)RW_LOCK_BIAS);
}

TEST(spinlock, AtomicDecAndLockTakesTheLockOnlyForTheLastReference)
{
	DEFINE_SPINLOCK(l);
	atomic_t count = ATOMIC_INIT(2);
	EXPECT_EQ(atomic_dec_and_lock(&count, &l), 0);
	EXPECT_EQ(count.counter, 1);
	EXPECT_EQ(l.raw_lock.slock, 0u);  // never touched
	// The count drops from 1 to 0, so the call returns 1 with the lock held, and the unlock falls
	// to the caller.
	EXPECT_EQ(atomic_dec_and_lock(&count, &l), 1);
	EXPECT_EQ(count.counter, 0);
	EXPECT_TRUE(spin_is_locked(&l));
	spin_unlock(&l);
}

// A lock_depth of -1 means the task does not hold the big kernel lock. Each test must end there,
// because kernel_flag is global and a lock left held would block the next test.
class big_kernel_lock : public testing::Test {
protected:
	void TearDown() override
	{
		EXPECT_EQ(current->lock_depth, -1);
		EXPECT_FALSE(spin_is_locked(&kernel_flag));
	}
};

TEST_F(big_kernel_lock, NestsPerTask)
{
	lock_kernel();
	lock_kernel();
	// The depth went from -1 to 0 to 1. Only the outermost call takes kernel_flag, and only the
	// unlock that brings the depth back to -1 releases it.
	EXPECT_EQ(current->lock_depth, 1);
	EXPECT_TRUE(kernel_locked());
	unlock_kernel();
	EXPECT_TRUE(spin_is_locked(&kernel_flag));
	unlock_kernel();
	EXPECT_FALSE(spin_is_locked(&kernel_flag));
	// A death test runs its statement in a child process, so the extra unlock does not disturb the
	// depth that TearDown checks here.
	EXPECT_DEATH(unlock_kernel(), "");
}

// What schedule does around a switch: drop it, let another task take it, retake it.
TEST_F(big_kernel_lock, IsReleasedWhileTheHolderIsSwitchedOut)
{
	lock_kernel();
	// Frees kernel_flag but leaves the depth at 0, which records that this task still has to
	// retake the lock when it runs again.
	release_kernel_lock(current);
	EXPECT_FALSE(spin_is_locked(&kernel_flag));
	EXPECT_EQ(current->lock_depth, 0);

	bool other_got_it = false;
	fake_task *other = fake_task_start("other", [&] {
		lock_kernel();
		other_got_it = true;
		unlock_kernel();
	});
	fake_task_join(other);
	EXPECT_TRUE(other_got_it);

	EXPECT_EQ(reacquire_kernel_lock(current), 0);
	EXPECT_TRUE(spin_is_locked(&kernel_flag));
	unlock_kernel();
}

TEST_F(big_kernel_lock, ReacquireGivesWayWhenAReschedIsPending)
{
	int result = 0;
	lock_kernel();
	fake_task *waiter = fake_task_start("waiter", [&] {
		current->lock_depth = 0;  // switched out while holding it
		// The main task holds kernel_flag throughout, so the attempt cannot succeed. The pending
		// reschedule makes it return -EAGAIN instead of spinning on.
		host_set_need_resched(true);
		result = __reacquire_kernel_lock();
		// The lock was never obtained, so the depth set by hand above is taken back before the
		// task ends.
		current->lock_depth = -1;
	});
	fake_task_join(waiter);
	EXPECT_EQ(result, -EAGAIN);
	unlock_kernel();
}

class crash_helpers : public testing::Test {
protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	static void reset()
	{
		debug_locks = 1;
		debug_locks_silent = 0;
		oops_in_progress = 0;
		console_loglevel = 7;
	}
};

TEST_F(crash_helpers, DebugLocksOffActsOnlyOnce)
{
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(oops_in_progress, 1);
	EXPECT_EQ(console_loglevel, 15);

	// Both values are put back by hand so that a side effect of the second call would show.
	// debug_locks is still 0, and only a change from 1 to 0 may act.
	oops_in_progress = 0;
	console_loglevel = 7;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(oops_in_progress, 0);
	EXPECT_EQ(console_loglevel, 7);

	// Silenced: switched off without side effects. A console level of 0 stays 0.
	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(oops_in_progress, 0);
	debug_locks = 1;
	debug_locks_silent = 0;
	console_loglevel = 0;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(console_loglevel, 0);
}

TEST_F(crash_helpers, BustSpinlocksNests)
{
	bust_spinlocks(1);
	bust_spinlocks(1);
	EXPECT_EQ(oops_in_progress, 2);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, 1);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, 0);
}

} // namespace
