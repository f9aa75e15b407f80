// The NMI watchdog: a periodic non-maskable interrupt checks on each CPU that its timer
// interrupts still come, and after 30 seconds without one reports a lock-up. The NMI comes from
// the timer routed through the IO-APIC and LINT0, or from a local-APIC performance counter.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/hardirq.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/i8259.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <asm/kdebug.h>
#include <asm/mce.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/system.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdebug.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

extern "C" {
int nmi_watchdog = NMI_NONE;
EXPORT_SYMBOL(nmi_watchdog);
atomic_t nmi_active;
EXPORT_SYMBOL(nmi_active);
unsigned int nmi_hz = HZ;
int unknown_nmi_panic;
int nmi_watchdog_enabled;
}

namespace {
int panic_on_timeout;
cpumask backtrace_mask;
DEFINE_SPINLOCK(backtrace_lock);

DEFINE_PER_CPU(short, wd_enabled);
DEFINE_PER_CPU(short, wd_counting);  // this CPU's local-APIC counter is programmed
DEFINE_PER_CPU(int, nmi_touch);
DEFINE_PER_CPU(unsigned, last_irq_sum);
DEFINE_PER_CPU(unsigned, alert_counter);

int active_count(void) { return __atomic_load_n(&nmi_active.counter, __ATOMIC_SEQ_CST); }
void active_add(int n) { __atomic_add_fetch(&nmi_active.counter, n, __ATOMIC_SEQ_CST); }

unsigned get_timer_irqs(int cpu)
{
	return per_cpu(irq_stat, cpu).irq0_irqs + per_cpu(irq_stat, cpu).apic_timer_irqs;
}

// LINT0's NMI delivery on this CPU, for the IO-APIC mode.
void enable_ioapic_nmi_watchdog_single(void *) { apic_write(APIC_LVT0, APIC_DM_NMI); }
void disable_ioapic_nmi_watchdog_single(void *) { apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_NMI); }

void __acpi_nmi_disable(void *) { apic_write(APIC_LVT0, APIC_DM_NMI | APIC_LVT_MASKED); }
void __acpi_nmi_enable(void *) { apic_write(APIC_LVT0, APIC_DM_NMI); }

void start_one(void *)
{
	if (nmi_watchdog == NMI_IO_APIC)
		enable_ioapic_nmi_watchdog_single(nullptr);
	setup_apic_nmi_watchdog(nullptr);
}

void start_everywhere(void)
{
	on_each_cpu(start_one, nullptr, 1);
	touch_nmi_watchdog();
}

void stop_everywhere(void) { on_each_cpu(stop_apic_nmi_watchdog, nullptr, 1); }

// Every other CPU spins with interrupts on while CPU 0 counts NMIs: a counter that counts only
// unhalted cycles must see work on each CPU.
int endflag;
void nmi_cpu_busy(void *)
{
	local_irq_enable();
	while (!__atomic_load_n(&endflag, __ATOMIC_ACQUIRE))
		barrier();
}

// A watchdog found stuck for good stops its counters and gives their registers back, so that
// the performance events can have them.
void stop_stuck_counter(void *)
{
	if (!__get_cpu_var(wd_counting))
		return;
	lapic_watchdog_stop();
	__get_cpu_var(wd_counting) = 0;
}

void report_broken_nmi(int cpu, unsigned *prev_nmi_count)
{
	printk(KERN_CONT "\n");
	printk(KERN_WARNING "WARNING: CPU#%d: NMI appears to be stuck (%d->%d)!\n", cpu, prev_nmi_count[cpu],
	       per_cpu(irq_stat, cpu).__nmi_count);
	printk(KERN_WARNING "Please report this with the output of the 'dmesg' command.\n");
	per_cpu(wd_enabled, cpu) = 0;
	active_add(-1);
}
}  // namespace

namespace {
// A lock-up report needs timer interrupts to stop for this long, counted in NMIs.
unsigned int nmi_lockup_threshold(void) { return 30 * nmi_hz; }
}

extern "C" {

int check_nmi_watchdog(void)
{
	if (!nmi_watchdog || !active_count())
		return 0;
	unsigned *prev_nmi_count = (unsigned *)kmalloc(nr_cpu_ids * sizeof(unsigned), GFP_KERNEL);
	if (!prev_nmi_count)
		goto error;
	printk(KERN_INFO "Testing NMI watchdog ... ");
	if (nmi_watchdog == NMI_LOCAL_APIC) {
		__atomic_store_n(&endflag, 0, __ATOMIC_RELEASE);
		smp_call_function(nmi_cpu_busy, nullptr, 0);
	}
	int cpu;
	for_each_possible_cpu(cpu) prev_nmi_count[cpu] = per_cpu(irq_stat, cpu).__nmi_count;
	local_irq_enable();
	mdelay(20 * 1000 / nmi_hz);
	for_each_online_cpu(cpu) {
		if (!per_cpu(wd_enabled, cpu))
			continue;
		if (per_cpu(irq_stat, cpu).__nmi_count - prev_nmi_count[cpu] <= 5)
			report_broken_nmi(cpu, prev_nmi_count);
	}
	__atomic_store_n(&endflag, 1, __ATOMIC_RELEASE);
	kfree(prev_nmi_count);
	if (!active_count()) {
		__atomic_store_n(&nmi_active.counter, -1, __ATOMIC_SEQ_CST);
		if (nmi_watchdog == NMI_LOCAL_APIC) {
			on_each_cpu(stop_stuck_counter, nullptr, 1);
			lapic_watchdog_release();
		}
		goto error;
	}
	printk(KERN_CONT "OK.\n");
	if (nmi_watchdog == NMI_LOCAL_APIC)
		nmi_hz = lapic_adjust_nmi_hz(1);
	return 0;
error:
	if (nmi_watchdog == NMI_IO_APIC) {
		if (!timer_through_8259)
			disable_8259A_irq(0);
		on_each_cpu(__acpi_nmi_disable, nullptr, 1);
	}
	timer_ack = 0;
	return -1;
}

void setup_apic_nmi_watchdog(void *)
{
	if (__get_cpu_var(wd_enabled))
		return;
	// CPU 0 decides; the others follow only a watchdog that runs.
	if (smp_processor_id() != 0 && active_count() <= 0)
		return;
	switch (nmi_watchdog) {
	case NMI_LOCAL_APIC:
		if (lapic_watchdog_init(nmi_hz) < 0) {
			__get_cpu_var(wd_enabled) = 0;
			return;
		}
		__get_cpu_var(wd_counting) = 1;
		// fall through
	case NMI_IO_APIC:
		__get_cpu_var(wd_enabled) = 1;
		active_add(1);
	}
}

void stop_apic_nmi_watchdog(void *)
{
	if (nmi_watchdog != NMI_LOCAL_APIC && nmi_watchdog != NMI_IO_APIC)
		return;
	if (!__get_cpu_var(wd_enabled))
		return;
	if (nmi_watchdog == NMI_LOCAL_APIC) {
		lapic_watchdog_stop();
		__get_cpu_var(wd_counting) = 0;
	} else {
		disable_ioapic_nmi_watchdog_single(nullptr);
	}
	__get_cpu_var(wd_enabled) = 0;
	active_add(-1);
}

void disable_lapic_nmi_watchdog(void)
{
	BUG_ON(nmi_watchdog != NMI_LOCAL_APIC);
	if (active_count() <= 0)
		return;
	on_each_cpu(stop_apic_nmi_watchdog, nullptr, 1);
	lapic_watchdog_release();
	BUG_ON(active_count() != 0);
}

void enable_lapic_nmi_watchdog(void)
{
	BUG_ON(nmi_watchdog != NMI_LOCAL_APIC);
	if (active_count() != 0 || !lapic_watchdog_chosen())
		return;
	if (!lapic_watchdog_reserve()) {
		printk(KERN_ERR "NMI watchdog: cannot reserve perfctrs\n");
		return;
	}
	start_everywhere();
}

void acpi_nmi_disable(void)
{
	if (active_count() > 0 && nmi_watchdog == NMI_IO_APIC)
		on_each_cpu(__acpi_nmi_disable, nullptr, 1);
}

void acpi_nmi_enable(void)
{
	if (active_count() > 0 && nmi_watchdog == NMI_IO_APIC)
		on_each_cpu(__acpi_nmi_enable, nullptr, 1);
}

void touch_nmi_watchdog(void)
{
	if (nmi_watchdog == NMI_LOCAL_APIC || nmi_watchdog == NMI_IO_APIC) {
		int cpu;
		for_each_present_cpu(cpu) {
			if (!__atomic_load_n(&per_cpu(nmi_touch, cpu), __ATOMIC_RELAXED))
				__atomic_store_n(&per_cpu(nmi_touch, cpu), 1, __ATOMIC_RELAXED);
		}
	}
	touch_softlockup_watchdog();
}
EXPORT_SYMBOL(touch_nmi_watchdog);

int nmi_watchdog_tick(pt_regs *regs, unsigned reason)
{
	int cpu = smp_processor_id();
	int touched = 0, rc = 0;
	if (notify_die(DIE_NMI, "nmi", regs, reason, 2, SIGINT) == NOTIFY_STOP) {
		rc = 1;
		touched = 1;
	}
	unsigned sum = get_timer_irqs(cpu);
	if (__atomic_load_n(&__get_cpu_var(nmi_touch), __ATOMIC_RELAXED)) {
		__get_cpu_var(nmi_touch) = 0;
		touched = 1;
	}
	if (cpumask_test_cpu(cpu, &backtrace_mask)) {
		spin_lock(&backtrace_lock);
		printk(KERN_WARNING "NMI backtrace for cpu %d\n", cpu);
		show_registers(regs);
		spin_unlock(&backtrace_lock);
		clear_bit(cpu, backtrace_mask.bits);
		rc = 1;
	}
	// A CPU inside the machine-check rendezvous is waiting on purpose.
	if (__atomic_load_n(&mce_entry.counter, __ATOMIC_RELAXED))
		touched = 1;
	if (!touched && __get_cpu_var(last_irq_sum) == sum) {
		if (++__get_cpu_var(alert_counter) == nmi_lockup_threshold())
			die_nmi("BUG: NMI Watchdog detected LOCKUP", regs, panic_on_timeout);
	} else {
		__get_cpu_var(last_irq_sum) = sum;
		__get_cpu_var(alert_counter) = 0;
	}
	if (!__get_cpu_var(wd_enabled))
		return rc;
	if (nmi_watchdog == NMI_LOCAL_APIC)
		rc |= lapic_wd_event(nmi_hz);
	else if (nmi_watchdog == NMI_IO_APIC)
		rc = 1;
	return rc;
}

int do_nmi_callback(pt_regs *regs, int cpu)
{
	if (unknown_nmi_panic) {
		char buf[64];
		unsigned char reason = inb(0x61);
		snprintf(buf, sizeof(buf), "NMI received for unknown reason %02x\n", reason);
		die_nmi(buf, regs, 1);
	}
	return 0;
}

void arch_trigger_all_cpu_backtrace(void)
{
	cpumask_copy(&backtrace_mask, cpu_online_mask);
	printk(KERN_INFO "sending NMI to all CPUs:\n");
	apic->send_IPI_all(NMI_VECTOR);
	for (int i = 0; i < 10 * 1000; i++) {
		if (cpumask_empty(&backtrace_mask))
			break;
		mdelay(1);
	}
}

int proc_nmi_enabled(ctl_table *table, int write, void __user *buffer, size_t *length, loff_t *ppos)
{
	int old_state = active_count() > 0;
	nmi_watchdog_enabled = old_state;
	int err = proc_dointvec(table, write, buffer, length, ppos);
	if (err || !write)
		return err;
	if (!!old_state == !!nmi_watchdog_enabled)
		return 0;
	if (active_count() < 0 || (nmi_watchdog != NMI_LOCAL_APIC && nmi_watchdog != NMI_IO_APIC)) {
		printk(KERN_WARNING "NMI watchdog is permanently disabled\n");
		return -EIO;
	}
	if (nmi_watchdog == NMI_LOCAL_APIC) {
		if (nmi_watchdog_enabled)
			enable_lapic_nmi_watchdog();
		else
			disable_lapic_nmi_watchdog();
	} else if (nmi_watchdog_enabled) {
		start_everywhere();
	} else {
		stop_everywhere();
	}
	return 0;
}

// "nmi_watchdog=[panic,]N|lapic|ioapic".
int setup_nmi_watchdog(char *str)
{
	if (!strncmp(str, "panic", 5)) {
		panic_on_timeout = 1;
		str = strchr(str, ',');
		if (!str)
			return 1;
		++str;
	}
	if (!strncmp(str, "lapic", 5)) {
		nmi_watchdog = NMI_LOCAL_APIC;
	} else if (!strncmp(str, "ioapic", 6)) {
		nmi_watchdog = NMI_IO_APIC;
	} else {
		char *end;
		unsigned long nmi = simple_strtoul(str, &end, 0);
		if (end == str || nmi > NMI_LOCAL_APIC)
			return 0;
		nmi_watchdog = (int)nmi;
	}
	return 1;
}

int setup_unknown_nmi_panic(char *)
{
	unknown_nmi_panic = 1;
	return 1;
}
}

__setup("nmi_watchdog=", setup_nmi_watchdog);
__setup("unknown_nmi_panic", setup_unknown_nmi_panic);
