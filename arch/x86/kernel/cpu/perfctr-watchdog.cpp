// The local-APIC NMI watchdog's counters: a performance counter per CPU that overflows nmi_hz
// times a second and raises an NMI through the local APIC, one family of registers per vendor;
// and the registry of counter registers the watchdog shares with the performance events.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/perf_event.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/smp.h>

namespace {
// Lets a cycle counter climb from a negative start, so that its overflow raises the next watchdog
// NMI. lapic_watchdog_init picks a wd_ops table by processor, reserves its registers and sets up
// the calling CPU; lapic_wd_event then recognises an overflow by the counter's top bit and rearms
// it. The chosen table is shared by all CPUs, while nmi_watchdog_ctlblk keeps each CPU's own
// register numbers. Two owner bitmaps record which counters and event selects are taken. The
// highest valid bit is this number itself, so each map holds 67 bits.
constexpr unsigned NMI_MAX_COUNTER_BITS = 66;

// Rounds up to whole 32-bit words: (66 + 1 + 31) / 32 = 3.
unsigned long perfctr_nmi_owner[(NMI_MAX_COUNTER_BITS + 1 + 31) / 32];
unsigned long evntsel_nmi_owner[(NMI_MAX_COUNTER_BITS + 1 + 31) / 32];

constexpr unsigned MSR_P4_BPU_PERFCTR0 = 0x300, MSR_P4_BSU_ESCR0 = 0x3a0;
constexpr unsigned MSR_ARCH_PERFMON_PERFCTR1 = 0xc2, MSR_ARCH_PERFMON_EVENTSEL1 = 0x187;
constexpr unsigned MSR_P4_IQ_PERFCTR0 = 0x30c, MSR_P4_IQ_PERFCTR1 = 0x30d;
constexpr unsigned MSR_P4_IQ_CCCR0 = 0x36c, MSR_P4_IQ_CCCR1 = 0x36d, MSR_P4_CRU_ESCR0 = 0x3b8;
constexpr unsigned MSR_P4_BPU_CCCR0 = 0x360, MSR_P4_CCCR_LAST = 0x371;
constexpr u64 EVSEL_INT = 1 << 20, EVSEL_OS = 1 << 17, EVSEL_USR = 1 << 16, EVSEL_ENABLE = 1 << 22;

// A register's bit in an owner map: its distance from the vendor's first register of the kind.
unsigned msr_to_bit(unsigned msr, unsigned amd_base, unsigned p6_base, unsigned p4_base)
{
	// On family 15, MSR_P4_IQ_PERFCTR0 maps to 0x30c - 0x300 = bit 12. A register below its base
	// wraps to a huge unsigned number, which reserve_bit takes as not managed. Processors matching
	// no case share bit 0 for all registers.
	const cpuinfo_x86 &c = boot_cpu_data;
	if (c.x86_vendor == X86_VENDOR_AMD)
		return msr - amd_base;
	if (c.x86_vendor == X86_VENDOR_INTEL) {
		if (cpu_has(&c, X86_FEATURE_ARCH_PERFMON) || c.x86 == 6)
			return msr - p6_base;
		if (c.x86 == 15)
			return msr - p4_base;
	}
	return 0;
}

unsigned perfctr_to_bit(unsigned msr) { return msr_to_bit(msr, MSR_K7_PERFCTR0, MSR_P6_PERFCTR0, MSR_P4_BPU_PERFCTR0); }
unsigned evntsel_to_bit(unsigned msr) { return msr_to_bit(msr, MSR_K7_EVNTSEL0, MSR_P6_EVNTSEL0, MSR_P4_BSU_ESCR0); }

// Returns 1 if the caller may use the register and 0 if it is taken. Test and set are one atomic
// step, so two callers cannot both win the same bit. Registers beyond the map are granted without
// a record, and release_bit ignores them in turn.
int reserve_bit(unsigned long *owner, unsigned bit)
{
	if (bit > NMI_MAX_COUNTER_BITS)
		return 1;  // not managed here
	return !test_and_set_bit(bit, owner);
}

void release_bit(unsigned long *owner, unsigned bit)
{
	if (bit <= NMI_MAX_COUNTER_BITS)
		clear_bit(bit, owner);
}

// Written by the setup functions on the CPU they run on; rearm and stop read the register numbers
// back from here. cccr_msr is 0 except on Pentium 4.
struct nmi_watchdog_ctlblk {
	unsigned cccr_msr, perfctr_msr, evntsel_msr;
};
DEFINE_PER_CPU(nmi_watchdog_ctlblk, nmi_watchdog_ctlblk);

// What one processor family needs to run the watchdog. reserve and unreserve work on the shared
// owner maps, while setup, rearm and stop act on the calling CPU. reserve and setup return 1 on
// success and 0 on failure. checkbit is the counter's top bit: set while it climbs from its
// negative start, clear once it has overflowed.
struct wd_ops {
	int (*reserve)(void);
	void (*unreserve)(void);
	int (*setup)(unsigned nmi_hz);
	void (*rearm)(nmi_watchdog_ctlblk *wd, unsigned nmi_hz);
	void (*stop)(void);
	unsigned perfctr;
	unsigned evntsel;
	u64 checkbit;
};

// Null until probe_nmi_watchdog finds a match; once set, lapic_watchdog_init no longer probes or
// reserves.
const wd_ops *wd_ops_chosen;
wd_ops arch_wd_ops_live;  // the architectural family's registers depend on the model

// Cycles between two interrupts: a cpu_khz of 2000000 at 1000 Hz gives 2000000. nmi_hz must not be
// 0, as it is the divisor.
u64 counter_period(unsigned nmi_hz) { return (u64)cpu_khz * 1000 / nmi_hz; }

// 32-bit counters take only the low half, sign-extended: slow the rate until the period fits.
unsigned adjust_for_32bit_ctr(unsigned hz)
{
	// At 3 GHz and 1 Hz the period of 3000000000 exceeds 0x7fffffff, so hz becomes 3000000000 /
	// 2147483647 + 1 = 2 and the period drops to 1500000000. A rate that already fits is returned
	// unchanged.
	u64 counter_val = counter_period(hz);
	if (counter_val > 0x7fffffffULL)
		hz = (unsigned)((u64)cpu_khz * 1000 / 0x7fffffffULL) + 1;
	return hz;
}

void write_watchdog_counter(unsigned perfctr_msr, unsigned nmi_hz)
{
	u64 count = counter_period(nmi_hz);
	wrmsrl(perfctr_msr, 0 - count);
}

void write_watchdog_counter32(unsigned perfctr_msr, unsigned nmi_hz)
{
	// A count of 1500000000 is written as 0xa697d100, whose set bit 31 the processor extends
	// upwards. A count above 0x80000000 would leave bit 31 clear and the counter would not start
	// negative, hence adjust_for_32bit_ctr.
	u64 count = counter_period(nmi_hz);
	wrmsr(perfctr_msr, (u32)(-(s64)count), 0);
}

void finish_setup(unsigned perfctr, unsigned evntsel, u64 enable)
{
	// The register numbers and the NMI delivery entry must be in place before the last write
	// starts the counter, since the first overflow can follow at any time and lapic_wd_event
	// relies on them.
	nmi_watchdog_ctlblk *wd = &__get_cpu_var(nmi_watchdog_ctlblk);
	wd->perfctr_msr = perfctr;
	wd->evntsel_msr = evntsel;
	wd->cccr_msr = 0;
	apic_write(APIC_LVTPC, APIC_DM_NMI);
	wrmsrl(evntsel, enable);
}

int single_msr_reserve(void)
{
	if (!reserve_perfctr_nmi(wd_ops_chosen->perfctr))
		return 0;
	// Both registers or neither: the counter is handed back when its event select is already
	// taken.
	if (!reserve_evntsel_nmi(wd_ops_chosen->evntsel)) {
		release_perfctr_nmi(wd_ops_chosen->perfctr);
		return 0;
	}
	return 1;
}

void single_msr_unreserve(void)
{
	release_evntsel_nmi(wd_ops_chosen->evntsel);
	release_perfctr_nmi(wd_ops_chosen->perfctr);
}

void single_msr_stop_watchdog(void)
{
	// Uses the numbers recorded on this CPU, so setup must have run here first.
	nmi_watchdog_ctlblk *wd = &__get_cpu_var(nmi_watchdog_ctlblk);
	wrmsrl(wd->evntsel_msr, 0);
}

void single_msr_rearm(nmi_watchdog_ctlblk *wd, unsigned nmi_hz) { write_watchdog_counter(wd->perfctr_msr, nmi_hz); }

// The counter must take a write: some hypervisors fault on it.
bool counter_writable(unsigned perfctr) { return wrmsr_safe(perfctr, 0, 0) == 0; }

int setup_k7_watchdog(unsigned nmi_hz)
{
	unsigned perfctr = wd_ops_chosen->perfctr, evntsel = wd_ops_chosen->evntsel;
	if (!counter_writable(perfctr))
		return 0;
	u64 evsel = EVSEL_INT | EVSEL_OS | EVSEL_USR | 0x76;
	// Written without EVSEL_ENABLE, so the counter stands still while its start value is loaded;
	// finish_setup then switches it on.
	wrmsrl(evntsel, evsel);
	write_watchdog_counter(perfctr, nmi_hz);
	finish_setup(perfctr, evntsel, evsel | EVSEL_ENABLE);
	return 1;
}

const wd_ops k7_wd_ops = {
	.reserve = single_msr_reserve,
	.unreserve = single_msr_unreserve,
	.setup = setup_k7_watchdog,
	.rearm = single_msr_rearm,
	.stop = single_msr_stop_watchdog,
	.perfctr = MSR_K7_PERFCTR0,
	.evntsel = MSR_K7_EVNTSEL0,
	.checkbit = 1ULL << 47,
};

int setup_p6_watchdog(unsigned nmi_hz)
{
	unsigned perfctr = wd_ops_chosen->perfctr, evntsel = wd_ops_chosen->evntsel;
	if (!counter_writable(perfctr))
		return 0;
	u64 evsel = EVSEL_INT | EVSEL_OS | EVSEL_USR | 0x79;
	wrmsrl(evntsel, evsel);
	// The rate is adjusted for this first period only; p6_rearm takes the rate it is given.
	write_watchdog_counter32(perfctr, adjust_for_32bit_ctr(nmi_hz));
	finish_setup(perfctr, evntsel, evsel | EVSEL_ENABLE);
	return 1;
}

// Pentium M and Core mask the counter's LVT entry on delivery.
void p6_rearm(nmi_watchdog_ctlblk *wd, unsigned nmi_hz)
{
	apic_write(APIC_LVTPC, APIC_DM_NMI);
	// Needs a rate whose period fits in 31 bits, such as lapic_adjust_nmi_hz returns.
	write_watchdog_counter32(wd->perfctr_msr, nmi_hz);
}

const wd_ops p6_wd_ops = {
	.reserve = single_msr_reserve,
	.unreserve = single_msr_unreserve,
	.setup = setup_p6_watchdog,
	.rearm = p6_rearm,
	.stop = single_msr_stop_watchdog,
	.perfctr = MSR_P6_PERFCTR0,
	.evntsel = MSR_P6_EVNTSEL0,
	.checkbit = 1ULL << 39,
};

int setup_intel_arch_watchdog(unsigned nmi_hz)
{
	// Leaf 0xa describes the architectural counters. Bits 24 to 31 of eax give the number of
	// events described in ebx, where a set bit means that the event is absent.
	unsigned eax = 0xa, ebx, ecx = 0, edx;
	__asm__ __volatile__("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
	// Unhalted core cycles must be there to count.
	if (((eax >> 24) & 0xff) == 0 || (ebx & 1))
		return 0;
	unsigned perfctr = wd_ops_chosen->perfctr, evntsel = wd_ops_chosen->evntsel;
	if (!counter_writable(perfctr))
		return 0;
	u64 evsel = EVSEL_INT | EVSEL_OS | EVSEL_USR | 0x3c;
	wrmsrl(evntsel, evsel);
	write_watchdog_counter32(perfctr, adjust_for_32bit_ctr(nmi_hz));
	finish_setup(perfctr, evntsel, evsel | EVSEL_ENABLE);
	// The top bit follows from the reported counter width: 40 bits give bit 39. It replaces the
	// initial value from probe_nmi_watchdog before lapic_wd_event needs it.
	arch_wd_ops_live.checkbit = 1ULL << (((eax >> 16) & 0xff) - 1);
	return 1;
}

// ---- Pentium 4: a counter with its configuration (CCCR) and event selection (ESCR) -----------

constexpr u32 P4_ESCR_EVENT_ALL = 0x3fu << 25, P4_ESCR_OS = 1u << 3, P4_ESCR_USR = 1u << 2;
constexpr u32 P4_CCCR_OVF = 1u << 31, P4_CCCR_OVF_PMI0 = 1u << 26, P4_CCCR_OVF_PMI1 = 1u << 27;
constexpr u32 P4_CCCR_ENABLE = 1u << 12;
// ESCR select 4, threshold 15, complement and compare: counts every cycle; plus the bits
// that must be set.
constexpr u32 P4_CCCR_COUNT_ALL = 0xff8000;

bool p4_has_siblings(void) { return smp_num_siblings > 1; }

// Claims the second counter too when siblings are present, since each sibling runs its own, but
// the event select just once because they share it. The labels undo the claims in reverse order,
// so a failure leaves nothing reserved.
int p4_reserve(void)
{
	if (!reserve_perfctr_nmi(MSR_P4_IQ_PERFCTR0))
		return 0;
	if (p4_has_siblings() && !reserve_perfctr_nmi(MSR_P4_IQ_PERFCTR1))
		goto fail_counter0;
	if (!reserve_evntsel_nmi(MSR_P4_CRU_ESCR0))
		goto fail_counter1;
	return 1;
fail_counter1:
	if (p4_has_siblings())
		release_perfctr_nmi(MSR_P4_IQ_PERFCTR1);
fail_counter0:
	release_perfctr_nmi(MSR_P4_IQ_PERFCTR0);
	return 0;
}

void p4_unreserve(void)
{
	release_evntsel_nmi(MSR_P4_CRU_ESCR0);
	if (p4_has_siblings())
		release_perfctr_nmi(MSR_P4_IQ_PERFCTR1);
	release_perfctr_nmi(MSR_P4_IQ_PERFCTR0);
}

// A device reset can leave counters running and overflowed from before.
void p4_quiet_all_cccrs(void)
{
	// Walks the 18 configuration registers from 0x360 to 0x371 and clears just the enable and
	// overflow bits, keeping the rest of each setting.
	for (unsigned msr = MSR_P4_BPU_CCCR0; msr <= MSR_P4_CCCR_LAST; msr++) {
		u32 lo, hi;
		rdmsr(msr, lo, hi);
		wrmsr(msr, lo & ~(P4_CCCR_ENABLE | P4_CCCR_OVF), hi);
	}
}

int setup_p4_watchdog(unsigned nmi_hz)
{
	u64 misc;
	rdmsrl(MSR_IA32_MISC_ENABLE, misc);
	if (!(misc & (1u << 7)))  // performance monitoring available
		return 0;
	const cpuinfo_x86 &c = boot_cpu_data;
	unsigned perfctr, cccr;
	u32 pmi;
	// Two siblings share the counters: the odd one (by initial APIC id) takes the second.
	if (smp_num_siblings == 2 && ((cpuid_ebx(1) >> 24) & 1)) {
		perfctr = MSR_P4_IQ_PERFCTR1;
		cccr = MSR_P4_IQ_CCCR1;
		// The overflow interrupt must reach the sibling that owns the counter. That normally takes
		// PMI1 for the second one, but model 4 stepping 4 uses PMI0 here as well.
		pmi = (c.x86_model == 4 && c.x86_mask == 4) ? P4_CCCR_OVF_PMI0 : P4_CCCR_OVF_PMI1;
	} else {
		perfctr = MSR_P4_IQ_PERFCTR0;
		cccr = MSR_P4_IQ_CCCR0;
		pmi = P4_CCCR_OVF_PMI0;
		if (reset_devices)
			p4_quiet_all_cccrs();
	}
	u32 cccr_val = P4_CCCR_COUNT_ALL | pmi;
	wrmsr(MSR_P4_CRU_ESCR0, P4_ESCR_EVENT_ALL | P4_ESCR_OS | P4_ESCR_USR, 0);
	// The configuration goes in without its enable bit, so the counter can be loaded and the
	// per-CPU record filled before the final write starts it.
	wrmsr(cccr, cccr_val, 0);
	write_watchdog_counter(perfctr, nmi_hz);
	nmi_watchdog_ctlblk *wd = &__get_cpu_var(nmi_watchdog_ctlblk);
	wd->perfctr_msr = perfctr;
	wd->evntsel_msr = MSR_P4_CRU_ESCR0;
	wd->cccr_msr = cccr;
	apic_write(APIC_LVTPC, APIC_DM_NMI);
	wrmsr(cccr, cccr_val | P4_CCCR_ENABLE, 0);
	return 1;
}

// An overflowed counter keeps asserting its interrupt until the CCCR's overflow bit is cleared.
void p4_rearm(nmi_watchdog_ctlblk *wd, unsigned nmi_hz)
{
	u32 lo, hi;
	// Read and written back so that the rest of the configuration, including the enable bit,
	// survives the clearing of the overflow flag.
	rdmsr(wd->cccr_msr, lo, hi);
	wrmsr(wd->cccr_msr, lo & ~P4_CCCR_OVF, hi);
	apic_write(APIC_LVTPC, APIC_DM_NMI);
	write_watchdog_counter(wd->perfctr_msr, nmi_hz);
}

void p4_stop_watchdog(void)
{
	nmi_watchdog_ctlblk *wd = &__get_cpu_var(nmi_watchdog_ctlblk);
	wrmsr(wd->cccr_msr, 0, 0);
	wrmsr(wd->evntsel_msr, 0, 0);
}

const wd_ops p4_wd_ops = {
	.reserve = p4_reserve,
	.unreserve = p4_unreserve,
	.setup = setup_p4_watchdog,
	.rearm = p4_rearm,
	.stop = p4_stop_watchdog,
	.perfctr = MSR_P4_BPU_PERFCTR0,
	.evntsel = MSR_P4_BSU_ESCR0,
	.checkbit = 1ULL << 39,
};

// Sets wd_ops_chosen, or leaves it null for processors it does not know, which lapic_watchdog_init
// reports as unsupported.
void probe_nmi_watchdog(void)
{
	const cpuinfo_x86 &c = boot_cpu_data;
	if (c.x86_vendor == X86_VENDOR_AMD) {
		if (c.x86 == 6 || c.x86 == 15 || c.x86 == 16 || c.x86 == 17)
			wd_ops_chosen = &k7_wd_ops;
		return;
	}
	if (c.x86_vendor != X86_VENDOR_INTEL)
		return;
	// Uses the second counter by default. The checkbit is provisional until
	// setup_intel_arch_watchdog has read the real counter width.
	arch_wd_ops_live = {
		.reserve = single_msr_reserve,
		.unreserve = single_msr_unreserve,
		.setup = setup_intel_arch_watchdog,
		.rearm = p6_rearm,
		.stop = single_msr_stop_watchdog,
		.perfctr = MSR_ARCH_PERFMON_PERFCTR1,
		.evntsel = MSR_ARCH_PERFMON_EVENTSEL1,
		.checkbit = 1ULL << 31,
	};
	// These models count only on counter 0.
	if (c.x86 == 6 && (c.x86_model == 14 || (c.x86_model == 15 && c.x86_mask == 4))) {
		arch_wd_ops_live.perfctr = MSR_P6_PERFCTR0;
		arch_wd_ops_live.evntsel = MSR_P6_EVNTSEL0;
	}
	// The architectural counters are tested first, so a family 6 processor that has them does not
	// get p6_wd_ops whatever its model.
	if (cpu_has(&c, X86_FEATURE_ARCH_PERFMON))
		wd_ops_chosen = &arch_wd_ops_live;
	else if (c.x86 == 6 && c.x86_model <= 13)
		wd_ops_chosen = &p6_wd_ops;
	else if (c.x86 == 15)
		wd_ops_chosen = &p4_wd_ops;
}
}  // namespace

extern "C" {
// Returns nonzero while the bit is free. This claims nothing, so the answer can be outdated at
// once; ownership comes from the reserve functions. Unlike those, it treats a bit beyond the map
// as a kernel bug.
int avail_to_resrv_perfctr_nmi_bit(unsigned int counter)
{
	BUG_ON(counter > NMI_MAX_COUNTER_BITS);
	return !test_bit(counter, perfctr_nmi_owner);
}
EXPORT_SYMBOL(avail_to_resrv_perfctr_nmi_bit);

int avail_to_resrv_perfctr_nmi(unsigned int msr) { return avail_to_resrv_perfctr_nmi_bit(perfctr_to_bit(msr)); }
int reserve_perfctr_nmi(unsigned int msr) { return reserve_bit(perfctr_nmi_owner, perfctr_to_bit(msr)); }
EXPORT_SYMBOL(reserve_perfctr_nmi);
void release_perfctr_nmi(unsigned int msr) { release_bit(perfctr_nmi_owner, perfctr_to_bit(msr)); }
EXPORT_SYMBOL(release_perfctr_nmi);
int reserve_evntsel_nmi(unsigned int msr) { return reserve_bit(evntsel_nmi_owner, evntsel_to_bit(msr)); }
EXPORT_SYMBOL(reserve_evntsel_nmi);
void release_evntsel_nmi(unsigned int msr) { release_bit(evntsel_nmi_owner, evntsel_to_bit(msr)); }
EXPORT_SYMBOL(release_evntsel_nmi);

// Sets up the watchdog on the calling CPU, so it has to run on each CPU that wants one. Choosing
// the table and reserving its registers is done while no table is chosen; later calls go straight
// to setup. Returns 0 on success and -1 on failure.
int lapic_watchdog_init(unsigned nmi_hz)
{
	if (!wd_ops_chosen) {
		probe_nmi_watchdog();
		if (!wd_ops_chosen) {
			printk(KERN_INFO "NMI watchdog: CPU not supported\n");
			return -1;
		}
		if (!wd_ops_chosen->reserve()) {
			printk(KERN_ERR "NMI watchdog: cannot reserve perfctrs\n");
			return -1;
		}
	}
	if (!wd_ops_chosen->setup(nmi_hz)) {
		printk(KERN_ERR "Cannot setup NMI watchdog on CPU %d\n", smp_processor_id());
		return -1;
	}
	return 0;
}

void lapic_watchdog_stop(void)
{
	if (wd_ops_chosen)
		wd_ops_chosen->stop();
}

unsigned lapic_adjust_nmi_hz(unsigned hz)
{
	nmi_watchdog_ctlblk *wd = &__get_cpu_var(nmi_watchdog_ctlblk);
	// These two registers are loaded through 32-bit writes, so the rate may have to rise. The
	// number comes from this CPU's record, so the answer is meaningful only after setup has run
	// here.
	if (wd->perfctr_msr == MSR_P6_PERFCTR0 || wd->perfctr_msr == MSR_ARCH_PERFMON_PERFCTR1)
		hz = adjust_for_32bit_ctr(hz);
	return hz;
}

// Returns 1 if this CPU's watchdog counter overflowed, after loading the next period, and 0 if the
// NMI has another source. It uses wd_ops_chosen and the recorded registers without checks, so
// lapic_watchdog_init must have succeeded on this CPU.
int lapic_wd_event(unsigned nmi_hz)
{
	nmi_watchdog_ctlblk *wd = &__get_cpu_var(nmi_watchdog_ctlblk);
	u64 ctr;
	rdmsrl(wd->perfctr_msr, ctr);
	if (ctr & wd_ops_chosen->checkbit)
		return 0;  // not overflowed: not ours
	wd_ops_chosen->rearm(wd, nmi_hz);
	return 1;
}

int lapic_watchdog_chosen(void) { return wd_ops_chosen != nullptr; }
// Releasing keeps the chosen table, so this can claim the same registers again without a new
// probe. It returns 0 when no table is chosen or a register is taken.
int lapic_watchdog_reserve(void) { return wd_ops_chosen && wd_ops_chosen->reserve(); }

void lapic_watchdog_release(void)
{
	if (wd_ops_chosen)
		wd_ops_chosen->unreserve();
}
}
