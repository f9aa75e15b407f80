// Machine checks on a simulated processor: every severity rule, the log under concurrent
// writers (threads as CPUs), /dev/mcelog's reads and requests, the set-up, the poller and the
// "mce=" option.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/mce.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/panic.h>

#include "../../../arch/x86/kernel/cpu/mcheck/mce_internal.h"
#include "capable_host.h"
#include "host_kernel.h"
#include "paravirt_host.h"

namespace {

// S and AR have a meaning only with software error recovery, so the rows below that use them have
// ser set to 1.
constexpr u64 VAL = MCI_STATUS_VAL, OVER = MCI_STATUS_OVER, UC = MCI_STATUS_UC, EN = MCI_STATUS_EN,
	      PCC = MCI_STATUS_PCC, S = MCI_STATUS_S, AR = MCI_STATUS_AR, MISCV = MCI_STATUS_MISCV,
	      ADDRV = MCI_STATUS_ADDRV;
constexpr u64 RIPV = MCG_STATUS_RIPV, EIPV = MCG_STATUS_EIPV, MCIP = MCG_STATUS_MCIP;

void empty_log()
{
	memset(mcelog.entry, 0, sizeof(mcelog.entry));
	mcelog.next = 0;
	mcelog.flags = 0;
}

// One row is the whole input of an mce_severity() call with the expected grade and message. ser
// goes into the global mce_ser, while tolerant is passed as an argument.
struct grade_case {
	const char *what;
	u64 status, mcgstatus;
	bool user;	// interrupted in ring 3 with a valid error IP
	int ser, tolerant;
	int sev;
	const char *msg;
};

// Some rows differ in a single input to pin down what it decides. An uncorrected error in the
// kernel panics with tolerant 0 but is MCE_UC_SEVERITY with 1, a missing restart IP panics in the
// kernel but not in user mode, and lost events turn the AO scrub error from MCE_AO_SEVERITY into
// MCE_SOME_SEVERITY.
const grade_case grade_cases[] = {
	{"invalid whatever else is set", UC | EN | PCC | S | AR, RIPV | MCIP, false, 1, 1, MCE_NO_SEVERITY, "Invalid"},
	{"disabled", VAL | UC | PCC, RIPV | MCIP, false, 0, 1, MCE_NO_SEVERITY, "Not enabled"},
	{"context corrupt", VAL | EN | PCC, RIPV | EIPV | MCIP, true, 0, 1, MCE_PANIC_SEVERITY,
	 "Processor context corrupt"},
	{"no MCIP", VAL | EN, RIPV, false, 0, 1, MCE_PANIC_SEVERITY, "MCIP not set in MCA handler"},
	{"no IP at all", VAL | EN, MCIP, true, 0, 1, MCE_PANIC_SEVERITY, "Neither restart nor error IP"},
	{"kernel without restart IP", VAL | EN, EIPV | MCIP, false, 0, 1, MCE_PANIC_SEVERITY,
	 "In kernel and no restart IP"},
	{"user without restart IP", VAL | EN, EIPV | MCIP, true, 0, 1, MCE_KEEP_SEVERITY, "Corrected error"},
	{"corrected, no recovery", VAL | EN, RIPV | MCIP, false, 0, 1, MCE_KEEP_SEVERITY, "Corrected error"},
	{"uncorrected, no recovery", VAL | EN | UC, RIPV | EIPV | MCIP, true, 0, 1, MCE_UC_SEVERITY,
	 "Uncorrected"},
	{"uncorrected in kernel, tolerant 0", VAL | EN | UC, RIPV | MCIP, false, 0, 0, MCE_PANIC_SEVERITY,
	 "Uncorrected"},
	{"uncorrected in kernel, tolerant 1", VAL | EN | UC, RIPV | MCIP, false, 0, 1, MCE_UC_SEVERITY,
	 "Uncorrected"},
	{"overflowed uncorrected", VAL | EN | UC | OVER, RIPV | MCIP, false, 0, 1, MCE_PANIC_SEVERITY,
	 "Overflowed uncorrected"},
	{"spurious not enabled", VAL | UC, RIPV | MCIP, false, 1, 1, MCE_NO_SEVERITY, "Not enabled"},
	{"UCNA", VAL | EN | UC, RIPV | MCIP, false, 1, 1, MCE_KEEP_SEVERITY, "Uncorrected no action required"},
	{"UCNA with AR", VAL | EN | UC | AR, RIPV | MCIP, false, 1, 1, MCE_PANIC_SEVERITY,
	 "Illegal combination (UCNA with AR=1)"},
	{"corrected with recovery", VAL | EN, RIPV | MCIP, false, 1, 1, MCE_KEEP_SEVERITY,
	 "Non signalled machine check"},
	{"AR with lost events", VAL | EN | UC | S | AR | OVER, RIPV | MCIP, true, 1, 1, MCE_PANIC_SEVERITY,
	 "Action required with lost events"},
	{"AR", VAL | EN | UC | S | AR | 0x150, RIPV | MCIP, true, 1, 1, MCE_PANIC_SEVERITY,
	 "Action required; unknown MCACOD"},
	{"AO scrub", VAL | EN | UC | S | 0xc5, RIPV | MCIP, true, 1, 1, MCE_AO_SEVERITY,
	 "Action optional: memory scrubbing error"},
	{"AO writeback", VAL | EN | UC | S | 0x17a, RIPV | MCIP, true, 1, 1, MCE_AO_SEVERITY,
	 "Action optional: last level cache writeback error"},
	{"AO unknown code", VAL | EN | UC | S | 0x150, RIPV | MCIP, true, 1, 1, MCE_SOME_SEVERITY,
	 "Action optional unknown MCACOD"},
	{"AO with lost events", VAL | EN | UC | S | OVER | 0xc5, RIPV | MCIP, true, 1, 1, MCE_SOME_SEVERITY,
	 "Action optional with lost events"},
	{"AO scrub in kernel, tolerant 0", VAL | EN | UC | S | 0xc5, RIPV | MCIP, false, 1, 0, MCE_AO_SEVERITY,
	 "Action optional: memory scrubbing error"},
};

class mce_grading : public ::testing::TestWithParam<grade_case> {
protected:
	void TearDown() override { mce_ser = 0; }
};

TEST_P(mce_grading, FirstMatchingRuleDecides)
{
	const grade_case &c = GetParam();
	mce m = {};
	m.status = c.status;
	m.mcgstatus = c.mcgstatus;
	m.ip = 0x8048000;
	// The low two bits of cs give the privilege level: 3 for 0x73 and 0 for 0x60.
	m.cs = c.user ? 0x73 : 0x60;
	mce_ser = c.ser;
	const char *msg = nullptr;
	EXPECT_EQ(mce_severity(&m, c.tolerant, &msg), c.sev) << c.what;
	ASSERT_NE(msg, nullptr);
	// The message is compared too, because several rules give the same grade and only the message
	// shows which one matched.
	EXPECT_STREQ(msg, c.msg) << c.what;
}

INSTANTIATE_TEST_SUITE_P(rules, mce_grading, ::testing::ValuesIn(grade_cases));

// Random statuses: always a grade in range and a message, never a grade no rule gives.
TEST(mce_grading_fuzz, EveryStatusGetsAGradeAndAMessage)
{
	// A fixed seed repeats the same sequence in each run. It must not be 0, because the xorshift
	// steps below turn 0 into 0 again.
	u64 x = 0x9e3779b97f4a7c15ULL;
	for (int i = 0; i < 20000; i++) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		mce m = {};
		m.status = x;
		// One random value feeds every input. Its low three bits cover the combinations of RIPV,
		// EIPV and MCIP, and the two bits taken for tolerant give 0 to 3.
		m.mcgstatus = x & 7;
		m.ip = (x >> 8) & 1 ? 0x1000 : 0;
		m.cs = (u8)(x >> 20);
		mce_ser = (x >> 30) & 1;
		const char *msg = nullptr;
		int sev = mce_severity(&m, (int)((x >> 40) & 3), &msg);
		ASSERT_TRUE(sev >= MCE_NO_SEVERITY && sev <= MCE_PANIC_SEVERITY && sev != MCE_AR_SEVERITY);
		ASSERT_NE(msg, nullptr);
	}
	mce_ser = 0;
}

class mce_log_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		empty_log();
	}
	void TearDown() override { empty_log(); }

	static void log_one(u64 tag)
	{
		mce m = {};
		m.status = tag;
		m.bank = 1;
		mce_log(&m);
	}

	static ssize_t read_log(void *buf, size_t size, loff_t off = 0)
	{
		file f = {};
		return mce_chrdev_ops.read(&f, (char *)buf, size, &off);
	}
};

// Writers racing on the next-free index never share a slot and never lose one while there is
// room; past 32 records the rest are dropped and the overflow flag says so.
TEST_F(mce_log_test, ConcurrentWritersFillDistinctSlots)
{
	// Four writers make 24 records, which fit in the 32 slots. Eight make 48, so 16 are dropped
	// and the flag must be set.
	for (int writers : {4, 8}) {
		empty_log();
		constexpr int each = 6;
		std::vector<std::thread> threads;
		for (int t = 0; t < writers; t++)
			threads.emplace_back([t] {
				host_set_cpu(t);
				// Writer and index make each status unique: record 5 of writer 3 carries 0x305
				// below the valid bit. If two writers shared a slot, one tag would be missing and
				// the set below would hold fewer values than kept.
				for (int i = 0; i < each; i++)
					log_one(((u64)t << 8) | (u64)i | VAL);
			});
		for (auto &th : threads)
			th.join();
		int total = writers * each;
		int kept = total < MCE_LOG_LEN ? total : MCE_LOG_LEN;
		EXPECT_EQ(mcelog.next, (unsigned)kept);
		std::set<u64> seen;
		for (int i = 0; i < kept; i++) {
			EXPECT_EQ(mcelog.entry[i].finished, 1);
			seen.insert(mcelog.entry[i].status);
		}
		EXPECT_EQ(seen.size(), (size_t)kept) << writers << " writers";
		EXPECT_EQ((mcelog.flags & 1) != 0, total > MCE_LOG_LEN) << writers << " writers";
	}
}

TEST_F(mce_log_test, ReadTakesEveryRecordAndEmptiesTheLog)
{
	// The buffer is 100 bytes larger than a full log, so the length returned has to come from the
	// records and not from the buffer.
	static char buf[MCE_LOG_LEN * sizeof(mce) + 100];
	EXPECT_EQ(read_log(buf, sizeof(buf)), 0);
	for (u64 i = 0; i < 3; i++)
		log_one(VAL | i);
	ASSERT_EQ(read_log(buf, sizeof(buf)), (ssize_t)(3 * sizeof(mce)));
	for (u64 i = 0; i < 3; i++) {
		mce m;
		memcpy(&m, buf + i * sizeof(mce), sizeof(m));
		EXPECT_EQ(m.status, VAL | i);
		EXPECT_EQ(m.finished, 1);
	}
	EXPECT_EQ(mcelog.next, 0u);
	EXPECT_EQ(read_log(buf, sizeof(buf)), 0);
}

TEST_F(mce_log_test, ShortOrOffsetReadsAreRefusedAndKeepTheLog)
{
	static char buf[MCE_LOG_LEN * sizeof(mce)];
	log_one(VAL);
	// Only one record is in the log, yet the buffer must have room for all MCE_LOG_LEN, and a
	// single byte less is refused. An offset other than 0 is refused even when it falls on a
	// record boundary.
	EXPECT_EQ(read_log(buf, sizeof(buf) - 1), -EINVAL);
	EXPECT_EQ(read_log(buf, sizeof(buf), 1), -EINVAL);
	EXPECT_EQ(read_log(buf, sizeof(buf), (loff_t)sizeof(mce)), -EINVAL);
	EXPECT_EQ(mcelog.next, 1u);
}

TEST_F(mce_log_test, OverflowFlagIsReadAndClearedOnce)
{
	// One record more than the log holds sets the overflow flag. The first request below returns
	// the flag and clears it in one step, so the second reads 0.
	for (int i = 0; i < MCE_LOG_LEN + 1; i++)
		log_one(VAL | (u64)i);
	file f = {};
	int v = -1;
	host_set_capable(true);
	ASSERT_EQ(mce_chrdev_ops.unlocked_ioctl(&f, MCE_GETCLEAR_FLAGS, (unsigned long)&v), 0);
	EXPECT_EQ(v, 1);
	ASSERT_EQ(mce_chrdev_ops.unlocked_ioctl(&f, MCE_GETCLEAR_FLAGS, (unsigned long)&v), 0);
	EXPECT_EQ(v, 0);
	ASSERT_EQ(mce_chrdev_ops.unlocked_ioctl(&f, MCE_GET_RECORD_LEN, (unsigned long)&v), 0);
	// A reader steps through its buffer by this length, so the size of a record is part of the
	// interface and must not drift.
	EXPECT_EQ(v, 88);
	EXPECT_EQ(mce_chrdev_ops.unlocked_ioctl(&f, 0x80044D04, (unsigned long)&v), -ENOTTY);
	// A request that is valid now fails with -EPERM for want of the capability, while the unknown
	// request before it had the capability and failed with -ENOTTY.
	host_set_capable(false);
	EXPECT_EQ(mce_chrdev_ops.unlocked_ioctl(&f, MCE_GET_LOG_LEN, (unsigned long)&v), -EPERM);
}

TEST_F(mce_log_test, ExclusiveOpenShutsOthersOut)
{
	// An exclusive open fails while another file has the device open, and while it is held even a
	// plain open such as c's fails. Each release must undo its own open, or the next step would
	// still be refused.
	file a = {}, b = {}, c = {};
	a.f_flags = O_RDONLY;
	b.f_flags = O_RDONLY | O_EXCL;
	ASSERT_EQ(mce_chrdev_ops.open(nullptr, &a), 0);
	EXPECT_EQ(mce_chrdev_ops.open(nullptr, &b), -EBUSY);
	mce_chrdev_ops.release(nullptr, &a);
	ASSERT_EQ(mce_chrdev_ops.open(nullptr, &b), 0);
	EXPECT_EQ(mce_chrdev_ops.open(nullptr, &c), -EBUSY);
	mce_chrdev_ops.release(nullptr, &b);
	ASSERT_EQ(mce_chrdev_ops.open(nullptr, &c), 0);
	mce_chrdev_ops.release(nullptr, &c);
}

// consumed is what mcheck_enable() returns: 0 for text it does not accept, and such a row expects
// the settings at their starting values.
struct option_case {
	const char *arg;
	int consumed, tolerant, monarch, dont_log_ce, bootlog;
};

// The leading = is optional, as "3" shows. A number sets tolerant and a second one after a comma
// the monarch timeout, so "=2,900" gives 2 and 900.
const option_case option_cases[] = {
	{"", 1, 1, -1, 0, -1},
	{"=2,900", 1, 2, 900, 0, -1},
	{"3", 1, 3, -1, 0, -1},
	{"=dont_log_ce", 1, 1, -1, 1, -1},
	{"=bootlog", 1, 1, -1, 0, 1},
	{"=nobootlog", 1, 1, -1, 0, 0},
	{"=junk", 0, 1, -1, 0, -1},
	{"=-3", 0, 1, -1, 0, -1},
};

TEST(mce_option, ValuesSetTheirSettings)
{
	for (const option_case &c : option_cases) {
		// Every row checks all four settings, so each starts from the same values and nothing
		// carries over from the row before.
		tolerant = 1;
		monarch_timeout = -1;
		mce_dont_log_ce = 0;
		mce_bootlog = -1;
		char arg[32];
		strcpy(arg, c.arg);
		EXPECT_EQ(mcheck_enable(arg), c.consumed) << c.arg;
		EXPECT_EQ(tolerant, c.tolerant) << c.arg;
		EXPECT_EQ(monarch_timeout, c.monarch) << c.arg;
		EXPECT_EQ(mce_dont_log_ce, c.dont_log_ce) << c.arg;
		EXPECT_EQ(mce_bootlog, c.bootlog) << c.arg;
	}
	tolerant = 1;
	monarch_timeout = -1;
	mce_dont_log_ce = 0;
	mce_bootlog = -1;
}


// An Intel family-6 processor with four banks and recovery support, its banks set up the way
// identification does it; errors are then put in the simulated bank registers.
class mce_machine : public ::testing::Test {
protected:
	cpuinfo_x86 saved;
	static constexpr u64 ONES = ~0ULL;

	void SetUp() override
	{
		host_reset();
		host_cpu_reset();
		empty_log();
		saved = boot_cpu_data;
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 3;
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_MCE);
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_MCA);
		// MCG_CTL_P announces the global control register that the set-up then writes, MCG_SER_P
		// announces recovery and leads to mce_ser being 1, and the 4 is the number of banks.
		host_msr_set(MSR_IA32_MCG_CAP, MCG_CTL_P | MCG_SER_P | 4);
		host_msr_set(MSR_IA32_MCG_STATUS, 0);
		host_msr_set(MSR_IA32_MCG_CTL, 0);
		for (int i = 0; i < 4; i++) {
			// 0x5 is neither 0 nor all ones, so a control register that the code never wrote can
			// be told from one it switched off or fully on.
			host_msr_set(MSR_IA32_MCx_CTL(i), 0x5);
			host_msr_set(MSR_IA32_MCx_STATUS(i), 0);
			host_msr_set(MSR_IA32_MCx_ADDR(i), 0);
			host_msr_set(MSR_IA32_MCx_MISC(i), 0);
		}
		mce_ignore_ce = 1;  // no poll timer in these programs
	}
	void TearDown() override
	{
		mce_ignore_ce = 0;
		mce_ser = 0;
		boot_cpu_data = saved;
		empty_log();
	}

	static u64 msr(unsigned n)
	{
		u64 v = 0;
		EXPECT_TRUE(host_msr_get(n, &v));
		return v;
	}
};

TEST_F(mce_machine, SetUpEnablesBanksAndClearsLeftovers)
{
	host_msr_set(MSR_IA32_MCx_STATUS(1), VAL | EN | 0x17);  // from before the reset
	mcheck_init(&boot_cpu_data);
	EXPECT_EQ(banks, 4);
	EXPECT_EQ(mce_ser, 1);
	EXPECT_NE(host_cpu().cr4 & 0x40, 0u);
	EXPECT_EQ(msr(MSR_IA32_MCG_CTL), ONES);
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL(0)), 0x5u);  // this model's bank 0 is the firmware's
	for (int i = 1; i < 4; i++)
		EXPECT_EQ(msr(MSR_IA32_MCx_CTL(i)), ONES) << i;
	// This model's leftovers are cleared without logging.
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(1)), 0u);
	EXPECT_EQ(mcelog.next, 0u);
}

TEST_F(mce_machine, PollerLogsCorrectedAndLeavesSignalledErrors)
{
	mcheck_init(&boot_cpu_data);
	// MISCV and ADDRV say that the bank's other two registers hold data for this error, so the
	// poller copies them into the record.
	host_msr_set(MSR_IA32_MCx_STATUS(2), VAL | EN | MISCV | ADDRV | 0x42);
	host_msr_set(MSR_IA32_MCx_ADDR(2), 0x1234000);
	host_msr_set(MSR_IA32_MCx_MISC(2), 0x86);
	// UC together with S marks an error that the processor signals by an exception, which a plain
	// poll must pass over.
	host_msr_set(MSR_IA32_MCx_STATUS(3), VAL | EN | UC | S | 0xc5);
	mce_banks_t all;
	memset(all, 0xff, sizeof(all));
	machine_check_poll(MCP_TIMESTAMP, &all);
	ASSERT_EQ(mcelog.next, 1u);
	const mce &m = mcelog.entry[0];
	EXPECT_EQ(m.bank, 2);
	EXPECT_EQ(m.addr, 0x1234000u);
	EXPECT_EQ(m.misc, 0x86u);
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(2)), 0u);
	// The exception owns what the processor signals; the poller takes it only when asked.
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(3)), VAL | EN | UC | S | 0xc5);
	// MCP_TIMESTAMP is left out this time, which is why the second record's tsc is 0.
	machine_check_poll(MCP_UC, &all);
	EXPECT_EQ(mcelog.next, 2u);
	EXPECT_EQ(mcelog.entry[1].bank, 3);
	EXPECT_EQ(mcelog.entry[1].tsc, 0u);
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(3)), 0u);
}

// A refused unplug gives the banks back their controls only: what they logged while switched
// off is the poller's, not wiped by a fresh set-up.
TEST_F(mce_machine, RefusedUnplugRestoresTheControlsAndKeepsTheErrors)
{
	// TearDown puts back boot_cpu_data only, so the test itself restores cpu_data(0) and the
	// changed mce_banks[3].ctl at its end.
	const cpuinfo_x86 saved_cpu0 = cpu_data(0);
	cpu_data(0) = boot_cpu_data;
	mcheck_init(&boot_cpu_data);
	// A value other than all ones shows that the restore takes each bank's own control setting and
	// not a constant.
	mce_banks[3].ctl = 0x3;
	void *cpu0 = (void *)0L;
	mce_cpu_callback(nullptr, CPU_DOWN_PREPARE, cpu0);
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL(0)), 0x5u);  // the firmware's, never written
	for (int i = 1; i < 4; i++)
		EXPECT_EQ(msr(MSR_IA32_MCx_CTL(i)), 0u) << i;
	// The error arrives while the bank's control is 0. A full set-up would clear it without
	// logging, so its survival shows that only the controls were written again.
	host_msr_set(MSR_IA32_MCx_STATUS(2), VAL | EN | 0x42);
	mce_cpu_callback(nullptr, CPU_DOWN_FAILED, cpu0);
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL(2)), ONES);
	EXPECT_EQ(msr(MSR_IA32_MCx_CTL(3)), 0x3u);
	EXPECT_EQ(msr(MSR_IA32_MCx_STATUS(2)), VAL | EN | 0x42);
	EXPECT_EQ(mcelog.next, 0u);
	mce_banks[3].ctl = ONES;
	cpu_data(0) = saved_cpu0;
}

}  // namespace
