// Mappings of device and firmware memory: ioremap into vmalloc areas with a reserved cache
// type, and the early form that serves start-up through four fixed slots of 64 pages each,
// backed by a page table of its own until paging is set up.
#include <asm/cacheflush.h>
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

// Turns physical ranges into kernel virtual addresses, in two ways. After start-up, the ioremap
// variants choose a cache type and meet in __ioremap_caller, which checks the range, reserves the
// type, takes a vmalloc area and fills its page tables; iounmap gives back both area and
// reservation. Before that, early_ioremap_init must run first, and then early_ioremap and
// early_memremap hand out fixmap slots recorded in prev_map and prev_size until early_iounmap
// frees them. early_ioremap_reset switches the slot writers from the private table bm_pte to the
// normal fixmap code.
#define ISA_START_ADDRESS 0xa0000ULL
#define ISA_END_ADDRESS 0x100000ULL

extern "C" {
int early_ioremap_debug;
}

namespace {

constexpr u64 page_mask64 = ~(u64)(PAGE_SIZE - 1);

u64 page_align64(u64 x) { return (x + PAGE_SIZE - 1) & page_mask64; }

bool is_ISA_range(u64 start, u64 last) { return start >= ISA_START_ADDRESS && last < ISA_END_ADDRESS; }

// The processor's physical address width: CPUID 0x80000008 where it exists, else 36 (PAE).
unsigned phys_bits()
{
	// Zero means not asked yet; later calls reuse the stored width.
	static unsigned bits;
	if (bits)
		return bits;
	unsigned eax = 0x80000000, ebx = 0, ecx = 0, edx = 0;
	__cpuid(&eax, &ebx, &ecx, &edx);
	bits = 36;
	// Leaf 0x80000000 returns the highest extended leaf in eax, so this tells whether 0x80000008
	// exists. That leaf's low byte is the width: 0x3028 gives 0x28, 40 bits. A byte outside 32 to
	// 52 is ignored and 36 stays.
	if (eax >= 0x80000008) {
		eax = 0x80000008;
		ebx = ecx = edx = 0;
		__cpuid(&eax, &ebx, &ecx, &edx);
		if ((eax & 0xff) >= 32 && (eax & 0xff) <= 52)
			bits = eax & 0xff;
	}
	return bits;
}

// With 36 bits, 0xfffffffff passes and 0x1000000000 leaves a 1 after the shift and fails.
bool phys_addr_valid(u64 addr) { return !(addr >> phys_bits()); }

u64 io_prot(unsigned long type)
{
	switch (type) {
	case _PAGE_CACHE_UC:
		return __PAGE_KERNEL_IO_NOCACHE;
	case _PAGE_CACHE_UC_MINUS:
		return __PAGE_KERNEL_IO_UC_MINUS;
	case _PAGE_CACHE_WC:
		return __PAGE_KERNEL_IO_WC;
	default:
		return __PAGE_KERNEL_IO;
	}
}

bool new_type_allowed(u64 start, u64 size, unsigned long req, unsigned long granted)
{
	// A reservation may come back with another type than the one asked for. Write-back in place of
	// write-combining is refused, and so is write-back in place of uncached-minus outside the ISA
	// window, since device accesses would then be cached. Other substitutions are accepted, and
	// the mapping takes the granted type.
	if ((req == _PAGE_CACHE_UC_MINUS && !is_ISA_range(start, start + size - 1) &&
	     granted == _PAGE_CACHE_WB) ||
	    (req == _PAGE_CACHE_WC && granted == _PAGE_CACHE_WB))
		return false;
	return true;
}

void *__ioremap_caller(resource_size_t phys_addr, unsigned long size, unsigned long prot_val,
		       void *caller)
{
	u64 last_addr = phys_addr + size - 1;
	// An empty range, or one whose last byte wraps past the top of the address type, is refused
	// before anything is reserved.
	if (!size || last_addr < phys_addr)
		return nullptr;
	if (!phys_addr_valid(phys_addr)) {
		printk(KERN_WARNING "ioremap: invalid physical address %llx\n", phys_addr);
		WARN_ON_ONCE(1);
		return nullptr;
	}
	// The ISA window is reached through the direct mapping, so no area or reservation is made;
	// iounmap has a matching test that returns without looking for one.
	if (is_ISA_range(phys_addr, last_addr))
		return __va((unsigned long)phys_addr);

	static bool multiple_bars_told;
	if (iomem_map_sanity_check(phys_addr, size) && !multiple_bars_told) {
		multiple_bars_told = true;
		printk(KERN_INFO "Info: mapping multiple BARs. Your kernel is fine.");
	}

	// RAM the kernel uses must not be mapped a second time with another cache type.
	for (u64 pfn = phys_addr >> PAGE_SHIFT; (pfn << PAGE_SHIFT) < (last_addr & page_mask64); pfn++) {
		int is_ram = page_is_ram((unsigned long)pfn);
		if (is_ram && mem_map && pfn < max_mapnr &&
		    !PageReserved(pfn_to_page((unsigned long)pfn)))
			return nullptr;
		WARN_ON_ONCE(is_ram);
	}

	// Page tables map whole pages, so the offset is set aside and added back to the result. For
	// 0xfebf1234 and size 0x1000 the offset is 0x234, the base 0xfebf1000, the end rounds up to
	// 0xfebf3000, and two pages are mapped.
	unsigned long offset = (unsigned long)(phys_addr & ~page_mask64);
	phys_addr &= page_mask64;
	u64 full = page_align64(last_addr + 1) - phys_addr;
	// The length is worked out in 64 bits and bounded here, before it is narrowed to unsigned
	// long.
	if (full > 0xffffffffULL - PAGE_SIZE)
		return nullptr;
	size = (unsigned long)full;

	unsigned long new_prot_val;
	int retval = reserve_memtype(phys_addr, phys_addr + size, prot_val, &new_prot_val);
	if (retval) {
		printk(KERN_ERR "ioremap reserve_memtype failed %d\n", retval);
		return nullptr;
	}
	if (prot_val != new_prot_val) {
		if (!new_type_allowed(phys_addr, size, prot_val, new_prot_val)) {
			printk(KERN_ERR "ioremap error for 0x%llx-0x%llx, requested 0x%lx, got 0x%lx\n",
			       phys_addr, phys_addr + size, prot_val, new_prot_val);
			free_memtype(phys_addr, phys_addr + size);
			return nullptr;
		}
		// From here on the granted type is used, so that the page table entries agree with the
		// reservation.
		prot_val = new_prot_val;
	}

	vm_struct *area = get_vm_area_caller(size, VM_IOREMAP, caller);
	if (!area)
		goto err_free_memtype;
	area->phys_addr = (unsigned long)phys_addr;
	{
		// The inner block keeps vaddr out of the scope of the labels: C++ forbids the earlier goto
		// to jump past its initialisation.
		unsigned long vaddr = (unsigned long)area->addr;
		if (kernel_map_sync_memtype(phys_addr, size, prot_val))
			goto err_free_area;
		if (ioremap_page_range(vaddr, vaddr + size, phys_addr, __pgprot(io_prot(prot_val))))
			goto err_free_area;
		return (void *)(vaddr + offset);
	}

// The labels undo the steps in reverse, falling through from the area to the reservation. A
// failure before the area exists enters at the second one.
err_free_area:
	free_vm_area(area);
err_free_memtype:
	free_memtype(phys_addr, phys_addr + size);
	return nullptr;
}

// The early slots.
constexpr int nr_slots = FIX_BTMAPS_SLOTS;
// Page-aligned because a middle-directory entry points to a table by frame number and has no room
// for an offset.
alignas(PAGE_SIZE) pte_t bm_pte[PTRS_PER_PTE];
unsigned long slot_virt[nr_slots];
// Null marks a free slot; otherwise this is the exact address handed out, offset included, and
// early_iounmap finds the slot by comparing with it.
void *prev_map[nr_slots];
unsigned long prev_size[nr_slots];
int after_paging_init;

pmd_t *early_ioremap_pmd(unsigned long addr)
{
	// Takes the directory from CR3, so the entry found belongs to the tables the processor is
	// using at this moment.
	pgd_t *base = (pgd_t *)__va(read_cr3());
	pgd_t *pgd = &base[pgd_index(addr)];
	return pmd_offset(pgd, addr);
}

// The index ignores which middle-directory entry the address falls under, so this holds only while
// the slots share a single one; early_ioremap_init warns if they do not.
pte_t *early_ioremap_pte(unsigned long addr) { return &bm_pte[pte_index(addr)]; }

void __early_set_fixmap(unsigned idx, u64 phys, u64 prot)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	unsigned long addr = fix_to_virt(idx);
	pte_t *pte = early_ioremap_pte(addr);
	if (prot)
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, prot));
	else
		pte_clear(nullptr, addr, pte);
	// The processor may still hold the slot's previous translation, which would outlive the new
	// entry.
	__flush_tlb_one(addr);
}

void early_set_fixmap(unsigned idx, u64 phys, u64 prot)
{
	if (after_paging_init)
		__native_set_fixmap(idx, pfn_pte(phys >> PAGE_SHIFT, prot));
	else
		__early_set_fixmap(idx, phys, prot);
}

void early_clear_fixmap(unsigned idx)
{
	if (after_paging_init)
		__native_set_fixmap(idx, pte_t{});
	else
		__early_set_fixmap(idx, 0, 0);
}

void *__early_ioremap(resource_size_t phys_addr, unsigned long size, u64 prot)
{
	WARN_ON(system_state != SYSTEM_BOOTING);
	int slot = -1;
	for (int i = 0; i < nr_slots; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}
	if (slot < 0) {
		printk(KERN_INFO "early_iomap(%08llx, %08lx) not found slot\n", phys_addr, size);
		WARN_ON(1);
		return nullptr;
	}
	if (early_ioremap_debug) {
		printk(KERN_INFO "early_ioremap(%08llx, %08lx) [%d] => ", phys_addr, size, slot);
		dump_stack();
	}
	u64 last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr) {
		WARN_ON(1);
		return nullptr;
	}
	prev_size[slot] = size;
	unsigned long offset = (unsigned long)(phys_addr & ~page_mask64);
	phys_addr &= page_mask64;
	u64 nrpages = (page_align64(last_addr + 1) - phys_addr) >> PAGE_SHIFT;
	// A slot has FIX_NR_BTMAPS pages, and the start offset counts: two bytes at 0x1fff need two
	// pages. Returning here leaves prev_map null, so the slot stays free.
	if (nrpages > FIX_NR_BTMAPS) {
		WARN_ON(1);
		return nullptr;
	}
	// Fixmap indices run against addresses: a lower index is a higher virtual address. Counting
	// idx down therefore maps rising physical pages at rising virtual ones.
	unsigned idx = FIX_BTMAP_BEGIN - FIX_NR_BTMAPS * slot;
	while (nrpages > 0) {
		early_set_fixmap(idx, phys_addr, prot);
		phys_addr += PAGE_SIZE;
		--idx;
		--nrpages;
	}
	if (early_ioremap_debug)
		printk(KERN_CONT "%08lx + %08lx\n", offset, slot_virt[slot]);
	prev_map[slot] = (void *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

int early_ioremap_debug_setup(char *)
{
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

}  // namespace

extern "C" {

int page_is_ram(unsigned long pagenr)
{
	if (pagenr == 0)
		return 0;
	if (pagenr >= (BIOS_BEGIN >> PAGE_SHIFT) && pagenr < (BIOS_END >> PAGE_SHIFT))
		return 0;
	for (u32 i = 0; i < e820.nr_map; i++) {
		if (e820.map[i].type != E820_RAM)
			continue;
		// Only pages wholly inside an entry count, so the start rounds up and the end rounds down.
		// RAM from 0 to 0x9fc00 ends at page 0x9f, and that partly covered page is not reported.
		u64 addr = (e820.map[i].addr + PAGE_SIZE - 1) >> PAGE_SHIFT;
		u64 end = (e820.map[i].addr + e820.map[i].size) >> PAGE_SHIFT;
		if (pagenr >= addr && pagenr < end)
			return 1;
	}
	return 0;
}

// Uses the underscore variants, which alter the page tables and leave the memory type reservation
// alone. A type other than write-back or write-combining ends up uncached-minus.
int ioremap_change_attr(unsigned long vaddr, unsigned long size, unsigned long prot_val)
{
	unsigned long nrpages = size >> PAGE_SHIFT;
	switch (prot_val) {
	case _PAGE_CACHE_WB:
		return _set_memory_wb(vaddr, nrpages);
	case _PAGE_CACHE_WC:
		return _set_memory_wc(vaddr, nrpages);
	default:
		return _set_memory_uc(vaddr, nrpages);
	}
}

void *ioremap_nocache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_UC_MINUS, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_nocache);

void *ioremap_cache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_WB, __builtin_return_address(0));
}

void *ioremap_wc(resource_size_t phys_addr, unsigned long size)
{
	if (pat_enabled)
		return __ioremap_caller(phys_addr, size, _PAGE_CACHE_WC, __builtin_return_address(0));
	// Without the attribute table, write-combining cannot be expressed in the entry, so the
	// request becomes an uncached-minus one.
	return ioremap_nocache(phys_addr, size);
}

void *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	// Just the cache type bits of the caller's value are used; io_prot supplies the rest of the
	// protection.
	return __ioremap_caller(phys_addr, size, prot_val & _PAGE_CACHE_MASK, __builtin_return_address(0));
}

void iounmap(volatile void *addr)
{
	if ((void *)addr <= high_memory)
		return;
	if ((unsigned long)addr >= (unsigned long)__va(ISA_START_ADDRESS) &&
	    (unsigned long)addr < (unsigned long)__va(ISA_END_ADDRESS))
		return;
	void *base = (void *)((unsigned long)addr & PAGE_MASK);
	vm_struct *p = find_vm_area(base);
	if (!p) {
		printk(KERN_ERR "iounmap: bad address %p\n", base);
		dump_stack();
		return;
	}
	// The area's size counts one page more than was mapped, hence the subtraction: the range must
	// equal the one __ioremap_caller reserved. It is read from p before the area is removed and
	// freed.
	free_memtype(p->phys_addr, (u64)p->phys_addr + p->size - PAGE_SIZE);
	vm_struct *o = remove_vm_area(base);
	BUG_ON(p != o || o == nullptr);
	kfree(p);
}
EXPORT_SYMBOL(iounmap);

void *xlate_dev_mem_ptr(unsigned long phys)
{
	unsigned long start = phys & PAGE_MASK;
	if (page_is_ram(start >> PAGE_SHIFT))
		return __va(phys);
	unsigned long type;
	// This short reservation finds out which type the page may have. __ioremap_caller then makes
	// its own with that type, so this one can be dropped whether or not the mapping worked.
	if (reserve_memtype(start, (u64)start + PAGE_SIZE, _PAGE_CACHE_WB, &type))
		return nullptr;
	void *addr = __ioremap_caller(start, PAGE_SIZE, type, __builtin_return_address(0));
	free_memtype(start, (u64)start + PAGE_SIZE);
	if (addr)
		addr = (void *)((unsigned long)addr | (phys & ~PAGE_MASK));
	return addr;
}

void unxlate_dev_mem_ptr(unsigned long phys, void *addr)
{
	// Must decide as xlate_dev_mem_ptr did: RAM was answered from the direct mapping and has
	// nothing to unmap.
	if (page_is_ram(phys >> PAGE_SHIFT))
		return;
	iounmap((void *)((unsigned long)addr & PAGE_MASK));
}

void early_ioremap_init(void)
{
	if (early_ioremap_debug)
		printk(KERN_INFO "early_ioremap_init()\n");
	after_paging_init = 0;
	for (int i = 0; i < nr_slots; i++)
		slot_virt[i] = fix_to_virt(FIX_BTMAP_BEGIN - FIX_NR_BTMAPS * i);

	pmd_t *pmd = early_ioremap_pmd(fix_to_virt(FIX_BTMAP_BEGIN));
	for (pte_t &p : bm_pte)
		p = pte_t{};
	// A hypervisor has to learn that the page becomes a page table before set_pmd links it.
	paravirt_alloc_pte(nullptr, __pa(bm_pte) >> PAGE_SHIFT);
	set_pmd(pmd, __pmd(__pa(bm_pte) | _PAGE_TABLE));

	// bm_pte backs one middle-directory entry, so the first and the last slot page must both fall
	// under it.
	if (pmd != early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(1);
		printk(KERN_WARNING "pmd %p != %p\n", pmd, early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END)));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n", fix_to_virt(FIX_BTMAP_BEGIN));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_END):   %08lx\n", fix_to_virt(FIX_BTMAP_END));
		printk(KERN_WARNING "FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		printk(KERN_WARNING "FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

void early_ioremap_reset(void) { after_paging_init = 1; }

void *early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, __PAGE_KERNEL_IO);
}

void *early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, __PAGE_KERNEL);
}

void early_iounmap(void *addr, unsigned long size)
{
	int slot = -1;
	for (int i = 0; i < nr_slots; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}
	if (slot < 0) {
		printk(KERN_INFO "early_iounmap(%p, %08lx) not found slot\n", addr, size);
		WARN_ON(1);
		return;
	}
	// The size must be the one given at mapping time, as the number of pages to clear is derived
	// from it.
	if (prev_size[slot] != size) {
		printk(KERN_INFO "early_iounmap(%p, %08lx) [%d] size not consistent %08lx\n", addr, size,
		       slot, prev_size[slot]);
		WARN_ON(1);
		return;
	}
	if (early_ioremap_debug) {
		printk(KERN_INFO "early_iounmap(%p, %08lx) [%d]\n", addr, size, slot);
		dump_stack();
	}
	unsigned long virt_addr = (unsigned long)addr;
	if (virt_addr < fix_to_virt(FIX_BTMAP_BEGIN)) {
		WARN_ON(1);
		return;
	}
	unsigned long offset = virt_addr & ~PAGE_MASK;
	// Repeats the page count of the mapping: offset 0xff0 with size 0x20 reaches 0x1010, which
	// rounds up to two pages.
	unsigned long nrpages = (unsigned long)(page_align64((u64)offset + size) >> PAGE_SHIFT);
	unsigned idx = FIX_BTMAP_BEGIN - FIX_NR_BTMAPS * slot;
	while (nrpages > 0) {
		early_clear_fixmap(idx);
		--idx;
		--nrpages;
	}
	prev_map[slot] = nullptr;
}

int check_early_ioremap_leak(void)
{
	int count = 0;
	for (int i = 0; i < nr_slots; i++)
		if (prev_map[i])
			count++;
	if (!count)
		return 0;
	WARN(1, KERN_WARNING "Debug warning: early ioremap leak of %d areas detected.\n", count);
	printk(KERN_WARNING "please boot with early_ioremap_debug and report the dmesg.\n");
	return 1;
}
}

// Run late in start-up, when a slot still in use counts as leaked.
late_initcall(check_early_ioremap_leak);
