// Dispatch of the generic vectors to the interrupt layer, the bad-interrupt report, the
// generic platform vector, the x86 interrupt statistics and the re-aiming of interrupts
// when a CPU goes offline.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <asm/mce.h>
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>

// Device interrupts enter at do_IRQ, which turns the vector into an irq through this CPU's
// vector_irq and leaves the rest to the flow handler in that irq's descriptor. The platform vector
// bypasses the descriptors and calls generic_interrupt_extension when one is set. Both publish
// their register frame for the time they run and then put back the previous one. The per-CPU
// counters in irq_stat feed both the totals and the table that show_interrupts prints one record
// at a time.
DEFINE_PER_CPU(pt_regs *, irq_regs);

namespace {
struct vector_table {
	vector_irq_t v;
};

// The array is wrapped in a struct because a function cannot return a bare array. Being constexpr,
// the table is ready before any start-up code runs.
constexpr vector_table legacy_vector_irq()
{
	vector_table t{};
	for (int i = 0; i < NR_VECTORS; i++)
		t.v[i] = -1;
	for (int i = 0; i < NR_IRQS_LEGACY; i++)
		t.v[IRQ0_VECTOR + i] = i;
	return t;
}
constexpr vector_table legacy_table = legacy_vector_irq();
}  // namespace

// Every CPU's copy starts as the legacy plan: vector 0x30 + n is irq n, all else none.
#define V(n) legacy_table.v[n]
#define V4(n) V(n), V(n + 1), V(n + 2), V(n + 3)
#define V16(n) V4(n), V4(n + 4), V4(n + 8), V4(n + 12)
#define V64(n) V16(n), V16(n + 16), V16(n + 32), V16(n + 48)
// An array cannot be initialised from another array, so the macros spell out the elements one by
// one: four blocks of 64 make 256 entries.
DEFINE_PER_CPU(vector_irq_t, vector_irq) = {V64(0), V64(64), V64(128), V64(192)};
#undef V
#undef V4
#undef V16
#undef V64

namespace {
bool cannot_set_affinity_reported;
}  // namespace

extern "C" {
atomic_t irq_err_count;
atomic_t irq_mis_count;
void (*generic_interrupt_extension)(void);

void ack_bad_irq(unsigned int irq)
{
	if (printk_ratelimit())
		printk(KERN_ERR "unexpected IRQ trap at vector %02x\n", irq);
	// A line without a usable chip may still hold the local APIC's in-service bit.
	ack_APIC_irq();
}

unsigned int do_IRQ(pt_regs *regs)
{
	// The previous frame is kept because this interrupt may have arrived inside another one, whose
	// handler must find its own registers again afterwards.
	pt_regs *old_regs = set_irq_regs(regs);
	// The stubs leave the vector complemented, so the frame never looks like a system call.
	unsigned int vector = ~regs->orig_ax & 0xff;

	irq_enter();
	// An unassigned vector yields -1, which becomes the largest unsigned number when passed to
	// handle_irq. It then counts as unhandled if no descriptor exists for it.
	int irq = __get_cpu_var(vector_irq)[vector];
	if (!handle_irq(irq, regs)) {
		// No flow handler ran, so the local APIC has not been acknowledged yet. An in-service bit
		// left set would hold back later interrupts of the same or lower priority.
		ack_APIC_irq();
		if (printk_ratelimit())
			printk(KERN_EMERG "%s: %d.%d No irq handler for vector (irq %d)\n", "do_IRQ",
			       smp_processor_id(), vector, irq);
	}
	irq_exit();
	set_irq_regs(old_regs);
	return 1;
}

void smp_generic_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	// Acknowledged here because no flow handler is involved, and before the extension runs, so the
	// acknowledgement does not depend on what the extension does.
	ack_APIC_irq();
	irq_enter();
	inc_irq_stat(generic_irqs);
	if (generic_interrupt_extension)
		generic_interrupt_extension();
	irq_exit();
	set_irq_regs(old_regs);
}

u64 arch_irq_stat_cpu(unsigned int cpu)
{
	const irq_cpustat_t &s = per_cpu(irq_stat, cpu);
	u64 sum = s.__nmi_count;
	sum += s.apic_timer_irqs;
	sum += s.irq_spurious_count;
	sum += s.apic_perf_irqs;
	sum += s.apic_pending_irqs;
	// Counted only while an extension is set, the same condition under which show_arch_interrupts
	// prints the PLT line.
	if (generic_interrupt_extension)
		sum += s.generic_irqs;
	sum += s.irq_resched_count;
	sum += s.irq_call_count;
	sum += s.irq_tlb_count;
	sum += s.irq_thermal_count;
	sum += s.irq_threshold_count;
	sum += mce_exception_count_of(cpu) + mce_poll_count_of(cpu);
	return sum;
}

u64 arch_irq_stat(void)
{
	return (u64)(s64)__atomic_load_n(&irq_err_count.counter, __ATOMIC_RELAXED) +
	       (u64)(s64)__atomic_load_n(&irq_mis_count.counter, __ATOMIC_RELAXED);
}

// Returns 1 as soon as one online CPU maps the vector to an irq. Offline CPUs are not consulted,
// and a vector out of range counts as unused.
int vector_used_by_percpu_irq(unsigned int vector)
{
	if (vector >= NR_VECTORS)
		return 0;
	int cpu;
	for_each_online_cpu(cpu)
		if (per_cpu(vector_irq, cpu)[vector] != -1)
			return 1;
	return 0;
}
EXPORT_SYMBOL(vector_used_by_percpu_irq);

// The leaving CPU must already be out of cpu_online_mask, or its interrupts would still appear to
// have a valid target.
void fixup_irqs(void)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		// Irq 2 is the cascade between the two 8259s, not a device line, so there is nothing to
		// move.
		if (irq == 2)
			continue;
		struct irq_desc *desc = irq_to_desc(irq);
		cpumask affinity = desc->affinity;
		// An irq bound only to CPUs that are now offline would have no target left, so it is
		// opened to all. With affinity {1} and CPU 1 leaving, the mask becomes every CPU; with
		// {0,1} it is kept.
		if (!cpumask_intersects(&affinity, cpu_online_mask)) {
			printk("Breaking affinity for irq %i\n", irq);
			affinity = CPU_MASK_ALL;
		}
		// Called even when the mask is unchanged, since the interrupt may currently be aimed at
		// the leaving CPU.
		if (desc->chip->set_affinity) {
			desc->chip->set_affinity(irq, &affinity);
		} else if (desc->action && !cannot_set_affinity_reported) {
			cannot_set_affinity_reported = true;
			printk("Cannot set affinity for irq %i\n", irq);
		}
	}
	// Interrupts already latched for this CPU are delivered before it stops.
	local_irq_enable();
	__const_udelay(1000 * UDELAY_MULT);
	local_irq_disable();
}

// False means that no descriptor exists and nothing was acknowledged, which is left to the caller.
// True says only that the flow handler was called, not that a device claimed the interrupt.
bool handle_irq(unsigned int irq, pt_regs *)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (unlikely(!desc))
		return false;
	// There are no separate interrupt stacks: the flow handler runs on the current one.
	desc->handle_irq(irq, desc);
	return true;
}
}

namespace {

// The pointer to member lets one routine print any irq_stat counter for each online CPU.
struct arch_line {
	const char *label;
	unsigned int irq_cpustat_t::*counter;
	const char *text;
};

constexpr arch_line arch_lines_before_plt[] = {
	{"NMI", &irq_cpustat_t::__nmi_count, "  Non-maskable interrupts\n"},
	{"LOC", &irq_cpustat_t::apic_timer_irqs, "  Local timer interrupts\n"},
	{"SPU", &irq_cpustat_t::irq_spurious_count, "  Spurious interrupts\n"},
	{"PMI", &irq_cpustat_t::apic_perf_irqs, "  Performance monitoring interrupts\n"},
	{"PND", &irq_cpustat_t::apic_pending_irqs, "  Performance pending work\n"},
};
constexpr arch_line plt_line = {"PLT", &irq_cpustat_t::generic_irqs, "  Platform interrupts\n"};
constexpr arch_line arch_lines_after_plt[] = {
	{"RES", &irq_cpustat_t::irq_resched_count, "  Rescheduling interrupts\n"},
	{"CAL", &irq_cpustat_t::irq_call_count, "  Function call interrupts\n"},
	{"TLB", &irq_cpustat_t::irq_tlb_count, "  TLB shootdowns\n"},
	{"TRM", &irq_cpustat_t::irq_thermal_count, "  Thermal event interrupts\n"},
	{"THR", &irq_cpustat_t::irq_threshold_count, "  Threshold APIC interrupts\n"},
};

void show_arch_line(seq_file *p, int prec, const arch_line &l)
{
	seq_printf(p, "%*s: ", prec, l.label);
	int j;
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", per_cpu(irq_stat, j).*l.counter);
	seq_puts(p, l.text);
}

void show_arch_interrupts(seq_file *p, int prec)
{
	for (const arch_line &l : arch_lines_before_plt)
		show_arch_line(p, prec, l);
	if (generic_interrupt_extension)
		show_arch_line(p, prec, plt_line);
	for (const arch_line &l : arch_lines_after_plt)
		show_arch_line(p, prec, l);
	// The machine-check counts are read through functions instead of irq_stat members, so they
	// cannot use arch_line.
	const struct {
		const char *name, *text;
		unsigned int (*count)(unsigned int cpu);
	} mce_lines[2] = {{"MCE", "  Machine check exceptions\n", mce_exception_count_of},
			  {"MCP", "  Machine check polls\n", mce_poll_count_of}};
	for (const auto &l : mce_lines) {
		seq_printf(p, "%*s: ", prec, l.name);
		int j;
		for_each_online_cpu(j)
			seq_printf(p, "%10u ", l.count((unsigned int)j));
		seq_puts(p, l.text);
	}
	seq_printf(p, "%*s: %10u\n", prec, "ERR",
		   (unsigned int)__atomic_load_n(&irq_err_count.counter, __ATOMIC_RELAXED));
	seq_printf(p, "%*s: %10u\n", prec, "MIS",
		   (unsigned int)__atomic_load_n(&irq_mis_count.counter, __ATOMIC_RELAXED));
}

}  // namespace

// Called with a record number: 0 to nr_irqs - 1 are irqs, nr_irqs itself is the block of
// architecture lines, and anything beyond prints nothing.
int show_interrupts(seq_file *p, void *v)
{
	loff_t i = *static_cast<loff_t *>(v);
	if (i > nr_irqs)
		return 0;

	int prec = 3;
	// The number column is widened to fit the irq numbers: nr_irqs of 256 keeps 3 digits, 2304
	// gives 4.
	for (int j = 1000; j <= nr_irqs && prec < 10; j *= 10)
		++prec;

	if (i == nr_irqs) {
		show_arch_interrupts(p, prec);
		return 0;
	}
	if (i == 0) {
		// A count column is 11 characters wide, as is each CPU heading. Rows start their counts
		// after prec + 2 characters; the further 6 here make "CPU0" end above the last digit.
		seq_printf(p, "%*s", prec + 8, "");
		int j;
		for_each_online_cpu(j)
			seq_printf(p, "CPU%-8d", j);
		seq_putc(p, '\n');
	}

	irq_desc *desc = irq_to_desc((unsigned int)i);
	if (!desc)
		return 0;
	unsigned long flags;
	// The lock is held until the row is finished, because the walk below follows the action chain,
	// which must not change meanwhile.
	spin_lock_irqsave(&desc->lock, flags);
	unsigned int any_count = 0;
	int j;
	// The counts are ORed, as only zero or non-zero matters: an irq without an action is still
	// shown if it has fired on an online CPU.
	for_each_online_cpu(j)
		any_count |= kstat_irqs_cpu((unsigned int)i, j);
	irqaction *action = desc->action;
	if (action || any_count) {
		seq_printf(p, "%*d: ", prec, (int)i);
		for_each_online_cpu(j)
			seq_printf(p, "%10u ", kstat_irqs_cpu((unsigned int)i, j));
		seq_printf(p, " %8s", desc->chip && desc->chip->name ? desc->chip->name : "");
		seq_printf(p, "-%-8s", desc->name ? desc->name : "");
		if (action) {
			seq_printf(p, "  %s", action->name ? action->name : "");
			while ((action = action->next) != nullptr)
				seq_printf(p, ", %s", action->name ? action->name : "");
		}
		seq_putc(p, '\n');
	}
	spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}
