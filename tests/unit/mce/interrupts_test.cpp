// The corrected-error, thermal and threshold interrupts on a simulated processor: which CPU
// claims a bank and who polls it, the thermal report's rate limit and firmware hand-off, and
// AMD's threshold counters through their sysfs files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/smp.h>
#include <quorv/bitops.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/panic.h>
#include <quorv/sysfs.h>

#include "../../../arch/x86/kernel/cpu/mcheck/mce_internal.h"
#include "apic_regs_host.h"
#include "host_kernel.h"
#include "paravirt_host.h"
#include "sysfs_host.h"

namespace {

constexpr u64 VAL = MCI_STATUS_VAL, EN = MCI_STATUS_EN;
// Bit 30 of a bank's CTL2 register turns its corrected-error interrupt on, and the low bits hold
// the error count that raises it, so CMCI_EN | 1 asks for an interrupt at the first error.
constexpr u64 CMCI_EN = 1ULL << 30;
// The capability bit for corrected-error interrupts. The low byte of the same register is the
// number of banks, so MCG_CMCI_P | 4 describes a four-bank processor with the feature.
constexpr u64 MCG_CMCI_P = 1ULL << 10;

u64 msr(unsigned n)
{
	u64 v = 0;
	EXPECT_TRUE(host_msr_get(n, &v)) << std::hex << n;
	return v;
}

void empty_log()
{
	memset(mcelog.entry, 0, sizeof(mcelog.entry));
	mcelog.next = 0;
	mcelog.flags = 0;
}

// A processor with four banks, a local APIC with the CMCI and thermal entries, no poll timer.
// SetUp may run again inside a test to start a case afresh; what it changes is saved once.
class vendor_machine : public ::testing::Test {
protected:
	// These initialisers run when gtest constructs the fixture, before the first SetUp, so a
	// second SetUp in the same test cannot overwrite the saved values with altered ones.
	cpuinfo_x86 saved_boot = boot_cpu_data, saved_cpu0 = cpu_data(0);
	int saved_interval = check_interval;

	void SetUp() override
	{
		host_reset();
		host_cpu_reset();
		empty_log();
		check_interval = 0;  // no poll timer in these programs
		mce_ignore_ce = 0;
		mce_cmci_disabled = 0;
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_MCE);
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_MCA);
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
		// Bits 16 to 23 hold the number of the last entry, here 6, and entries count from 0, which
		// makes seven. The CMCI entry is the seventh, so a smaller number would take it away.
		host_lapic_state().regs[APIC_LVR / 4] = 0x00060014;  // integrated, seven LVT entries
		host_msr_set(MSR_IA32_MCG_STATUS, 0);
		host_msr_set(MSR_IA32_MCG_CTL, 0);
		for (int i = 0; i < 4; i++) {
			host_msr_set(MSR_IA32_MCx_CTL(i), 0);
			host_msr_set(MSR_IA32_MCx_STATUS(i), 0);
			host_msr_set(MSR_IA32_MCx_ADDR(i), 0);
		}
		memset(__get_cpu_var(mce_banks_owned), 0, sizeof(mce_banks_t));
		memset(__get_cpu_var(mce_poll_banks), 0xff, sizeof(mce_banks_t));
	}
	void TearDown() override
	{
		check_interval = saved_interval;
		mce_cmci_disabled = 0;
		boot_cpu_data = saved_boot;
		cpu_data(0) = saved_cpu0;
		empty_log();
	}
	// Copies the boot processor's data to CPU 0 as it stands now, so feature bits must be set
	// before this call to be seen in cpu_data(0).
	void identify(int vendor, int family)
	{
		boot_cpu_data.x86_vendor = (u8)vendor;
		boot_cpu_data.x86 = (u8)family;
		cpu_data(0) = boot_cpu_data;
	}
	static bool owned(int bank) { return test_bit(bank, __get_cpu_var(mce_banks_owned)); }
	static bool polled(int bank) { return test_bit(bank, __get_cpu_var(mce_poll_banks)); }
};

// ---- Intel: corrected-error interrupts ---------------------------------------------------------

class cmci_machine : public vendor_machine {
protected:
	void SetUp() override
	{
		vendor_machine::SetUp();
		identify(X86_VENDOR_INTEL, 6);
		host_msr_set(MSR_IA32_MCG_CAP, MCG_CMCI_P | 4);
		// Bank 0 and 3 take the interrupt; bank 1 is another CPU's already; bank 2 has no
		// interrupt control (its register does not exist).
		host_msr_set(MSR_IA32_MCx_CTL2(0), 0);
		// An enable bit that is already set is how a CPU learns that another one has claimed the
		// bank.
		host_msr_set(MSR_IA32_MCx_CTL2(1), CMCI_EN | 1);
		// A leftover count of 7 with the enable bit clear: the bank is free, and claiming it has
		// to replace the 7 with 1.
		host_msr_set(MSR_IA32_MCx_CTL2(3), 0x7);
	}
};

TEST_F(cmci_machine, BootClaimsTheFreeBanksAndLeavesTheOthersToTheirPollers)
{
	mcheck_init(&boot_cpu_data);

	EXPECT_TRUE(owned(0));
	EXPECT_FALSE(owned(1));
	EXPECT_FALSE(owned(2));
	EXPECT_TRUE(owned(3));
	// Claimed banks and another CPU's bank are not polled here; the one without CMCI is.
	EXPECT_FALSE(polled(0));
	EXPECT_FALSE(polled(1));
	EXPECT_TRUE(polled(2));
	EXPECT_FALSE(polled(3));
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(0)), CMCI_EN | 1);
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(3)), CMCI_EN | 1);  // the threshold is set to one error
	EXPECT_EQ(host_lapic_state().regs[APIC_LVTCMCI / 4], (u32)THRESHOLD_APIC_VECTOR);
	EXPECT_NE(host_log().find("CPU 0 MCA banks CMCI:0 SHD:1 CMCI:3\n"), std::string::npos)
		<< host_log();
}

TEST_F(cmci_machine, TheInterruptLogsOnlyTheOwnedBanks)
{
	mcheck_init(&boot_cpu_data);
	// The errors are planted after mcheck_init() because the set-up deals with leftover status
	// itself and would clear them.
	host_msr_set(MSR_IA32_MCx_STATUS(0), VAL | EN | 0x17);
	host_msr_set(MSR_IA32_MCx_STATUS(2), VAL | EN | 0x18);  // the poller's
	unsigned before = __get_cpu_var(irq_stat).irq_threshold_count;

	pt_regs regs = {};
	smp_threshold_interrupt(&regs);

	EXPECT_EQ(__get_cpu_var(irq_stat).irq_threshold_count, before + 1);
	ASSERT_EQ(mcelog.next, 1u);
	EXPECT_EQ(mcelog.entry[0].bank, 0);
	EXPECT_EQ(mcelog.entry[0].status, VAL | EN | 0x17);
	// Clearing the status once it is logged keeps the same error from being logged twice. Bank 2
	// keeps its error because this CPU does not own the bank.
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(0)), 0u);
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(2)), VAL | EN | 0x18);
}

TEST_F(cmci_machine, ClearHandsTheBanksBackAndReenableClaimsThemAgain)
{
	mcheck_init(&boot_cpu_data);
	host_log_clear();

	mce_disable_ce(nullptr);
	EXPECT_FALSE(owned(0));
	EXPECT_FALSE(owned(3));
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(0)), 0u);
	// Releasing bank 3 leaves 0, not the 7 it held before boot: the count goes away with the
	// enable bit.
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(3)), 0u);
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(1)), CMCI_EN | 1);  // not ours: left alone

	mce_enable_ce(nullptr);
	EXPECT_TRUE(owned(0));
	EXPECT_TRUE(owned(3));
	// Not at boot: only newly claimed banks are reported, not the shared one again.
	EXPECT_NE(host_log().find("CPU 0 MCA banks CMCI:0 CMCI:3\n"), std::string::npos) << host_log();
}

TEST_F(cmci_machine, SwitchedOffEveryBankStaysWithThePoller)
{
	struct {
		const char *what;
		int *flag;
	} cases[] = {{"mce=no_cmci", &mce_cmci_disabled}, {"ignore_ce", &mce_ignore_ce}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// SetUp() sets both switches to 0 and makes every bank polled again, so the case's flag
		// can be raised only after it.
		SetUp();
		*c.flag = 1;
		mcheck_init(&boot_cpu_data);
		// Enabling again must respect the switch as well, or this path would claim the banks that
		// boot had left alone.
		mce_enable_ce(nullptr);
		for (int b = 0; b < 4; b++) {
			EXPECT_FALSE(owned(b)) << b;
			EXPECT_TRUE(polled(b)) << b;
		}
		EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(0)), 0u);
		EXPECT_EQ(host_lapic_state().regs[APIC_LVTCMCI / 4], 0u);
		*c.flag = 0;
	}
}

TEST_F(cmci_machine, WithoutTheCapabilityNothingIsClaimed)
{
	host_msr_set(MSR_IA32_MCG_CAP, 4);
	mcheck_init(&boot_cpu_data);
	EXPECT_FALSE(owned(0));
	EXPECT_TRUE(polled(0));
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL2(0)), 0u);
}

// ---- Intel: thermal monitor --------------------------------------------------------------------

constexpr u32 APIC_DM_SMI = 0x200;
constexpr u64 MISC_TM1 = 1ULL << 3;

class thermal_machine : public vendor_machine {
protected:
	unsigned long saved_jiffies = jiffies;
	void SetUp() override
	{
		vendor_machine::SetUp();
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_ACPI);
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_ACC);
		identify(X86_VENDOR_INTEL, 6);
		host_msr_set(MSR_IA32_MCG_CAP, 4);
		host_msr_set(MSR_IA32_MISC_ENABLE, 0);
		host_msr_set(MSR_IA32_THERM_INTERRUPT, 0);
		host_msr_set(MSR_IA32_THERM_STATUS, 0);
		// The event total and the report limit are kept per CPU and would carry over from an
		// earlier test, while the messages expected below count from 1.
		__get_cpu_var(thermal_state) = {};
		smp_thermal_vector = unexpected_thermal_interrupt;  // as before any set-up
		jiffies = 1000;
	}
	void TearDown() override
	{
		jiffies = saved_jiffies;
		vendor_machine::TearDown();
	}
	// The entry is written before either call because its content decides the outcome: a masked
	// entry without a vector is taken over, while one set for SMI with TM1 on, or one that holds a
	// vector, stays the firmware's.
	void boot_with_firmware_entry(u32 lvt)
	{
		host_lapic_state().regs[APIC_LVTTHMR / 4] = lvt;
		mcheck_intel_therm_init();
		mcheck_init(&boot_cpu_data);
	}
	// Plays one thermal event. The clock and bit 0 of the status register, which says whether the
	// processor is throttled at that moment, must both be in place before the handler runs, since
	// it reports from them.
	void interrupt_at(unsigned long when, bool throttled)
	{
		jiffies = when;
		host_msr_set(MSR_IA32_THERM_STATUS, throttled ? 1 : 0);
		pt_regs regs = {};
		smp_thermal_interrupt(&regs);
	}
};

TEST_F(thermal_machine, SetUpProgramsTheEntryAndSwitchesTheMonitorOn)
{
	boot_with_firmware_entry(APIC_LVT_MASKED);
	EXPECT_EQ(host_lapic_state().regs[APIC_LVTTHMR / 4], (u32)THERMAL_APIC_VECTOR);
	// Bits 0 and 1 ask for an interrupt when the temperature rises past the threshold and when it
	// falls back. Without the second, the return to normal would raise no interrupt.
	EXPECT_EQ(msr(MSR_IA32_THERM_INTERRUPT), 3u);
	EXPECT_EQ(msr(MSR_IA32_MISC_ENABLE) & MISC_TM1, MISC_TM1);
	EXPECT_NE(host_log().find("CPU0: Thermal monitoring enabled (TM1)"), std::string::npos);
	EXPECT_EQ(therm_throt_en, 1);
}

TEST_F(thermal_machine, FirmwaresEntryIsLeftAlone)
{
	struct {
		const char *what;
		u32 lvt;
		u64 misc;
		const char *line;
	} cases[] = {
		{"SMI with TM1 on", APIC_DM_SMI | APIC_LVT_MASKED, MISC_TM1,
		 "CPU0: Thermal monitoring handled by SMI"},
		{"a vector installed", 0x55 | APIC_LVT_MASKED, 0, "CPU0: Thermal LVT vector (0x55) already installed"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		host_msr_set(MSR_IA32_MISC_ENABLE, c.misc);
		boot_with_firmware_entry(c.lvt);
		EXPECT_NE(host_log().find(c.line), std::string::npos) << host_log();
		EXPECT_EQ(host_lapic_state().regs[APIC_LVTTHMR / 4], c.lvt);
		EXPECT_EQ(msr(MSR_IA32_THERM_INTERRUPT), 0u);
	}
}

TEST_F(thermal_machine, ThrottlingIsReportedOncePerFiveMinutesAndNormalAtOnce)
{
	boot_with_firmware_entry(APIC_LVT_MASKED);
	unsigned long t = jiffies;
	const char *hot = "CPU0: Temperature above threshold, cpu clock throttled";

	host_log_clear();
	interrupt_at(t, true);
	EXPECT_NE(host_log().find(std::string(hot) + " (total events = 1)"), std::string::npos);
	ASSERT_EQ(mcelog.next, 1u);
	EXPECT_EQ(mcelog.entry[0].bank, MCE_THERMAL_BANK);
	EXPECT_NE(host_taints() & (1UL << TAINT_MACHINE_CHECK), 0u);

	interrupt_at(t + 60 * HZ, false);  // back to normal a minute later: reported at once
	EXPECT_NE(host_log().find("CPU0: Temperature/speed normal"), std::string::npos);
	EXPECT_EQ(mcelog.next, 2u);

	host_log_clear();
	interrupt_at(t + 120 * HZ, true);  // hot again within the five minutes: counted only
	EXPECT_EQ(host_log().find(hot), std::string::npos);
	EXPECT_EQ(mcelog.next, 2u);
	// The total grows even when nothing is printed, which is why the next report says 3 and not 2.
	EXPECT_EQ(__get_cpu_var(thermal_state).throttle_count, 2u);

	// The limit runs from the throttling report at t: 120 seconds falls inside the 300, 400
	// seconds lies past them. No return to normal came in between, so a processor that stays hot
	// is reported again.
	interrupt_at(t + 400 * HZ, true);
	EXPECT_NE(host_log().find(std::string(hot) + " (total events = 3)"), std::string::npos);
	EXPECT_EQ(mcelog.next, 3u);
}

TEST_F(thermal_machine, AnInterruptWithoutTheMonitorIsUnexpected)
{
	// The last entry is now number 4, so there are five entries and no thermal one. No set-up has
	// run either, and the handler still points at unexpected_thermal_interrupt() from SetUp.
	host_lapic_state().regs[APIC_LVR / 4] = 0x00040014;
	pt_regs regs = {};
	smp_thermal_interrupt(&regs);
	EXPECT_NE(host_log().find("CPU0: Unexpected LVT TMR interrupt!"), std::string::npos);
}

// ---- AMD: threshold blocks ---------------------------------------------------------------------

constexpr u32 VALID = 1u << 31, CNTP = 1u << 30, LOCKED = 1u << 29, OVERFLOW = 1u << 16;
// These masks apply to the upper half of a block's 64-bit register, so INT_APIC stands for bit 49
// and COUNT_EN for bit 51. The low 12 bits of that half are the error counter.
constexpr u32 INT_APIC = 1u << 17, COUNT_EN = 1u << 19;

u32 high(unsigned msr_no) { return (u32)(msr(msr_no) >> 32); }
void set_high(unsigned msr_no, u32 hi, u32 lo = 0) { host_msr_set(msr_no, ((u64)hi << 32) | lo); }

class amd_machine : public vendor_machine {
protected:
	void SetUp() override
	{
		vendor_machine::SetUp();
		identify(X86_VENDOR_AMD, 0x10);
		host_msr_set(MSR_IA32_MCG_CAP, 4);
		// Bank 0: a usable block 0 pointing at two more blocks, the second one locked.
		// Bank 1: no valid block. Bank 2: a block without a counter.
		set_high(MSR_IA32_MCx_MISC(0), VALID | CNTP, 0x01000000);
		set_high(0xc0000408, VALID | CNTP);
		set_high(0xc0000409, VALID | CNTP | LOCKED);
		set_high(MSR_IA32_MCx_MISC(1), 0);
		set_high(MSR_IA32_MCx_MISC(2), VALID);
		set_high(MSR_IA32_MCx_MISC(3), VALID | CNTP);
	}
};

TEST_F(amd_machine, SetUpProgramsTheUsableBlocksOnly)
{
	mcheck_init(&boot_cpu_data);
	EXPECT_EQ(__get_cpu_var(bank_map), 0x9);  // banks 0 and 3
	// Counting on, interrupt off, counter at its start for the default limit 0xfff.
	EXPECT_EQ(high(MSR_IA32_MCx_MISC(0)), VALID | CNTP | COUNT_EN);
	EXPECT_EQ(high(0xc0000408), VALID | CNTP | COUNT_EN);
	EXPECT_EQ(high(0xc0000409), VALID | CNTP | LOCKED);
	EXPECT_EQ(high(MSR_IA32_MCx_MISC(2)), VALID);
}

TEST_F(amd_machine, TheInterruptReportsTheFirstOverflowedBlock)
{
	mcheck_init(&boot_cpu_data);
	// Two blocks have overflowed at once, the second block of bank 0 and the first of bank 3. Only
	// the one in the lower bank may be reported by this interrupt.
	set_high(0xc0000408, VALID | CNTP | COUNT_EN | OVERFLOW | 0x5);
	set_high(MSR_IA32_MCx_MISC(3), VALID | CNTP | COUNT_EN | OVERFLOW);
	host_msr_set(MSR_IA32_MCx_STATUS(0), VAL | EN | 0x33);

	pt_regs regs = {};
	smp_threshold_interrupt(&regs);

	ASSERT_GE(mcelog.next, 1u);
	const mce &last = mcelog.entry[mcelog.next - 1];
	// A threshold record has a bank number of its own: 129, plus nine for each bank, plus the
	// block. Block 1 of bank 0 gives 130, and block 0 of bank 3 would give 156.
	EXPECT_EQ(last.bank, 129 + 9 * 0 + 1);
	EXPECT_EQ(last.misc >> 32, (u64)(VALID | CNTP | COUNT_EN | OVERFLOW | 0x5));
	for (unsigned i = 0; i < mcelog.next; i++)
		EXPECT_NE(mcelog.entry[i].bank, 129 + 9 * 3) << "one block per interrupt";
}

// The block files, written and read the way sysfs does it.
class amd_files : public amd_machine {
protected:
	threshold_block *blk = nullptr;

	void SetUp() override
	{
		amd_machine::SetUp();
		mcheck_init(&boot_cpu_data);
		per_cpu(mce_dev_initialized, 0) = true;  // the machinecheck device is registered
		ASSERT_EQ(threshold_init_device(), 0);
		threshold_bank *b = per_cpu(threshold_banks, 0)[0];
		ASSERT_NE(b, nullptr);
		blk = b->blocks;
		ASSERT_NE(blk, nullptr);
	}
	void TearDown() override
	{
		// TearDown runs even when an ASSERT in SetUp has failed, and then the callback may not
		// have been registered yet.
		if (threshold_cpu_callback)
			threshold_cpu_callback(0x0007 /* dead */, 0);
		EXPECT_EQ(per_cpu(threshold_banks, 0)[0], nullptr);
		per_cpu(mce_dev_initialized, 0) = false;
		threshold_cpu_callback = nullptr;
		amd_machine::TearDown();
	}
	attribute *attr(const char *name)
	{
		for (attribute **a = blk->kobj.ktype->default_attrs; *a; a++)
			if (!strcmp((*a)->name, name))
				return *a;
		ADD_FAILURE() << name;
		return nullptr;
	}
	ssize_t write(const char *name, const char *text)
	{
		return blk->kobj.ktype->sysfs_ops->store(&blk->kobj, attr(name), text, strlen(text));
	}
	std::string read(const char *name)
	{
		char buf[64] = {};
		ssize_t n = blk->kobj.ktype->sysfs_ops->show(&blk->kobj, attr(name), buf);
		return n < 0 ? "error " + std::to_string(n) : std::string(buf, (size_t)n);
	}
	// Adds n to the 12-bit counter and keeps the flags above it. The sum must stay at or below
	// 0xfff, or the carry would run into the bits above the counter.
	void count_errors(u32 n)
	{
		u32 hi = high(blk->address);
		set_high(blk->address, (hi & ~0xfffu) + ((hi & 0xfff) + n));
	}
};

TEST_F(amd_files, EveryUsableBlockHasItsDirectory)
{
	threshold_bank *b = per_cpu(threshold_banks, 0)[0];
	EXPECT_STREQ(kobject_name(b->kobj), "threshold_bank0");
	EXPECT_STREQ(kobject_name(&blk->kobj), "misc0");
	// The blocks of a bank form a ring through miscj with no separate head, so the first block is
	// itself a member. With two blocks, the second one's next pointer leads back to blk.
	ASSERT_FALSE(list_empty(&blk->miscj));
	threshold_block *next = list_first_entry(&blk->miscj, threshold_block, miscj);
	EXPECT_STREQ(kobject_name(&next->kobj), "misc1");
	EXPECT_EQ(next->miscj.next, &blk->miscj) << "the locked block has none";
	EXPECT_NE(per_cpu(threshold_banks, 0)[3], nullptr);
	EXPECT_EQ(per_cpu(threshold_banks, 0)[2], nullptr);
}

TEST_F(amd_files, TheLimitIsClippedAndMustBeANumber)
{
	// The rows run in order on one block. Input is decimal and output hexadecimal: 10 reads back
	// as a, 5000 is above 0xfff and becomes fff, and 0 is raised to 1. The last row shows that
	// refused text keeps the earlier limit.
	struct {
		const char *text;
		ssize_t ret;
		const char *limit;
	} cases[] = {
		{"0", 1, "1\n"}, {"5000", 4, "fff\n"}, {"10", 2, "a\n"}, {"abc", -EINVAL, "a\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(write("threshold_limit", c.text), c.ret);
		EXPECT_EQ(read("threshold_limit"), c.limit);
	}
	EXPECT_EQ(write("interrupt_enable", "x"), -EINVAL);
}

TEST_F(amd_files, ChangingTheLimitKeepsTheCountUnlessTheLimitIsBelowIt)
{
	count_errors(3);
	EXPECT_EQ(read("error_count"), "3\n");

	EXPECT_EQ(write("threshold_limit", "10"), 2);
	// The counter starts at 0xfff minus the limit, so that it runs up towards its top as errors
	// arrive. For a limit of 10 the start is 0xfff - 0xa = 0xff5, and the 3 errors already counted
	// make it 0xff8.
	EXPECT_EQ(high(blk->address) & 0xfff, 0xff8u);
	EXPECT_EQ(read("error_count"), "3\n");

	// 5 lies below the raw counter: the count starts again.
	EXPECT_EQ(write("threshold_limit", "5"), 1);
	EXPECT_EQ(read("error_count"), "0\n");
	// 0xfff - 5 = 0xffa, the start for a limit of 5 with no errors counted.
	EXPECT_EQ(high(blk->address) & 0xfff, 0xffau);
}

TEST_F(amd_files, ResettingAndEnablingReprogramTheBlock)
{
	set_high(blk->address, high(blk->address) | OVERFLOW | 0x7);
	EXPECT_EQ(write("error_count", "anything"), 1);
	EXPECT_EQ(high(blk->address) & (OVERFLOW | 0xfff), 0u);
	EXPECT_EQ(read("error_count"), "0\n");

	EXPECT_EQ(write("interrupt_enable", "1"), 1);
	EXPECT_EQ(read("interrupt_enable"), "1\n");
	EXPECT_EQ(high(blk->address) & INT_APIC, INT_APIC);
	EXPECT_EQ(write("interrupt_enable", "0"), 1);
	EXPECT_EQ(high(blk->address) & INT_APIC, 0u);
}

}  // namespace

namespace {

// Two cores of one package: bank 4 (the northbridge's) is the first core's, the second one
// only links to it.
class amd_package : public amd_machine {
protected:
	cpuinfo_x86 saved_cpu1 = cpu_data(1);
	cpumask saved_core0 = per_cpu(cpu_core_map, 0), saved_core1 = per_cpu(cpu_core_map, 1);

	void SetUp() override
	{
		amd_machine::SetUp();
		host_msr_set(MSR_IA32_MCG_CAP, 5);
		host_msr_set(MSR_IA32_MCx_STATUS(4), 0);
		set_high(MSR_IA32_MCx_MISC(4), VALID | CNTP);
		// Each core's map lists both cores, which is how the second one can find the first one's
		// bank.
		cpumask both = {};
		cpumask_set_cpu(0, &both);
		cpumask_set_cpu(1, &both);
		per_cpu(cpu_core_map, 0) = both;
		per_cpu(cpu_core_map, 1) = both;
		cpu_data(1) = boot_cpu_data;
		cpu_data(1).cpu_core_id = 1;
		per_cpu(bank_map, 1) = 0;
		set_cpu_online(1, true);
		per_cpu(mce_dev_initialized, 0) = true;
		per_cpu(mce_dev_initialized, 1) = true;
	}
	void TearDown() override
	{
		// CPU 1 goes first because it only links to bank 4, which CPU 0 owns: the link has to go
		// before its target.
		for (unsigned cpu : {1u, 0u})
			if (threshold_cpu_callback)
				threshold_cpu_callback(CPU_DEAD, cpu);
		threshold_cpu_callback = nullptr;
		per_cpu(mce_dev_initialized, 0) = false;
		per_cpu(mce_dev_initialized, 1) = false;
		set_cpu_online(1, false);
		per_cpu(cpu_core_map, 0) = saved_core0;
		per_cpu(cpu_core_map, 1) = saved_core1;
		cpu_data(1) = saved_cpu1;
		host_set_cpu(0);
		amd_machine::TearDown();
	}
	// On the core itself: the host has no second CPU to take cross-CPU calls.
	void bring_up_second_core()
	{
		// The feature set-up works on the CPU it runs on. It must come before the online callback,
		// which builds directories for the banks that the set-up found.
		host_set_cpu(1);
		mce_amd_feature_init(&cpu_data(1));
		threshold_cpu_callback(CPU_ONLINE, 1);
		host_set_cpu(0);
	}
};

TEST_F(amd_package, TheSecondCoreLinksToTheFirstCoresNorthbridgeBank)
{
	mcheck_init(&boot_cpu_data);
	ASSERT_EQ(threshold_init_device(), 0);
	threshold_bank *nb = per_cpu(threshold_banks, 0)[4];
	ASSERT_NE(nb, nullptr);
	// Counted before the second core comes up, so that the same number after it has gone shows
	// that no directory was left behind.
	int dirs = host_sysfs_dirs();

	bring_up_second_core();
	EXPECT_EQ(per_cpu(bank_map, 1) & 0x10, 0x10);
	EXPECT_EQ(per_cpu(threshold_banks, 1)[4], nb);
	EXPECT_TRUE(cpumask_test_cpu(1, &nb->cpus));
	EXPECT_NE(per_cpu(threshold_banks, 1)[0], per_cpu(threshold_banks, 0)[0]) << "bank 0 is each core's own";

	int dirs_with_second = host_sysfs_dirs();
	EXPECT_GT(dirs_with_second, dirs) << "its own banks";
	threshold_cpu_callback(CPU_DEAD, 1);
	EXPECT_EQ(per_cpu(threshold_banks, 1)[4], nullptr);
	EXPECT_EQ(per_cpu(threshold_banks, 0)[4], nb) << "the owner keeps it";
	EXPECT_FALSE(cpumask_test_cpu(1, &nb->cpus));
	EXPECT_EQ(host_sysfs_dirs(), dirs);
}

}  // namespace
