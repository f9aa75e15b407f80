// Frame translation (the p2m table, its frame lists, entry conversion) and the MMU operations
// that reach the hypervisor: entry writes into pinned tables, the base pointer and flushes.
#include <gtest/gtest.h>

#include "domain_memory.h"
#include "fake_machine.h"
#include "fixmap_host.h"
#include "host_kernel.h"
#include "vmalloc_host.h"
#include "xensim.h"

#include <asm/fixmap.h>
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/x86_init.h>
#include <asm/pgtable_32_types.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/multicalls.h>
#include <asm/xen/page.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/spinlock.h>

namespace {

// Large enough for the translation test to step from relative page 1023 to 1024 and still reach a
// last page at 2303.
constexpr unsigned long ram_pages = 2304;

// SetUp gives each test a domain whose machine frames differ from its own frame numbers, with list
// as the reference for the translation. Tests run an MMU operation and compare three things: the
// simulated hypervisor's records, the table memory and the pinned flags in the page array. A test
// that pins tables should unpin them before their pages are freed.
class xen_mmu : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(&info, 0, sizeof(info));
		xen_domain_memory(info, list, ram_pages);
		frames.install();
		// The fault address and other per-vcpu state are reached through this pointer, so it has
		// to lead to the simulated shared page before an operation runs.
		per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];
	}
	void TearDown() override
	{
		// Must come before the frame views are unmapped, as the reset still changes the protection
		// of pinned frames.
		xensim::reset();  // unpins, so the frames are writable again
		frames.unmap();
		per_cpu(xen_vcpu, 0) = nullptr;
		xen_start_info = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
		// A test that a failed ASSERT ends early may still be in lazy mode, which would make the
		// next test's operations queue instead of going out.
		if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU)
			paravirt_leave_lazy_mmu();
	}
	// Sets both halves of the pinned state: the page flag, by which the guest code chooses a
	// hypercall over a plain store, and the hypervisor's own pin, which makes the frame read-only.
	// With only the pin, a plain store would fault.
	static void pin(page *pg)
	{
		SetPagePinned(pg);
		mmuext_op op = {MMUEXT_PIN_L1_TABLE, (u32)pfn_to_mfn(page_to_pfn(pg)), 0};
		ASSERT_EQ(HYPERVISOR_mmuext_op(&op, 1, nullptr, DOMID_SELF), 0);
	}
	// Simulated RAM does not have to begin at frame 0, so tests name pages relative to its first
	// frame.
	static unsigned long pfn_at(unsigned long rel) { return fake_machine::base_pfn() + rel; }

	std::vector<unsigned long> list;
	xen_frame_views frames;
	start_info info;
};

TEST_F(xen_mmu, FramesTranslateBothWaysAndPastThirtyTwoGibAreInvalid)
{
	for (unsigned long rel : {0UL, 1UL, 1023UL, 1024UL, ram_pages - 1}) {
		unsigned long pfn = pfn_at(rel);
		EXPECT_EQ(pfn_to_mfn(pfn), list[pfn]) << rel;
		// The two numbers have to differ, or a translation that was left out would go unnoticed.
		EXPECT_NE(pfn_to_mfn(pfn), pfn);
		EXPECT_EQ(mfn_to_pfn(pfn_to_mfn(pfn)), pfn) << rel;
	}
	// MAX_P2M_PFN is the first frame number past the table, so it reads as invalid; storing a real
	// frame beyond the end must stop the kernel.
	EXPECT_EQ(get_phys_to_machine(MAX_P2M_PFN), INVALID_P2M_ENTRY);
	set_phys_to_machine(MAX_P2M_PFN, INVALID_P2M_ENTRY);  // the only value taken there
	EXPECT_DEATH(set_phys_to_machine(MAX_P2M_PFN + 5, 5), "");

	// The foreign-frame bit is stored but never handed out as part of a frame.
	unsigned long pfn = pfn_at(7), mfn = list[pfn];
	// The raw lookup returns the bit, while pfn_to_mfn strips it; a caller that has to tell
	// foreign frames apart needs the raw one.
	set_phys_to_machine(pfn, mfn | FOREIGN_FRAME_BIT);
	EXPECT_EQ(get_phys_to_machine(pfn), mfn | FOREIGN_FRAME_BIT);
	EXPECT_EQ(pfn_to_mfn(pfn), mfn);
	set_phys_to_machine(pfn, mfn);
}

TEST_F(xen_mmu, ThirtyTwoGibFillsAllEightThousandSlotsAndMoreIsCapped)
{
	// The second size asks for 0x100000 more pages, 4 GiB, than the table can describe.
	for (unsigned long nr : {MAX_P2M_PFN, MAX_P2M_PFN + 0x100000}) {
		std::vector<unsigned long> big(nr);
		// XOR with a nonzero constant gives every frame a distinct value unlike its own number: 17
		// becomes 0x2a5b4.
		for (unsigned long pfn = 0; pfn < nr; pfn++)
			big[pfn] = pfn ^ 0x2a5a5;
		info.nr_pages = nr;
		info.mfn_list = (unsigned long)big.data();
		xen_build_dynamic_phys_to_machine();
		// Looks at a sample of slots, 0, 1023, 2046 and so on. The step is no divisor of the slot
		// count, and the last frame is checked on its own below.
		for (unsigned long slot = 0; slot < MAX_P2M_PFN / P2M_ENTRIES_PER_PAGE; slot += 1023)
			EXPECT_EQ(get_phys_to_machine(slot * P2M_ENTRIES_PER_PAGE + 17), big[slot * P2M_ENTRIES_PER_PAGE + 17])
				<< nr << " slot " << slot;
		EXPECT_EQ(get_phys_to_machine(MAX_P2M_PFN - 1), big[MAX_P2M_PFN - 1]);
		EXPECT_EQ(get_phys_to_machine(MAX_P2M_PFN), INVALID_P2M_ENTRY) << "past 32 GiB";
	}
	// Back to the fixture's frames before the list goes.
	info.nr_pages = list.size();
	info.mfn_list = (unsigned long)list.data();
	xen_build_dynamic_phys_to_machine();
}

TEST_F(xen_mmu, SettingAFrameInAMissingSlotAllocatesOnePage)
{
	unsigned long far = 0x700000;  // no frames given there: the slot is the shared missing page
	ASSERT_EQ(get_phys_to_machine(far), INVALID_P2M_ENTRY);
	set_phys_to_machine(far, INVALID_P2M_ENTRY);
	// Counted after the invalid value was stored, so the difference below belongs to the two real
	// frames alone.
	unsigned long before = fake_machine::pages_in_use();
	set_phys_to_machine(far, 0x1234);
	set_phys_to_machine(far + 1, 0x1235);
	// Both frames fall in the same slot: the first store replaces the shared missing page with a
	// page of its own, and the second reuses it.
	EXPECT_EQ(fake_machine::pages_in_use(), before + 1);
	EXPECT_EQ(get_phys_to_machine(far), 0x1234u);
	EXPECT_EQ(get_phys_to_machine(far + 1), 0x1235u);
	// The new page has to start out filled with invalid entries; zeros would make untouched frames
	// look like machine frame 0.
	EXPECT_EQ(get_phys_to_machine(far + 2), INVALID_P2M_ENTRY);
	EXPECT_EQ(get_phys_to_machine(far + P2M_ENTRIES_PER_PAGE), INVALID_P2M_ENTRY) << "next slot";
}

TEST_F(xen_mmu, FrameListsArePublishedInTheSharedPage)
{
	// Publishing into the dummy page would never reach the hypervisor, so the function must stop
	// until the real shared page is in place.
	EXPECT_DEATH(xen_setup_mfn_list_list(), "") << "still the dummy page";
	HYPERVISOR_shared_info = xensim::shared();
	// A marker value, so that the check at the end can tell that the field was written.
	xensim::shared()->arch.pfn_to_mfn_frame_list_list = 0x5a5a5a5a;
	xen_setup_mfn_list_list();
	EXPECT_EQ(xensim::shared()->arch.max_pfn, info.nr_pages);
	// The lists themselves are kernel data, which host programs keep outside the simulated RAM.
	EXPECT_NE(xensim::shared()->arch.pfn_to_mfn_frame_list_list, 0x5a5a5a5au);
}

TEST_F(xen_mmu, EntriesConvertTheirFrameAndKeepEveryOtherBit)
{
	unsigned long pfn = pfn_at(5);
	u64 mfn = list[pfn];
	struct {
		const char *name;
		u64 guest, machine;
	} cases[] = {
		{"not present", ((u64)pfn << PAGE_SHIFT) | 0x62, ((u64)pfn << PAGE_SHIFT) | 0x62},
		{"kernel rw, no-execute", ((u64)pfn << PAGE_SHIFT) | 0x163 | _PAGE_NX, (mfn << PAGE_SHIFT) | 0x163 | _PAGE_NX},
		{"table link", ((u64)pfn << PAGE_SHIFT) | 0x67, (mfn << PAGE_SHIFT) | 0x67},
		{"zero", 0, 0},
	};
	// Each entry goes both ways, from guest to machine and back. Bit 0 decides: 0x62 lacks it, so
	// the frame number stays as it is, while 0x63 or 0x67 would have it translated. The low flag
	// bits and no-execute at the top must survive in either case.
	for (const auto &c : cases) {
		EXPECT_EQ(xen_make_pte(c.guest), c.machine) << c.name;
		EXPECT_EQ(xen_pte_val(c.machine), c.guest) << c.name;
		EXPECT_EQ(xen_make_pmd(c.guest), c.machine) << c.name;
		EXPECT_EQ(xen_pgd_val(c.machine), c.guest) << c.name;
	}
}

TEST_F(xen_mmu, MiddleEntryIsAPlainStoreUnpinnedAndAnUpdateThroughXenPinned)
{
	page *pg = alloc_page(GFP_KERNEL | GFP_ZERO);
	ASSERT_NE(pg, nullptr);
	auto *pmd = (pmd_t *)page_address(pg);
	// An entry as the generic code makes it: already holding the machine frame.
	u64 link = xen_make_pmd(((u64)pfn_at(9) << PAGE_SHIFT) | 0x67);

	xen_set_pmd(&pmd[0], link);
	EXPECT_EQ(pmd[0].pmd, link) << "plain store";
	// With the page not flagged as pinned the hypervisor is not asked at all.
	EXPECT_EQ(xensim::count(__HYPERVISOR_mmu_update), 0u);

	pin(pg);
	xen_set_pmd(&pmd[1], link);
	EXPECT_EQ(pmd[1].pmd, link) << "Xen wrote the same entry";
	EXPECT_EQ(xensim::sim().refused_updates, 0);
	EXPECT_DEATH(pmd[2].pmd = link, "") << "the guest cannot write a pinned table";

	// In lazy MMU mode a run of updates becomes one entry of one multicall.
	xensim::sim().multicall_sizes.clear();
	paravirt_enter_lazy_mmu();
	for (int i = 3; i < 6; i++)
		xen_set_pmd(&pmd[i], link);
	EXPECT_TRUE(xensim::sim().multicall_sizes.empty());
	xen_leave_lazy_mmu();
	// The three stores share one multicall entry: its second argument is the number of updates, 3,
	// instead of there being three entries.
	EXPECT_EQ(xensim::sim().multicall_sizes, std::vector<long>{1});
	const xensim::call &last = xensim::sim().calls[xensim::sim().calls.size() - 1];
	EXPECT_EQ(last.op, (unsigned)__HYPERVISOR_mmu_update);
	EXPECT_EQ(last.args[1], 3u);
	for (int i = 3; i < 6; i++)
		EXPECT_EQ(pmd[i].pmd, link) << i;

	// Unpinning has to precede the free, or the allocator would hand out a read-only frame; the
	// page flag is cleared with it, or a later table in this page would be taken for pinned.
	mmuext_op op = {MMUEXT_UNPIN_TABLE, (u32)pfn_to_mfn(page_to_pfn(pg)), 0};
	ASSERT_EQ(HYPERVISOR_mmuext_op(&op, 1, nullptr, DOMID_SELF), 0);
	ClearPagePinned(pg);
	__free_page(pg);
}

TEST_F(xen_mmu, BasePointerAndFlushesAreQueuedAsExtendedOperations)
{
	unsigned long cr3 = pfn_at(11) << PAGE_SHIFT;
	xen_write_cr3(cr3);
	// Reading gives back the guest's own address, although the hypervisor was given a machine
	// frame.
	EXPECT_EQ(xen_read_cr3(), cr3);
	EXPECT_EQ(__get_cpu_var(xen_current_cr3), cr3);
	xen_flush_tlb();
	xen_flush_tlb_single(0xc0123456);
	ASSERT_EQ(xensim::sim().mmuext.size(), 3u);
	EXPECT_EQ(xensim::sim().mmuext[0].cmd, (u32)MMUEXT_NEW_BASEPTR);
	// The operation carries a frame number, not an address: the machine frame of relative page 11,
	// without a shift.
	EXPECT_EQ(xensim::sim().mmuext[0].arg1, list[pfn_at(11)]);
	EXPECT_EQ(xensim::sim().mmuext[1].cmd, (u32)MMUEXT_TLB_FLUSH_LOCAL);
	EXPECT_EQ(xensim::sim().mmuext[2].cmd, (u32)MMUEXT_INVLPG_LOCAL);
	// The address is cut down to its page: 0xc0123456 goes out as 0xc0123000.
	EXPECT_EQ(xensim::sim().mmuext[2].arg1, 0xc0123000u);

	// The loaded base changes only once its batch has gone out.
	unsigned long next = pfn_at(12) << PAGE_SHIFT;
	paravirt_enter_lazy_mmu();
	xen_mc_batch();
	__get_cpu_var(xen_mc_irq_flags) = arch_local_save_flags();
	paravirt_leave_lazy_mmu();
	xen_mc_flush();
	local_irq_restore(__get_cpu_var(xen_mc_irq_flags));
	xen_write_cr3(next);
	EXPECT_EQ(__get_cpu_var(xen_current_cr3), next);
}

TEST_F(xen_mmu, FlushingOtherCpusSendsTheirMaskEvenWhenOnlyThisCpuIsInIt)
{
	struct {
		const char *name;
		unsigned long va;
		u32 cmd;
	} cases[] = {
		{"everything", ~0UL, MMUEXT_TLB_FLUSH_MULTI},
		{"one page", 0xb7000000, MMUEXT_INVLPG_MULTI},
	};
	for (const auto &c : cases) {
		xensim::sim().mmuext.clear();
		// An address of all ones asks for the whole TLB; another address asks for that page only.
		xen_flush_tlb_others(cpumask_of(0), nullptr, c.va);
		ASSERT_EQ(xensim::sim().mmuext.size(), 1u) << c.name;
		EXPECT_EQ(xensim::sim().mmuext[0].cmd, c.cmd) << c.name;
		// CPU 0 is the caller and is taken out of the mask, which leaves it empty, yet the
		// operation is still sent.
		EXPECT_EQ(xensim::sim().mmuext[0].mask, 0u) << c.name;
	}
	cpumask none = {};
	xen_flush_tlb_others(&none, nullptr, ~0UL);
	// The count is still the one operation of the last case.
	EXPECT_EQ(xensim::sim().mmuext.size(), 1u) << "an empty set sends nothing";
}

TEST_F(xen_mmu, FaultAddressLivesInTheVcpuSlot)
{
	xen_write_cr2(0xdeadb000);
	EXPECT_EQ(xensim::shared()->vcpu_info[0].arch.cr2, 0xdeadb000u);
	EXPECT_EQ(xen_read_cr2(), 0xdeadb000u);
}

}  // namespace

namespace {

// An address space of the simulated machine: a top level with a user middle directory holding
// two PTE pages, and the kernel's middle directory in entry 3, linked by machine frames.
struct address_space_fixture {
	// Pages are kept by page structure so that tests can check both the pinned flag and, through
	// mfn(), the hypervisor's record.
	page *pgd_page, *user_pmd, *kernel_pmd, *pte_a, *pte_b;
	mm_struct mm = {};
	address_space_fixture()
	{
		for (page **p : {&pgd_page, &user_pmd, &kernel_pmd, &pte_a, &pte_b})
			*p = alloc_page(GFP_KERNEL | GFP_ZERO);
		auto *pgd = (pgd_t *)page_address(pgd_page);
		// A top-level entry carries just the present bit here, unlike the 0x67 of the middle
		// entries; in PAE tables the writable and user bits are reserved at this level.
		pgd[0].pgd = xen_make_pgd(((u64)page_to_pfn(user_pmd) << PAGE_SHIFT) | 1);
		// Each of the four top-level entries spans 1 GiB, so entry 3 covers the kernel's range
		// from 0xc0000000.
		pgd[3].pgd = xen_make_pgd(((u64)page_to_pfn(kernel_pmd) << PAGE_SHIFT) | 1);
		auto *pmd = (pmd_t *)page_address(user_pmd);
		pmd[0].pmd = xen_make_pmd(((u64)page_to_pfn(pte_a) << PAGE_SHIFT) | 0x67);
		// Entries 1 to 4 stay empty, so a walk has to skip holes to find the second PTE page.
		pmd[5].pmd = xen_make_pmd(((u64)page_to_pfn(pte_b) << PAGE_SHIFT) | 0x67);
		mm.pgd = pgd;
		// The lock needs to be valid because the operations get a complete mm_struct and may take
		// it.
		spin_lock_init(&mm.page_table_lock);
	}
	// Gives the pages back without unpinning them, so a test that pinned the space has to undo
	// that first.
	~address_space_fixture()
	{
		for (page *p : {pgd_page, user_pmd, kernel_pmd, pte_a, pte_b})
			__free_page(p);
	}
	unsigned long mfn(page *p) const { return pfn_to_mfn(page_to_pfn(p)); }
};

TEST_F(xen_mmu, AddressSpaceIsPinnedInOneBatchAndUnpinnedInReverse)
{
	address_space_fixture as;
	// Duplicating a space is one of the points where it gets pinned; the tests use it as the way
	// to pin.
	xen_dup_mmap(nullptr, &as.mm);
	EXPECT_EQ(xensim::sim().multicall_sizes.size(), 1u) << "one batch";
	EXPECT_EQ(host_vm_alias_drops(), 1u) << "no stale writable alias left for Xen to refuse";
	// The hypervisor is told to pin the PTE pages and the top level only. The kernel's middle
	// directory has its page flag set but no pin operation of its own.
	EXPECT_EQ(xensim::sim().pinned, (std::map<unsigned long, unsigned int>{
		{as.mfn(as.pte_a), MMUEXT_PIN_L1_TABLE}, {as.mfn(as.pte_b), MMUEXT_PIN_L1_TABLE},
		{as.mfn(as.pgd_page), MMUEXT_PIN_L3_TABLE}}));
	for (page *p : {as.pgd_page, as.kernel_pmd, as.pte_a, as.pte_b})
		EXPECT_TRUE(PagePinned(p));
	EXPECT_FALSE(PagePinned(as.user_pmd)) << "only the kernel's middle directory is pinned by name";
	// Read-only kernel mappings, the top level last among the walk with a flush.
	ASSERT_EQ(xensim::sim().va_updates.size(), 4u);
	// The walk goes from the leaves up: two PTE pages, then the top level at index 2.
	EXPECT_EQ(xensim::sim().va_updates[2].va, (unsigned long)page_address(as.pgd_page));
	EXPECT_EQ(xensim::sim().va_updates[2].flags, (unsigned long)UVMF_INVLPG);
	for (const xensim::va_update &u : xensim::sim().va_updates)
		EXPECT_EQ(u.val & 0xfff, 0x161u);
	EXPECT_DEATH(((pte_t *)page_address(as.pte_a))->pte = 1, "") << "the guest cannot write a pinned table";

	// Activation also pins a space, but must notice that this one already is; a second pin would
	// show up as another multicall.
	xen_activate_mm(nullptr, &as.mm);
	EXPECT_EQ(xensim::sim().multicall_sizes.size(), 1u) << "already pinned: nothing to do";

	__xen_pgd_unpin(&as.mm, as.mm.pgd);
	EXPECT_TRUE(xensim::sim().pinned.empty());
	for (page *p : {as.pgd_page, as.kernel_pmd, as.pte_a, as.pte_b})
		EXPECT_FALSE(PagePinned(p));
	((pte_t *)page_address(as.pte_a))->pte = 0;  // writable again
	// Unpinning has to give the kernel its write permission back, so the last update is 0x163
	// again.
	EXPECT_EQ(xensim::sim().va_updates.back().val & 0xfff, 0x163u);
}

}  // namespace

namespace {

TEST_F(xen_mmu, SuspendPinsEveryDirectoryAndResumeUnpinsOnlyThoseItPinned)
{
	address_space_fixture live, idle;
	xen_dup_mmap(nullptr, &live.mm);  // a running space: pinned already
	// The walk over all spaces follows the page directories on pgd_list, linked through lru.
	for (address_space_fixture *as : {&live, &idle})
		list_add(&as->pgd_page->lru, &pgd_list);

	xen_mm_pin_all();
	EXPECT_TRUE(PagePinned(idle.pgd_page));
	EXPECT_EQ(xensim::sim().pinned.count(idle.mfn(idle.pgd_page)), 1u);
	// The saved flag marks what this pass pinned itself. The live space was pinned before and must
	// not carry it, since the way back relies on the flag to choose what to unpin.
	EXPECT_TRUE(PageSavePinned(idle.pgd_page));
	EXPECT_FALSE(PageSavePinned(live.pgd_page));

	xen_mm_unpin_all();
	EXPECT_FALSE(PagePinned(idle.pgd_page));
	EXPECT_FALSE(PageSavePinned(idle.pgd_page));
	EXPECT_EQ(xensim::sim().pinned.count(idle.mfn(idle.pgd_page)), 0u);
	EXPECT_TRUE(PagePinned(live.pgd_page)) << "the running space stays pinned";
	EXPECT_EQ(xensim::sim().pinned.count(live.mfn(live.pgd_page)), 1u);

	// The list is global and the nodes lie in pages that the fixtures free on return, so they must
	// come off first.
	for (address_space_fixture *as : {&live, &idle})
		list_del(&as->pgd_page->lru);
	// The resume pass left this space pinned on purpose, so it is unpinned here before its pages
	// are freed.
	__xen_pgd_unpin(&live.mm, live.mm.pgd);
}

TEST_F(xen_mmu, FixmapEndsWhereXenSaysItsSpaceBegins)
{
	static const struct {
		unsigned long virt_start, top;
	} cases[] = {{0xf5000000, 0xf5000000}, {0, 0xf5800000}};  // 0: Xen does not say
	for (const auto &c : cases) {
		xensim::sim().cfg.virt_start = c.virt_start;
		xen_reserve_top();
		// The reserve is the distance from the top to 4 GiB, which 32-bit negation gives:
		// 0xf5800000 leaves 0x0a800000 bytes, 168 MiB.
		EXPECT_EQ(host_fixmap_reserved_top(), -c.top);
	}
}

TEST_F(xen_mmu, EntryWritesGoThroughXenForTheLiveSpacesOnly)
{
	page *pg = alloc_page(GFP_KERNEL | GFP_ZERO);
	auto *pte = (pte_t *)page_address(pg);
	u64 val = xen_make_pte(((u64)pfn_at(20) << PAGE_SHIFT) | 0x67);
	// Neither the kernel's space nor the current one, so its tables need no hypercall.
	mm_struct other = {};

	xen_set_pte_at(&init_mm, 0xc0400000, &pte[0], val);
	ASSERT_EQ(xensim::sim().va_updates.size(), 1u) << "the kernel's space: one hypercall";
	EXPECT_EQ(xensim::sim().va_updates[0].va, 0xc0400000u);
	EXPECT_EQ(xensim::sim().va_updates[0].val, val);
	// The simulation records the update without carrying it out, so an entry still at zero shows
	// that the guest made no store of its own.
	EXPECT_EQ(pte[0].pte, 0u);

	paravirt_enter_lazy_mmu();
	xen_set_pte_at(&init_mm, 0xc0401000, &pte[1], val);
	xen_set_pte_at(&init_mm, 0xc0402000, &pte[2], val);
	EXPECT_EQ(xensim::sim().va_updates.size(), 1u) << "batched while lazy";
	xen_leave_lazy_mmu();
	EXPECT_EQ(xensim::sim().va_updates.size(), 3u);
	// Two updates, one multicall: leaving lazy mode sends what was queued.
	EXPECT_EQ(xensim::sim().multicall_sizes, std::vector<long>{2});

	xen_set_pte_at(&other, 0x08048000, &pte[3], val);
	EXPECT_EQ(pte[3].pte, val) << "another space: a plain write";
	EXPECT_EQ(xensim::sim().va_updates.size(), 3u);

	// Xen refusing the address (no table of the space it runs maps it): written in place.
	xensim::sim().refuse_va_mappings = true;
	xen_set_pte_at(&init_mm, 0xc0403000, &pte[6], val);
	// The refused attempt is counted as well, which shows that the hypercall came first and the
	// direct store was the fallback.
	EXPECT_EQ(xensim::sim().va_updates.size(), 4u);
	EXPECT_EQ(pte[6].pte, val);
	xensim::sim().refuse_va_mappings = false;

	// Before the allocator is up a read-only entry stays read-only.
	pte[4].pte = 0x161;
	// The request asks for write permission, 0x163, but the old entry is present and read-only, so
	// the write bit is dropped. An empty entry, as in pte[5], takes the value as given.
	xen_set_pte_init(&pte[4], 0x163);
	EXPECT_EQ(pte[4].pte, 0x161u);
	xen_set_pte_init(&pte[5], 0x163);
	EXPECT_EQ(pte[5].pte, 0x163u);
	__free_page(pg);
}

TEST_F(xen_mmu, TablesJoiningAPinnedSpaceArePinnedAndLeaveUnpinned)
{
	address_space_fixture as;
	page *fresh = alloc_page(GFP_KERNEL | GFP_ZERO);
	unsigned long pfn = page_to_pfn(fresh);

	// A table of an unpinned space can stay writable; it would be pinned with the rest of the
	// space later.
	xen_alloc_pte(&as.mm, pfn);
	EXPECT_FALSE(PagePinned(fresh)) << "the space is not pinned yet";
	EXPECT_TRUE(xensim::sim().pinned.empty());

	xen_dup_mmap(nullptr, &as.mm);
	// The space is live now, so a new table must be read-only and pinned before it can be linked
	// in.
	xen_alloc_pte(&as.mm, pfn);
	EXPECT_TRUE(PagePinned(fresh));
	EXPECT_EQ(xensim::sim().pinned.count(pfn_to_mfn(pfn)), 1u);
	EXPECT_EQ(xensim::sim().va_updates.back().val & 0xfff, 0x161u);
	// The release takes only a frame number, so the page's own flag has to tell whether there is
	// anything to undo.
	xen_release_pte(pfn);
	EXPECT_FALSE(PagePinned(fresh));
	EXPECT_EQ(xensim::sim().pinned.count(pfn_to_mfn(pfn)), 0u);

	// Leaving the space unpins it; one never pinned (a failed exec) is left alone.
	xen_exit_mmap(&as.mm);
	EXPECT_TRUE(xensim::sim().pinned.empty());
	size_t calls = xensim::sim().calls.size();
	xen_exit_mmap(&as.mm);
	// Comparing the number of hypercalls catches any kind of call, not just an unpin.
	EXPECT_EQ(xensim::sim().calls.size(), calls);
	__free_page(fresh);
}

// The boot-time table hooks pin and protect without recording it in the page array, so once
// that array exists they must refuse to run rather than leave a table untracked.
TEST_F(xen_mmu, BootTimeTableHooksServeOnlyBeforeThePageArrayExists)
{
	// The table page is mapped in the kernel's directory (machine frames at every level), so
	// that only the check can stop the hooks.
	page *table = alloc_page(GFP_KERNEL | GFP_ZERO);
	page *levels[2] = {alloc_page(GFP_KERNEL | GFP_ZERO), alloc_page(GFP_KERNEL | GFP_ZERO)};
	// Worked out while mem_map is still set, because turning a page structure into a frame number
	// may need the array.
	unsigned long pfn = page_to_pfn(table);
	unsigned long va = (unsigned long)__va(pfn << PAGE_SHIFT);
	pgd_t saved_pgd = swapper_pg_dir[pgd_index(va)];
	// Builds entries from list directly, so the mapping does not depend on the conversion code.
	auto link = [this](page *pg) { return (u64)list[page_to_pfn(pg)] << PAGE_SHIFT | 0x67; };
	swapper_pg_dir[pgd_index(va)].pgd = link(levels[0]);
	((pmd_t *)page_address(levels[0]))[pmd_index(va)].pmd = link(levels[1]);
	((pte_t *)page_address(levels[1]))[pte_index(va)].pte = (u64)list[pfn] << PAGE_SHIFT | 0x63;

	page *saved = mem_map;
	// A null page array stands for early boot, the state in which the hooks are allowed to run.
	mem_map = nullptr;
	xen_alloc_pte_init(&init_mm, pfn);
	// Kept in a variable so that the check runs after mem_map is restored.
	bool pinned = xensim::sim().pinned.count(pfn_to_mfn(pfn)) == 1;
	xen_release_pte_init(pfn);
	mem_map = saved;
	EXPECT_TRUE(pinned) << "before the page array the hook pins";
	EXPECT_TRUE(xensim::sim().pinned.empty());

	// The same frame and mapping worked a moment ago, so only the restored page array can make
	// these four hooks stop.
	EXPECT_DEATH(xen_alloc_pte_init(&init_mm, pfn), "");
	EXPECT_DEATH(xen_alloc_pmd_init(&init_mm, pfn), "");
	EXPECT_DEATH(xen_release_pte_init(pfn), "");
	EXPECT_DEATH(xen_release_pmd_init(pfn), "");
	// The kernel's directory must not keep a link to the pages freed next.
	swapper_pg_dir[pgd_index(va)] = saved_pgd;
	for (page *pg : {table, levels[0], levels[1]})
		__free_page(pg);
}

TEST_F(xen_mmu, FixmapTakesMachineAddressesExceptForKernelMemory)
{
	// The record of fixmap writes is kept outside the simulated hypervisor, so it is emptied here
	// to make the count of two hold.
	host_fixmap_sets().clear();
	unsigned long pfn = pfn_at(30);
	// This slot maps kernel memory, so its guest address has to be translated to the machine
	// frame.
	xen_set_fixmap(FIX_WP_TEST, (phys_addr_t)pfn << PAGE_SHIFT, pgprot_t{0x63});
	// This slot is given a machine address already; translating it again would map some other
	// frame.
	xen_set_fixmap(FIX_PARAVIRT_BOOTMAP, 0x12345000, pgprot_t{0x63});
	ASSERT_EQ(host_fixmap_sets().size(), 2u);
	EXPECT_EQ(host_fixmap_sets()[0].pte, ((u64)list[pfn] << PAGE_SHIFT) | 0x63) << "pseudo-physical";
	EXPECT_EQ(host_fixmap_sets()[1].pte, 0x12345063u) << "a machine page as given";
}

TEST_F(xen_mmu, MmuTableHoldsTheXenOperations)
{
	// The installation overwrites global tables that the other tests run on, so both are copied
	// first and put back at the end.
	struct pv_mmu_ops saved = pv_mmu_ops;
	x86_init_ops saved_init = x86_init;
	xen_init_mmu_ops();
	EXPECT_EQ(pv_mmu_ops.set_pmd, xen_set_pmd_hyper);
	// The boot variants are installed first, as the page array and the allocator are not up at
	// this point.
	EXPECT_EQ(pv_mmu_ops.set_pte, xen_set_pte_init);
	EXPECT_EQ(pv_mmu_ops.alloc_pte, xen_alloc_pte_init);
	EXPECT_EQ(pv_mmu_ops.exit_mmap, xen_exit_mmap);
	EXPECT_EQ(pv_mmu_ops.alloc_pud, nullptr);
	EXPECT_EQ(pv_mmu_ops.release_pud, nullptr);
	// An operation without a replacement keeps the entry it had before.
	EXPECT_EQ(pv_mmu_ops.ptep_modify_prot_start, saved.ptep_modify_prot_start);
	EXPECT_EQ(x86_init.paging.pagetable_setup_done, xen_pagetable_setup_done);
	// Through the table, entries convert.
	u64 guest = ((u64)pfn_at(3) << PAGE_SHIFT) | 0x63;
	EXPECT_EQ(__pte(guest).pte, xen_make_pte(guest));
	pv_mmu_ops = saved;
	x86_init = saved_init;
}

}  // namespace
