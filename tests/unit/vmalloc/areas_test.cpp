// Address ranges and named areas: placement, guard pages, lazy freeing and purging.
#include <string>

#include "host_kernel.h"
#include "paravirt_host.h"
#include "vmalloc_fixture.h"

namespace {

using areas_test = vmalloc_test;

TEST_F(areas_test, AreaOfOnePageCarriesAGuardPage)
{
	// One byte is rounded up to a page and the guard adds another: 4096 + 4096 = 8192. In an empty
	// window the search hands out the very first address.
	vm_struct *a = get_vm_area(1, VM_ALLOC);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->size, 8192u);
	EXPECT_EQ(addr_of(a->addr), VMALLOC_START);
	EXPECT_EQ(vmlist, a);
	EXPECT_TRUE(is_vmalloc_or_module_addr(a->addr));

	// Removal unlinks the record and takes the guard off its size again, but does not free it: the
	// record now belongs to the caller, hence the kfree.
	EXPECT_EQ(remove_vm_area(a->addr), a);
	EXPECT_EQ(a->size, 4096u);
	EXPECT_EQ(vmlist, nullptr);
	kfree(a);
}

TEST_F(areas_test, NeighbouringAreasLeaveAFreePageBetweenThem)
{
	vm_struct *a = get_vm_area(4096, VM_ALLOC);
	vm_struct *b = get_vm_area(4096, VM_ALLOC);
	// a->size already counts the guard, and the search leaves one more page behind every range. b
	// therefore starts 8192 + 4096 = 12288 bytes after a.
	EXPECT_EQ(addr_of(b->addr), addr_of(a->addr) + a->size + PAGE_SIZE);
	EXPECT_EQ(vmlist, a);
	EXPECT_EQ(a->next, b);
}

TEST_F(areas_test, IoremapAreasAreAlignedToTheirSize)
{
	struct {
		// The expected alignment is the next power of two above the size, held between one page
		// and 512 KiB: 1 byte gives 4096, 65537 gives 131072, and both 3 MiB and 8 MiB stop at 512
		// KiB.
		unsigned long size, align;
	} cases[] = {{3u << 20, 512u << 10}, {1, 4096}, {65537, 128u << 10}, {8u << 20, 512u << 10}};
	for (const auto &c : cases) {
		get_vm_area(4096, VM_ALLOC);  // so that the next free address is not aligned by chance
		vm_struct *a = get_vm_area(c.size, VM_IOREMAP);
		ASSERT_NE(a, nullptr) << c.size;
		EXPECT_EQ(addr_of(a->addr) % c.align, 0u) << c.size;
	}
}

TEST_F(areas_test, RangesAreFoundOnlyByTheirStart)
{
	vm_struct *a = get_vm_area(3 * 4096, VM_ALLOC);
	ASSERT_NE(find_vmap_area(addr_of(a->addr)), nullptr);
	// The address lies inside the area, yet lookup compares starts only. Removal by such an
	// address answers null and leaves the area in place.
	EXPECT_EQ(find_vmap_area(addr_of(a->addr) + 4096), nullptr);
	EXPECT_EQ(remove_vm_area((char *)a->addr + 4096), nullptr);
}

TEST_F(areas_test, FreedRangeStaysReservedAndMappedUntilThePurge)
{
	void *p = vmalloc(2 * 4096);
	ASSERT_NE(p, nullptr);
	vfree(p);
	ASSERT_GE(window_page_tables(), 1u);
	EXPECT_EQ(window_pages_in_use(), base_pages + window_page_tables());  // only the new page tables are left
	vmap_area *va = find_vmap_area(addr_of(p));
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(va->flags, VM_LAZY_FREE);
	// The two pages have gone back to the allocator, but their page table entries stay until the
	// purge, which spares a TLB flush for each free.
	EXPECT_TRUE(mapped(addr_of(p)));
	EXPECT_EQ(vmap_lazy_nr.counter, 3);  // two pages and the guard
	EXPECT_EQ(host_tlb_flushes(), 0);

	void *q = vmalloc(4096);
	// The lazy range still blocks its addresses, so the new area has to go above it.
	EXPECT_GT(addr_of(q), addr_of(p) + 2 * 4096);

	// One flush serves the whole purge, and live areas such as q keep their mappings. The range's
	// record goes with it, so va must not be used from here on.
	vm_unmap_aliases();
	EXPECT_FALSE(mapped(addr_of(p)));
	EXPECT_EQ(find_vmap_area(addr_of(p)), nullptr);
	EXPECT_EQ(vmap_lazy_nr.counter, 0);
	EXPECT_EQ(host_tlb_flushes(), 1);
	EXPECT_TRUE(mapped(addr_of(q)));
}

TEST_F(areas_test, FullWindowPurgesOnceBeforeGivingUp)
{
	high_memory = (void *)(VMALLOC_END - 12 * PAGE_SIZE - (8UL << 20));  // a window of 12 pages
	ASSERT_EQ(VMALLOC_END - VMALLOC_START, 12 * PAGE_SIZE);
	// Each area takes 5 pages with its guard, and a free page lies between them: 5 + 1 + 5 = 11 of
	// the 12. A third one, 5 pages or 20480 bytes as the message says, cannot fit.
	vm_struct *a = get_vm_area(4 * 4096, VM_ALLOC);
	vm_struct *b = get_vm_area(4 * 4096, VM_ALLOC);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);

	EXPECT_EQ(get_vm_area(4 * 4096, VM_ALLOC), nullptr);
	EXPECT_NE(host_log().find("vmap allocation for size 20480 failed: use vmalloc=<size> to increase size.\n"),
		  std::string::npos);

	// Copied out first, because the next line frees the record that holds it.
	void *a_addr = a->addr;
	kfree(remove_vm_area(a_addr));
	// a's range is only lazily free, so the first search fails; the purge releases it and the
	// second search finds the same address. The earlier failed request had nothing to purge, which
	// is why just one flush is counted.
	vm_struct *c = get_vm_area(4 * 4096, VM_ALLOC);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->addr, a_addr);
	EXPECT_EQ(host_tlb_flushes(), 1);
}

TEST_F(areas_test, TooManyLazyPagesTriggerAPurge)
{
	// One CPU: 8192 pages may wait; three areas of 3073 pages are too many.
	vm_struct *areas[3];
	for (auto &a : areas)
		a = get_vm_area(12u << 20, VM_ALLOC);
	kfree(remove_vm_area(areas[0]->addr));
	kfree(remove_vm_area(areas[1]->addr));
	// 12 MiB is 3072 pages, 3073 with the guard. Two areas make 6146, under the limit; the third
	// brings 9219 and sets off the purge, which empties the list and the counter together.
	EXPECT_EQ(vmap_lazy_nr.counter, 6146);
	EXPECT_EQ(host_tlb_flushes(), 0);
	kfree(remove_vm_area(areas[2]->addr));
	EXPECT_EQ(vmap_lazy_nr.counter, 0);
	EXPECT_EQ(host_tlb_flushes(), 1);
	EXPECT_TRUE(list_empty(&vmap_area_list));
}

TEST_F(areas_test, PurgeThatFindsAnotherRunningGivesWay)
{
	vm_struct *a = get_vm_area(4096, VM_ALLOC);
	// Holding the lock stands in for a purge running on another processor. The free below is over
	// the limit, yet must give up instead of waiting for the lock, which this same thread holds.
	spin_lock(&purge_lock);
	kfree(remove_vm_area(a->addr));
	vmap_lazy_nr.counter = 100000;  // as if many more pages waited
	kfree(remove_vm_area(get_vm_area(4096, VM_ALLOC)->addr));
	spin_unlock(&purge_lock);
	EXPECT_EQ(host_tlb_flushes(), 0);
	EXPECT_NE(find_vmap_area(addr_of(a->addr)), nullptr);
}

TEST_F(areas_test, FreeingTheWrongRecordIsABug)
{
	vm_struct *a = get_vm_area(4096, VM_ALLOC);
	// Same address, different record: the area found by address is not the one passed in. The
	// death check runs in a child process, so the area here is untouched.
	vm_struct copy = *a;
	EXPECT_DEATH(free_vm_area(&copy), "");
}

TEST_F(areas_test, EarlyAreasGetTheirRangesAtStartUp)
{
	// The fixture has already started the window, but early areas are registered before
	// vmalloc_init. Tree, list and vmlist are emptied to get back to that point.
	vmap_area_root = RB_ROOT;
	INIT_LIST_HEAD(&vmap_area_list);
	vmlist = nullptr;
	// Static because the records stay linked in vmlist after the test body returns; cleared by
	// hand so that a repeated run starts afresh.
	static vm_struct first, second;
	first = {};
	second = {};
	first.size = 3 * 4096;
	second.size = 8192;
	vm_area_register_early(&first, 4096);
	vm_area_register_early(&second, 16384);
	EXPECT_EQ(addr_of(second.addr) % 16384, 0u);
	EXPECT_GE(addr_of(second.addr), addr_of(first.addr) + first.size);
	EXPECT_EQ(vmlist, &second);

	// Turns each record on vmlist into a reserved range. The range ends where the record's size
	// ends, 12288 bytes on for the first one, with no guard added.
	vmalloc_init();
	vmap_area *va = find_vmap_area(addr_of(first.addr));
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(va->flags, VM_VM_AREA);
	EXPECT_EQ(va->private_, &first);
	EXPECT_EQ(va->va_end, addr_of(first.addr) + first.size);
	EXPECT_EQ(vmap_area_pcpu_hole, VMALLOC_END);

	vm_struct *later = get_vm_area(4096, VM_ALLOC);
	// The later area may lie on either side of an early one. Below it, touching is allowed; above
	// it, the comparison is strict, since the search leaves a page free after a range.
	for (vm_struct *early : {&first, &second})
		EXPECT_TRUE(addr_of(later->addr) + later->size <= addr_of(early->addr) ||
			    addr_of(early->addr) + early->size < addr_of(later->addr));
}

TEST_F(areas_test, PerCpuAreasSitHighAtTheirOffsets)
{
	const unsigned long offsets[] = {0, 0x20000};
	const size_t sizes[] = {0x8000, 0x8000};
	// The areas keep the distance given by the offsets, and the group is placed as high as it
	// fits: the last one ends at VMALLOC_END rounded down to the 32 KiB alignment.
	vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 2, 0x8000, GFP_KERNEL);
	ASSERT_NE(vms, nullptr);
	EXPECT_EQ(addr_of(vms[1]->addr) - addr_of(vms[0]->addr), 0x20000u);
	EXPECT_EQ(addr_of(vms[0]->addr) % 0x8000, 0u);
	EXPECT_EQ(addr_of(vms[1]->addr) + vms[1]->size, VMALLOC_END & ~0x7fffUL);
	EXPECT_EQ(vms[0]->size, 0x8000u);  // no guard page
	EXPECT_EQ(vms[0]->flags, VM_ALLOC);
	EXPECT_EQ(vms[0]->caller, (void *)pcpu_get_vm_areas);
	// The hole moves down to the start of the group's highest area, and the next search begins
	// from there.
	EXPECT_EQ(vmap_area_pcpu_hole, addr_of(vms[1]->addr));

	// The next set goes below the hole, fitting between what is already there.
	vm_struct **more = pcpu_get_vm_areas(offsets, sizes, 2, 0x8000, GFP_KERNEL);
	ASSERT_NE(more, nullptr);
	EXPECT_EQ(addr_of(more[1]->addr) - addr_of(more[0]->addr), 0x20000u);
	EXPECT_LE(addr_of(more[1]->addr) + more[1]->size, addr_of(vms[1]->addr));
	for (vm_struct *n : {more[0], more[1]})
		for (vm_struct *o : {vms[0], vms[1]})
			EXPECT_TRUE(addr_of(n->addr) + n->size <= addr_of(o->addr) ||
				    addr_of(o->addr) + o->size <= addr_of(n->addr));
	EXPECT_EQ(vmap_area_pcpu_hole, addr_of(more[1]->addr));

	pcpu_free_vm_areas(vms, 2);
	pcpu_free_vm_areas(more, 2);
	EXPECT_EQ(vmlist, nullptr);
}

TEST_F(areas_test, PerCpuAreasOfOverlappingOffsetsAreABug)
{
	// The first area covers 0 to 0x7fff and the second starts at 0x4000. Both offsets are
	// multiples of the 0x4000 alignment asked for, so the overlap is the only thing wrong with
	// them.
	const unsigned long offsets[] = {0, 0x4000};
	const size_t sizes[] = {0x8000, 0x8000};
	EXPECT_DEATH(pcpu_get_vm_areas(offsets, sizes, 2, 0x4000, GFP_KERNEL), "");
}

TEST_F(areas_test, AllocatedAreaHasEveryPageTable)
{
	vm_struct *a = alloc_vm_area(3u << 20);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->flags, VM_IOREMAP);
	// Every address has a page table behind it but an empty entry, ready for the caller to fill
	// in. The size includes the guard, so that page is looked at too.
	for (unsigned long x = addr_of(a->addr); x < addr_of(a->addr) + a->size; x += 4096) {
		ASSERT_NE(pte_of(x), nullptr);
		EXPECT_TRUE(pte_none(*pte_of(x)));
	}
}

TEST_F(areas_test, HugeRequestGetsNoArea)
{
	// The first size wraps to 0 when rounded up to whole pages. The second survives the rounding
	// as the last page boundary, and then wraps when the guard page is added.
	EXPECT_EQ(get_vm_area(~0UL - 100, VM_ALLOC), nullptr);
	EXPECT_EQ(get_vm_area(~0UL - 4096 - 100, VM_ALLOC), nullptr);
	EXPECT_EQ(get_vm_area(0, VM_ALLOC), nullptr);
}

}  // namespace
