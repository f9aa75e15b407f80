// Machine checks: per-CPU bank set-up, the exception handler that grades each bank and decides
// between logging, killing the task and panicking, the corrected-error poller and the
// notifications that tell user space records are waiting.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_regs.h>
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/smp.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdebug.h>
#include <quorv/kmod.h>
#include <quorv/mm.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/ratelimit.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/sprintf.h>
#include <quorv/ctype.h>
#include <quorv/timer.h>
#include <quorv/bug.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

#include "mce_internal.h"

extern "C" {
// Handles machine checks from boot set-up to user notification. mcheck_init() counts the banks,
// applies vendor quirks, installs do_machine_check() and sets up a poll timer per CPU. The
// exception handler grades its banks between mce_start() and mce_end(), where the first CPU to
// arrive judges the worst record of them all in mce_reign(). Records go to mce_log(), while bad
// page frames wait in a per-CPU ring until mce_notify_process() drains it. mce_rdmsrl() and
// mce_wrmsrl() can be redirected to an injected record, so a test takes the same path as a real
// error.
int mce_disabled;
// At 0 a rendezvous timeout panics; at 3 or more the handler neither panics over a graded error
// nor sends SIGBUS.
int tolerant = 1;
int monarch_timeout = -1;  // microseconds; negative until a vendor chose one
// Seconds between polls when nothing is found; 0 leaves the poll timer unarmed.
int check_interval = 5 * 60;
// Negative means undecided: mce_cpu_quirks() turns it into 0 on some older processors, and
// elsewhere it counts as "log".
int mce_bootlog = -1;
int mce_panic_timeout;
int banks;
int rip_msr;
int mce_dont_log_ce;
int mce_ignore_ce;
int mce_cmci_disabled;
// Nonzero makes mce_panic() print its report and return instead of stopping the machine.
u64 fake_panic;
char mce_helper[128];
mce_bank *mce_banks;
DEFINE_PER_CPU(mce, injectm);
EXPORT_SYMBOL(per_cpu__injectm);
DEFINE_PER_CPU(mce_banks_t, mce_poll_banks) = {~0UL};
void (*x86_mce_decode_callback)(mce *m);
EXPORT_SYMBOL(x86_mce_decode_callback);
}

namespace {
int atomic_read(const atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST); }
void atomic_set(atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_SEQ_CST); }
int atomic_add_return(int i, atomic_t *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
int atomic_inc_return(atomic_t *v) { return atomic_add_return(1, v); }
void atomic_add(int i, atomic_t *v) { atomic_add_return(i, v); }
void atomic_inc(atomic_t *v) { atomic_add_return(1, v); }
void atomic_dec(atomic_t *v) { atomic_add_return(-1, v); }

// In the rendezvous mce_callin counts arrivals, mce_executing holds the number of the CPU whose
// turn it is, and global_nwo adds up the "no way out" votes.
atomic_t mce_paniced, mce_fake_paniced, mce_callin, mce_executing, global_nwo;
int cpu_missing;
u64 rendezvous_budget;  // nanoseconds left for the current rendezvous wait

// The worst record of each CPU's current exception. The monarch reads the other CPUs' copies in
// mce_reign().
DEFINE_PER_CPU(mce, mces_seen);
DEFINE_PER_CPU(timer_list, mce_timer);
DEFINE_PER_CPU(int, mce_next_interval);
DEFINE_PER_CPU(work_struct, mce_work);

// Page frames the exception found bad, for memory-failure handling outside it.
struct mce_ring {
	// Equal indices mean empty, so one slot stays free and the ring holds at most 15 frames.
	unsigned short start, end;
	unsigned long ring[16];
};
DEFINE_PER_CPU(mce_ring, mce_ring);

void default_decode_mce(mce *)
{
	printk(KERN_EMERG "No human readable MCE decoding support on this CPU type.\n");
	printk(KERN_EMERG "Run the message through 'mcelog --ascii' to decode.\n");
}

void unexpected_machine_check(pt_regs *, long)
{
	printk(KERN_ERR "CPU#%d: Unexpected int18 (Machine Check).\n", smp_processor_id());
}

// Register numbers an injected record answers for, on this CPU.
u64 *injected_register(mce *m, unsigned msr)
{
	if (msr == (unsigned)rip_msr && rip_msr)
		return &m->ip;
	if (msr == MSR_IA32_MCG_STATUS)
		return &m->mcgstatus;
	if (msr == (unsigned)MSR_IA32_MCx_STATUS(m->bank))
		return &m->status;
	if (msr == (unsigned)MSR_IA32_MCx_ADDR(m->bank))
		return &m->addr;
	if (msr == (unsigned)MSR_IA32_MCx_MISC(m->bank))
		return &m->misc;
	return nullptr;
}

u64 mce_rdmsrl(unsigned msr)
{
	mce *inj = &__get_cpu_var(injectm);
	// A finished record stands in for the hardware: registers it does not cover read as 0, and the
	// real ones are not touched.
	if (inj->finished) {
		u64 *r = injected_register(inj, msr);
		return r ? *r : 0;
	}
	unsigned long long v;
	// An unreadable register gives 0. For a status register that leaves MCI_STATUS_VAL clear, so
	// the bank looks empty.
	if (rdmsrl_safe(msr, &v)) {
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(1, "mce: Unable to read msr %d!\n", msr);
		}
		v = 0;
	}
	return v;
}

void mce_wrmsrl(unsigned msr, u64 v)
{
	mce *inj = &__get_cpu_var(injectm);
	if (inj->finished) {
		u64 *r = injected_register(inj, msr);
		// A write to a register the record does not cover is dropped.
		if (r)
			*r = v;
		return;
	}
	wrmsrl(msr, v);
}

u64 read_mcg_cap(void)
{
	u64 cap;
	rdmsrl(MSR_IA32_MCG_CAP, cap);
	return cap;
}

// With software error recovery the S bit marks what was signalled by an exception; without it, an
// uncorrected error counts as signalled.
bool signalled(u64 status) { return status & (mce_ser ? MCI_STATUS_S : MCI_STATUS_UC); }

void read_misc_addr(mce *m, int bank)
{
	// The registers hold meaningful values only when the status says so. Callers zero both fields
	// first, so an absent value prints as nothing.
	if (m->status & MCI_STATUS_MISCV)
		m->misc = mce_rdmsrl(MSR_IA32_MCx_MISC(bank));
	if (m->status & MCI_STATUS_ADDRV)
		m->addr = mce_rdmsrl(MSR_IA32_MCx_ADDR(bank));
}

void sync_core_cpuid(void)
{
	// CPUID is a serialising instruction: the register writes before it have taken effect when
	// this returns.
	unsigned a = 1, b, c = 0, d;
	__asm__ __volatile__("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d) : : "memory");
}

// ---- reporting ----

void print_mce(mce *m)
{
	printk(KERN_EMERG "CPU %d: Machine Check Exception: %16llx Bank %d: %016llx\n", m->extcpu,
	       m->mcgstatus, m->bank, m->status);
	if (m->ip) {
		printk(KERN_EMERG "RIP%s %02x:<%016llx> ", !(m->mcgstatus & MCG_STATUS_EIPV) ? " !INEXACT!" : "",
		       m->cs, m->ip);
		if (m->cs == __KERNEL_CS)
			printk(KERN_CONT "{%pS}", (void *)(unsigned long)m->ip);
		printk(KERN_CONT "\n");
	}
	printk(KERN_EMERG "TSC %llx ", m->tsc);
	if (m->addr)
		printk(KERN_CONT "ADDR %llx ", m->addr);
	if (m->misc)
		printk(KERN_CONT "MISC %llx ", m->misc);
	printk(KERN_CONT "\n");
	printk(KERN_EMERG "PROCESSOR %u:%x TIME %llu SOCKET %u APIC %x\n", m->cpuvendor, m->cpuid, m->time,
	       m->socketid, m->apicid);
	// Called without a null test, which is why mcheck_init() installs a default decoder first.
	x86_mce_decode_callback(m);
}

void wait_for_panic(void)
{
	// Interrupts go on so that the panicking CPU can stop this one. If that has not happened after
	// 5,000,000 waits of 1 microsecond, about five seconds, this CPU panics itself.
	local_irq_enable();
	for (long timeout = 5 * 1000000; timeout > 0; timeout--)
		udelay(1);
	if (panic_timeout == 0)
		panic_timeout = mce_panic_timeout;
	panic("Panicing machine check CPU died");
}

}  // namespace

// Writing fake_panic starts the next exception with clean rendezvous counters, so a test that
// fake-panicked once can provoke another.
extern "C" void mce_set_fake_panic(u64 val)
{
	cpu_missing = 0;
	atomic_set(&mce_fake_paniced, 0);
	atomic_set(&mce_executing, 0);
	atomic_set(&mce_callin, 0);
	atomic_set(&global_nwo, 0);
	fake_panic = val;
}

namespace {
bool same_record(const mce *a, const mce *b) { return a && b && !memcmp(a, b, sizeof(mce)); }

// Returns when fake_panic is set, so the code after a call must cope with going on.
void mce_panic(const char *msg, mce *final, const char *exp)
{
	if (!fake_panic) {
		// Only the first CPU to get here prints the report; later ones wait for it to bring the
		// machine down.
		if (atomic_inc_return(&mce_paniced) > 1)
			wait_for_panic();
		barrier();
		bust_spinlocks(1);
		if (console_loglevel != 0)
			console_loglevel = 15;
	} else if (atomic_inc_return(&mce_fake_paniced) > 1) {
		return;
	}
	printk(KERN_EMERG "\nHARDWARE ERROR\n");
	unsigned n = __atomic_load_n(&mcelog.next, __ATOMIC_ACQUIRE);
	// Corrected errors are printed first, then uncorrected ones, and the deciding record last,
	// where it is most likely still on the screen.
	for (unsigned i = 0; i < n && i < MCE_LOG_LEN; i++) {
		mce *m = &mcelog.entry[i];
		if ((m->status & MCI_STATUS_VAL) && !(m->status & MCI_STATUS_UC))
			print_mce(m);
	}
	for (unsigned i = 0; i < n && i < MCE_LOG_LEN; i++) {
		mce *m = &mcelog.entry[i];
		if (!(m->status & MCI_STATUS_VAL) || !(m->status & MCI_STATUS_UC))
			continue;
		// The deciding record may be in the log too; it is left out here so that it is not printed
		// twice.
		if (!final || !same_record(m, final))
			print_mce(m);
	}
	if (final)
		print_mce(final);
	if (cpu_missing)
		printk(KERN_EMERG "Some CPUs didn't answer in synchronization\n");
	printk(KERN_EMERG "This is not a software problem!\n");
	if (exp)
		printk(KERN_EMERG "Machine check: %s\n", exp);
	if (fake_panic) {
		printk(KERN_EMERG "Fake kernel panic: %s\n", msg);
		return;
	}
	// A panic timeout already configured is kept; only 0, which would wait forever, is replaced.
	if (panic_timeout == 0)
		panic_timeout = mce_panic_timeout;
	panic("%s", msg);
}

// ---- the rendezvous of CPUs taking one broadcast machine check ----

bool mce_timed_out(void)
{
	__sync_synchronize();
	// Checked in each spin, so a waiting CPU notices a panic elsewhere and does not come back to
	// its wait.
	if (atomic_read(&mce_paniced))
		wait_for_panic();
	if (monarch_timeout) {
		if (rendezvous_budget < 100) {
			if (tolerant < 1)
				mce_panic("Timeout synchronizing machine check over CPUs", nullptr, nullptr);
			cpu_missing = 1;
			return true;
		}
		rendezvous_budget -= 100;
	}
	// The waits run with the normal watchdog updates held up, so it is fed here.
	touch_nmi_watchdog();
	return false;
}

// Order of arrival (1 for the monarch), or -1 when skipped or timed out.
int mce_start(int *no_way_out)
{
	if (!monarch_timeout)
		return -1;
	rendezvous_budget = (u64)monarch_timeout * 1000;
	// The vote goes in before the arrival is counted. Once mce_callin equals the number of online
	// CPUs, the sum therefore includes each one's vote.
	atomic_add(*no_way_out, &global_nwo);
	__sync_synchronize();
	int order = atomic_inc_return(&mce_callin);
	int cpus = num_online_cpus();
	while (atomic_read(&mce_callin) != cpus) {
		if (mce_timed_out()) {
			// Clears the votes so that they do not carry over into the next exception.
			atomic_set(&global_nwo, 0);
			return -1;
		}
		ndelay(100);
	}
	__sync_synchronize();
	// The monarch starts at once, and the CPU with order 3 waits until mce_executing is 3. Each
	// mce_end() adds one, so the banks are scanned by one CPU at a time and a bank shared between
	// CPUs is not logged twice.
	if (order == 1) {
		atomic_set(&mce_executing, 1);
	} else {
		while (atomic_read(&mce_executing) < order) {
			if (mce_timed_out()) {
				atomic_set(&global_nwo, 0);
				return -1;
			}
			ndelay(100);
		}
	}
	*no_way_out = atomic_read(&global_nwo);
	return order;
}

void mce_reign(void)
{
	mce *m = nullptr;
	int global_worst = 0;
	const char *msg = nullptr, *nmsg = nullptr;
	int cpu;
	for_each_possible_cpu(cpu) {
		int severity = mce_severity(&per_cpu(mces_seen, cpu), tolerant, &nmsg);
		// Strictly greater, so among equally bad records the first CPU's is reported.
		if (severity > global_worst) {
			msg = nmsg;
			global_worst = severity;
			m = &per_cpu(mces_seen, cpu);
		}
	}
	if (m && global_worst >= MCE_PANIC_SEVERITY && tolerant < 3)
		mce_panic("Fatal Machine check", m, msg);
	// An exception was raised, yet no CPU found an error that explains it, so the state of the
	// machine is unknown.
	if (global_worst <= MCE_KEEP_SEVERITY && tolerant < 3)
		mce_panic("Machine check from unknown source", nullptr, nullptr);
	// Without this, the next exception would grade these old records again.
	for_each_possible_cpu(cpu) memset(&per_cpu(mces_seen, cpu), 0, sizeof(mce));
}

int mce_end(int order)
{
	int ret = -1;
	// Covers both a rendezvous that is switched off and one that mce_start() gave up. The -1 tells
	// the caller to judge by its own banks.
	if (!monarch_timeout || order < 0)
		goto reset;
	// Hands the turn to the next CPU. With 4 CPUs the count goes from 1 to 5, and the monarch
	// waits until it is above 4.
	atomic_inc(&mce_executing);
	if (order == 1) {
		int cpus = num_online_cpus();
		while (atomic_read(&mce_executing) <= cpus) {
			if (mce_timed_out())
				goto reset;
			ndelay(100);
		}
		// The other CPUs are still spinning below, so their records hold still while they are
		// compared.
		mce_reign();
		barrier();
		ret = 0;
	} else {
		while (atomic_read(&mce_executing) != 0) {
			if (mce_timed_out())
				goto reset;
			ndelay(100);
		}
		// Leaves the counters alone: the monarch has reset them already.
		return 0;
	}
reset:
	atomic_set(&global_nwo, 0);
	atomic_set(&mce_callin, 0);
	barrier();
	// Cleared last, because 0 releases the waiting CPUs. The other counters must be ready by then
	// for a new exception.
	atomic_set(&mce_executing, 0);
	return ret;
}

// ---- the ring of bad page frames ----

void mce_ring_add(unsigned long pfn)
{
	mce_ring *r = &__get_cpu_var(mce_ring);
	unsigned next = (r->end + 1) % 16;
	// A full ring drops the new frame; the error itself is still logged by the caller.
	if (next == r->start)
		return;
	r->ring[r->end] = pfn;
	// The frame must be in place before the index that makes it visible to mce_ring_get().
	__sync_synchronize();
	r->end = (unsigned short)next;
}

bool mce_ring_get(unsigned long *pfn)
{
	mce_ring *r = &__get_cpu_var(mce_ring);
	if (r->start == r->end)
		return false;
	*pfn = r->ring[r->start];
	// Moves on only after the frame was copied out, since an exception could otherwise reuse the
	// slot.
	r->start = (unsigned short)((r->start + 1) % 16);
	return true;
}

bool mce_ring_empty(void)
{
	mce_ring *r = &__get_cpu_var(mce_ring);
	return r->start == r->end;
}

bool mce_usable_address(const mce *m)
{
	if (!(m->status & MCI_STATUS_MISCV) || !(m->status & MCI_STATUS_ADDRV))
		return false;
	// The lowest valid address bit must be 12 or less, so that the address picks out a single 4 KB
	// page, and the address must be physical.
	return MCI_MISC_ADDR_LSB(m->misc) <= 12 && MCI_MISC_ADDR_MODE(m->misc) == MCI_MISC_ADDR_PHYS;
}

void mce_set_ip(mce *m, pt_regs *regs)
{
	// With neither flag set the saved address has no known relation to the error, so it is
	// recorded as 0.
	if (m->mcgstatus & (MCG_STATUS_RIPV | MCG_STATUS_EIPV)) {
		m->ip = regs->ip;
		m->cs = (u8)regs->cs;
	} else {
		m->ip = 0;
		m->cs = 0;
	}
	// Where the processor has its own register for the address, that one takes precedence; cs
	// stays as set above.
	if (rip_msr)
		m->ip = mce_rdmsrl(rip_msr);
}

void mce_schedule_work(void)
{
	if (!mce_ring_empty() && !work_pending(&__get_cpu_var(mce_work)))
		schedule_work(&__get_cpu_var(mce_work));
}

void mce_process_work(work_struct *) { mce_notify_process(); }

void mce_report_event(pt_regs *regs)
{
	// Waking waiters and queueing work take locks. Code interrupted with interrupts on cannot be
	// holding one that needs them off.
	if ((regs->flags & (X86_EFLAGS_IF | X86_EFLAGS_VM)) != 0) {
		mce_notify_irq();
		mce_schedule_work();
		return;
	}
	// Interrupts were off: report from the self-interrupt once they are on again.
	if (cpu_has_apic) {
		apic->send_IPI_self(MCE_SELF_VECTOR);
		apic_wait_icr_idle();
	}
}

// ---- the trigger program ----

// Not waited for, so the lists must outlive this work: the helper reads them later.
char *trigger_argv[] = {mce_helper, nullptr};
char *trigger_envp[] = {nullptr};

void mce_do_trigger(work_struct *)
{
	call_usermodehelper(mce_helper, trigger_argv, trigger_envp, UMH_NO_WAIT);
}
work_struct mce_trigger_work;
// At most two messages in 60 seconds, however many events arrive.
DEFINE_RATELIMIT_STATE(mce_notify_ratelimit, 60 * HZ, 2);

// ---- per-CPU set-up ----

int mce_cap_init(void)
{
	u64 cap = read_mcg_cap();
	unsigned b = cap & MCG_BANKCNT_MASK;
	if (!banks)
		printk(KERN_INFO "mce: CPU supports %d MCE banks\n", b);
	if (b > MAX_NR_BANKS) {
		printk(KERN_WARNING "MCE: Using only %u machine check banks out of %u\n", MAX_NR_BANKS, b);
		b = MAX_NR_BANKS;
	}
	// The bank table is shared, so CPUs are expected to agree on the count.
	WARN_ON(banks != 0 && (int)b != banks);
	banks = (int)b;
	// Allocated by the first CPU alone; later ones keep the settings already made.
	if (!mce_banks) {
		mce_banks = (mce_bank *)kzalloc(banks * sizeof(mce_bank), GFP_KERNEL);
		if (!mce_banks)
			return -ENOMEM;
		// The two fields differ in effect: a zero ctl makes both the handler and the poller skip
		// the bank, while a zero init only keeps mce_init() from programming it.
		for (int i = 0; i < banks; i++) {
			mce_banks[i].ctl = ~0ULL;
			mce_banks[i].init = 1;
		}
	}
	if ((cap & MCG_EXT_P) && MCG_EXT_CNT(cap) >= 9)
		rip_msr = MSR_IA32_MCG_EIP;
	if (cap & MCG_SER_P)
		mce_ser = 1;
	return 0;
}

int mce_cpu_quirks(cpuinfo_x86 *c)
{
	if (c->x86_vendor == X86_VENDOR_UNKNOWN) {
		printk(KERN_INFO "MCE: unknown CPU type - not enabling MCE support.\n");
		return -EOPNOTSUPP;
	}
	if (c->x86_vendor == X86_VENDOR_AMD) {
		if (c->x86 == 15 && banks > 4)
			mce_banks[4].ctl &= ~(1ULL << 10);
		if (c->x86 <= 17 && mce_bootlog < 0)
			mce_bootlog = 0;
		if (c->x86 == 6 && banks > 0)
			mce_banks[0].ctl = 0;
	}
	if (c->x86_vendor == X86_VENDOR_INTEL) {
		// The bank keeps the control value it already has, but is still scanned for errors.
		if (c->x86 == 6 && c->x86_model < 0x1a && banks > 0)
			mce_banks[0].init = 0;
		if ((c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xe)) && monarch_timeout < 0)
			monarch_timeout = 1000000;
		if (c->x86 == 6 && c->x86_model <= 13 && mce_bootlog < 0)
			mce_bootlog = 0;
	}
	// No vendor rule applied, so the rendezvous is off: mce_start() returns -1 and each CPU
	// decides alone.
	if (monarch_timeout < 0)
		monarch_timeout = 0;
	if (mce_bootlog != 0)
		mce_panic_timeout = 30;
	return 0;
}

void mce_init(void)
{
	mce_banks_t all_banks;
	memset(all_banks, 0xff, sizeof(all_banks));
	// Collects what was left in the banks before exceptions are enabled. MCP_UC includes
	// uncorrected errors, for which no exception will come any more.
	machine_check_poll(MCP_UC | (!mce_bootlog ? MCP_DONTLOG : 0), &all_banks);
	set_in_cr4(X86_CR4_MCE);
	if (read_mcg_cap() & MCG_CTL_P)
		wrmsr(MSR_IA32_MCG_CTL, 0xffffffff, 0xffffffff);
	for (int i = 0; i < banks; i++) {
		if (!mce_banks[i].init)
			continue;
		// Reporting is switched on before the old status is wiped.
		wrmsrl(MSR_IA32_MCx_CTL(i), mce_banks[i].ctl);
		wrmsrl(MSR_IA32_MCx_STATUS(i), 0);
	}
}

void mcheck_timer(unsigned long data);

void mce_init_timer(void)
{
	timer_list *t = &__get_cpu_var(mce_timer);
	int *n = &__get_cpu_var(mce_next_interval);
	// Done even when polling is off, so that a later del_timer_sync() finds an initialised timer.
	setup_timer(t, mcheck_timer, (unsigned long)smp_processor_id());
	if (mce_ignore_ce)
		return;
	*n = check_interval * HZ;
	if (!*n)
		return;
	t->expires = round_jiffies(jiffies + *n);
	add_timer_on(t, smp_processor_id());
}

void mcheck_timer(unsigned long data)
{
	timer_list *t = &per_cpu(mce_timer, data);
	// The poll reads this CPU's registers and per-CPU data, so it must run on the CPU the timer
	// belongs to.
	WARN_ON(smp_processor_id() != (int)data);
	if (mce_available(&cpu_data(smp_processor_id())))
		machine_check_poll(MCP_TIMESTAMP, &__get_cpu_var(mce_poll_banks));
	int *n = &__get_cpu_var(mce_next_interval);
	// The pace adapts to errors: from 300 seconds a poll with events goes to 150, then 75, and
	// quiet polls double it again up to about check_interval.
	if (mce_notify_irq())
		*n = max(*n / 2, 2);
	else
		*n = min(*n * 2, (int)round_jiffies_relative(check_interval * HZ));
	t->expires = jiffies + *n;
	add_timer_on(t, smp_processor_id());
}
}  // namespace

extern "C" {
// Catches exceptions until mcheck_init() puts the real handler here.
void (*machine_check_vector)(pt_regs *regs, long error_code) = unexpected_machine_check;

int mce_available(cpuinfo_x86 *c)
{
	if (mce_disabled)
		return 0;
	return cpu_has(c, X86_FEATURE_MCE) && cpu_has(c, X86_FEATURE_MCA);
}

void mce_setup(mce *m)
{
	memset(m, 0, sizeof(mce));
	m->extcpu = smp_processor_id();
	// Holds only the low 8 bits of the CPU number; extcpu keeps it whole.
	m->cpu = (u8)m->extcpu;
	rdtscll(m->tsc);
	m->time = get_seconds();
	m->cpuvendor = boot_cpu_data.x86_vendor;
	unsigned a = 1, b, c = 0, d;
	__asm__ __volatile__("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
	m->cpuid = a;
	m->socketid = cpu_data(m->extcpu).phys_proc_id;
	m->apicid = cpu_data(m->extcpu).initial_apicid;
	rdmsrl(MSR_IA32_MCG_CAP, m->mcgcap);
}

void machine_check_poll(int flags, mce_banks_t *b)
{
	__get_cpu_var(mce_poll_count)++;
	mce m;
	mce_setup(&m);
	m.mcgstatus = mce_rdmsrl(MSR_IA32_MCG_STATUS);
	for (int i = 0; i < banks; i++) {
		// The second test leaves out banks that are not in the caller's set.
		if (!mce_banks[i].ctl || !test_bit(i, *b))
			continue;
		m.misc = 0;
		m.addr = 0;
		m.bank = (u8)i;
		// Stays 0 unless the caller asks for a time stamp: the moment of finding an old error says
		// little about when it happened.
		m.tsc = 0;
		barrier();
		m.status = mce_rdmsrl(MSR_IA32_MCx_STATUS(i));
		if (!(m.status & MCI_STATUS_VAL))
			continue;
		// The exception handler owns what the processor signals.
		if (!(flags & MCP_UC) && signalled(m.status))
			continue;
		read_misc_addr(&m, i);
		if (flags & MCP_TIMESTAMP)
			rdtscll(m.tsc);
		if (!(flags & MCP_DONTLOG) && !mce_dont_log_ce) {
			mce_log(&m);
			add_taint(TAINT_MACHINE_CHECK);
		}
		// Comes after the address and misc reads, because a cleared bank may be filled by a new
		// error. An error that is not logged is cleared as well.
		mce_wrmsrl(MSR_IA32_MCx_STATUS(i), 0);
	}
	sync_core_cpuid();
}
EXPORT_SYMBOL(machine_check_poll);

void do_machine_check(pt_regs *regs, long error_code)
{
	mce m, *final;
	int worst = 0, no_way_out = 0, kill_it = 0, order = -1;
	const char *msg = "Unknown";
	unsigned long toclear[(MAX_NR_BANKS + 31) / 32] = {};

	atomic_inc(&mce_entry);
	__get_cpu_var(mce_exception_count)++;
	if (notify_die(DIE_NMI, "machine check", regs, error_code, 18, SIGKILL) == NOTIFY_STOP || !banks)
		goto out;

	mce_setup(&m);
	m.mcgstatus = mce_rdmsrl(MSR_IA32_MCG_STATUS);
	// The grading tells user from kernel context by the record's IP: give it the
	// interrupted one before the first grading, or every error would count as the kernel's.
	mce_set_ip(&m, regs);
	final = &__get_cpu_var(mces_seen);
	// A first look that only searches for a fatal error, so that this CPU has its vote ready for
	// mce_start(). It clears nothing and stops at the first hit.
	for (int i = 0; i < banks; i++) {
		m.status = mce_rdmsrl(MSR_IA32_MCx_STATUS(i));
		if (mce_severity(&m, tolerant, &msg) >= MCE_PANIC_SEVERITY) {
			no_way_out = 1;
			break;
		}
	}
	*final = m;
	// Without a valid return address the interrupted task cannot be resumed.
	if (!(m.mcgstatus & MCG_STATUS_RIPV))
		kill_it = 1;

	// May raise no_way_out because of another CPU's vote; the scan below then also takes errors it
	// would have left alone.
	order = mce_start(&no_way_out);
	for (int i = 0; i < banks; i++) {
		__clear_bit(i, toclear);
		if (!mce_banks[i].ctl)
			continue;
		m.misc = 0;
		m.addr = 0;
		m.bank = (u8)i;
		m.status = mce_rdmsrl(MSR_IA32_MCx_STATUS(i));
		if (!(m.status & MCI_STATUS_VAL))
			continue;
		// Not signalled: the poller takes it, unless the machine stops anyway.
		if (!signalled(m.status) && !no_way_out)
			continue;
		add_taint(TAINT_MACHINE_CHECK);
		int severity = mce_severity(&m, tolerant, nullptr);
		// Left in the bank for the poller to pick up.
		if (severity == MCE_KEEP_SEVERITY && !no_way_out)
			continue;
		// Marked before the next test, so a bank that needs no action is still cleared.
		__set_bit(i, toclear);
		if (severity == MCE_NO_SEVERITY)
			continue;
		// Action required: the running task depends on the damaged data and cannot go on.
		if (severity == MCE_AR_SEVERITY)
			kill_it = 1;
		read_misc_addr(&m, i);
		// Action optional: nothing is using the page yet, so it is handled later, outside the
		// exception.
		if (severity == MCE_AO_SEVERITY && mce_usable_address(&m))
			mce_ring_add((unsigned long)(m.addr >> PAGE_SHIFT));
		mce_set_ip(&m, regs);
		mce_log(&m);
		if (severity > worst) {
			*final = m;
			worst = severity;
		}
	}
	// When the machine is about to stop, the banks keep their contents, which may survive a warm
	// reset for the poll in mce_init().
	if (!no_way_out) {
		for (int i = 0; i < banks; i++)
			if (test_bit(i, toclear))
				mce_wrmsrl(MSR_IA32_MCx_STATUS(i), 0);
	}
	// Without a common verdict this CPU's own worst error decides, replacing the earlier vote.
	if (mce_end(order) < 0)
		no_way_out = worst >= MCE_PANIC_SEVERITY;
	if (no_way_out && tolerant < 3)
		mce_panic("Fatal machine check on current CPU", final, msg);
	if (kill_it && tolerant < 3)
		force_sig(SIGBUS, current);
	set_bit(THR_MCE_NOTIFY, &current_thread_info()->flags);
	if (worst > 0)
		mce_report_event(regs);
	// Comes last: a second machine check while the in-progress flag is still set shuts the
	// processor down, so handling must be finished.
	mce_wrmsrl(MSR_IA32_MCG_STATUS, 0);
out:
	atomic_dec(&mce_entry);
	sync_core_cpuid();
}
EXPORT_SYMBOL(do_machine_check);

int mce_notify_irq(void)
{
	clear_bit(THR_MCE_NOTIFY, &current_thread_info()->flags);
	// Only the caller that takes the flag reports, and only it gets 1 back. mcheck_timer() uses
	// that answer to choose its next interval.
	if (!test_and_clear_bit(0, &mce_need_notify))
		return 0;
	wake_up_interruptible(&mce_wait);
	// An empty program name means there is no trigger to run.
	if (mce_helper[0] && !work_pending(&mce_trigger_work))
		schedule_work(&mce_trigger_work);
	if (__ratelimit(&mce_notify_ratelimit))
		printk(KERN_INFO "Machine check events logged\n");
	return 1;
}
EXPORT_SYMBOL(mce_notify_irq);

void mce_notify_process(void)
{
	mce_notify_irq();
	unsigned long pfn;
	// memory_failure() may sleep, so the ring is drained here in process context and not in the
	// interrupt paths.
	while (mce_ring_get(&pfn))
		memory_failure(pfn, 18);
}

void smp_mce_self_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	// Does what mce_report_event() had to put off while interrupts were disabled.
	mce_notify_irq();
	mce_schedule_work();
	irq_exit();
	set_irq_regs(old_regs);
}

void mce_log_therm_throt_event(u64 status)
{
	mce m;
	mce_setup(&m);
	m.bank = MCE_THERMAL_BANK;
	m.status = status;
	mce_log(&m);
}

void mce_cpu_features(cpuinfo_x86 *c)
{
	switch (c->x86_vendor) {
	case X86_VENDOR_INTEL:
		mce_intel_feature_init(c);
		break;
	case X86_VENDOR_AMD:
		mce_amd_feature_init(c);
		break;
	default:
		break;
	}
}

void mcheck_init(cpuinfo_x86 *c)
{
	if (mce_disabled || !mce_available(c))
		return;
	if (mce_cap_init() < 0) {
		// The flag is global: a failure on one CPU turns machine checks off for those set up later
		// too.
		mce_disabled = 1;
		return;
	}
	if (mce_cpu_quirks(c) < 0) {
		mce_disabled = 1;
		return;
	}
	if (!x86_mce_decode_callback)
		x86_mce_decode_callback = default_decode_mce;
	if (!mce_trigger_work.func)
		INIT_WORK(&mce_trigger_work, mce_do_trigger);
	// Installed before mce_init() enables the exception, and after the bank table the handler
	// reads has been allocated.
	machine_check_vector = do_machine_check;
	mce_init();
	mce_cpu_features(c);
	mce_init_timer();
	INIT_WORK(&__get_cpu_var(mce_work), mce_process_work);
}


// From process context, so waiting for a run on that CPU cannot wait for itself.
void mce_stop_timer_on(unsigned int cpu) { del_timer_sync(&per_cpu(mce_timer, cpu)); }

// After a refused unplug the poller goes on at the pace it had before.
void mce_resume_timer_on(unsigned int cpu)
{
	// The same conditions under which polling was not started in the first place.
	if (mce_ignore_ce || !check_interval || !mce_available(&cpu_data(cpu)))
		return;
	timer_list *t = &per_cpu(mce_timer, cpu);
	t->expires = round_jiffies(jiffies + per_cpu(mce_next_interval, cpu));
	add_timer_on(t, cpu);
}

// Stops this CPU's poller and sets its banks up again with the current settings.
void mce_cpu_restart(void *)
{
	// The timer must be idle before mce_init_timer() initialises it again.
	del_timer_sync(&__get_cpu_var(mce_timer));
	if (!mce_available(&cpu_data(smp_processor_id())))
		return;
	mce_init();
	mce_init_timer();
}

// Corrected-error handling off on this CPU: its interrupts, and with all its poll timer too.
void mce_disable_ce(void *all)
{
	if (!mce_available(&cpu_data(smp_processor_id())))
		return;
	if (all)
		del_timer_sync(&__get_cpu_var(mce_timer));
	cmci_clear();
}

void mce_enable_ce(void *all)
{
	if (!mce_available(&cpu_data(smp_processor_id())))
		return;
	cmci_reenable();
	cmci_recheck();
	if (all)
		mce_init_timer();
}

void mce_disable_banks_on_cpu(void)
{
	// Banks that mce_init() did not program are left as they are.
	for (int i = 0; i < banks; i++)
		if (mce_banks[i].init)
			wrmsrl(MSR_IA32_MCx_CTL(i), 0);
}

void mce_enable_banks_on_cpu(void)
{
	for (int i = 0; i < banks; i++)
		if (mce_banks[i].init)
			wrmsrl(MSR_IA32_MCx_CTL(i), mce_banks[i].ctl);
}
}

// "mce=" and "nomce".
namespace {
int mcheck_disable(char *)
{
	mce_disabled = 1;
	return 1;
}
__setup("nomce", mcheck_disable);
}

extern "C" int mcheck_enable(char *str)
{
	if (*str == 0)
		return 1;
	// The option is registered without its equals sign, so the sign arrives here as part of the
	// text.
	if (*str == '=')
		str++;
	if (!strcmp(str, "off"))
		mce_disabled = 1;
	else if (!strcmp(str, "no_cmci"))
		mce_cmci_disabled = 1;
	else if (!strcmp(str, "dont_log_ce"))
		mce_dont_log_ce = 1;
	else if (!strcmp(str, "ignore_ce"))
		mce_ignore_ce = 1;
	else if (!strcmp(str, "bootlog") || !strcmp(str, "nobootlog"))
		mce_bootlog = (str[0] == 'b');
	else if (isdigit(str[0])) {
		char *end;
		// A number sets tolerant and an optional second one the timeout: "mce=2,500000" gives
		// level 2 and 500000 microseconds.
		tolerant = (int)simple_strtoul(str, &end, 10);
		if (*end == ',')
			monarch_timeout = (int)simple_strtoul(end + 1, nullptr, 10);
	} else {
		printk(KERN_INFO "mce argument %s ignored. Please use /sys\n", str);
		return 0;
	}
	return 1;
}
__setup("mce", mcheck_enable);
