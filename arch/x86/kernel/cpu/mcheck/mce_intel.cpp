// Intel's corrected-error interrupt: each bank that can signal its corrected errors is claimed
// by exactly one CPU, which takes it out of its poll set; the other CPUs sharing it leave it
// alone, so every error is logged once.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/irq_vectors.h>
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

#include "mce_internal.h"

extern "C" {
DEFINE_PER_CPU(mce_banks_t, mce_banks_owned);
}

namespace {

// Discovery on all CPUs at once would let two claim one bank.
DEFINE_SPINLOCK(cmci_discover_lock);

constexpr u64 CMCI_EN = 1ULL << 30;
constexpr u64 CMCI_THRESHOLD_MASK = 0xffff;
constexpr u64 MCG_CMCI_P = 1ULL << 10;

u32 mci_ctl2(int bank) { return MSR_IA32_MCx_CTL2(bank); }

// The bank count when corrected-error interrupts can be used, else 0.
int cmci_supported(void)
{
	if (mce_cmci_disabled || mce_ignore_ce)
		return 0;
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || !cpu_has_apic || lapic_get_maxlvt() < 6)
		return 0;
	u64 cap;
	rdmsrl(MSR_IA32_MCG_CAP, cap);
	if (!(cap & MCG_CMCI_P))
		return 0;
	return (int)min(cap & MCG_BANKCNT_MASK, (u64)MAX_NR_BANKS);
}

void intel_threshold_interrupt(void)
{
	machine_check_poll(MCP_TIMESTAMP, &__get_cpu_var(mce_banks_owned));
	mce_notify_irq();
}

struct discovery_report {
	bool started;
	void add(const char *what, int bank)
	{
		if (!started)
			printk(KERN_INFO "CPU %d MCA banks", smp_processor_id());
		started = true;
		printk(KERN_CONT " %s:%d", what, bank);
	}
	void end()
	{
		if (started)
			printk(KERN_CONT "\n");
	}
};

void cmci_discover(int nbanks, bool boot)
{
	unsigned long *owned = __get_cpu_var(mce_banks_owned);
	unsigned long *polled = __get_cpu_var(mce_poll_banks);
	discovery_report report = {false};
	unsigned long flags;

	spin_lock_irqsave(&cmci_discover_lock, flags);
	for (int i = 0; i < nbanks; i++) {
		if (test_bit(i, owned))
			continue;
		u64 val;
		rdmsrl(mci_ctl2(i), val);
		if (val & CMCI_EN) {
			// Another CPU owns it; it logs the bank's errors.
			if (test_and_clear_bit(i, owned) || boot)
				report.add("SHD", i);
			__clear_bit(i, polled);
			continue;
		}
		wrmsrl(mci_ctl2(i), (val & ~CMCI_THRESHOLD_MASK) | CMCI_EN | 1);
		rdmsrl(mci_ctl2(i), val);
		if (val & CMCI_EN) {
			if (!test_and_set_bit(i, owned) || boot)
				report.add("CMCI", i);
			__clear_bit(i, polled);
		} else {
			WARN_ON(!test_bit(i, polled));
		}
	}
	spin_unlock_irqrestore(&cmci_discover_lock, flags);
	report.end();
}

void cmci_discover_here(void *)
{
	int nbanks = cmci_supported();
	if (nbanks)
		cmci_discover(nbanks, false);
}

void intel_init_cmci(void)
{
	int nbanks = cmci_supported();
	if (!nbanks)
		return;
	mce_threshold_vector = intel_threshold_interrupt;
	cmci_discover(nbanks, true);
	apic_write(APIC_LVTCMCI, THRESHOLD_APIC_VECTOR | APIC_DM_FIXED);
	cmci_recheck();
}

}  // namespace

extern "C" {

// Errors raised before the interrupt was switched on would otherwise wait for the next one.
void cmci_recheck(void)
{
	if (!mce_available(&cpu_data(smp_processor_id())) || !cmci_supported())
		return;
	unsigned long flags;
	local_irq_save(flags);
	machine_check_poll(MCP_TIMESTAMP, &__get_cpu_var(mce_banks_owned));
	local_irq_restore(flags);
}

void cmci_clear(void)
{
	int nbanks = cmci_supported();
	if (!nbanks)
		return;
	unsigned long *owned = __get_cpu_var(mce_banks_owned);
	unsigned long flags;
	spin_lock_irqsave(&cmci_discover_lock, flags);
	for (int i = 0; i < nbanks; i++) {
		if (!test_bit(i, owned))
			continue;
		u64 val;
		rdmsrl(mci_ctl2(i), val);
		wrmsrl(mci_ctl2(i), val & ~(CMCI_EN | CMCI_THRESHOLD_MASK));
		__clear_bit(i, owned);
	}
	spin_unlock_irqrestore(&cmci_discover_lock, flags);
}

void cmci_reenable(void) { cmci_discover_here(nullptr); }

// Each surviving CPU runs discovery itself, so the bank registers it reads are its own; a
// cross-CPU call leaves the caller's allowed CPUs alone.
void cmci_rediscover(int dying)
{
	if (!cmci_supported())
		return;
	int cpu;
	for_each_online_cpu(cpu) {
		if (cpu != dying)
			smp_call_function_single(cpu, cmci_discover_here, nullptr, 1);
	}
}

void mce_intel_feature_init(cpuinfo_x86 *c)
{
	intel_init_thermal(c);
	intel_init_cmci();
}
}
