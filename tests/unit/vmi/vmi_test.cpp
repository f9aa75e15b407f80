// The VMI guest over the simulated ROM: which ROMs are taken, what each relocation answer does
// to the tables, the sites patched into calls, and the wrappers' arguments to the ROM.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixmap_host.h"
#include "guest_tables.h"
#include "host_kernel.h"
#include "paravirt_host.h"
#include "vmi_rom.h"

#include <asm/alternative.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/io_apic.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/vmi.h>
#include <asm/x86_init.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/timex.h>

namespace {

using bytes = std::vector<u8>;

class vmi_guest : public ::testing::Test, protected saved_guest_tables {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(vmi_sim_rom::window_mapped()) << "the host has the option-ROM window's addresses taken";
		vmi_rom = nullptr;
		disable_vmi_timer = 0;
		no_timer_check = 0;
	}
	void TearDown() override
	{
		restore();
		boot_cpu_data = cpu_data;
		vmi_rom = nullptr;
		disable_vmi_timer = 0;
		no_timer_check = 0;
		noreplace_paravirt = 0;
		no_sync_cmos_clock = 0;
	}
	// Finds the ROM and activates it, as set-up does.
	static void boot(const char *options = "")
	{
		char cmdline[128];
		strcpy(cmdline, options);
		parse_early_options(cmdline);
		vmi_init();
		vmi_activate();
	}
	cpuinfo_x86 cpu_data = boot_cpu_data;
};

// The ring this code runs in (3 for a host program).
unsigned int running_ring()
{
	unsigned short cs;
	__asm__ __volatile__("movw %%cs, %0" : "=r"(cs));
	return cs & 3;
}

// A patchable site in writable memory: the 6-byte indirect call through its slot.
struct site_text {
	alignas(16) u8 text[64];
	paravirt_patch_site site;
	site_text(u8 type, const void *slot)
	{
		memset(text, 0xcc, sizeof(text));
		text[0] = 0xff;
		text[1] = 0x15;
		u32 a = (u32)(unsigned long)slot;
		memcpy(text + 2, &a, 4);
		site = {text, type, 6, CLBR_ANY};
	}
	void apply() { apply_paravirt(&site, &site + 1); }
	unsigned long target() const
	{
		s32 rel;
		memcpy(&rel, text + 1, 4);
		return (unsigned long)text + 5 + rel;
	}
};

TEST_F(vmi_guest, OnlyAWellFormedRomOfApiThreeIsTaken)
{
	struct {
		const char *what;
		void (*spoil)(vmi_sim_rom &);
		bool taken;
		const char *log;
	} cases[] = {
		{"good", [](vmi_sim_rom &) {}, true, "VMI: Found Quorv Sim-ROM, API version 3.2, ROM version 1.5"},
		{"rom signature", [](vmi_sim_rom &r) { r.header()->rom_signature = 0xaa56; }, false, ""},
		{"vmi signature", [](vmi_sim_rom &r) { r.header()->vrom_signature = 0x696d5664; }, false, ""},
		{"api 2", [](vmi_sim_rom &r) { r.header()->api_version_maj = 2; }, false,
		 "VMI: Found mismatched rom version 2.2"},
		{"no pci", [](vmi_sim_rom &r) { r.header()->pci_header_offs = 0; }, false,
		 "VMI: ROM does not contain PCI header."},
		{"vendor", [](vmi_sim_rom &r) { r.pci()->vendorID = 0x1234; }, true, "VMI: ROM from unknown manufacturer"},
		{"no pnp", [](vmi_sim_rom &r) { r.drop_pnp(); }, true, "VMI: Found UNKNOWN UNKNOWN, API version 3.2"},
		// Structures and strings are read only inside the ROM's own length.
		{"pci beyond", [](vmi_sim_rom &r) { r.header()->pci_header_offs = 0x7ff0; }, false,
		 "VMI: ROM does not contain PCI header."},
		{"short rom", [](vmi_sim_rom &r) { r.header()->rom_length = 1; }, false, "VMI: ROM does not contain PCI header."},
		{"pnp beyond", [](vmi_sim_rom &r) { r.header()->pnp_header_offs = 0x7ffa; }, true,
		 "VMI: Found UNKNOWN UNKNOWN"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		host_log_clear();
		vmi_sim_rom rom;
		c.spoil(rom);
		vmi_init();
		EXPECT_EQ(vmi_rom, c.taken ? rom.header() : nullptr);
		EXPECT_EQ(no_timer_check, c.taken ? 1 : 0);
		EXPECT_EQ(host_fixmap_reserved_top(), c.taken ? 0x01000000ul : 0ul);
		EXPECT_NE(host_log().find(c.log), std::string::npos) << host_log();
		// Not found: activation leaves the kernel native.
		vmi_activate();
		EXPECT_EQ(pv_info.paravirt_enabled, c.taken ? 1 : info.paravirt_enabled);
		host_fixmap_reset();
	}
}

TEST_F(vmi_guest, TheSearchWalksTheWindowInTwoKilobyteSteps)
{
	for (unsigned long phys : {0xc0000ul, 0xc0800ul, 0xdf800ul}) {
		TearDown();
		vmi_sim_rom rom(phys);
		vmi_init();
		EXPECT_EQ(vmi_rom, rom.header()) << std::hex << phys;
	}
	TearDown();
	vmi_sim_rom off_step(0xc0400);  // not on a 2 KB boundary
	vmi_init();
	EXPECT_EQ(vmi_rom, nullptr);
}

TEST_F(vmi_guest, EachRelocationAnswerFillsTheSlotItsWay)
{
	struct {
		uint8_t type;
		const char *expect;  // "native", "nop", "rom"
	} cases[] = {
		{VMI_RELOCATION_NONE, "native"},
		{VMI_RELOCATION_NOP, "nop"},
		{VMI_RELOCATION_CALL_REL, "rom"},
		{7, "native"},  // unknown: a warning, the native operation kept
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.type);
		TearDown();
		host_log_clear();
		vmi_sim_rom rom;
		rom.answer(VMI_CALL_GetCR0, c.type);
		boot();
		std::string want = c.expect;
		if (want == "native")
			EXPECT_EQ(pv_cpu_ops.read_cr0, cpu_ops.read_cr0);
		else if (want == "rom")
			EXPECT_EQ(read_cr0(), 0x8005003bul);
		else
			EXPECT_TRUE(pv_cpu_ops.read_cr0 != cpu_ops.read_cr0 &&
				    (void *)pv_cpu_ops.read_cr0 != vmi_sim_rom::entry_of(VMI_CALL_GetCR0));
		EXPECT_EQ(host_log().find("VMI: Unknown relocation type 7 for GetCR0") != std::string::npos, c.type == 7);
		EXPECT_STREQ(pv_info.name, "vmi [deprecated]");
		EXPECT_EQ(pv_info.kernel_rpl, running_ring()) << "the ring the ROM returned into";
		EXPECT_EQ((void *)pv_init_ops.patch, (void *)vmi_patch);
	}
}

TEST_F(vmi_guest, UnusableAnswersKeepTheNativeOperation)
{
	vmi_sim_rom rom;
	rom.answer(VMI_CALL_SetPxELong, VMI_RELOCATION_JUMP_REL);   // a wrapper cannot jump
	rom.answer(VMI_CALL_SetLazyMode, 9);                         // no such type
	rom.answer(VMI_CALL_DisableInterrupts, 9);
	boot();
	EXPECT_EQ(pv_mmu_ops.set_pte, mmu_ops.set_pte);
	EXPECT_EQ(pv_mmu_ops.lazy_mode.enter, mmu_ops.lazy_mode.enter);
	EXPECT_NE(host_log().find("VMI: Unusable relocation type 2 for call 39"), std::string::npos) << host_log();
	site_text cli(PARAVIRT_PATCH(pv_irq_ops.irq_disable), &pv_irq_ops.irq_disable);
	cli.apply();
	EXPECT_EQ(bytes(cli.text, cli.text + 2), (bytes{0xff, 0x15}));
	// A site too short for a call keeps its bytes.
	TearDown();
	vmi_sim_rom again;
	again.answer(VMI_CALL_DisableInterrupts, VMI_RELOCATION_CALL_REL);
	boot();
	u8 buf[4] = {0xfa, 0x90, 0x90, 0x90};
	EXPECT_EQ(vmi_patch(PARAVIRT_PATCH(pv_irq_ops.irq_disable), CLBR_ANY, buf, (unsigned long)buf, 4), 4u);
	EXPECT_EQ(buf[0], 0xfa);
}

TEST_F(vmi_guest, AFailingRomInitLeavesTheKernelNative)
{
	vmi_sim_rom rom;
	rom.answer_all_calls();
	rom.set_init_result(-1);
	boot();
	EXPECT_NE(host_log().find("VMI ROM failed to initialize!"), std::string::npos);
	EXPECT_EQ(pv_info.paravirt_enabled, info.paravirt_enabled);
	EXPECT_EQ(pv_cpu_ops.read_cr0, cpu_ops.read_cr0);
	EXPECT_EQ(pv_init_ops.patch, init_ops.patch);
}

TEST_F(vmi_guest, InterruptAndReturnSitesBecomeDirectCallsIntoTheRom)
{
	vmi_sim_rom rom;
	rom.answer(VMI_CALL_DisableInterrupts, VMI_RELOCATION_CALL_REL);
	rom.answer(VMI_CALL_IRET, VMI_RELOCATION_JUMP_REL);
	rom.answer(VMI_CALL_EnableInterrupts, VMI_RELOCATION_NOP);
	boot();

	site_text cli(PARAVIRT_PATCH(pv_irq_ops.irq_disable), &pv_irq_ops.irq_disable);
	cli.apply();
	EXPECT_EQ(cli.text[0], 0xe8);
	EXPECT_EQ(cli.target(), (unsigned long)vmi_sim_rom::entry_of(VMI_CALL_DisableInterrupts));
	EXPECT_EQ(cli.text[5], 0x90);  // the sixth byte a NOP

	site_text iret(PARAVIRT_PATCH(pv_cpu_ops.iret), &pv_cpu_ops.iret);
	iret.apply();
	EXPECT_EQ(iret.text[0], 0xe9);
	EXPECT_EQ(iret.target(), (unsigned long)vmi_sim_rom::entry_of(VMI_CALL_IRET));

	site_text sti(PARAVIRT_PATCH(pv_irq_ops.irq_enable), &pv_irq_ops.irq_enable);
	sti.apply();
	EXPECT_NE(sti.text[0], 0xff);  // all NOPs
	EXPECT_NE(sti.text[0], 0xe8);

	// No answer: the site stays the call through its slot; other types are not VMI's.
	site_text popf(PARAVIRT_PATCH(pv_irq_ops.restore_fl), &pv_irq_ops.restore_fl);
	site_text cr3(PARAVIRT_PATCH(pv_mmu_ops.write_cr3), &pv_mmu_ops.write_cr3);
	popf.apply();
	cr3.apply();
	EXPECT_EQ(bytes(popf.text, popf.text + 2), (bytes{0xff, 0x15}));
	EXPECT_EQ(bytes(cr3.text, cr3.text + 2), (bytes{0xff, 0x15}));
}

TEST_F(vmi_guest, WithoutPatchingTheReturnPathsStayNative)
{
	vmi_sim_rom rom;
	rom.answer(VMI_CALL_IRET, VMI_RELOCATION_CALL_REL);
	noreplace_paravirt = 1;
	boot();
	EXPECT_EQ(pv_cpu_ops.iret, cpu_ops.iret);
	EXPECT_EQ(pv_cpu_ops.irq_enable_sysexit, cpu_ops.irq_enable_sysexit);
	noreplace_paravirt = 0;
	TearDown();
	vmi_sim_rom again;
	boot();
	// Patched kernels never reach these slots: they hold markers, not the native code.
	EXPECT_NE(pv_cpu_ops.iret, cpu_ops.iret);
}

TEST_F(vmi_guest, DisabledFeaturesAreHiddenFromCpuid)
{
	vmi_sim_rom rom;
	rom.answer(VMI_CALL_CPUID, VMI_RELOCATION_CALL_REL);
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_PSE);
	boot("vmi=disable_pse");
	EXPECT_FALSE(cpu_has(&boot_cpu_data, X86_FEATURE_PSE));
	unsigned int eax, ebx, ecx, edx;
	cpuid(1, &eax, &ebx, &ecx, &edx);
	EXPECT_EQ(ebx, 0x11111111u);  // the ROM answered
	EXPECT_EQ(edx, ~(1u << 3));
	cpuid(2, &eax, &ebx, &ecx, &edx);
	EXPECT_EQ(edx, ~0u);  // only leaf 1 is masked
}

TEST_F(vmi_guest, TimerOptionOrAnUnusableTimerKeepsTheNativeOne)
{
	struct {
		const char *opts;
		uint64_t frequency;
		bool timer;
	} cases[] = {
		{"vmi=disable_timer", 1000000000, false},
		{"", 1000000000, true},
		{"", 0, false},  // every rate would divide by it
	};
	for (auto &c : cases) {
		const char *opts = c.opts;
		SCOPED_TRACE(std::string(opts) + " " + std::to_string(c.frequency));
		TearDown();
		vmi_sim_rom rom;
		for (int call = VMI_CALL_GetCycleFrequency; call <= VMI_CALL_WallclockUpdated; call++)
			rom.answer(call, VMI_RELOCATION_CALL_REL);
		vmi_sim_rom::frequency = c.frequency;
		boot(opts);
		bool timer = c.timer;
		EXPECT_EQ(x86_init.timers.timer_init != init.timers.timer_init, timer);
		EXPECT_EQ(pv_time_ops.sched_clock != time_ops.sched_clock, timer);
		EXPECT_EQ(disable_vmi_timer, timer ? 0 : 1);
	}
}

TEST_F(vmi_guest, WrappersHandTheRomItsArguments)
{
	vmi_sim_rom rom;
	rom.answer_all_calls();
	boot();
	// The boot CPU's linear mapping: slot 0, the kernel's direct map from page frame 0.
	ASSERT_FALSE(vmi_sim_rom::calls.empty());
	auto &map = vmi_sim_rom::calls.back();
	EXPECT_EQ(map.call, VMI_CALL_SetLinearMapping);
	EXPECT_EQ(map.args[0], 0u);
	EXPECT_EQ(map.args[1], 0xc0000000u);
	EXPECT_EQ(map.args[3], 0u);
	vmi_sim_rom::calls.clear();

	pte_t pte = {};
	mm_struct other = {};
	set_pte_at(&init_mm, 0x08049123, &pte, pte_t{{.pte = 0x1067}});
	set_pte_at(&other, 0x08049123, &pte, pte_t{{.pte = 0x2067}});
	pte_clear(&init_mm, 0x1000, &pte);
	set_pmd((pmd_t *)&pte, pmd_t{0x3067});
	paravirt_alloc_pte(&init_mm, 0x55);
	paravirt_release_pmd(0x66);
	__flush_tlb();
	__flush_tlb_global();
	arch_enter_lazy_mmu_mode();
	arch_leave_lazy_mmu_mode();

	using rec = vmi_sim_rom::call_record;
	u64 p = (unsigned long)&pte;
	std::vector<rec> expect = {
		{VMI_CALL_SetPxELong, {0x1067, p, 0x08049000 | 0x10 | 1}},
		{VMI_CALL_SetPxELong, {0x2067, p, 1}},
		{VMI_CALL_SetPxELong, {0, p, 0x1000 | 0x10 | 1}},
		{VMI_CALL_SetPxELong, {0x3067, p, 2}},
		{VMI_CALL_AllocatePage, {0x55, 0x51, 0, 0, 0}},
		{VMI_CALL_ReleasePage, {0x66, 0x52}},
		{VMI_CALL_FlushTLB, {1}},
		{VMI_CALL_FlushTLB, {3}},
		{VMI_CALL_SetLazyMode, {1}},
		{VMI_CALL_SetLazyMode, {0}},
	};
	ASSERT_EQ(vmi_sim_rom::calls.size(), expect.size());
	for (size_t i = 0; i < expect.size(); i++) {
		EXPECT_EQ(vmi_sim_rom::calls[i].call, expect[i].call) << i;
		EXPECT_EQ(vmi_sim_rom::calls[i].args, expect[i].args) << i;
	}
}

}
