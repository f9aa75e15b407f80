// The oguest guest over the simulated host: what goes to the host directly, what waits in the
// ring, and what the guest keeps to itself.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "guest_tables.h"
#include "oguest_host.h"
#include "paravirt_host.h"

#include <asm/alternative.h>
#include <asm/apic.h>
#include <asm/cpuid.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <asm/irqflags.h>
#include <asm/oguest.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <quorv/clockchips.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>

namespace {

using call = oguest_sim_host::call;

class oguest_guest : public ::testing::Test, protected saved_guest_tables {
protected:
	void SetUp() override
	{
		host_cpu_reset();
		flags = oguest_data.irq_enabled;
		oguest_install_ops();
	}
	void TearDown() override
	{
		if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU)
			arch_leave_lazy_mmu_mode();
		oguest_data.irq_enabled = flags;
		restore();
	}
	unsigned long flags;
};

TEST_F(oguest_guest, TheRingHoldsSixtyFourCallsAndTheNextGoesDirectly)
{
	oguest_sim_host host;
	host.runs_ring = false;
	arch_enter_lazy_mmu_mode();
	for (int i = 0; i < 64; i++)
		__flush_tlb();
	EXPECT_TRUE(host.calls.empty());
	EXPECT_EQ(host.queued(), 64u);
	__flush_tlb_global();  // the ring is full
	ASSERT_EQ(host.calls.size(), 1u);
	EXPECT_EQ(host.calls[0], (call{OGUEST_HCALL_FLUSH_TLB, 1, 0, 0, 0, false}));

	// Leaving the section asks the host to run the ring, in order.
	host.runs_ring = true;
	arch_leave_lazy_mmu_mode();
	ASSERT_EQ(host.calls.size(), 65u);
	EXPECT_EQ(host.calls[1], (call{OGUEST_HCALL_FLUSH_TLB, 0, 0, 0, 0, true}));
	EXPECT_EQ(host.queued(), 0u);
	// Outside a section calls go at once.
	write_cr3(0x1234000);
	EXPECT_EQ(host.calls.back(), (call{OGUEST_HCALL_NEW_PGTABLE, 0x1234000, 0, 0, 0, false}));
	EXPECT_EQ(read_cr3(), 0x1234000ul);
}

TEST_F(oguest_guest, EnablingInterruptsSendsThoseTheHostHasPending)
{
	struct {
		int pending;
		void (*op)();
		bool sends;
	} cases[] = {
		{0x200, [] { local_irq_enable(); }, true},
		{0, [] { local_irq_enable(); }, false},
		{0x200, [] { local_irq_restore(0x200); }, true},
		{0x200, [] { local_irq_restore(0); }, false},
		{0, [] { local_irq_restore(0x200); }, false},
	};
	for (auto &c : cases) {
		oguest_sim_host host;
		local_irq_disable();
		EXPECT_EQ(oguest_data.irq_enabled, 0u);
		oguest_data.irq_pending = c.pending;
		c.op();
		EXPECT_EQ(!host.calls.empty() && host.calls.back().nr == OGUEST_HCALL_SEND_INTERRUPTS, c.sends)
			<< c.pending;
	}
	local_irq_enable();
	EXPECT_EQ(arch_local_save_flags(), 0x200ul);
}

TEST_F(oguest_guest, CpuidHidesWhatARingOneGuestCannotUse)
{
	host_cpuid_set(0, 0, 0xd, 0x756e6547, 0x6c65746e, 0x49656e69);
	host_cpuid_set(1, 0, 0x000306a9, 0, 0xffffffff, 0xffffffff);
	host_cpuid_set(0x80000000, 0, 0x80000020, 0, 0, 0);
	host_cpuid_set(0x80000001, 0, 0, 0, 0xffffffff, 0xffffffff);
	struct {
		unsigned leaf, eax, ecx, edx;
	} cases[] = {
		{0, 5, 0x6c65746e, 0x49656e69},
		{1, 0x000305a9, 0x2201, 0x07808151 | 0x2000},
		{0x80000000, 0x80000008, 0, 0},
		{0x80000001, 0, 0xffffffff, ~(1u << 20)},
	};
	for (auto &c : cases) {
		unsigned a, b, cx, d;
		cpuid(c.leaf, &a, &b, &cx, &d);
		EXPECT_EQ(a, c.eax) << std::hex << c.leaf;
		EXPECT_EQ(cx, c.ecx) << std::hex << c.leaf;
		EXPECT_EQ(d, c.edx) << std::hex << c.leaf;
	}
}

TEST_F(oguest_guest, ClockEventsRunFromInterruptZeroAndRefuseLessThanAHundredNanoseconds)
{
	oguest_sim_host host;
	x86_init.timers.timer_init();
	clock_event_device *evt = nullptr;
	for (clock_event_device *d : list_entries(&clockevent_devices, &clock_event_device::list))
		if (!strcmp(d->name, "oguest"))
			evt = d;
	ASSERT_NE(evt, nullptr);
	EXPECT_EQ(oguest_data.blocked_interrupts & 1, 0u);  // the timer unmasked

	// The host's interrupt 0 reaches the clock events, with interrupts off.
	static int ticks;
	static bool ticked_with_irqs_off;
	ticks = 0;
	evt->event_handler = [](clock_event_device *) {
		ticks++;
		ticked_with_irqs_off = irqs_disabled();
	};
	oguest_data.irq_enabled = X86_EFLAGS_IF;
	ASSERT_TRUE(handle_irq(0, nullptr));
	EXPECT_EQ(ticks, 1);
	EXPECT_TRUE(ticked_with_irqs_off);
	EXPECT_EQ(oguest_data.irq_enabled, (unsigned long)X86_EFLAGS_IF) << "the flag comes back";
	host.calls.clear();
	EXPECT_EQ(evt->set_next_event(99, evt), -ETIME);
	EXPECT_TRUE(host.calls.empty());
	EXPECT_EQ(evt->set_next_event(100, evt), 0);
	evt->set_mode(CLOCK_EVT_MODE_SHUTDOWN, evt);
	EXPECT_EQ(host.calls, (std::vector<call>{{OGUEST_HCALL_SET_CLOCKEVENT, 100, 0, 0, 0, false},
						 {OGUEST_HCALL_SET_CLOCKEVENT, 0, 0, 0, 0, false}}));
	list_del(&evt->list);

	oguest_data.time.tv_sec = 1700000000;
	oguest_data.time.tv_nsec = 5;
	EXPECT_EQ(x86_platform.get_wallclock(), 1700000000ul);
	oguest_data.tsc_khz = 2400000;
	EXPECT_EQ(x86_platform.calibrate_tsc(), 2400000ul);
}

TEST_F(oguest_guest, InterruptFlagSitesTakeTheTemplatesWhereTheyFit)
{
	alignas(16) u8 text[3][16];
	struct {
		u8 type;
		unsigned len;
		std::vector<u8> head;
	} cases[] = {
		{PARAVIRT_PATCH(pv_irq_ops.irq_disable), 10, {0xc7, 0x05}},  // the store of 0
		{PARAVIRT_PATCH(pv_irq_ops.save_fl), 6, {0xa1}},             // the load
		// Too short: the default patcher's; it keeps a site that lets only EAX and EDX change
		// as the call through the slot.
		{PARAVIRT_PATCH(pv_irq_ops.irq_disable), 6, {0xff, 0x15}},
	};
	for (unsigned i = 0; i < 3; i++) {
		auto &c = cases[i];
		memset(text[i], 0xcc, sizeof(text[i]));
		text[i][0] = 0xff;
		text[i][1] = 0x15;
		paravirt_patch_site site = {text[i], c.type, (u8)c.len, CLBR_RET_REG};
		apply_paravirt(&site, &site + 1);
		EXPECT_EQ(std::vector<u8>(text[i], text[i] + c.head.size()), c.head) << i;
	}
	u32 addr;
	memcpy(&addr, text[0] + 2, 4);
	EXPECT_EQ(addr, (u32)(unsigned long)&oguest_data.irq_enabled);
	memcpy(&addr, text[1] + 1, 4);
	EXPECT_EQ(addr, (u32)(unsigned long)&oguest_data.irq_enabled);
}

TEST_F(oguest_guest, PageTableWritesTellTheShadowingHost)
{
	oguest_sim_host host;
	alignas(4096) static pte_t table[512];
	static pgd_t dir[4];
	mm_struct mm = {};
	mm.pgd = dir;
	write_cr3(0x5000);  // shadowing from now on
	host.calls.clear();

	set_pte_at(&mm, 0x08048000, &table[3], pte_t{{.pte = 0x100000067ULL}});
	set_pte(&table[4], pte_t{{.pte = 0x2067}});
	set_pmd((pmd_t *)&table[5], pmd_t{0x3067});
	set_pud((pud_t *)&table[6], pud_t{{0x4001}});
	__flush_tlb_single(0xb7001000);
	EXPECT_EQ(table[3].pte, 0x100000067ULL);
	unsigned long pa = __pa(table);
	std::vector<call> expect = {
		{OGUEST_HCALL_SET_PTE, __pa(dir), 0x08048000, 0x67, 1, false},
		{OGUEST_HCALL_FLUSH_TLB, 1, 0, 0, 0, false},
		{OGUEST_HCALL_SET_PMD, (pa + 40) & PAGE_MASK, ((pa + 40) & ~PAGE_MASK) / 8, 0, 0, false},
		{OGUEST_HCALL_SET_PGD, (pa + 48) & ~31UL, ((pa + 48) & 31) / 8, 0, 0, false},
		{OGUEST_HCALL_SET_PTE, 0x5000, 0xb7001000, 0, 0, false},
	};
	EXPECT_EQ(host.calls, expect);
	// Control registers the guest keeps itself.
	write_cr0(0x8005003b);
	EXPECT_EQ(read_cr0(), 0x8005003bul);
	clts();
	EXPECT_EQ(read_cr0(), 0x80050033ul);
	EXPECT_EQ(host.calls.back(), (call{OGUEST_HCALL_TS, 0, 0, 0, 0, false}));
	oguest_data.cr2 = 0xdead000;
	EXPECT_EQ(read_cr2(), 0xdead000ul);
}

TEST_F(oguest_guest, InterruptsComeThroughEveryExternalVectorButTheSystemCall)
{
	oguest_sim_host host;
	x86_init.irqs.intr_init();
	std::vector<unsigned long> loaded;
	for (const call &c : host.calls)
		if (c.nr == OGUEST_HCALL_LOAD_IDT_ENTRY)
			loaded.push_back(c.a1);
	ASSERT_EQ(loaded.size(), 223u);
	EXPECT_EQ(loaded.front(), 0x20ul);
	EXPECT_EQ(loaded.back(), 0xfful);
	EXPECT_EQ(std::count(loaded.begin(), loaded.end(), 0x80ul), 0);
	for (unsigned v : {0x20u, 0x21u, 0x80u, 0xffu})
		EXPECT_EQ(__get_cpu_var(vector_irq)[v], (int)(v - 0x20)) << v;
	// The gate the host hears of: the vector's stub, an interrupt gate in the kernel's code.
	const call &first = host.calls[0];
	gate_desc g = pack_gate(GATE_INTERRUPT, (unsigned long)interrupt[0], __KERNEL_CS);
	EXPECT_EQ(first.a2, (unsigned long)g.a);
	EXPECT_EQ(first.a3, (unsigned long)g.b);
	EXPECT_EQ(__KERNEL_CS, 0x60);
}

TEST_F(oguest_guest, TheApicIsTheHostsAndItsCommandsAreRefused)
{
	EXPECT_EQ(apic_read(APIC_ID), 0u);
	apic_write(APIC_ID, 5);
	EXPECT_EQ(apic_icr_read(), 0ull);
	EXPECT_EQ(safe_apic_wait_icr_idle(), 0u);
	oguest_sim_host host;
	apic_icr_write(0x4500, 0);
	EXPECT_TRUE(host.calls.empty());
}

// Calls the return path as the entry code's jump would, with an interrupt frame returning
// here at the same privilege.
unsigned long return_through_oguest_iret(unsigned long flags)
{
	unsigned long cs;
	__asm__ __volatile__("movl %%cs, %0" : "=r"(cs));
	__asm__ __volatile__("pushl %0\n\tpushl %1\n\tpushl $1f\n\tjmp *%2\n1:"
			     :
			     : "r"(flags), "r"(cs), "r"(pv_cpu_ops.iret)
			     : "memory");
	return oguest_data.irq_enabled;
}

TEST_F(oguest_guest, TheReturnTakesItsFlagsWhereTheHostDeliversNothing)
{
	unsigned long flags;
	__asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(flags));
	oguest_data.irq_enabled = 0;
	EXPECT_EQ(return_through_oguest_iret(flags), flags);
}

// The notifier the start-up added (it runs once a boot; the test takes it out again).
notifier_block *added_notifier(const std::vector<notifier_block *> &before)
{
	for (notifier_block *nb = panic_notifier_list.head; nb; nb = nb->next)
		if (std::find(before.begin(), before.end(), nb) == before.end())
			return nb;
	return nullptr;
}

TEST_F(oguest_guest, StartUpTellsTheHostTheNoInterruptRangeAndPanics)
{
	oguest_sim_host host;
	oguest_data.reserve_mem = 0x4000000;
	unsigned long mapped = max_pfn_mapped;
	std::vector<notifier_block *> before;
	for (notifier_block *nb = panic_notifier_list.head; nb; nb = nb->next)
		before.push_back(nb);
	oguest_start_up();
	notifier_block *panic_report = added_notifier(before);
	ASSERT_NE(panic_report, nullptr);
	EXPECT_EQ(pv_info.kernel_rpl, 1u);
	EXPECT_EQ(max_pfn_mapped, 0x8000ul);
	max_pfn_mapped = mapped;
	// The flag's store and the IRET both lie inside the range the host is told of.
	const u8 *start = (const u8 *)oguest_data.noirq_start, *end = (const u8 *)oguest_data.noirq_end;
	ASSERT_GT(end, start);
	EXPECT_EQ(end[-1], 0xcf);  // IRET closes the range
	EXPECT_LE((const u8 *)pv_cpu_ops.iret, start);
	EXPECT_LT(start - (const u8 *)pv_cpu_ops.iret, 8);

	host.calls.clear();
	static char msg[] = "Attempted to kill init!";
	atomic_notifier_call_chain(&panic_notifier_list, 0, msg);
	EXPECT_EQ(host.calls, (std::vector<call>{{OGUEST_HCALL_SHUTDOWN, __pa(msg), OGUEST_SHUTDOWN_POWEROFF, 0, 0, false}}));
	atomic_notifier_chain_unregister(&panic_notifier_list, panic_report);
}

}
