// The KVM guest's set-up against the simulated host: what it takes over and when, the clock
// through the installed hooks, the registrations, and page-table writes as MMU records.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "guest_tables.h"
#include "host_kernel.h"
#include "kvm_host.h"
#include "paravirt_host.h"

#include <asm/delay.h>
#include <asm/io_apic.h>
#include <asm/kvm_para.h>
#include <asm/paravirt.h>
#include <asm/reboot.h>
#include <asm/smp.h>
#include <asm/x86_init.h>
#include <quorv/clocksource.h>
#include <quorv/init.h>
#include <quorv/pvclock.h>

namespace {

// Runs kvmclock_init and kvm_guest_init against kvm_sim_host, which presents a chosen signature
// and feature bits and keeps what the guest writes or asks for. Both calls replace entries in
// global tables of operations, and a takeover is seen by comparing a slot with the copy saved by
// the fixture's base. Those globals outlive a test, so TearDown puts them back, also between the
// cases of one loop. The MMU tests add a page of table memory and compare the records that reached
// the host and the size of the calls.
const char kvm_sig[] = "KVMKVMKVM\0\0\0";
constexpr uint32_t all_features = 1u << KVM_FEATURE_CLOCKSOURCE | 1u << KVM_FEATURE_NOP_IO_DELAY |
				  1u << KVM_FEATURE_MMU_OP;

clocksource *find_clocksource(const char *name)
{
	for (clocksource *cs : list_entries(&clocksource_list, &clocksource::list))
		if (!strcmp(cs->name, name))
			return cs;
	return nullptr;
}

// Every table and setting the guest may take over, put back after each test.
class kvm_guest : public ::testing::Test, protected saved_guest_tables {
protected:
	void SetUp() override
	{
		host_cpu_reset();
		pvclock_resume();
	}
	// The clock source is looked up first because only a test with a successful kvmclock_init has
	// registered it. kvmclock goes back to 1 since the no-kvmclock option clears it, and
	// pvclock_resume forgets the last time handed out, which would otherwise hold back a later
	// test's smaller clock.
	void TearDown() override
	{
		if (clocksource *cs = find_clocksource("kvm-clock"))
			clocksource_unregister(cs);
		restore();
		preset_lpj = lpj;
		no_timer_check = timer_check;
		kvmclock = 1;
		pvclock_resume();
	}
	unsigned long lpj = preset_lpj;
	int timer_check = no_timer_check;
};

TEST_F(kvm_guest, ClockIsTakenOnlyFromKvmWithTheClockFeatureAndWorkingMsrs)
{
	struct {
		const char *sig;
		uint32_t features;
		const char *cmdline;
		bool msrs, taken;
	} cases[] = {
		{kvm_sig, 1u << KVM_FEATURE_CLOCKSOURCE, "", true, true},
		{kvm_sig, all_features, "quiet", true, true},
		{"TCGTCGTCGTCG", all_features, "", true, false},
		{"KVMKVMKVMKVM", all_features, "", true, false},  // the last three bytes must be zero
		{kvm_sig, all_features & ~1u, "", true, false},
		{kvm_sig, all_features, "no-kvmclock", true, false},
		{kvm_sig, all_features, "", false, false},  // the registration faults
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.sig, 12) + " " + c.cmdline);
		TearDown();
		SetUp();
		host_log_clear();
		kvm_sim_host host(c.features, c.sig, c.msrs);
		char cmdline[64];
		strcpy(cmdline, c.cmdline);
		// The option has to be parsed before kvmclock_init, which consults what it set.
		parse_early_options(cmdline);
		kvmclock_init();

		EXPECT_EQ(find_clocksource("kvm-clock") != nullptr, c.taken);
		EXPECT_EQ(pv_time_ops.sched_clock != time_ops.sched_clock, c.taken);
		EXPECT_EQ(x86_platform.get_wallclock != platform.get_wallclock, c.taken);
		EXPECT_EQ(smp_ops.smp_prepare_boot_cpu != smp.smp_prepare_boot_cpu, c.taken);
		EXPECT_EQ(pv_info.paravirt_enabled, c.taken ? 1 : info.paravirt_enabled);
		// A fault still printed the attempt; only a refused host prints nothing.
		bool tried = c.sig == kvm_sig && (c.features & 1) && strcmp(c.cmdline, "no-kvmclock");
		EXPECT_EQ(host_log().find("kvm-clock: cpu 0, msr 0:") != std::string::npos, tried) << host_log();
	}
}

TEST_F(kvm_guest, InstalledHooksReadTheRecordTheHostFills)
{
	kvm_sim_host host(all_features);
	// The cycles since 1000 are shifted left by 1 and multiplied by 0x80000000 over 2^32, which
	// cancels out. At counter 5000 that gives 4000 ns on top of 3000, so 7000.
	host.set_clock(1000, 3000, 0x80000000u, 1);  // one cycle a nanosecond
	host.set_boot_wallclock(1700000000, 999999000);
	kvmclock_init();

	pvclock_vcpu_time_info *rec = host.time_record();
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(host.system_time_writes().size(), 1u);
	char expect[64];
	snprintf(expect, sizeof(expect), "kvm-clock: cpu 0, msr 0:%x, boot clock", (unsigned)host.system_time_writes()[0]);
	EXPECT_NE(host_log().find(expect), std::string::npos) << host_log();
	EXPECT_STREQ(pv_info.name, "KVM");

	host_tsc_set(5000, 0);
	EXPECT_EQ(paravirt_sched_clock(), 3000u + 5000 - 1000);
	clocksource *cs = find_clocksource("kvm-clock");
	ASSERT_NE(cs, nullptr);
	EXPECT_EQ(cs->read(cs), 7000u);
	EXPECT_EQ(cs->rating, 400);
	EXPECT_EQ((uint64_t)cs->mult >> cs->shift, 1u);
	EXPECT_EQ(x86_platform.calibrate_tsc(), 1000000ul);
	// The nanosecond parts add up to 1000006000, so a whole second carries over and 1700000000
	// becomes 1700000001.
	EXPECT_EQ(x86_platform.get_wallclock(), 1700000001ul);  // 999999000 ns + 7000 ns
	EXPECT_EQ(x86_platform.set_wallclock(1), -1);
	// The delay loop is preset from that frequency: loops of one tick.
	EXPECT_EQ(preset_lpj, 1000000000ul / 250);
}

TEST_F(kvm_guest, ShutdownStopsTheHostWritingTheRecord)
{
	kvm_sim_host host(all_features);
	kvmclock_init();
	ASSERT_NE(host.time_record(), nullptr);
	x86_cpuinit.setup_percpu_clockev();  // a secondary CPU registers its own record
	EXPECT_NE(host_log().find("secondary cpu clock"), std::string::npos);
	// Shutdown writes 0 as the record's address; without that the host would go on updating memory
	// this kernel has given up.
	machine_ops.shutdown();
	EXPECT_EQ(host.system_time_writes().back(), 0u);
	EXPECT_EQ(host.time_record(), nullptr);
	EXPECT_EQ(host_warnings(), 0);
}

}

namespace {

TEST_F(kvm_guest, FeatureBitsChooseWhatIsTakenOver)
{
	struct {
		const char *sig;
		uint32_t features;
		bool kvm, io_delay, mmu;
	} cases[] = {
		{kvm_sig, all_features, true, true, true},
		{kvm_sig, 1u << KVM_FEATURE_NOP_IO_DELAY, true, true, false},
		{kvm_sig, 1u << KVM_FEATURE_MMU_OP, true, false, true},
		{kvm_sig, 0, true, false, false},  // KVM, native writers kept
		{"TCGTCGTCGTCG", all_features, false, false, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.features);
		TearDown();
		SetUp();
		// Cleared so that a 1 afterwards can only have been set by kvm_guest_init.
		no_timer_check = 0;
		kvm_sim_host host(c.features, c.sig);
		kvm_guest_init();
		EXPECT_EQ(no_timer_check, c.kvm ? 1 : 0);
		EXPECT_EQ(pv_info.paravirt_enabled, c.kvm ? 1 : info.paravirt_enabled);
		EXPECT_EQ(pv_cpu_ops.io_delay != cpu_ops.io_delay, c.io_delay);
		// The slots have different function types, so they are cast to plain pointers to be
		// compared in one loop. All seven must change together or stay native together.
		void *mmu_slots[][2] = {
			{(void *)pv_mmu_ops.set_pte, (void *)mmu_ops.set_pte},
			{(void *)pv_mmu_ops.set_pmd, (void *)mmu_ops.set_pmd},
			{(void *)pv_mmu_ops.set_pud, (void *)mmu_ops.set_pud},
			{(void *)pv_mmu_ops.pte_clear, (void *)mmu_ops.pte_clear},
			{(void *)pv_mmu_ops.flush_tlb_user, (void *)mmu_ops.flush_tlb_user},
			{(void *)pv_mmu_ops.release_pte, (void *)mmu_ops.release_pte},
			{(void *)pv_mmu_ops.lazy_mode.leave, (void *)mmu_ops.lazy_mode.leave},
		};
		for (auto &slot : mmu_slots)
			EXPECT_EQ(slot[0] != slot[1], c.mmu);
		// Slots outside the list stay native.
		EXPECT_EQ(pv_mmu_ops.write_cr3, mmu_ops.write_cr3);
		EXPECT_EQ(pv_mmu_ops.flush_tlb_single, mmu_ops.flush_tlb_single);
	}
}

class kvm_mmu : public kvm_guest {
protected:
	void SetUp() override
	{
		kvm_guest::SetUp();
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		// The host is told physical addresses, so the test keeps both views of frame 3: entry i
		// lies at table_phys + i * 8.
		table = (pte_t *)lowmem_page_address(fake_machine::frame(3));
		table_phys = (uint64_t)(fake_machine::base_pfn() + 3) << 12;
	}
	void TearDown() override
	{
		if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU)
			arch_leave_lazy_mmu_mode();
		kvm_guest::TearDown();
	}
	static pte_t pte(uint64_t v) { return pte_t{{.pte = v}}; }
	pte_t *table;
	uint64_t table_phys;
};

TEST_F(kvm_mmu, EachWriterSendsOneRecordOutsideLazySections)
{
	kvm_sim_host host(all_features);
	kvm_guest_init();
	set_pte(&table[5], pte(0x1234067));
	set_pte_at(nullptr, 0, &table[6], pte(0x8000000000005063ULL));
	set_pte_atomic(&table[7], pte(0x7000063));
	set_pmd((pmd_t *)&table[8], pmd_t{0x3000067});
	set_pud((pud_t *)&table[9], pud_t{{0x4000001}});
	pte_clear(nullptr, 0, &table[10]);
	pmd_clear((pmd_t *)&table[11]);
	__flush_tlb();
	paravirt_release_pte(0x4321);

	using op = kvm_sim_host::mmu_op;
	// Op 1 writes an entry, op 2 flushes and op 3 releases a page, with the frame number shifted
	// by 12 bits: 0x4321 becomes 0x4321000. The clears arrive as writes of 0.
	std::vector<op> expect = {
		{1, table_phys + 5 * 8, 0x1234067}, {1, table_phys + 6 * 8, 0x8000000000005063ULL},
		{1, table_phys + 7 * 8, 0x7000063}, {1, table_phys + 8 * 8, 0x3000067},
		{1, table_phys + 9 * 8, 0x4000001}, {1, table_phys + 10 * 8, 0},
		{1, table_phys + 11 * 8, 0},        {2, 0, 0},
		{3, 0x4321000, 0},
	};
	ASSERT_EQ(host.mmu_ops().size(), expect.size());
	for (size_t i = 0; i < expect.size(); i++) {
		EXPECT_EQ(host.mmu_ops()[i].op, expect[i].op) << i;
		EXPECT_EQ(host.mmu_ops()[i].phys, expect[i].phys) << i;
		EXPECT_EQ(host.mmu_ops()[i].val, expect[i].val) << i;
	}
	// Outside a lazy section nine requests make nine calls: 24 bytes for a write, 8 for the flush
	// and 16 for the release.
	EXPECT_EQ(host.mmu_calls(), (std::vector<unsigned>{24, 24, 24, 24, 24, 24, 24, 8, 16}));
	// The guest only asks; the entries themselves are the host's to write.
	EXPECT_EQ(table[5].pte, 0u);
}

TEST_F(kvm_mmu, LazySectionsBatchUpToTheQueueSize)
{
	kvm_sim_host host(all_features);
	kvm_guest_init();
	arch_enter_lazy_mmu_mode();
	// 41 writes of 24 bytes take 984 bytes, and the four flushes of 8 bring the queue to 1016.
	for (int i = 0; i < 41; i++)
		set_pte(&table[i], pte(0x1000 * i + 0x67));
	for (int i = 0; i < 4; i++)
		__flush_tlb();
	EXPECT_TRUE(host.mmu_calls().empty());  // 1016 bytes queued
	__flush_tlb();                          // exactly 1024: still queued
	EXPECT_TRUE(host.mmu_calls().empty());
	paravirt_release_pte(7);                // never queued
	EXPECT_EQ(host.mmu_calls(), std::vector<unsigned>{16});
	set_pte(&table[41], pte(0x67));         // would overflow: the queue goes first
	EXPECT_EQ(host.mmu_calls(), (std::vector<unsigned>{16, 1024}));
	arch_leave_lazy_mmu_mode();
	EXPECT_EQ(host.mmu_calls(), (std::vector<unsigned>{16, 1024, 24}));
	// The release overtook the queue and is record 0, so the 41 writes are records 1 to 41 and
	// record 41 is for entry 40. Five flushes and the late write complete the 48.
	ASSERT_EQ(host.mmu_ops().size(), 1u + 41 + 5 + 1);
	EXPECT_EQ(host.mmu_ops()[0].op, 3u);
	EXPECT_EQ(host.mmu_ops()[41].phys, table_phys + 40 * 8);
	EXPECT_EQ(host.mmu_ops().back().phys, table_phys + 41 * 8);
	EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_NONE);
}

TEST_F(kvm_mmu, PartialAnswersAreResentAndBadOnesEndTheBatch)
{
	kvm_sim_host host(all_features);
	kvm_guest_init();
	host.limit_per_call(48);  // two write records a call
	arch_enter_lazy_mmu_mode();
	for (int i = 0; i < 5; i++)
		set_pte(&table[i], pte(0x67));
	// Five records make 120 bytes. The host takes 48 a call, so the rest is offered again as 72
	// and then 24, and no record arrives twice.
	arch_leave_lazy_mmu_mode();
	EXPECT_EQ(host.mmu_calls(), (std::vector<unsigned>{120, 72, 24}));
	ASSERT_EQ(host.mmu_ops().size(), 5u);
	EXPECT_EQ(host.mmu_ops()[4].phys, table_phys + 4 * 8);

	// A host answering nothing, or more than was sent, cannot hold the guest in the loop.
	for (long answer : {0L, -1000L, 25L}) {
		// The bad answer applies to the next call only; 25 is one byte more than the record sent.
		host.answer_once(answer);
		set_pte(&table[0], pte(0x67));
	}
	// Three calls from the batch and one for each bad answer: a refused record is not sent again.
	EXPECT_EQ(host.mmu_calls().size(), 6u);
	EXPECT_NE(host_log().find("MMU operation refused"), std::string::npos);
}

}
