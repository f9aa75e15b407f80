// The vmalloc interface: page-backed memory, the caller's pages, warnings on bad frees,
// vread, and the small mappings carved from per-CPU blocks.
#include <map>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "remap_record_host.h"
#include "vmalloc_fixture.h"

namespace {

using vmalloc_api_test = vmalloc_test;

TEST_F(vmalloc_api_test, EveryPageIsMappedAndTheGuardIsNot)
{
	void *p = vmalloc(3 * 4096 - 100);
	ASSERT_NE(p, nullptr);
	vm_struct *area = area_of(p);
	ASSERT_NE(area, nullptr);
	EXPECT_EQ(area->nr_pages, 3u);
	EXPECT_EQ(area->size, 4u * 4096);
	EXPECT_EQ(area->flags, VM_ALLOC);
	EXPECT_NE(area->caller, nullptr);
	for (unsigned i = 0; i < 3; i++) {
		unsigned long a = addr_of(p) + i * 4096;
		// The area's page array is in address order, so page i of the memory is entry i.
		EXPECT_EQ(vmalloc_to_page((void *)a), area->pages[i]);
		EXPECT_EQ(vmalloc_to_pfn((void *)a), page_to_pfn(area->pages[i]));
		pte_t pte = *pte_of(a);
		// The kernel protection as this processor takes it (global where it has that).
		EXPECT_EQ(pte_val(pte) & 0xfff, __PAGE_KERNEL & __supported_pte_mask & 0xfff);
	}
	EXPECT_FALSE(mapped(addr_of(p) + 3 * 4096));

	// The memory is there to use.
	memset(p, 'v', 3 * 4096 - 100);
	// Read through the page's own address instead of the window's, which shows that the write
	// through p reached the page recorded for it. The offset falls in the third page.
	EXPECT_EQ(*backing(addr_of(p) + 2 * 4096 + 5), 'v');
	unsigned in_use = window_pages_in_use();
	vfree(p);
	// Exactly the three data pages come back; the page tables built for the mapping stay.
	EXPECT_EQ(window_pages_in_use(), in_use - 3);
}

TEST_F(vmalloc_api_test, SizesOutOfRangeGetNothing)
{
	// Nothing is asked for, then one page more than the machine has, then a size that wraps to 0
	// when rounded up to pages. All are turned down before a range is reserved, so the list head
	// still points to itself.
	EXPECT_EQ(vmalloc(0), nullptr);
	EXPECT_EQ(vmalloc((fake_machine::max_pages + 1) * 4096UL), nullptr);
	EXPECT_EQ(vmalloc(~0UL), nullptr);
	EXPECT_EQ(vmap_area_list.next, &vmap_area_list);
}

TEST_F(vmalloc_api_test, OneByteTakesOnePageAndItsGuard)
{
	void *p = vmalloc(1);
	vm_struct *area = area_of(p);
	EXPECT_EQ(area->size, 8192u);
	EXPECT_EQ(area->nr_pages, 1u);
	EXPECT_EQ(area->flags, VM_ALLOC);
}

TEST_F(vmalloc_api_test, LargePageArrayIsVmallocMemoryToo)
{
	// The array of page pointers needs 4 bytes a page here: 1024 pointers fill one page exactly,
	// while 1025 take 4100 bytes. Past one page the array comes from vmalloc itself, and VM_VPAGES
	// records that it has to be freed the same way.
	void *p = vmalloc(1024 * 4096);
	EXPECT_EQ(area_of(p)->flags, VM_ALLOC);
	vfree(p);

	void *q = vmalloc(1025 * 4096);
	ASSERT_NE(q, nullptr);
	vm_struct *area = area_of(q);
	EXPECT_EQ(area->flags, VM_ALLOC | VM_VPAGES);
	EXPECT_TRUE(is_vmalloc_or_module_addr(area->pages));
	EXPECT_EQ(area_of(area->pages)->nr_pages, 2u);
	unsigned with = window_pages_in_use();
	vfree(q);
	// 1025 data pages and the two pages of the array.
	EXPECT_EQ(window_pages_in_use(), with - 1025 - 2);
}

TEST_F(vmalloc_api_test, ShortageLeavesNothingBehind)
{
	// The third page cannot be had, so the two already taken go back. No page table was built
	// either, as the count is back at its base. The address range was reserved before that and is
	// freed lazily: five pages and the guard make 6.
	host_pages_fail_after(2);
	EXPECT_EQ(vmalloc(5 * 4096), nullptr);
	EXPECT_EQ(window_pages_in_use(), base_pages);
	EXPECT_EQ(vmlist, nullptr);
	EXPECT_EQ(vmap_lazy_nr.counter, 6);
}

TEST_F(vmalloc_api_test, VariantsAskForTheirFlagsAndProtections)
{
	vmalloc(4096);  // the window's first page tables: later requests are the variants' own
	void *user = vmalloc_user(5000);
	EXPECT_EQ(area_of(user)->flags, VM_ALLOC | VM_USERMAP);
	EXPECT_EQ(backing(addr_of(user))[100], 0);
	// The zeroing is asked of the page allocator. Without it, memory mapped to a user would show
	// what its pages held before.
	EXPECT_TRUE(host_last_page_gfp() & GFP_ZERO);

	void *plain = vmalloc(5000);
	EXPECT_EQ(backing(addr_of(plain))[100], 0xa7);  // the RAM's junk: nothing zeroed it
	EXPECT_EQ(host_last_page_gfp(), GFP_KERNEL | GFP_HIGHMEM);

	vmalloc_32(100);
	// No GFP_HIGHMEM here: the pages must be reachable with 32-bit addresses.
	EXPECT_EQ(host_last_page_gfp(), GFP_KERNEL);
	EXPECT_EQ(area_of(vmalloc_32_user(100))->flags, VM_ALLOC | VM_USERMAP);

	void *charged = ub_vmalloc(100);
	EXPECT_EQ(host_last_page_gfp(), GFP_KERNEL | GFP_HIGHMEM | GFP_UBC);
	char *caller = (char *)area_of(charged)->caller;
	// The recorded caller is a return address inside ub_vmalloc, not its start, so the check
	// accepts anything within the first 64 bytes after it.
	EXPECT_GT(caller, (char *)ub_vmalloc);
	EXPECT_LT(caller, (char *)ub_vmalloc + 64);
	ub_vmalloc_node(100, 0);
	EXPECT_EQ(host_last_page_gfp(), GFP_KERNEL | GFP_HIGHMEM | GFP_UBC);

	void *prot = __vmalloc(100, GFP_KERNEL, pgprot_t{_PAGE_PRESENT});
	// The protection is taken as given, with none of the usual kernel bits added. The mask drops
	// the page's address and leaves the flag bits.
	EXPECT_EQ(pte_val(*pte_of(addr_of(prot))) & 0xfff, (pteval_t)_PAGE_PRESENT);
}

// A user mapping of vmalloc_user memory maps the area's own pages from the offset on; memory
// not made for users, a misaligned start and a mapping past the usable part are refused.
TEST_F(vmalloc_api_test, UserMappingOfVmallocMemory)
{
	void *mem = vmalloc_user(4 * 4096);
	ASSERT_NE(mem, nullptr);
	vm_struct *area = area_of(mem);
	vm_area_struct vma{};
	vma.vm_start = 0x40000000;
	// Three pages of the four, so only offsets 0 and 1 fit.
	vma.vm_end = vma.vm_start + 3 * 4096;

	struct {
		void *addr;
		unsigned long pgoff;
		int ret;
	} refused[] = {
		{vmalloc(4 * 4096), 0, -EINVAL},     // not for users
		{(char *)mem + 4096, 0, -EINVAL},     // not an area's start
		{(char *)mem + 1, 0, -EINVAL},        // misaligned
		{mem, 2, -EINVAL},                    // three pages from the third run past the fourth
		{mem, ~0UL >> 12, -EINVAL},           // an offset whose bytes would wrap
	};
	for (auto &c : refused) {
		EXPECT_EQ(remap_vmalloc_range(&vma, c.addr, c.pgoff), c.ret) << c.addr << " " << c.pgoff;
		// A refused call leaves the user's mapping as it was; the flag appears only once a call
		// has succeeded.
		EXPECT_FALSE(vma.vm_flags & VM_RESERVED);
	}

	EXPECT_TRUE(host_inserted_pages().empty());
	// Offset 1 is the last that fits, 1 + 3 = 4 pages, so user page i shows the area's page i + 1.
	ASSERT_EQ(remap_vmalloc_range(&vma, mem, 1), 0);
	EXPECT_TRUE(vma.vm_flags & VM_RESERVED);
	std::map<unsigned long, page *> want;
	for (unsigned i = 0; i < 3; i++)
		want[vma.vm_start + i * 4096] = area->pages[i + 1];
	EXPECT_EQ(host_inserted_pages(), want);
}

TEST_F(vmalloc_api_test, BadFreesWarnAndFreeNothing)
{
	void *p = vmalloc(2 * 4096);
	vfree(nullptr);
	EXPECT_EQ(host_warnings(), 0);
	// Page aligned and inside the area, but no area starts there, so the lookup fails. The address
	// one byte in fails the alignment check instead, which has a message of its own.
	vfree((char *)p + 4096);
	EXPECT_EQ(host_warnings(), 1);
	char line[80];
	snprintf(line, sizeof(line), "Trying to vfree() nonexistent vm area (%p)\n", (char *)p + 4096);
	EXPECT_NE(host_log().find(line), std::string::npos);
	vfree((char *)p + 1);
	EXPECT_EQ(host_warnings(), 2);
	snprintf(line, sizeof(line), "Trying to vfree() bad address (%p)\n", (char *)p + 1);
	EXPECT_NE(host_log().find(line), std::string::npos);
	EXPECT_NE(area_of(p), nullptr);

	vfree(p);
	// The range may still be in the tree, waiting for the purge, but it no longer counts as an
	// area, so this warns as any unknown address would.
	vfree(p);  // a second free finds no area
	EXPECT_EQ(host_warnings(), 3);
}

TEST_F(vmalloc_api_test, VmapMapsTheCallersPagesAndLeavesThemToIt)
{
	page *pages[3];
	for (page *&pg : pages)
		pg = alloc_pages(GFP_KERNEL, 0);
	void *v = vmap(pages, 3, VM_MAP, PAGE_KERNEL);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(area_of(v)->flags, VM_MAP);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(vmalloc_to_page((char *)v + i * 4096), pages[i]);
	unsigned in_use = window_pages_in_use();
	vunmap(v);
	// vunmap drops the mapping only. The pages are still the caller's to free, and the page tables
	// stay as well.
	EXPECT_EQ(window_pages_in_use(), in_use);
	EXPECT_EQ(find_vmap_area(addr_of(v))->flags, VM_LAZY_FREE);
}

TEST_F(vmalloc_api_test, VmapOfAMissingPageFails)
{
	// The gap is in the middle, so the first page has been dealt with when the failure comes; the
	// half-made area has to be taken down again.
	page *pages[3] = {alloc_pages(GFP_KERNEL, 0), nullptr, alloc_pages(GFP_KERNEL, 0)};
	EXPECT_EQ(vmap(pages, 3, VM_MAP, PAGE_KERNEL), nullptr);
	EXPECT_EQ(host_warnings(), 1);
	EXPECT_EQ(vmlist, nullptr);
}

TEST_F(vmalloc_api_test, MappingOverAnEntryInUseFails)
{
	page *pg = alloc_pages(GFP_KERNEL, 0);
	page *pages[1] = {pg};
	// An address in the window that no area owns: these functions work on the page tables alone
	// and leave reserving the range to their caller.
	unsigned long a = VMALLOC_START + 100 * 4096;
	// Success answers the number of pages mapped. The second call finds the entry taken and
	// refuses to replace it, with a warning.
	EXPECT_EQ(map_kernel_range_noflush(a, 4096, PAGE_KERNEL, pages), 1);
	EXPECT_EQ(map_kernel_range_noflush(a, 4096, PAGE_KERNEL, pages), -ENOMEM);
	EXPECT_EQ(host_warnings(), 1);
	unmap_kernel_range(a, 4096);
	EXPECT_FALSE(mapped(a));
	EXPECT_EQ(host_tlb_flushes(), 1);
	// Unmapping an empty entry is harmless, and this variant leaves the flush to its caller, so
	// the count stays at 1.
	unmap_kernel_range_noflush(a, 4096);
	EXPECT_EQ(host_tlb_flushes(), 1);
}

TEST_F(vmalloc_api_test, VreadCopiesAreasAndReadsHolesAsZeros)
{
	vm_struct *a = get_vm_area(2 * 4096, VM_ALLOC);
	vm_struct *b = get_vm_area(4096, VM_ALLOC);
	page *pages[3];
	for (int i = 0; i < 3; i++) {
		pages[i] = alloc_pages(GFP_KERNEL, 0);
		memset(page_address(pages[i]), 'a' + i, 4096);
	}
	// map_vm_area moves the cursor past the pages it used. The guard takes none, so a uses two and
	// b carries on with the third.
	page **cursor = pages;
	ASSERT_EQ(map_vm_area(a, PAGE_KERNEL, &cursor), 0);
	ASSERT_EQ(cursor, pages + 2);
	ASSERT_EQ(map_vm_area(b, PAGE_KERNEL, &cursor), 0);

	// From 100 bytes before a to 100 bytes into b: a's guard and the gap read as zeros.
	char *start = (char *)a->addr - 100;
	// b starts 16384 bytes after a: two pages, the guard and the free page. With 100 bytes on each
	// side that makes 16584.
	unsigned long count = addr_of(b->addr) + 100 - addr_of(start);
	// Filled with x so that a byte vread skipped cannot pass for a zero it wrote.
	std::vector<char> buf(count, 'x');
	EXPECT_EQ(vread(buf.data(), start, count), (long)count);
	for (unsigned long i = 0; i < count; i++) {
		unsigned long addr = addr_of(start) + i;
		char expected = 0;
		// 8192 and not a->size, which also counts the guard: that page is never mapped and must
		// read as zeros.
		if (addr >= addr_of(a->addr) && addr < addr_of(a->addr) + 8192)
			expected = 'a' + (addr - addr_of(a->addr)) / 4096;
		else if (addr >= addr_of(b->addr))
			expected = 'c';
		ASSERT_EQ(buf[i], expected) << i;
	}

	char small[16];
	// Only b's guard lies here. A read that touches no area's memory answers 0, unlike the holes
	// above, which are zero-filled because areas lie around them.
	EXPECT_EQ(vread(small, (char *)b->addr + 4096, sizeof(small)), 0);
}

TEST_F(vmalloc_api_test, VreadNearTheTopOfTheAddressSpaceStopsThere)
{
	char buf[64];
	memset(buf, 'x', sizeof(buf));
	// Only 16 bytes are left above this address, so adding the 64 asked for would wrap round to
	// low addresses. No area lies there, and the answer is 0.
	EXPECT_EQ(vread(buf, (char *)(~0UL - 15), sizeof(buf)), 0);
}

TEST_F(vmalloc_api_test, UnmappedWindowAddressHasNoPage)
{
	EXPECT_EQ(vmalloc_to_page((void *)(VMALLOC_START + 123 * 4096)), nullptr);
	void *p = vmalloc(4096);
	// The guard right behind a mapped page has no page either; the first check is made before
	// anything is mapped.
	EXPECT_EQ(vmalloc_to_page((char *)p + 4096), nullptr);
}

// Small mappings.

class vm_map_ram_test : public vmalloc_test {
protected:
	void SetUp() override
	{
		vmalloc_test::SetUp();
		for (page *&pg : pages)
			pg = alloc_pages(GFP_KERNEL, 0);
	}

	vmap_block *block_of(const void *addr)
	{
		// Blocks are numbered from the window's start rounded down to a block boundary. With
		// blocks of 64 pages, 256 KiB, an address 300 KiB past that boundary is in block 1. The
		// lookup answers null when the block does not exist.
		unsigned long idx = (addr_of(addr) - (VMALLOC_START & ~(VMAP_BLOCK_SIZE - 1))) / VMAP_BLOCK_SIZE;
		return (vmap_block *)radix_tree_lookup(&vmap_block_tree, idx);
	}

	page *pages[40];
};

TEST_F(vm_map_ram_test, SmallMappingTakesAnAlignedRunOfABlock)
{
	void *three = vm_map_ram(pages, 3, -1, PAGE_KERNEL);
	ASSERT_NE(three, nullptr);
	vmap_block *vb = block_of(three);
	ASSERT_NE(vb, nullptr);
	EXPECT_EQ(addr_of(three), vb->va->va_start);
	EXPECT_EQ(vb->va->va_start % VMAP_BLOCK_SIZE, 0u);
	// Requests are rounded up to a power of two: three pages take four of the block's 64, leaving
	// 60. The fourth is used up but not mapped.
	EXPECT_EQ(vb->free, 60u);  // a run of four
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(vmalloc_to_page((char *)three + i * 4096), pages[i]);
	EXPECT_FALSE(mapped(addr_of(three) + 3 * 4096));

	void *two = vm_map_ram(pages + 3, 2, -1, PAGE_KERNEL);
	EXPECT_EQ(addr_of(two), addr_of(three) + 4 * 4096);
	EXPECT_EQ(block_of(two), vb);
	// The block still has room, so it stays on this CPU's list, where the next small request looks
	// first.
	EXPECT_EQ(per_cpu(vmap_block_queue, 0).free.next, &vb->free_list);
}

TEST_F(vm_map_ram_test, LargeMappingBypassesTheBlocks)
{
	// 33 pages are too many for a block, so the mapping gets a range of its own and the block tree
	// stays empty. The range is exactly 33 pages, with no guard.
	void *big = vm_map_ram(pages, 33, -1, PAGE_KERNEL);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(vmap_block_tree.rnode, nullptr);
	vmap_area *va = find_vmap_area(addr_of(big));
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(va->va_end - va->va_start, 33 * 4096u);
	vm_unmap_ram(big, 33);
	EXPECT_EQ(va->flags, VM_LAZY_FREE);
}

TEST_F(vm_map_ram_test, ReturnedPagesStayMappedUntilAliasesAreFlushed)
{
	void *a = vm_map_ram(pages, 3, -1, PAGE_KERNEL);
	void *b = vm_map_ram(pages + 3, 1, -1, PAGE_KERNEL);
	vmap_block *vb = block_of(a);
	vm_unmap_ram(a, 3);
	// The whole run of four counts as returned, as it was taken. The entries stay in place and
	// nothing is flushed yet.
	EXPECT_EQ(vb->dirty, 4u);
	EXPECT_TRUE(mapped(addr_of(a)));
	EXPECT_EQ(host_tlb_flushes(), 0);

	// Returned pages are not handed out again.
	void *c = vm_map_ram(pages, 4, -1, PAGE_KERNEL);
	EXPECT_NE(c, a);

	// Only the returned part of the block is unmapped. b and c are live in the same block, so the
	// block itself survives.
	vm_unmap_aliases();
	EXPECT_FALSE(mapped(addr_of(a)));
	EXPECT_TRUE(mapped(addr_of(b)));
	EXPECT_TRUE(mapped(addr_of(c)));
	EXPECT_EQ(host_tlb_flushes(), 1);
	EXPECT_EQ(block_of(a), vb);
}

TEST_F(vm_map_ram_test, BlockGoesWhenAllItsPagesCameBack)
{
	std::vector<void *> maps;
	// The same page is mapped 64 times, which is allowed, and one page each uses up the whole
	// block. A full block leaves the free list, as it has nothing more to give.
	for (int i = 0; i < 64; i++)
		maps.push_back(vm_map_ram(pages, 1, -1, PAGE_KERNEL));
	vmap_block *vb = block_of(maps[0]);
	EXPECT_EQ(vb->free, 0u);
	EXPECT_TRUE(list_empty(&per_cpu(vmap_block_queue, 0).free));
	// Kept aside because the block's record goes away with its last page, while the range lives on
	// until the purge.
	vmap_area *va = vb->va;

	for (void *m : maps)
		vm_unmap_ram(m, 1);
	EXPECT_EQ(block_of(maps[0]), nullptr);
	EXPECT_EQ(va->flags, VM_LAZY_FREE);
	EXPECT_EQ(vmap_lazy_nr.counter, 64);
}

TEST_F(vm_map_ram_test, SyncPurgeReleasesBlocksWithNothingLive)
{
	void *one = vm_map_ram(pages, 1, -1, PAGE_KERNEL);
	vm_unmap_ram(one, 1);
	vmap_block *vb = block_of(one);
	// 63 pages never handed out and one returned: nothing in the block is live, though it was
	// never full. The flush below releases such a block instead of keeping it for its free pages.
	EXPECT_EQ(vb->free + vb->dirty, 64u);
	vm_unmap_aliases();
	EXPECT_EQ(block_of(one), nullptr);
	EXPECT_FALSE(mapped(addr_of(one)));
	EXPECT_TRUE(list_empty(&per_cpu(vmap_block_queue, 0).free));
}

TEST_F(vm_map_ram_test, MisuseIsABug)
{
	void *one = vm_map_ram(pages, 1, -1, PAGE_KERNEL);
	vm_unmap_ram(one, 1);
	// Each death check runs in a child process, so the state here stays the same from one check to
	// the next.
	EXPECT_DEATH(vm_unmap_ram(one, 1), "");  // twice
	EXPECT_DEATH(vm_unmap_ram((char *)one + 1, 1), "");
	EXPECT_DEATH(vm_unmap_ram((void *)(VMALLOC_START - 4096), 1), "");
	EXPECT_DEATH(vm_unmap_ram((void *)(VMALLOC_START + (8UL << 20)), 1), "");  // no block there
	// Asking for no pages is not a crash, just no mapping.
	EXPECT_EQ(vm_map_ram(pages, 0, -1, PAGE_KERNEL), nullptr);
}

}  // namespace
