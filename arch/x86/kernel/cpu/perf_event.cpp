// The processor's performance counters behind performance events: the PMU chosen at boot (P6,
// architectural Intel, AMD), events translated into event-select values, counters assigned and
// programmed, the overflow NMI, the Intel branch-trace store, and sample call chains. The
// counter registers are the NMI watchdog's too: they are reserved from it while events exist.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/perf_event.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stacktrace.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/kdebug.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/nmi.h>
#include <quorv/perf_event.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>

#include "perf_event_internal.h"

extern "C" {
// Connects the PMU description that vendor set-up puts in x86_pmu to the generic event core.
// hw_perf_event_init takes a share of the counter reservation, builds the event's select value and
// returns the operations that assign, program, read and stop a counter. An overflow NMI passes
// through perf_event_nmi_handler to the PMU's handle_irq, which folds the count, starts the next
// period and reports a sample. The per-CPU cpu_hw_events is shared between those operations and
// the NMI, so the order in which its masks, pointers and registers change matters.
struct x86_pmu x86_pmu;
// Number of events holding a share of the counter reservation. The steps from 0 to 1 and from 1 to
// 0 happen under pmc_reserve_mutex, because they reserve and release the hardware; other steps
// need no lock.
atomic_t active_events;
u64 perf_event_mask;
u64 hw_cache_event_ids[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX][PERF_COUNT_HW_CACHE_RESULT_MAX];
DEFINE_PER_CPU(cpu_hw_events, cpu_hw_events);
}

namespace {
DEFINE_MUTEX(pmc_reserve_mutex);
DEFINE_PER_CPU(u64, pmc_prev_left[X86_PMC_IDX_MAX]);  // last programmed period, for the dump
DEFINE_PER_CPU(int, in_nmi_frame);
DEFINE_PER_CPU(perf_callchain_entry, pmc_irq_entry);
DEFINE_PER_CPU(perf_callchain_entry, pmc_nmi_entry);

// ---- Event tables ---------------------------------------------------------------------------

}  // namespace

extern "C" {
void use_cache_table(const cache_ids &ids) { memcpy(hw_cache_event_ids, ids.t, sizeof(hw_cache_event_ids)); }
}  // extern "C"

namespace {

// A PMU counts as chosen once its description, with a non-null handle_irq, has been copied in.
// Until then the entry points that test this do nothing or refuse the event.
bool x86_pmu_initialized(void) { return x86_pmu.handle_irq != nullptr; }

// ---- Counting -------------------------------------------------------------------------------

}  // namespace

extern "C" {
// Folds what the counter moved since the last read into the event; returns the raw value.
u64 x86_perf_event_update(perf_event *event, hw_perf_event *hwc, int idx)
{
	if (idx == X86_PMC_IDX_FIXED_BTS)
		return 0;
	int shift = 64 - x86_pmu.event_bits;
	u64 prev_raw_count, new_raw_count;
	// An NMI may fold the same counter meanwhile: only one of the two takes each delta.
	do {
		prev_raw_count = atomic64_read(&hwc->prev_count);
		rdmsrl(hwc->event_base + idx, new_raw_count);
	} while (atomic64_cmpxchg(&hwc->prev_count, prev_raw_count, new_raw_count) != prev_raw_count);
	// The difference in the counter's own width.
	s64 delta = (s64)((new_raw_count << shift) - (prev_raw_count << shift));
	// The arithmetic shift brings the difference back to counter units, right even across a wrap.
	// With 48 bits the shift is 16: from 0xffffffffff00 to 0x10 gives 0x110, that is 272 events.
	delta >>= shift;
	atomic64_add((u64)delta, &event->count);
	atomic64_sub((u64)delta, &hwc->period_left);
	return new_raw_count;
}

// Programs the counter to overflow after what is left of the period; 1 if a new period began.
int x86_perf_event_set_period(perf_event *event, hw_perf_event *hwc, int idx)
{
	if (idx == X86_PMC_IDX_FIXED_BTS)
		return 0;
	s64 left = (s64)atomic64_read(&hwc->period_left);
	s64 period = (s64)hwc->sample_period;
	int ret = 0;
	// More than a whole period was overrun, so the debt is dropped and a full period starts: with
	// period 1000, -1500 becomes 1000. The next case keeps a smaller overrun, so -30 becomes 970
	// and the average rate holds.
	if (left <= -period) {
		left = period;
		atomic64_set(&hwc->period_left, (u64)left);
		hwc->last_period = (u64)period;
		ret = 1;
	}
	if (left <= 0) {
		left += period;
		atomic64_set(&hwc->period_left, (u64)left);
		hwc->last_period = (u64)period;
		ret = 1;
	}
	// Some processors misbehave when the counter is one step from overflow.
	if (left < 2)
		left = 2;
	// Only the local value is clamped; period_left keeps the full remainder. A period longer than
	// the counter can hold thus takes several overflows, and those before the last return 0 and
	// give no sample.
	if ((u64)left > x86_pmu.max_period)
		left = (s64)x86_pmu.max_period;
	per_cpu(pmc_prev_left, smp_processor_id())[idx] = (u64)left;
	// The counter counts up, so it starts at minus the remainder: 1000 left in 48 bits is
	// 0xfffffffffc18. prev_count keeps the unmasked 64-bit value, which is harmless because
	// x86_perf_event_update shifts the upper bits out. Both must hold the same start, or the next
	// delta would be wrong.
	atomic64_set(&hwc->prev_count, (u64)-left);
	wrmsrl(hwc->event_base + idx, (u64)(-left) & x86_pmu.event_mask);
	perf_event_update_userpage(event);
	return ret;
}

// P6 and AMD: a counter whose top bit cleared has overflowed.
int p6_amd_pmu_handle_irq(pt_regs *regs)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	perf_sample_data data = {};
	int handled = 0;
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		if (!test_bit(idx, cpuc->active_mask))
			continue;
		perf_event *event = cpuc->events[idx];
		hw_perf_event *hwc = &event->hw;
		u64 val = x86_perf_event_update(event, hwc, idx);
		// The start value is negative in the counter's width, so its top bit stays set until the
		// count wraps past zero. A counter with the bit still set did not cause this interrupt,
		// though its count has been folded in anyway.
		if (val & (1ULL << (x86_pmu.event_bits - 1)))
			continue;
		handled = 1;
		if (!x86_perf_event_set_period(event, hwc, idx))
			continue;
		data.period = hwc->last_period;
		// A nonzero result asks for the event to be stopped. Only the register is switched off:
		// the event keeps its index and its place in events[], which lets x86_pmu_unthrottle start
		// it again.
		if (perf_event_overflow(event, 1, &data, regs))
			x86_pmu.disable(hwc, idx);
	}
	if (handled)
		inc_irq_stat(apic_perf_irqs);
	return handled;
}
}  // extern "C"

namespace {

// ---- The three descriptions -----------------------------------------------------------------

// ---- Reservation shared with the NMI watchdog -------------------------------------------------

bool reserve_pmc_hardware(void)
{
	int i;
	// The watchdog counts on these same registers, so it has to stop before they are claimed. The
	// failure path and release_pmc_hardware both start it again.
	if (nmi_watchdog == NMI_LOCAL_APIC)
		disable_lapic_nmi_watchdog();
	for (i = 0; i < x86_pmu.num_events; i++)
		if (!reserve_perfctr_nmi(x86_pmu.perfctr + i))
			goto perfctr_fail;
	for (i = 0; i < x86_pmu.num_events; i++)
		if (!reserve_evntsel_nmi(x86_pmu.eventsel + i))
			goto eventsel_fail;
	return true;
eventsel_fail:
	// i is the index that failed and was never reserved, so it is stepped down before the first
	// release. If select register 2 fails, 1 and 0 are given back, then i is reset so that all the
	// counter registers follow.
	for (i--; i >= 0; i--)
		release_evntsel_nmi(x86_pmu.eventsel + i);
	i = x86_pmu.num_events;
perfctr_fail:
	for (i--; i >= 0; i--)
		release_perfctr_nmi(x86_pmu.perfctr + i);
	if (nmi_watchdog == NMI_LOCAL_APIC)
		enable_lapic_nmi_watchdog();
	return false;
}

void release_pmc_hardware(void)
{
	for (int i = 0; i < x86_pmu.num_events; i++) {
		release_perfctr_nmi(x86_pmu.perfctr + i);
		release_evntsel_nmi(x86_pmu.eventsel + i);
	}
	if (nmi_watchdog == NMI_LOCAL_APIC)
		enable_lapic_nmi_watchdog();
}

void hw_perf_event_destroy(perf_event *)
{
	// Takes the mutex only when this was the last event. The release runs with it held, so a
	// creator that finds the count at zero waits and cannot reserve registers that are still being
	// given back.
	if (atomic_dec_and_mutex_lock(&active_events, &pmc_reserve_mutex)) {
		release_pmc_hardware();
		release_bts_hardware();
		mutex_unlock(&pmc_reserve_mutex);
	}
}

// ---- Event creation -------------------------------------------------------------------------

int set_ext_hw_attr(hw_perf_event *hwc, perf_event_attr *attr)
{
	// Three bytes are packed into the config: type lowest, then operation, then result. 0x10002 is
	// type 2, operation 0, result 1. Each is checked before it indexes the table.
	u64 config = attr->config;
	unsigned cache_type = config & 0xff, cache_op = (config >> 8) & 0xff,
		 cache_result = (config >> 16) & 0xff;
	if (cache_type >= PERF_COUNT_HW_CACHE_MAX || cache_op >= PERF_COUNT_HW_CACHE_OP_MAX ||
	    cache_result >= PERF_COUNT_HW_CACHE_RESULT_MAX)
		return -EINVAL;
	u64 val = hw_cache_event_ids[cache_type][cache_op][cache_result];
	// Zero marks a combination with no event on this processor, while INVALID marks one that makes
	// no sense; callers can tell them apart by the error code.
	if (val == 0)
		return -ENOENT;
	if (val == INVALID)
		return -EINVAL;
	hwc->config |= val;
	return 0;
}

int __hw_perf_event_init(perf_event *event)
{
	perf_event_attr *attr = &event->attr;
	hw_perf_event *hwc = &event->hw;
	if (!x86_pmu_initialized())
		return -ENODEV;
	int err = 0;
	// While other events exist the hardware is already reserved, and raising a nonzero count is
	// enough. A failed exchange reloads n, so the loop ends if the count has meanwhile dropped to
	// zero, and the locked path takes over.
	int n = __atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST);
	bool taken = false;
	while (n && !taken)
		taken = __atomic_compare_exchange_n(&active_events.counter, &n, n + 1, false,
						    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	if (!taken) {
		mutex_lock(&pmc_reserve_mutex);
		// Looked at again under the mutex, since another creator may have reserved the hardware
		// while this one waited for it.
		if (__atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST) == 0) {
			if (!reserve_pmc_hardware()) {
				err = -EBUSY;
			} else {
				err = reserve_bts_hardware();
				// Both reservations stand or fall together, so a count of zero always means that
				// nothing stays reserved by this path.
				if (err)
					release_pmc_hardware();
			}
		}
		if (!err)
			__atomic_add_fetch(&active_events.counter, 1, __ATOMIC_SEQ_CST);
		mutex_unlock(&pmc_reserve_mutex);
	}
	if (err)
		return err;
	// Set only once the count includes this event. A failure further down then makes
	// hw_perf_event_init call it and give the share back.
	event->destroy = hw_perf_event_destroy;

	// The overflow interrupt is requested for plain counting too, so that the handler can fold the
	// count in before the counter's width is exhausted. The mode bits come from the attributes
	// alone.
	hwc->config = ARCH_PERFMON_EVENTSEL_INT;
	if (!attr->exclude_user)
		hwc->config |= ARCH_PERFMON_EVENTSEL_USR;
	if (!attr->exclude_kernel)
		hwc->config |= ARCH_PERFMON_EVENTSEL_OS;
	hwc->idx = -1;
	// An event that does not sample gets the longest period the PMU allows, which keeps the
	// counter's movement between two folds within its width.
	if (!hwc->sample_period) {
		hwc->sample_period = x86_pmu.max_period;
		hwc->last_period = hwc->sample_period;
		atomic64_set(&hwc->period_left, hwc->sample_period);
	} else if (!x86_pmu.apic) {
		// Sampling needs the overflow interrupt.
		return -EOPNOTSUPP;
	}

	if (attr->type == PERF_TYPE_RAW) {
		hwc->config |= x86_pmu.raw_event(attr->config);
		return 0;
	}
	if (attr->type == PERF_TYPE_HW_CACHE)
		return set_ext_hw_attr(hwc, attr);
	// The bound protects event_map, which may index a table directly with this value, as AMD's
	// does.
	if (attr->config >= (u64)x86_pmu.max_events)
		return -EINVAL;
	u64 config = x86_pmu.event_map((int)attr->config);
	if (config == 0)
		return -ENOENT;
	if (config == INVALID)
		return -EINVAL;
	// A branch trace: only the store records every branch, and only of user mode.
	if (attr->config == PERF_COUNT_HW_BRANCH_INSTRUCTIONS && hwc->sample_period == 1) {
		if (!x86_pmu.enable_bts)
			return -EOPNOTSUPP;
		if (!attr->exclude_kernel)
			return -EOPNOTSUPP;
	}
	hwc->config |= config;
	return 0;
}

// ---- Counter assignment ---------------------------------------------------------------------

// The fixed-purpose index an event can take, or -1.
int fixed_mode_idx(hw_perf_event *hwc)
{
	// Drops the mode and interrupt bits added at creation, so that what is left can be compared
	// with the PMU's own event codes.
	u64 hw_event = hwc->config & ARCH_PERFMON_EVENT_MASK;
	// Only a PMU with a branch-trace store has index 48.
	if (x86_pmu.enable_bts && hw_event == x86_pmu.event_map(PERF_COUNT_HW_BRANCH_INSTRUCTIONS) &&
	    hwc->sample_period == 1)
		return X86_PMC_IDX_FIXED_BTS;
	if (!x86_pmu.num_events_fixed)
		return -1;
	if (hw_event == x86_pmu.event_map(PERF_COUNT_HW_INSTRUCTIONS))
		return X86_PMC_IDX_FIXED_INSTRUCTIONS;
	if (hw_event == x86_pmu.event_map(PERF_COUNT_HW_CPU_CYCLES))
		return X86_PMC_IDX_FIXED_CPU_CYCLES;
	if (hw_event == x86_pmu.event_map(PERF_COUNT_HW_BUS_CYCLES))
		return X86_PMC_IDX_FIXED_BUS_CYCLES;
	return -1;
}

int x86_pmu_enable(perf_event *event)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	hw_perf_event *hwc = &event->hw;
	int idx = fixed_mode_idx(hwc);
	if (idx == X86_PMC_IDX_FIXED_BTS) {
		// There is one branch-trace store per CPU and no generic counter can replace it, so a
		// second such event is refused. The zero bases are never used as registers: the update and
		// period functions return early for this index.
		if (test_and_set_bit(idx, cpuc->used_mask))
			return -EAGAIN;
		hwc->config_base = 0;
		hwc->event_base = 0;
		hwc->idx = idx;
	} else if (idx >= 0 && !test_and_set_bit(idx, cpuc->used_mask)) {
		hwc->config_base = MSR_ARCH_PERFMON_FIXED_CTR_CTRL;
		// The base is lowered by the first fixed index because users of event_base add idx to it.
		// Index X86_PMC_IDX_FIXED + 1 thus reaches fixed counter 1. An event whose fixed counter
		// is taken falls through to a generic one.
		hwc->event_base = MSR_ARCH_PERFMON_FIXED_CTR0 - X86_PMC_IDX_FIXED;
		hwc->idx = idx;
	} else {
		// A generic counter: the one it had last time if it is free, else the lowest free.
		idx = hwc->idx;
		// An idx of -1, or a fixed index left from an earlier run, fails the range test and leads
		// to the search. With four counters, a used mask of 1011 yields index 2, while 1111 yields
		// 4, which means none is free.
		if (idx < 0 || idx >= x86_pmu.num_events || test_and_set_bit(idx, cpuc->used_mask)) {
			idx = (int)find_first_zero_bit(cpuc->used_mask, (unsigned)x86_pmu.num_events);
			if (idx >= x86_pmu.num_events)
				return -EAGAIN;
			set_bit(idx, cpuc->used_mask);
			hwc->idx = idx;
		}
		hwc->config_base = x86_pmu.eventsel;
		hwc->event_base = x86_pmu.perfctr;
	}
	perf_events_lapic_init();
	// The counter is stopped before it changes hands. The event pointer is stored before the
	// active bit is set, because the handler follows the pointer as soon as it sees the bit. The
	// period is programmed before counting starts, or the first overflow would come from a stale
	// value.
	x86_pmu.disable(hwc, idx);
	cpuc->events[idx] = event;
	set_bit(idx, cpuc->active_mask);
	x86_perf_event_set_period(event, hwc, idx);
	x86_pmu.enable(hwc, idx);
	perf_event_update_userpage(event);
	return 0;
}

void x86_pmu_disable(perf_event *event)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	hw_perf_event *hwc = &event->hw;
	int idx = hwc->idx;
	// The NMI handler must not restart it while it stops.
	clear_bit(idx, cpuc->active_mask);
	x86_pmu.disable(hwc, idx);
	barrier();
	// The last fold comes after the counter has stopped, so no events are lost. The pointer is
	// cleared after this and after the drain, which is handed only cpuc, and the used bit goes
	// last so that the slot is not reused too early. hwc->idx stays, as the first choice for the
	// next enable.
	x86_perf_event_update(event, hwc, idx);
	if (idx == X86_PMC_IDX_FIXED_BTS)
		intel_pmu_drain_bts_buffer(cpuc);
	cpuc->events[idx] = nullptr;
	clear_bit(idx, cpuc->used_mask);
	perf_event_update_userpage(event);
}

// A branch trace has no count: what a reader gets is the branches recorded so far.
void x86_pmu_read(perf_event *event)
{
	int idx = event->hw.idx;
	if (idx == X86_PMC_IDX_FIXED_BTS) {
		intel_pmu_drain_bts_buffer(&__get_cpu_var(cpu_hw_events));
		return;
	}
	x86_perf_event_update(event, &event->hw, idx);
}

void x86_pmu_unthrottle(perf_event *event)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	hw_perf_event *hwc = &event->hw;
	// The event must still own its counter, as after an overflow that only switched the register
	// off. Otherwise the write would start a counter that belongs to another event.
	if (WARN_ON_ONCE(hwc->idx < 0 || hwc->idx >= X86_PMC_IDX_MAX || cpuc->events[hwc->idx] != event))
		return;
	x86_pmu.enable(hwc, hwc->idx);
}

const struct pmu x86_pmu_ops = {
	.enable = x86_pmu_enable,
	.disable = x86_pmu_disable,
	.read = x86_pmu_read,
	.unthrottle = x86_pmu_unthrottle,
};

// ---- Call chains ----------------------------------------------------------------------------

void callchain_store(perf_callchain_entry *entry, u64 ip)
{
	// Entries past the depth limit are dropped silently, so callers may store without checking for
	// room.
	if (entry->nr < PERF_MAX_STACK_DEPTH)
		entry->ip[entry->nr++] = ip;
}

void backtrace_warning_symbol(void *, const char *, unsigned long) {}
void backtrace_warning(void *, const char *) {}

int backtrace_stack(void *, const char *name)
{
	// Frames on an NMI stack belong to the NMI, not to the sampled code.
	__get_cpu_var(in_nmi_frame) = !strcmp(name, "NMI");
	return 0;
}

void backtrace_address(void *data, unsigned long addr, int reliable)
{
	// The flag is set by backtrace_stack when the walk enters a new stack, and skips every address
	// found until the next stack change.
	if (__get_cpu_var(in_nmi_frame))
		return;
	if (reliable)
		callchain_store((perf_callchain_entry *)data, addr);
}

const stacktrace_ops backtrace_ops = {
	.warning = backtrace_warning,
	.warning_symbol = backtrace_warning_symbol,
	.address = backtrace_address,
	.stack = backtrace_stack,
};

bool regs_user_mode(const pt_regs *regs)
{
	// In virtual-8086 mode cs holds a real-mode segment whose low bits are no privilege level, so
	// the flag has to be tested as well.
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

void perf_callchain_kernel(pt_regs *regs, perf_callchain_entry *entry)
{
	callchain_store(entry, PERF_CONTEXT_KERNEL);
	callchain_store(entry, regs->ip);
	// An earlier walk may have ended inside an NMI stack and left the flag set, which would hide
	// this whole chain.
	__get_cpu_var(in_nmi_frame) = 0;
	dump_trace(nullptr, regs, nullptr, regs->bp, &backtrace_ops, entry);
}

// Reads user memory without sleeping or faulting: page by page through the pinned pages.
unsigned long copy_from_user_nmi(void *to, unsigned long from, unsigned long n)
{
	unsigned long done = 0;
	// An NMI can interrupt code that is using the interrupt slot, so it maps through a slot of its
	// own and leaves that mapping intact.
	km_type slot = in_nmi() ? KM_NMI : KM_IRQ0;
	while (done < n) {
		page *pg;
		if (__get_user_pages_fast(from, 1, 0, &pg) != 1)
			break;
		unsigned long offset = from & (PAGE_SIZE - 1);
		// Stops at the page's end or the request's, whichever is nearer. Sixteen bytes from page
		// offset 0xff8 are copied as eight here and eight from the next page, which may lie
		// elsewhere in physical memory.
		unsigned long size = PAGE_SIZE - offset < n - done ? PAGE_SIZE - offset : n - done;
		char *map = (char *)kmap_atomic(pg, slot);
		memcpy((char *)to + done, map + offset, size);
		kunmap_atomic(map, slot);
		put_page(pg);
		done += size;
		from += size;
	}
	// Less than n when a page could not be pinned at once; the caller has to compare.
	return done;
}

// What a function built with frame pointers leaves at its frame pointer: the caller's saved
// pointer, then the return address. The order of the fields must match the stack.
struct stack_frame {
	unsigned long next_frame;
	unsigned long return_address;
};

// Walks the saved frame pointers of the current task's user stack. Kernel threads have no mm and
// so no such stack. For a sample taken in the kernel, the registers saved on entry from user mode
// give the starting point. Every round stores one address, so even a chain that loops back on
// itself ends at the depth limit.
void perf_callchain_user(pt_regs *regs, perf_callchain_entry *entry)
{
	if (!current->mm)
		return;
	if (!regs_user_mode(regs))
		regs = task_pt_regs(current);
	unsigned long fp = regs->bp;
	callchain_store(entry, PERF_CONTEXT_USER);
	callchain_store(entry, regs->ip);
	while (entry->nr < PERF_MAX_STACK_DEPTH) {
		stack_frame frame = {};
		if (copy_from_user_nmi(&frame, fp, sizeof(frame)) != sizeof(frame))
			break;
		// A frame below the stack pointer cannot belong to a live caller, so the chain is broken
		// or the register was used for something else.
		if (fp < regs->sp)
			break;
		callchain_store(entry, frame.return_address);
		fp = frame.next_frame;
	}
}
}  // namespace

// ---- To the core and the rest of the kernel ---------------------------------------------------

extern "C" {
void hw_perf_disable(void)
{
	if (!x86_pmu_initialized())
		return;
	x86_pmu.disable_all();
}

void hw_perf_enable(void)
{
	if (!x86_pmu_initialized())
		return;
	x86_pmu.enable_all();
}

const struct pmu *hw_perf_event_init(perf_event *event)
{
	int err = __hw_perf_event_init(event);
	if (err) {
		// Released here, once: the event never had a back end.
		if (event->destroy)
			event->destroy(event);
		event->destroy = nullptr;
		return (const struct pmu *)ERR_PTR(err);
	}
	return &x86_pmu_ops;
}

// Nothing to prepare before a CPU comes up: its counters are set up once it is online.
void hw_perf_event_setup(int) {}

void hw_perf_event_setup_online(int cpu) { init_debug_store_on_cpu(cpu); }

int perf_event_nmi_handler(notifier_block *, unsigned long cmd, void *data)
{
	// With no events the NMI is left to the other handlers on the chain, such as the watchdog.
	if (!__atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST))
		return NOTIFY_DONE;
	if (cmd != DIE_NMI && cmd != DIE_NMI_IPI)
		return NOTIFY_DONE;
	die_args *args = (die_args *)data;
	// Many processors mask this entry when they deliver the interrupt. It is written again before
	// the counters are handled, so that the next overflow can still arrive.
	apic_write(APIC_LVTPC, APIC_DM_NMI);
	x86_pmu.handle_irq(args->regs);
	// Two overflows can raise back-to-back NMIs, the second finding nothing: it is ours too.
	return NOTIFY_STOP;
}

notifier_block perf_event_nmi_notifier = {
	.notifier_call = perf_event_nmi_handler,
	.next = nullptr,
	.priority = 1,
};

void perf_events_lapic_init(void)
{
	if (!x86_pmu_initialized() || !x86_pmu.apic)
		return;
	apic_write(APIC_LVTPC, APIC_DM_NMI);
}

// Lets an NMI put off work that it must not do itself: the interrupt sent to this CPU runs once
// interrupts are allowed, and smp_perf_pending_interrupt does the work there.
void set_perf_event_pending(void)
{
	if (!x86_pmu_initialized() || !x86_pmu.apic)
		return;
	apic->send_IPI_self(LOCAL_PENDING_VECTOR);
}

void smp_perf_pending_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	irq_enter();
	ack_APIC_irq();
	inc_irq_stat(apic_pending_irqs);
	perf_event_do_pending();
	irq_exit();
	set_irq_regs(old_regs);
}

// NMIs have a buffer of their own because one may arrive while an interrupt-level chain is being
// filled. The result lives in per-CPU storage and is overwritten by the next call at the same
// level. A sample from the kernel gets its kernel part first, then the user part; the idle task,
// with pid 0, gets an empty chain.
perf_callchain_entry *perf_callchain(pt_regs *regs)
{
	perf_callchain_entry *entry =
		in_nmi() ? &__get_cpu_var(pmc_nmi_entry) : &__get_cpu_var(pmc_irq_entry);
	entry->nr = 0;
	if (!regs || !current || !current->pid)
		return entry;
	// A user-mode sample of a task that is not running has no user state to walk.
	if (regs_user_mode(regs) && current->state != TASK_RUNNING)
		return entry;
	if (!regs_user_mode(regs))
		perf_callchain_kernel(regs, entry);
	perf_callchain_user(regs, entry);
	return entry;
}

void perf_event_print_debug(void)
{
	if (!x86_pmu.num_events)
		return;
	unsigned long flags;
	local_irq_save(flags);
	int cpu = smp_processor_id();
	cpu_hw_events *cpuc = &per_cpu(cpu_hw_events, cpu);
	if (x86_pmu.version >= 2) {
		u64 ctrl, status, overflow, fixed;
		rdmsrl(MSR_CORE_PERF_GLOBAL_CTRL, ctrl);
		rdmsrl(MSR_CORE_PERF_GLOBAL_STATUS, status);
		rdmsrl(MSR_CORE_PERF_GLOBAL_OVF_CTRL, overflow);
		rdmsrl(MSR_ARCH_PERFMON_FIXED_CTR_CTRL, fixed);
		pr_info("\n");
		pr_info("CPU#%d: ctrl:       %016llx\n", cpu, ctrl);
		pr_info("CPU#%d: status:     %016llx\n", cpu, status);
		pr_info("CPU#%d: overflow:   %016llx\n", cpu, overflow);
		pr_info("CPU#%d: fixed:      %016llx\n", cpu, fixed);
	}
	u64 used = (u64)cpuc->used_mask[0] | ((u64)cpuc->used_mask[1] << 32);
	pr_info("CPU#%d: used:       %016llx\n", cpu, used);
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		u64 pmc_ctrl, pmc_count;
		rdmsrl(x86_pmu.eventsel + idx, pmc_ctrl);
		rdmsrl(x86_pmu.perfctr + idx, pmc_count);
		u64 prev_left = per_cpu(pmc_prev_left, cpu)[idx];
		pr_info("CPU#%d:   gen-PMC%d ctrl:  %016llx\n", cpu, idx, pmc_ctrl);
		pr_info("CPU#%d:   gen-PMC%d count: %016llx\n", cpu, idx, pmc_count);
		pr_info("CPU#%d:   gen-PMC%d left:  %016llx\n", cpu, idx, prev_left);
	}
	for (int idx = 0; idx < x86_pmu.num_events_fixed; idx++) {
		u64 pmc_count;
		rdmsrl(MSR_ARCH_PERFMON_FIXED_CTR0 + idx, pmc_count);
		pr_info("CPU#%d: fixed-PMC%d count: %016llx\n", cpu, idx, pmc_count);
	}
	local_irq_restore(flags);
}

void init_hw_perf_events(void)
{
	int err;
	pr_info("Performance Events: ");
	switch (boot_cpu_data.x86_vendor) {
	case X86_VENDOR_INTEL:
		err = intel_pmu_init();
		break;
	case X86_VENDOR_AMD:
		err = amd_pmu_init();
		break;
	default:
		// x86_pmu is left without a handler, so hardware events are refused with -ENODEV.
		return;
	}
	if (err) {
		pr_cont("no PMU driver, software events only.\n");
		return;
	}
	pr_cont("%s PMU driver.\n", x86_pmu.name);
	// Clipped before the masks and perf_max_events are derived, since the per-CPU arrays and the
	// index layout have room for no more.
	if (x86_pmu.num_events > X86_PMC_MAX_GENERIC) {
		printk(KERN_ERR "hw perf events %d > max(%d), clipping!\n", x86_pmu.num_events,
		       X86_PMC_MAX_GENERIC);
		x86_pmu.num_events = X86_PMC_MAX_GENERIC;
	}
	if (x86_pmu.num_events_fixed > X86_PMC_MAX_FIXED) {
		printk(KERN_ERR "hw perf events fixed %d > max(%d), clipping!\n",
		       x86_pmu.num_events_fixed, X86_PMC_MAX_FIXED);
		x86_pmu.num_events_fixed = X86_PMC_MAX_FIXED;
	}
	// One bit for each usable counter, with the fixed ones starting at X86_PMC_IDX_FIXED. Four
	// generic and three fixed counters give 0xf plus 0x7 shifted up to that index.
	perf_event_mask = (1ULL << x86_pmu.num_events) - 1;
	perf_event_mask |= ((1ULL << x86_pmu.num_events_fixed) - 1) << X86_PMC_IDX_FIXED;
	perf_max_events = x86_pmu.num_events;
	x86_pmu.intel_ctrl = perf_event_mask;
	perf_events_lapic_init();
	register_die_notifier(&perf_event_nmi_notifier);
	pr_info("... version:                %d\n", x86_pmu.version);
	pr_info("... bit width:              %d\n", x86_pmu.event_bits);
	pr_info("... generic registers:      %d\n", x86_pmu.num_events);
	pr_info("... value mask:             %016llx\n", x86_pmu.event_mask);
	pr_info("... max period:             %016llx\n", x86_pmu.max_period);
	pr_info("... fixed-purpose events:   %d\n", x86_pmu.num_events_fixed);
	pr_info("... event mask:             %016llx\n", perf_event_mask);
}
}
