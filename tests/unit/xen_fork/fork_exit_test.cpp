// Pinning through the kernel's own address-space code: exec's switch to a new space, fork's
// copy and the exit's teardown reach the Xen hooks from the generic paths, on the harness's
// simulated machine against the simulated hypervisor's machine memory, where a pinned table is
// read-only to the guest.
#include <map>

#include <gtest/gtest.h>

#include "domain_memory.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "xensim.h"

#include <asm/mmu_context.h>
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/x86_init.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/percpu_counter.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

namespace {

constexpr unsigned long ram_pages = 2304;
constexpr unsigned long text_start = 0x08048000, text_pages = 3;

class xen_spaces : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(&info, 0, sizeof(info));
		xen_domain_memory(info, list, ram_pages);
		frames.install();
		per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];

		saved_mmu = pv_mmu_ops;
		saved_init = x86_init;
		saved_info = pv_info;
		xen_init_mmu_ops();
		// As the start of day leaves them once the allocator is up (its shared-info mapping
		// aside, which the host cannot make): the post-boot writers and table hooks, and a
		// kernel middle directory of each space's own.
		pv_mmu_ops.set_pte = xen_set_pte_slot;
		pv_mmu_ops.set_pmd = xen_set_pmd;
		pv_mmu_ops.set_pud = xen_set_pud;
		pv_mmu_ops.alloc_pte = xen_alloc_pte;
		pv_mmu_ops.alloc_pmd = xen_alloc_pmd;
		pv_mmu_ops.release_pte = xen_release_pte;
		pv_mmu_ops.release_pmd = xen_release_pmd;
		pv_info.shared_kernel_pmd = 0;
		kernel_pmd = alloc_page(GFP_KERNEL | GFP_ZERO);
		swapper_pg_dir[KERNEL_PGD_BOUNDARY] = __pgd(((u64)page_to_pfn(kernel_pmd) << PAGE_SHIFT) | _PAGE_PRESENT);

		if (!mm_cachep)
			mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), 0, 0, nullptr);
		if (!vm_area_cachep)
			vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(vm_area_struct), 0, 0, nullptr);
		if (!anon_vma_cachep)
			anon_vma_init();
		mmap_init();
		saved_mm = current->mm;
		saved_active_mm = current->active_mm;
	}
	void TearDown() override
	{
		current->mm = saved_mm;
		current->active_mm = saved_active_mm;
		swapper_pg_dir[KERNEL_PGD_BOUNDARY] = pgd_t{0};
		__free_page(kernel_pmd);
		pv_mmu_ops = saved_mmu;
		x86_init = saved_init;
		pv_info = saved_info;
		percpu_counter_destroy(&vm_committed_as);
		xensim::reset();  // unpins, so the frames are writable again
		frames.unmap();
		per_cpu(xen_vcpu, 0) = nullptr;
		xen_start_info = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
	}
	// A program's space as exec builds it before it runs: a read-only text region whose pages
	// the loader writes, through plain stores into the space's own tables, not pinned yet.
	// (Fork write-protects a writable region's entries in the parent by plain stores, which
	// Xen traps and validates; the simulator refuses every store into a pinned table.)
	static mm_struct *new_program()
	{
		mm_struct *mm = mm_alloc();
		auto *text = (vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
		text->vm_mm = mm;
		text->vm_start = text_start;
		text->vm_end = text_start + text_pages * PAGE_SIZE;
		text->vm_flags = VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
		text->vm_page_prot = vm_get_page_prot(text->vm_flags);
		INIT_LIST_HEAD(&text->anon_vma_node);
		EXPECT_EQ(insert_vm_struct(mm, text), 0);
		for (unsigned long i = 0; i < text_pages; i++)
			EXPECT_EQ(handle_mm_fault(mm, text, text_start + i * PAGE_SIZE, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0);
		return mm;
	}

	static unsigned long mfn_of(const void *table) { return pfn_to_mfn(__pa(table) >> PAGE_SHIFT); }
	static pmd_t *text_pmd(mm_struct *mm) { return pmd_offset(mm->pgd + pgd_index(text_start), text_start); }
	static unsigned long text_table_mfn(mm_struct *mm) { return pfn_to_mfn(page_to_pfn(pmd_page(*text_pmd(mm)))); }
	static pte_t *text_table(mm_struct *mm) { return (pte_t *)page_address(pmd_page(*text_pmd(mm))); }
	static pte_t text_entry(mm_struct *mm, unsigned long i) { return text_table(mm)[pte_index(text_start) + i]; }
	// What Xen holds pinned of a space: its top level and the PTE page of its text.
	static std::map<unsigned long, unsigned int> pins_of(mm_struct *mm)
	{
		return {{mfn_of(mm->pgd), MMUEXT_PIN_L3_TABLE}, {text_table_mfn(mm), MMUEXT_PIN_L1_TABLE}};
	}
	static std::map<unsigned long, unsigned int> pinned() { return xensim::sim().pinned; }

	std::vector<unsigned long> list;
	xen_frame_views frames;
	start_info info;
	struct pv_mmu_ops saved_mmu;
	x86_init_ops saved_init;
	struct pv_info saved_info;
	page *kernel_pmd;
	mm_struct *saved_mm, *saved_active_mm;
};

TEST_F(xen_spaces, ExecPinsTheSpaceForkPinsTheCopyAndExitUnpinsEachBeforeItsTablesGo)
{
	mm_struct *parent = new_program();
	EXPECT_TRUE(pinned().empty()) << "a space being built is ordinary memory";

	// exec's switch to the new space.
	mm_struct *before = current->active_mm;
	current->mm = current->active_mm = parent;
	activate_mm(before, parent);
	EXPECT_EQ(pinned(), pins_of(parent));
	EXPECT_TRUE(PagePinned(virt_to_page(parent->pgd)));
	EXPECT_EQ(xensim::loaded_base(), mfn_of(parent->pgd));

	// fork: the copy's tables are filled while ordinary memory, then pinned whole.
	task_struct child_task = {};
	mm_struct *child = dup_mm(&child_task);
	ASSERT_NE(child, nullptr);
	std::map<unsigned long, unsigned int> both = pins_of(parent);
	both.merge(pins_of(child));
	EXPECT_EQ(pinned(), both);
	EXPECT_EQ(both.size(), 4u);
	for (unsigned long i = 0; i < text_pages; i++) {
		EXPECT_EQ(pte_pfn(text_entry(child, i)), pte_pfn(text_entry(parent, i))) << "the same frames";
		EXPECT_FALSE(pte_write(text_entry(child, i)));
	}
	EXPECT_DEATH(text_table(child)[0].pte = 0, "") << "the copy is read-only to the guest once pinned";

	// The child exits: its space is unpinned before its entries are cleared and its tables freed.
	mmput(child);
	EXPECT_EQ(pinned(), pins_of(parent));

	// The parent exits as the exit path lets its space go: no longer the task's, still the
	// CPU's until the next switch.
	unsigned long parent_pgd = mfn_of(parent->pgd);
	__atomic_add_fetch(&parent->mm_count.counter, 1, __ATOMIC_SEQ_CST);
	current->mm = nullptr;
	enter_lazy_tlb(parent, current);
	mmput(parent);
	EXPECT_TRUE(pinned().empty());
	EXPECT_NE(xensim::loaded_base(), parent_pgd) << "the CPU left the space before it was unpinned";
	current->active_mm = before;
	mmdrop(parent);
}

}  // namespace
