// Waking a CPU: the INIT/STARTUP sequence as the APIC driver sees it (an integrated APIC and
// the external 82489DX, delivery failures), the remote read-out of one that did not start, the
// MWAIT hint a dead CPU parks with, and the TSC warp measurement over counters the test drives.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/smp.h>

// What the 32-bit entry and the new CPU's C entry are in the image; only their addresses are
// passed along here.
extern "C" {
stack_start_rec stack_start;
void start_secondary(void *) {}
}

namespace {

bool logged(const std::string &line) { return host_log().find(line + "\n") != std::string::npos; }

struct icr_write_rec {
	u32 low, dest;
	bool operator==(const icr_write_rec &) const = default;
};

// A local APIC that records the ICR writes; its error status and delivery status are the
// test's to set.
struct fake_apic_state {
	std::vector<icr_write_rec> icr;
	u32 esr_after_startup;  // what the error status reads once a STARTUP was sent
	u32 send_busy;  // what waiting for an idle ICR answers
	u32 lvr;
	int startups;
	u32 remote_status;  // the ICR's remote-read status bits
	int icr_reads;
} fake;

u32 fake_read(u32 reg)
{
	if (reg == APIC_LVR)
		return fake.lvr;
	if (reg == APIC_ESR)
		return fake.startups ? fake.esr_after_startup : 0;
	if (reg == APIC_ICR) {
		fake.icr_reads++;
		return fake.remote_status;
	}
	if (reg == APIC_RRR)
		return 0x1000 + (fake.icr.back().low & 0xff);
	return 0;
}
void fake_write(u32, u32) {}
void fake_icr_write(u32 low, u32 dest)
{
	fake.icr.push_back({low, dest});
	if ((low & 0x700) == APIC_DM_STARTUP)
		fake.startups++;
}
u32 fake_safe_wait(void) { return fake.send_busy; }

class wakeup : public testing::Test {
protected:
	struct apic *saved;
	struct apic driver{};

	void SetUp() override
	{
		saved = apic;
		driver.name = "fake";
		driver.read = fake_read;
		driver.write = fake_write;
		driver.icr_write = fake_icr_write;
		driver.safe_wait_icr_idle = fake_safe_wait;
		apic = &driver;
		reset();
	}
	// A fresh fake between the cases of one test (SetUp again would save the fake as the
	// driver to restore).
	void reset()
	{
		fake = {};
		fake.lvr = 0x00050014;  // xAPIC, six LVT entries
		__atomic_store_n(&init_deasserted.counter, 0, __ATOMIC_SEQ_CST);
	}
	void TearDown() override
	{
		apic = saved;
		apic_version[3] = 0;
	}
};

constexpr u32 init_assert = APIC_INT_LEVELTRIG | APIC_INT_ASSERT | APIC_DM_INIT;
constexpr u32 init_deassert = APIC_INT_LEVELTRIG | APIC_DM_INIT;

TEST_F(wakeup, InitThenTwoStartupsOnlyForIntegratedApics)
{
	struct wake_case {
		int version;
		std::vector<icr_write_rec> icr;
	};
	const wake_case cases[] = {
		{0x14, {{init_assert, 3}, {init_deassert, 3}, {APIC_DM_STARTUP | 0x6, 3}, {APIC_DM_STARTUP | 0x6, 3}}},
		// The 82489DX starts from INIT through the warm-reset vector alone.
		{0x01, {{init_assert, 3}, {init_deassert, 3}}},
	};
	for (const wake_case &c : cases) {
		reset();
		apic_version[3] = c.version;
		EXPECT_EQ(wakeup_secondary_cpu_via_init(3, 0x6000), 0);
		EXPECT_EQ(fake.icr, c.icr) << "version " << c.version;
		EXPECT_EQ(init_deasserted.counter, 1) << "the woken CPU may go on";
	}
}

TEST_F(wakeup, DeliveryFailuresStopTheStartupsAndAreReported)
{
	apic_version[3] = 0x14;
	fake.esr_after_startup = 0x40;  // illegal vector
	EXPECT_NE(wakeup_secondary_cpu_via_init(3, 0x6000), 0);
	EXPECT_EQ(fake.startups, 1);
	EXPECT_TRUE(logged("<3>APIC delivery error (40).")) << host_log();

	host_reset();
	reset();
	apic_version[3] = 0x14;
	fake.send_busy = APIC_ICR_BUSY;
	EXPECT_NE(wakeup_secondary_cpu_via_init(3, 0x6000), 0);
	EXPECT_EQ(fake.startups, 1);
	EXPECT_TRUE(logged("<3>APIC never delivered???")) << host_log();
}

// The real ICR write over a register pair: the destination register, then the command, which
// sends to whatever the destination register holds. An interrupt may come in between the two
// whenever interrupts are on; this one sends a reschedule IPI to APIC 2, as a tick waking a
// task there does, and leaves its own destination behind.
struct icr_pair_state {
	u32 icr2;
	std::vector<icr_write_rec> sent;
	bool interrupted;
} pair;

void pair_write(u32 reg, u32 v)
{
	if (reg == APIC_ICR2) {
		pair.icr2 = v;
		if (!irqs_disabled() && !pair.interrupted) {
			pair.interrupted = true;
			unsigned long flags;
			local_irq_save(flags);
			__default_send_IPI_dest_field(2, RESCHEDULE_VECTOR, APIC_DEST_PHYSICAL);
			local_irq_restore(flags);
		}
	} else if (reg == APIC_ICR) {
		pair.sent.push_back({v, pair.icr2 >> 24});
		if ((v & 0x700) == APIC_DM_STARTUP)
			fake.startups++;
	}
}
void pair_wait_idle(void) {}

TEST_F(wakeup, AnInterruptsIpiDoesNotRedirectTheWakeUp)
{
	driver.write = pair_write;
	driver.icr_write = native_apic_icr_write;
	driver.wait_icr_idle = pair_wait_idle;
	pair = {};
	apic_version[3] = 0x14;
	local_irq_enable();
	EXPECT_EQ(wakeup_secondary_cpu_via_init(3, 0x6000), 0);
	for (const icr_write_rec &r : pair.sent) {
		u32 to = (r.low & 0xff) == RESCHEDULE_VECTOR ? 2 : 3;
		EXPECT_EQ(r.dest, to) << "command " << std::hex << r.low << " went to APIC " << r.dest;
	}
	EXPECT_EQ(fake.startups, 2);
	EXPECT_FALSE(irqs_disabled());
}

// The debug read-out of a CPU that did not start: a remote read of its ID, version and spurious
// registers, each printed where the read came back valid and "failed" where it never ended.
TEST_F(wakeup, RemoteReadOutPrintsEachRegisterOrItsFailure)
{
	fake.remote_status = APIC_ICR_RR_VALID;
	__inquire_remote_apic(3);
	const std::vector<icr_write_rec> reads = {{APIC_DM_REMRD | 0x02, 3}, {APIC_DM_REMRD | 0x03, 3},
						  {APIC_DM_REMRD | 0x0f, 3}};
	EXPECT_EQ(fake.icr, reads);
	EXPECT_TRUE(logged("<6>Inquiring remote APIC 0x3...")) << host_log();
	EXPECT_TRUE(logged("<6>... APIC 0x3 ID: 00001002")) << host_log();
	EXPECT_TRUE(logged("<6>... APIC 0x3 SPIV: 0000100f")) << host_log();

	host_reset();
	reset();
	fake.remote_status = APIC_ICR_RR_INPROG;
	__inquire_remote_apic(3);
	EXPECT_TRUE(logged("<6>... APIC 0x3 VERSION: failed")) << host_log();
	EXPECT_EQ(fake.icr_reads, 3 * 1001) << "at most 1001 polls a register";
}

TEST(mwait_hint, DeepestListedSubstate)
{
	struct hint_case {
		unsigned ecx, edx, hint;
	};
	const hint_case cases[] = {
		{0, 0x00002220, 0},           // no enumeration extensions: C1
		{1, 0x00000020, 0x01},        // C1 with two sub-states
		{1, 0x00002220, 0x21},        // C3 is the deepest
		{1, 0x00100020, 0x40},        // a gap before the deepest
		{1, 0x00000002, 0},           // only C0 listed
		{1, 0x00000000, 0},           // nothing listed: C1, not an all-ones hint
		{1, 0x12345670, 0x60},        // seven states, the last field counts
	};
	for (const hint_case &c : cases)
		EXPECT_EQ(mwait_play_dead_hint(c.ecx, c.edx), c.hint) << std::hex << c.ecx << " " << c.edx;
}

// A counter the test steps: each read advances it, and every few reads it goes back.
struct fake_counter {
	u64 now;
	int reads;
	int back_every;  // 0: never
	u64 back_by;
} counter;

u64 read_fake_counter(void)
{
	counter.reads++;
	if (counter.back_every && counter.reads % counter.back_every == 0)
		counter.now -= counter.back_by;
	else
		counter.now += 10;
	return counter.now;
}

TEST(tsc_warp, BackwardReadingsAreWarpsAndTheLargestIsKept)
{
	struct warp_case {
		int back_every;
		u64 back_by;
		bool warps;
	};
	const warp_case cases[] = {{0, 0, false}, {7, 5, true}, {50, 300, true}};
	for (const warp_case &c : cases) {
		tsc_sync_reset();
		counter = {1000, 0, c.back_every, c.back_by};
		check_tsc_warp_with(read_fake_counter, 5000);
		u64 max_warp = 0;
		int warps = tsc_sync_warps(&max_warp);
		EXPECT_EQ(warps > 0, c.warps) << c.back_every;
		EXPECT_EQ(max_warp, c.back_by) << c.back_every;
		EXPECT_GT(counter.now, 1010u + 5000u) << "measures until the span has passed";
	}
	tsc_sync_reset();
}

}  // namespace
