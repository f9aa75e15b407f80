// The TSC warp check: the boot CPU and a CPU coming up read their counters in turns for 20 ms,
// each reading stored where the other sees it; a reading below the one before it (possibly the
// other CPU's) is a warp, and a warp turns the TSC off as clock source.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/spinlock.h>
#include <asm/system.h>
#include <asm/tsc.h>
#include <quorv/bug.h>
#include <quorv/nmi.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

namespace {

int start_count, stop_count;
raw_spinlock_t sync_lock;
u64 last_tsc;
u64 max_warp;
int nr_warps;
bool skip_reported;

constexpr unsigned long max_rounds = 10000000;

int count_read(int *c) { return __atomic_load_n(c, __ATOMIC_SEQ_CST); }
void count_inc(int *c) { __atomic_add_fetch(c, 1, __ATOMIC_SEQ_CST); }

u64 read_tsc_ordered(u64 (*read)(void))
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	u64 t = read();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return t;
}

u64 native_tsc(void) { return native_read_tsc(); }

bool checks_skipped(bool source)
{
	if (unsynchronized_tsc())
		return true;
	// Reliable by the boot CPU's capability or by "tsc=reliable".
	if (!tsc_clocksource_reliable)
		return false;
	if (source && !skip_reported) {
		skip_reported = true;
		printk(KERN_INFO "Skipping synchronization checks as TSC is reliable.\n");
	}
	return true;
}

}  // namespace

extern "C" {

void check_tsc_warp_with(u64 (*read)(void), u64 span)
{
	u64 start = read_tsc_ordered(read);
	u64 end = start + span;
	u64 now = start;

	for (unsigned long i = 0;; i++) {
		__raw_spin_lock(&sync_lock);
		u64 prev = last_tsc;
		now = read_tsc_ordered(read);
		last_tsc = now;
		__raw_spin_unlock(&sync_lock);

		if (!(i & 7)) {
			if (now > end || i > max_rounds)
				break;
			cpu_relax();
			touch_nmi_watchdog();
		}
		if (prev > now) {
			__raw_spin_lock(&sync_lock);
			if (prev - now > max_warp)
				max_warp = prev - now;
			nr_warps++;
			__raw_spin_unlock(&sync_lock);
		}
	}
	WARN(!(now - start), "Warning: zero tsc calibration delta: %Ld [max: %Ld]\n",
	     (long long)(now - start), (long long)(end - start));
}

// Both CPUs of a check: 20 ms of the real counter.
void check_tsc_warp(void) { check_tsc_warp_with(native_tsc, (u64)tsc_khz * 20); }

int tsc_sync_warps(u64 *warp)
{
	if (warp)
		*warp = max_warp;
	return nr_warps;
}

void tsc_sync_reset(void)
{
	start_count = stop_count = 0;
	nr_warps = 0;
	max_warp = last_tsc = 0;
	skip_reported = false;
}

void check_tsc_sync_source(int cpu)
{
	if (checks_skipped(true))
		return;

	printk(KERN_INFO "checking TSC synchronization [CPU#%d -> CPU#%d]:", smp_processor_id(), cpu);
	__atomic_store_n(&stop_count, 0, __ATOMIC_SEQ_CST);
	while (count_read(&start_count) != 1)
		cpu_relax();
	count_inc(&start_count);

	check_tsc_warp();

	while (count_read(&stop_count) != 1)
		cpu_relax();

	if (nr_warps) {
		printk(KERN_CONT "\n");
		printk(KERN_WARNING "Measured %Ld cycles TSC warp between CPUs, turning off TSC clock.\n",
		       (long long)max_warp);
		mark_tsc_unstable("check_tsc_sync_source failed");
	} else {
		printk(KERN_CONT " passed.\n");
	}
	current->ve_task_info.wakeup_stamp = 0;

	__atomic_store_n(&start_count, 0, __ATOMIC_SEQ_CST);
	nr_warps = 0;
	max_warp = 0;
	last_tsc = 0;
	count_inc(&stop_count);
}

void check_tsc_sync_target(void)
{
	if (checks_skipped(false))
		return;

	count_inc(&start_count);
	while (count_read(&start_count) != 2)
		cpu_relax();

	check_tsc_warp();

	count_inc(&stop_count);
	while (count_read(&stop_count) != 2)
		cpu_relax();
}
}
