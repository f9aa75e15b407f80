// The processor operations Xen keeps: trap tables from the IDT, descriptor updates by machine
// address, a context switch's updates in one multicall, CPUID masks and the ignored MSRs.
#include <gtest/gtest.h>

#include "domain_memory.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "paravirt_host.h"
#include "xensim.h"

#include <asm/desc.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/thread_info.h>
#include <asm/xen/cpu_ops.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/multicalls.h>
#include <asm/xen/page.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

namespace {

// Packs an i386 gate. The low word holds the selector above address bits 0-15; the high word holds
// address bits 16-31, the present bit 0x8000, the privilege level from bit 13 and the type from
// bit 8. The trap gate made from (0xf, 3, 0x60, 0xc1004321) becomes a = 0x00604321 and b =
// 0xc100ef00.
gate_desc make_gate(unsigned type, unsigned dpl, u16 cs, u32 addr)
{
	return {(u32)cs << 16 | (addr & 0xffff), (addr & 0xffff0000) | 0x8000 | dpl << 13 | type << 8};
}

// Each test calls one processor operation and then reads what the simulated hypervisor recorded.
// One zeroed page serves as IDT or GDT, so descriptor tests can compare addresses within that page
// with its machine frame in list. Every global changed by SetUp or by a test has to be put back,
// since the next fixture starts from it.
class xen_cpu : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(&info, 0, sizeof(info));
		xen_domain_memory(info, list, 1024);
		saved_high_memory = high_memory;
		// Ends directly mapped memory at the 1024 pages of this domain; the old limit is kept for
		// TearDown.
		high_memory = __va((fake_machine::base_pfn() + 1024) << PAGE_SHIFT);
		table_page = alloc_page(GFP_KERNEL | GFP_ZERO);
		table = (gate_desc *)page_address(table_page);
	}
	void TearDown() override
	{
		__free_page(table_page);
		high_memory = saved_high_memory;
		xen_start_info = nullptr;
		// All ones hides nothing, so the masks narrowed by the CPUID test do not reach later
		// tests.
		cpuid_leaf1_ecx_mask = cpuid_leaf1_edx_mask = ~0u;
	}
	u64 machine(const void *p) { return virt_to_machine(p); }

	std::vector<unsigned long> list;
	start_info info;
	page *table_page;
	void *saved_high_memory;
	gate_desc *table;
};

TEST_F(xen_cpu, IdtBecomesATrapTableOfItsInterruptAndTrapGates)
{
	table[0] = make_gate(0xe, 0, 0x60, 0xc1001234);   // interrupt gate: events masked
	table[1] = make_gate(0x5, 0, 0x60, 0xc1002000);   // task gate: left out
	table[2] = make_gate(0xc, 0, 0x60, 0xc1003000);   // call gate: left out
	table[3] = make_gate(0xf, 3, 0x60, 0xc1004321);   // trap gate user code may raise
	// A descriptor-table limit is the size in bytes less one: four gates of 8 bytes give 31.
	desc_ptr dtr = {4 * 8 - 1, (unsigned long)table};
	xen_load_idt(&dtr);
	ASSERT_EQ(xensim::sim().trap_tables.size(), 1u);
	// A record is vector, flags, selector and address. Flags hold the gate's privilege level plus
	// 4 when events are to be masked, so the interrupt gate gives 4 and the user trap gate 3.
	// Vectors stay the IDT index: the second record is 3, not 1, although two gates were left out.
	EXPECT_EQ(xensim::sim().trap_tables[0], (std::vector<xensim::trap_rec>{
		{0, 4, 0x60, 0xc1001234}, {3, 3, 0x60, 0xc1004321}}));

	desc_ptr odd = {2 * 8 - 1, (unsigned long)&table[1]};
	xen_load_idt(&odd);
	EXPECT_TRUE(xensim::sim().trap_tables[1].empty()) << "task and call gates only: the terminator";

	// One gate more than the 256 vectors of the processor has to stop the kernel. The death check
	// runs in a child process, so it leaves this test's records alone.
	desc_ptr huge = {257 * 8 - 1, (unsigned long)table};
	EXPECT_DEATH(xen_load_idt(&huge), "");
}

TEST_F(xen_cpu, IdtEntryReachesXenOnlyInsideTheLoadedTable)
{
	// Sixteen gates give a limit of 127. Entry 5 takes bytes 40-47 and lies inside; entry 200
	// starts at byte 1600 and lies outside, though still within the page.
	desc_ptr dtr = {16 * 8 - 1, (unsigned long)table};
	xen_load_idt(&dtr);
	gate_desc gate = make_gate(0xe, 0, 0x60, 0xc1005555);
	xen_write_idt_entry(table, 5, &gate);
	// The first record came from loading the table; the entry write adds a second that holds the
	// changed vector alone.
	ASSERT_EQ(xensim::sim().trap_tables.size(), 2u);
	EXPECT_EQ(xensim::sim().trap_tables[1], (std::vector<xensim::trap_rec>{{5, 4, 0x60, 0xc1005555}}));

	xen_write_idt_entry(table, 200, &gate);  // a table being prepared past the loaded limit
	EXPECT_EQ(xensim::sim().trap_tables.size(), 2u);
	// The gate is still stored in memory, so a later load of that table would find it.
	EXPECT_EQ(table[200].a, gate.a);
	EXPECT_EQ(table[200].b, gate.b);
}

TEST_F(xen_cpu, DescriptorWritesGoByMachineAddressAndXenKeepsTssAndLdt)
{
	auto *gdt = (desc_struct *)table;
	desc_struct d = {0x0000ffff, 0x00cf9a00};
	struct {
		int type;
		bool sent;
	} cases[] = {{DESC_TSS, false}, {DESC_LDT, false}, {0, true}};
	for (const auto &c : cases) {
		xensim::sim().descriptors.clear();
		xen_write_gdt_entry(gdt, 12, &d, c.type);
		ASSERT_EQ(xensim::sim().descriptors.size(), c.sent ? 1u : 0u) << c.type;
		if (c.sent) {
			EXPECT_EQ(xensim::sim().descriptors[0].first, machine(&gdt[12]));
			// The descriptor goes out as one 64-bit value with word b in the upper half and word a
			// in the lower.
			EXPECT_EQ(xensim::sim().descriptors[0].second, 0x00cf9a000000ffffULL);
		}
	}
	xen_write_ldt_entry(gdt, 3, &d);
	EXPECT_EQ(xensim::sim().descriptors.back().first, machine(&gdt[3]));

	// At boot a refused update is written in place.
	unsigned long pfn = page_to_pfn(table_page);
	// Without a valid machine frame for the table page, the update by machine address cannot
	// succeed, which forces the boot variant onto its fallback.
	set_phys_to_machine(pfn, INVALID_P2M_ENTRY & ~FOREIGN_FRAME_BIT);
	xen_write_gdt_entry_boot(gdt, 7, &d, 0);
	EXPECT_EQ(gdt[7].b, d.b);
	set_phys_to_machine(pfn, list[pfn]);
}

// A task with its own kernel-stack area, so its thread flags are its own.
struct stack_task {
	alignas(16) unsigned long stack[THREAD_SIZE / sizeof(unsigned long)] = {};
	task_struct task = {};
	// The pointer leads into the object itself, so a copied stack_task would still use the stack
	// of the one it was copied from.
	stack_task() { task.stack = stack; }
};

TEST_F(xen_cpu, ContextSwitchUpdatesGoOutAsOneMulticall)
{
	stack_task prev, next;
	thread_struct t = {};
	t.sp0 = 0xc7654000;
	for (unsigned i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		t.tls_array[i] = {0x1000u + i, 0x00cff300};

	// Opens the lazy mode in which the next three operations are only queued; the check for no
	// multicalls below holds only because of it.
	paravirt_start_context_switch(&prev.task);
	xen_load_sp0(nullptr, &t);
	xen_write_cr0(X86_CR0_TS);
	xen_set_ldt((void *)0xc0ff0000, 5);
	EXPECT_TRUE(xensim::sim().multicall_sizes.empty());
	xen_end_context_switch(&next.task);
	EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_NONE);
	// One multicall with three entries: stack pointer, task-switched flag and LDT.
	EXPECT_EQ(xensim::sim().multicall_sizes, std::vector<long>{3});
	EXPECT_EQ(xensim::sim().stack_switches,
		  (std::vector<std::pair<unsigned long, unsigned long>>{{0x68, 0xc7654000}}));
	EXPECT_EQ(xensim::sim().fpu_taskswitches, std::vector<unsigned long>{1});
	ASSERT_EQ(xensim::sim().mmuext.size(), 1u);
	EXPECT_EQ(xensim::sim().mmuext[0].arg1, 0xc0ff0000u);

	// The read has to agree with the value written earlier, including the task-switched bit.
	EXPECT_EQ(xen_read_cr0(), (unsigned long)X86_CR0_TS);
	// Lazy mode has ended, so clearing the flag reaches the hypervisor at once and adds the 0
	// after the earlier 1.
	xen_clts();
	EXPECT_EQ(xensim::sim().fpu_taskswitches, (std::vector<unsigned long>{1, 0}));
}

TEST_F(xen_cpu, CpuidHidesWhatXenKeepsAndIgnoredMsrsSucceed)
{
	cpuid_leaf1_ecx_mask = ~(1u << 26);
	cpuid_leaf1_edx_mask = 0xdfbfbd7f;
	// Leaf 1 reports every feature bit set, so the expected ecx and edx are exactly the two masks.
	host_cpuid_set(1, 0, 0x633, 0x800, 0xffffffff, 0xffffffff);
	// For leaf 0xb only ebx is hidden: 2 comes back as 0, while the other three registers pass
	// through. Leaf 2 is the control that passes unchanged.
	host_cpuid_set(0xb, 0, 1, 2, 0x100, 7);
	host_cpuid_set(2, 0, 5, 6, 7, 8);
	struct {
		unsigned leaf;
		unsigned a, b, c, d;
	} cases[] = {
		{1, 0x633, 0x800, ~(1u << 26), 0xdfbfbd7f},
		{0xb, 1, 0, 0x100, 7},
		{2, 5, 6, 7, 8},
	};
	for (const auto &c : cases) {
		unsigned a = c.leaf, b = 0, cx = 0, d = 0;
		xen_cpuid(&a, &b, &cx, &d);
		EXPECT_EQ(a, c.a) << c.leaf;
		EXPECT_EQ(b, c.b) << c.leaf;
		EXPECT_EQ(cx, c.c) << c.leaf;
		EXPECT_EQ(d, c.d) << c.leaf;
	}
	EXPECT_TRUE(0xdfbfbd7f & (1u << 12)) << "MTRR stays visible";
	for (unsigned msr : {0x174u, 0x175u, 0x176u, 0xc0000081u, 0xc0000084u})
		EXPECT_EQ(xen_write_msr_safe(msr, 1, 2), 0) << std::hex << msr;
	EXPECT_EQ(xen_write_msr_safe(0x12345, 1, 2), -EIO) << "others go to the processor";
}

TEST_F(xen_cpu, BootGdtIsMadeReadOnlyAndHandedOverByMachineFrame)
{
	desc_ptr dtr = {32 * 8 - 1, (unsigned long)table};
	xen_load_gdt_boot(&dtr);
	// The hypervisor takes frames, not addresses, so the expected value is the machine frame
	// behind the table's page.
	unsigned long mfn = list[page_to_pfn(table_page)];
	EXPECT_EQ(xensim::sim().gdt_frames, std::vector<unsigned long>{mfn});
	EXPECT_EQ(xensim::sim().gdt_entries, 32u);
	ASSERT_EQ(xensim::sim().va_updates.size(), 1u);
	EXPECT_EQ(xensim::sim().va_updates[0].va, (unsigned long)table);
	EXPECT_EQ(xensim::sim().va_updates[0].val, ((u64)mfn << PAGE_SHIFT) | XEN_PAGE_KERNEL_RO);
	// Eight bytes into the page: a table is handed over by whole frames, so one that does not
	// start on a page boundary must be refused.
	desc_ptr unaligned = {7, (unsigned long)table + 8};
	EXPECT_DEATH(xen_load_gdt_boot(&unaligned), "");
}

TEST_F(xen_cpu, DebugRegistersAndIoPrivilegeAreHypercalls)
{
	xen_set_debugreg(7, 0x401);
	EXPECT_EQ(xen_get_debugreg(7), 0x401u);
	struct {
		unsigned mask;
		// The level sits in bits 12-13 of the mask, so 0x3000 gives 3 and 0x1000 gives 1. A mask
		// of 0 is raised to 1, because the guest kernel itself runs in ring 1.
		int iopl;
	} cases[] = {{0, 1}, {0x3000, 3}, {0x1000, 1}};
	for (const auto &c : cases) {
		xen_set_iopl_mask(c.mask);
		EXPECT_EQ(xensim::sim().iopl, c.iopl) << c.mask;
	}
	EXPECT_EQ(xen_store_tr(), 0u);
}

}  // namespace
