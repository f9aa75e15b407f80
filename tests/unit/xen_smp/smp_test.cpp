// Xen vcpus through the real SMP operations: which vcpus are possible, the context a vcpu is
// started with (given to Xen once, however often it comes back), its IPIs as per-CPU event
// channels, the yield for a preempted vcpu, and CPU 0 staying online.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain_memory.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "slab_host.h"
#include "xensim.h"
#include "xensim_vcpu.h"

#include <asm/current.h>
#include <asm/desc.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/paravirt.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/smp.h>
#include <asm/xen/mmu.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/irq.h>
#include <quorv/sched.h>
#include <quorv/xen/events.h>
#include <quorv/xen/interface.h>
#include <quorv/xen/xen.h>

namespace {

// Each test starts from a guest with 1024 pages of domain memory, a shared page and four vcpu
// records. The state is global, so SetUp saves what TearDown puts back, and a test that changes
// page directory entries or paravirt operations has to restore those itself.
class xen_smp : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(&info, 0, sizeof(info));
		xen_domain_memory(info, list, 1024);
		saved_high_memory = high_memory;
		// The direct mapping ends right after the 1024 pages given to the domain, counted from the
		// simulated machine's first frame.
		high_memory = __va((fake_machine::base_pfn() + 1024) << PAGE_SHIFT);
		HYPERVISOR_shared_info = xensim::shared();
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			per_cpu(xen_vcpu, cpu) = &xensim::shared()->vcpu_info[cpu];
		xen_init_IRQ();
		saved_possible = *cpu_possible_mask;
		saved_present = *cpu_present_mask;
	}
	void TearDown() override
	{
		// The vcpu threads have to finish first, because they may still use the masks and per-CPU
		// pointers that are reset below.
		xensim::join_vcpus();
		for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++) {
			set_cpu_possible(cpu, cpumask_test_cpu(cpu, &saved_possible));
			set_cpu_present(cpu, cpumask_test_cpu(cpu, &saved_present));
			set_cpu_online(cpu, false);
		}
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			per_cpu(xen_vcpu, cpu) = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
		xen_start_info = nullptr;
		high_memory = saved_high_memory;
	}
	// Maps va in the kernel's page directory to a new frame of the machine, every level
	// holding machine frames as under Xen; the caller gives back the directory entries.
	unsigned long map_kernel_page(unsigned long va)
	{
		// One step of the table walk: an absent entry gets a zeroed page, so the level below reads
		// as not present, and the result is the address of the table or page the entry refers to.
		// The entry is taken by reference because filling it in must change the live table.
		auto next = [this](u64 &entry) {
			if (!(entry & _PAGE_PRESENT)) {
				page *pg = alloc_page(GFP_KERNEL | GFP_ZERO);
				entry = (u64)list[page_to_pfn(pg)] << PAGE_SHIFT | _PAGE_PRESENT | _PAGE_RW;
			}
			// An entry holds a machine frame, which the direct mapping can't be indexed with, so
			// it is turned back into the guest's pfn first. The at() call throws on a frame the
			// simulated machine doesn't know.
			unsigned long pfn = xensim::sim().m2p.at((unsigned long)((entry & XEN_PTE_MFN_MASK) >> PAGE_SHIFT));
			return __va(pfn << PAGE_SHIFT);
		};
		auto *pmds = (pmd_t *)next(swapper_pg_dir[pgd_index(va)].pgd);
		auto *ptes = (pte_t *)next(pmds[pmd_index(va)].pmd);
		u64 &pte = ptes[pte_index(va)].pte;
		// Clearing the entry forces a new frame even where va was already mapped. The result is
		// the guest's pfn; callers look up the machine frame as list[pfn].
		pte = 0;
		return __pa(next(pte)) >> PAGE_SHIFT;
	}
	static const char *irq_name(int irq) { return irq_to_desc((unsigned)irq)->action->name; }

	cpumask saved_possible, saved_present;
	std::vector<unsigned long> list;
	start_info info;
	void *saved_high_memory;
};

TEST_F(xen_smp, VcpusXenKnowsArePossible)
{
	xensim::vcpu_state().count = 3;
	// CPUs 1 and up start as not possible, so the three counted below are CPU 0 and the two that
	// xen_smp_init found by itself.
	for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++)
		set_cpu_possible(cpu, false);
	xen_smp_init();
	EXPECT_EQ(num_possible_cpus(), 3u);
	EXPECT_TRUE(cpu_possible(2));
	EXPECT_FALSE(cpu_possible(3));
	EXPECT_EQ(smp_ops.cpu_up, xen_cpu_up);
	EXPECT_EQ(smp_ops.send_call_func_ipi, xen_smp_send_call_function_ipi);
}

TEST_F(xen_smp, IpisAreBoundPerCpuWithTheirNames)
{
	ASSERT_EQ(xen_smp_intr_init(1), 0);
	// The rows differ in one bit: 0x4c20 without 0x4000 is 0xc20, so the debug interrupt, a VIRQ,
	// lacks the flag that keeps the IPIs active over a suspend.
	static const struct {
		int *(*irq)();
		const char *name;
		u32 type;
		unsigned long flags;  // interrupts disabled, per-CPU, not balanced; IPIs stay over suspend
	} cases[] = {
		{[] { return &per_cpu(resched_irq, 1); }, "resched1", IRQT_IPI, 0x4c20},
		{[] { return &per_cpu(callfunc_irq, 1); }, "callfunc1", IRQT_IPI, 0x4c20},
		{[] { return &per_cpu(debug_irq, 1); }, "debug1", IRQT_VIRQ, 0xc20},
		{[] { return &per_cpu(callfuncsingle_irq, 1); }, "callfuncsingle1", IRQT_IPI, 0x4c20},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int irq = *c.irq();
		// An unbound interrupt is -1, which the casts below would turn into a huge descriptor
		// index, so the test stops here instead.
		ASSERT_GE(irq, 0);
		EXPECT_STREQ(irq_name(irq), c.name);
		EXPECT_EQ(irq_to_desc((unsigned)irq)->action->flags, c.flags);
		EXPECT_EQ(xen_irq_info((unsigned)irq)->type, c.type);
		EXPECT_EQ(xen_irq_info((unsigned)irq)->cpu, 1u);
	}
}

TEST_F(xen_smp, CallFunctionIpiGoesToOnlineCpusAndYieldsOnceForAPreemptedVcpu)
{
	for (unsigned int cpu = 1; cpu < 3; cpu++) {
		ASSERT_EQ(xen_smp_intr_init(cpu), 0);
		set_cpu_online(cpu, true);
		xen_setup_runstate_info((int)cpu);
	}
	cpumask mask;
	cpumask_clear(&mask);
	cpumask_set_cpu(1, &mask);
	cpumask_set_cpu(2, &mask);
	cpumask_set_cpu(3, &mask);  // offline: no IPI
	size_t yields = 0;
	xensim::sim().on_yield = [&] { yields++; };
	static const struct {
		int state;
		size_t yields;
	} cases[] = {{RUNSTATE_running, 0}, {RUNSTATE_runnable, 1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.state);
		// Vcpu 1 keeps its state and vcpu 2 alone changes: runnable means it is waiting for a
		// physical CPU, so the sender gives up its own time once. Both cases still send two
		// events, to CPUs 1 and 2.
		xensim::set_runstate(2, c.state, 0, 0, 0, 0);
		xensim::sim().sends.clear();
		yields = 0;
		xen_smp_send_call_function_ipi(&mask);
		EXPECT_EQ(xensim::sim().sends.size(), 2u);
		EXPECT_EQ(yields, c.yields);
	}
}

TEST_F(xen_smp, CpuZeroStaysOnline)
{
	// xen_cpu_disable takes no argument and works on the CPU the calling thread stands for.
	host_set_cpu(0);
	EXPECT_EQ(xen_cpu_disable(), -EBUSY);
	EXPECT_TRUE(cpu_online(0));
}

TEST_F(xen_smp, VcpuIsGivenItsContextOnceAndRunsUntilItPublishesOnline)
{
	xensim::vcpu_state().count = 2;
	// The new vcpu runs as its idle task, which xen_cpu_up made its current one.
	xensim::vcpu_state().entry = [](unsigned int cpu) { fake_task_run_as(per_cpu(current_task, cpu), cpu_bringup); };
	for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++)
		set_cpu_possible(cpu, false);
	xen_smp_init();
	xen_smp_prepare_cpus(4);
	ASSERT_TRUE(cpu_present(1));
	cpumask_clear_cpu(1, &cpu_initialized_mask);  // a vcpu that never ran
	desc_struct *gdt = get_cpu_gdt_table(1);
	// The copy has to be taken before map_kernel_page, which may fill in this very entry.
	pgd_t saved = swapper_pg_dir[pgd_index((unsigned long)gdt)];
	unsigned long gdt_pfn = map_kernel_page((unsigned long)gdt);

	ASSERT_EQ(xen_cpu_up(1), 0);
	xensim::join_vcpus();
	EXPECT_TRUE(cpu_online(1));
	EXPECT_EQ(per_cpu(cpu_state, 1), CPU_ONLINE);
	EXPECT_STREQ(irq_name(per_cpu(resched_irq, 1)), "resched1");

	// The GDT page and its direct-map alias turned read-only before Xen saw the frame.
	unsigned long gdt_mfn = list[gdt_pfn];
	// Collects, in order, the address of each update that maps the GDT's frame without write
	// permission. The exact comparison below therefore fails on a missing, extra or reordered
	// update.
	std::vector<unsigned long> ro;
	for (const auto &u : xensim::sim().va_updates)
		if ((u.val & XEN_PTE_MFN_MASK) >> PAGE_SHIFT == gdt_mfn && !(u.val & _PAGE_RW))
			ro.push_back(u.va);
	EXPECT_EQ(ro, (std::vector<unsigned long>{(unsigned long)gdt, (unsigned long)__va(gdt_pfn << PAGE_SHIFT)}));

	const auto &v = xensim::vcpu_state().vcpu[1];
	// The checks below read at fixed byte offsets, so the size is settled before anything is read.
	ASSERT_EQ(v.context.size(), sizeof(vcpu_guest_context));
	const unsigned char *c = v.context.data();
	auto word = [c](size_t off) { u32 w; memcpy(&w, c + off, 4); return w; };
	auto half = [c](size_t off) { u16 h; memcpy(&h, c + off, 2); return h; };
	task_struct *idle = per_cpu(current_task, 1);
	u32 top = (u32)idle->thread.sp0;
	static_assert(sizeof(pt_regs) == 68);
	// Offsets into the context as Xen receives it, with the user registers starting at 516. The
	// stack pointer starts one 68-byte pt_regs below the top, while kernel_sp is the top itself.
	// The 32 GDT entries cover every selector listed: the highest, 0xe0, is entry 28. Selectors
	// are compared as 16 bits, leaving the upper half of their word unchecked.
	const struct {
		size_t off;
		u32 value;
		bool half;
	} fields[] = {
		{512, 4, false},                                              // in kernel
		{516 + 32, (u32)(unsigned long)cpu_bringup_and_idle, false},  // eip
		{516 + 36, 0x60, true},                                       // cs
		{516 + 40, 0x1000, false},                                    // eflags: IOPL 1
		{516 + 44, top - 68, false},                                  // esp
		{516 + 48, 0x68, true},                                       // ss
		{516 + 52, 0x7b, true},                                       // es
		{516 + 56, 0x7b, true},                                       // ds
		{516 + 60, 0xd8, true},                                       // fs
		{516 + 64, 0xe0, true},                                       // gs
		{2636, 0, false},                                             // ldt_ents
		{2640, (u32)gdt_mfn, false},                                  // gdt_frames[0]
		{2704, 32, false},                                            // gdt_ents
		{2708, 0x68, false},                                          // kernel_ss
		{2712, top, false},                                           // kernel_sp
		{2780, 0x60, false},
		{2784, (u32)(unsigned long)xen_hypervisor_callback, false},
		{2788, 0x60, false},
		{2792, (u32)(unsigned long)xen_failsafe_callback, false},
	};
	for (const auto &f : fields) {
		SCOPED_TRACE(f.off);
		EXPECT_EQ(f.half ? half(f.off) : word(f.off), f.value);
	}
	u32 pgd_mfn = (u32)pfn_to_mfn(__pa(swapper_pg_dir) >> PAGE_SHIFT);
	// Control register 3 is the fourth 4-byte slot. The frame number is rotated so that its bits
	// above the low 20 survive in 32 bits: frame 0x100001 becomes 0x1000 | 0x1 = 0x1001.
	EXPECT_EQ(word(2716 + 3 * 4), pgd_mfn << 12 | pgd_mfn >> 20);
	EXPECT_EQ(per_cpu(xen_cr3, 1), __pa(swapper_pg_dir));

	// Down and back: the vcpu leaves the maps on its own thread and parks with Xen (the down
	// call that ends play_dead), then starts again from the context Xen kept.
	const long live = host_kmalloc_live();
	// A separate thread stands for CPU 1, so the test's own thread keeps its CPU. Joining it
	// ensures the vcpu is down before xen_cpu_die unbinds its interrupts.
	std::thread([idle] {
		host_set_cpu(1);
		fake_task_run_as(idle, [] {
			EXPECT_EQ(xen_cpu_disable(), 0);
			HYPERVISOR_vcpu_op(VCPUOP_down, 1, nullptr);
		});
	}).join();
	EXPECT_FALSE(cpu_online(1));
	xen_cpu_die(1);
	EXPECT_EQ(per_cpu(resched_irq, 1), -1);
	ASSERT_EQ(xen_cpu_up(1), 0);
	xensim::join_vcpus();
	EXPECT_EQ(xensim::vcpu_state().vcpu[1].initialisations, 1);
	EXPECT_TRUE(cpu_online(1));
	EXPECT_EQ(host_kmalloc_live(), live) << "the interrupt names of the first coming were freed";
	swapper_pg_dir[pgd_index((unsigned long)gdt)] = saved;
}

TEST_F(xen_smp, VcpuRecordsMoveToPerCpuDataUntilXenRefusesOne)
{
	for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++)
		set_cpu_possible(cpu, cpu < 3);
	struct pv_irq_ops saved_irq = pv_irq_ops;
	auto saved_cr2 = pv_mmu_ops.read_cr2;
	std::vector<unsigned long> pfns;
	std::vector<pgd_t> saved_pgds;
	// Saving and mapping alternate, so when the records share a directory slot, saved_pgds[0]
	// holds the original entry and the later ones may already hold the new one.
	for (unsigned int cpu = 0; cpu < 3; cpu++) {
		unsigned long va = (unsigned long)&per_cpu(xen_vcpu_info, cpu);
		saved_pgds.push_back(swapper_pg_dir[pgd_index(va)]);
		pfns.push_back(map_kernel_page(va));
	}
	// With 3, vcpus 0 to 2 are all accepted; with 1, vcpu 0 is accepted and vcpu 1 refused, which
	// also ends the attempt for vcpu 2.
	static const struct {
		unsigned int refuse_from;  // first vcpu Xen refuses
		bool placed;
	} cases[] = {{3, true}, {1, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.refuse_from);
		// A refusal clears this flag, so each case sets it again.
		have_vcpu_info_placement = 1;
		host_log_clear();
		std::vector<std::pair<u64, u32>> registered;
		xensim::sim().unknown = [&](const xensim::call &call) -> long {
			if (call.op != __HYPERVISOR_vcpu_op || call.args[0] != VCPUOP_register_vcpu_info)
				return -ENOSYS;
			if (call.args[1] >= c.refuse_from)
				return -EINVAL;
			auto *rec = (const u32 *)call.args[2];  // mfn (64 bits), offset
			// The frame arrives as two 32-bit words, low word first, followed by the record's
			// offset within its page.
			registered.push_back({(u64)rec[1] << 32 | rec[0], rec[2]});
			return 0;
		};
		xen_setup_vcpu_info_placement();
		// The direct forms run only through the per-CPU segment: the host's go back first.
		bool direct = pv_irq_ops.irq_enable.func == (void *)xen_irq_enable_direct &&
			      pv_irq_ops.save_fl.func == (void *)xen_save_fl_direct &&
			      pv_mmu_ops.read_cr2 == (decltype(pv_mmu_ops.read_cr2))xen_read_cr2_direct;
		// The comparison is already stored in direct, so the host's operations are back before any
		// check runs.
		pv_irq_ops = saved_irq;
		pv_mmu_ops.read_cr2 = saved_cr2;
		EXPECT_EQ(direct, c.placed);
		EXPECT_EQ(have_vcpu_info_placement, c.placed ? 1 : 0);
		ASSERT_EQ(registered.size(), std::min(3u, c.refuse_from)) << "none tried after a refusal";
		for (unsigned int cpu = 0; cpu < 3; cpu++) {
			SCOPED_TRACE(cpu);
			vcpu_info *copy = &per_cpu(xen_vcpu_info, cpu);
			if (cpu < registered.size()) {
				EXPECT_EQ(registered[cpu].first, list[pfns[cpu]]);
				EXPECT_EQ(registered[cpu].second, (unsigned long)copy & ~PAGE_MASK);
			}
			// A refusal doesn't undo earlier moves: with refuse_from 1, vcpu 0 keeps its per-CPU
			// copy while 1 and 2 use the shared page, although the first case had left them on
			// their copies.
			EXPECT_EQ(per_cpu(xen_vcpu, cpu), cpu < c.refuse_from ? copy : &xensim::shared()->vcpu_info[cpu]);
		}
		EXPECT_EQ(host_log().find("register_vcpu_info failed: err=-22") != std::string::npos, !c.placed);
		EXPECT_EQ(host_log().find("Xen: using vcpu_info placement") != std::string::npos, c.placed);
	}
	have_vcpu_info_placement = 1;
	for (int cpu = 2; cpu >= 0; cpu--)  // the first saved entry of a shared slot is the original
		swapper_pg_dir[pgd_index((unsigned long)&per_cpu(xen_vcpu_info, cpu))] = saved_pgds[cpu];
}

}  // namespace
