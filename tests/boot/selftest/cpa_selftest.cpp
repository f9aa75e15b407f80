// Self-check of attribute changes of kernel mappings ("selftest=cpa"), run once every initcall
// has run: each change is applied and undone on a vmalloc area, on one page inside a large page
// of the direct mapping and on a whole 2 MiB page, with the entries (level and bits) dumped
// around it; a write to a read-only page must fault through the exception table; a large page
// changed alike stays whole, one changed in part is split for good and the direct mapping's
// counts move; the protections the kernel needs hold whatever is asked. With the attribute
// table on, a table of memory-type reservations gives the results and messages it must.
#include <asm/cacheflush.h>
#include <asm/e820.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <quorv/bootmem.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/sprintf.h>
#include <quorv/vmalloc.h>

namespace {

int failures;

void report(const char *what, bool ok)
{
	if (!ok)
		failures++;
	printk(KERN_INFO "selftest: cpa: %s: %s\n", what, ok ? "ok" : "FAILED");
}

struct entry {
	unsigned int level;
	u64 bits;
};

entry look(unsigned long addr)
{
	unsigned int level;
	pte_t *pte = lookup_address(addr, &level);
	return {level, pte ? pte->pte & ~PTE_PFN_MASK : 0};
}

void dump(const char *layout, const char *when, unsigned long addr)
{
	entry e = look(addr);
	printk(KERN_INFO "selftest: cpa: %s %s %08lx: level %u bits %016llx\n", layout, when, addr, e.level,
	       e.bits);
}

// A store that resumes after itself through the exception table when it faults.
bool write_faults(unsigned long addr)
{
	int faulted = 0;
	__asm__ __volatile__("1:\tmovl $0x5a5a5a5a, (%1)\n2:\n"
			     ".pushsection .text.fixup, \"ax\"\n"
			     "3:\tmovl $1, %0\n"
			     "\tjmp 2b\n"
			     ".popsection\n" _ASM_EXTABLE(1b, 3b)
			     : "+r"(faulted) : "r"(addr) : "memory");
	return faulted;
}

struct change {
	const char *name;
	int (*set)(unsigned long, int);
	int (*undo)(unsigned long, int);
	u64 mask;      // the bits the change is about
	u64 expected;  // those bits after it, when the processor supports them
};

u64 wc_bits() { return pat_enabled ? _PAGE_CACHE_WC : _PAGE_CACHE_UC_MINUS; }

// Cache changes of direct-mapped memory take a reservation; elsewhere the bits alone change.
int direct_wc(unsigned long addr, int n) { return set_memory_wc(addr, n); }

struct layout {
	const char *name;
	unsigned long addr;
	int pages;
	bool direct;
};

void check_changes(const layout &l)
{
	const change changes[] = {
		{"ro/rw", set_memory_ro, set_memory_rw, _PAGE_RW, 0},
		{"x/nx", set_memory_x, set_memory_nx, _PAGE_NX, 0},
		{"uc/wb", l.direct ? set_memory_uc : _set_memory_uc, l.direct ? set_memory_wb : _set_memory_wb,
		 _PAGE_CACHE_MASK, _PAGE_CACHE_UC_MINUS},
		{"wc/wb", l.direct ? direct_wc : _set_memory_wc, l.direct ? set_memory_wb : _set_memory_wb,
		 _PAGE_CACHE_MASK, l.direct ? wc_bits() : _PAGE_CACHE_WC},
	};
	unsigned long last = l.addr + (l.pages - 1) * PAGE_SIZE;
	for (const change &c : changes) {
		entry before = look(l.addr);
		dump(l.name, "before", l.addr);
		u64 expected = (c.expected & __supported_pte_mask) | (before.bits & c.mask & ~__supported_pte_mask);
		bool ok = c.set(l.addr, l.pages) == 0;
		dump(l.name, c.name, l.addr);
		ok = ok && (look(l.addr).bits & c.mask) == expected && (look(last).bits & c.mask) == expected;
		ok = ok && c.undo(l.addr, l.pages) == 0;
		dump(l.name, "after", l.addr);
		ok = ok && (look(l.addr).bits & c.mask) == (before.bits & c.mask) &&
		     (look(last).bits & c.mask) == (before.bits & c.mask);
		char what[64];
		snprintf(what, sizeof(what), "%s %s changes and returns", l.name, c.name);
		report(what, ok);
	}
	bool ro = set_memory_ro(l.addr, l.pages) == 0 && write_faults(last);
	bool rw = set_memory_rw(l.addr, l.pages) == 0 && !write_faults(last);
	char what[64];
	snprintf(what, sizeof(what), "%s write to a read-only page faults", l.name);
	report(what, ro && rw);
}

// A vmalloc page's direct alias follows every change but no-execute.
void check_alias(unsigned long vaddr)
{
	page *pg = vmalloc_to_page((void *)vaddr);
	if (PageHighMem(pg))
		return;
	unsigned long direct = (unsigned long)page_address(pg);
	u64 nx_before = look(direct).bits & _PAGE_NX;
	bool ok = set_memory_ro(vaddr, 1) == 0 && !(look(direct).bits & _PAGE_RW);
	ok = set_memory_rw(vaddr, 1) == 0 && (look(direct).bits & _PAGE_RW) && ok;
	ok = set_memory_x(vaddr, 1) == 0 && !(look(vaddr).bits & _PAGE_NX) && (look(direct).bits & _PAGE_NX) == nx_before &&
	     ok;
	ok = set_memory_nx(vaddr, 1) == 0 && ok;
	report("vmalloc direct alias follows ro/rw, not x", ok);
}

unsigned long directmap_kb(int level) { return direct_pages_count[level] * (level == PG_LEVEL_2M ? 2048 : 4); }

void check_large_pages(unsigned long block)
{
	layout whole = {"whole 2M page", block, PTRS_PER_PMD, true};
	check_changes(whole);
	report("whole 2M page stays one large entry", look(block).level == PG_LEVEL_2M);

	unsigned long kb4 = directmap_kb(PG_LEVEL_4K), kb2m = directmap_kb(PG_LEVEL_2M);
	bool ok = set_memory_ro(block + PAGE_SIZE, PTRS_PER_PMD - 1) == 0;
	ok = ok && look(block).level == PG_LEVEL_4K && (look(block).bits & _PAGE_RW) &&
	     !(look(block + PAGE_SIZE).bits & _PAGE_RW);
	ok = ok && directmap_kb(PG_LEVEL_4K) == kb4 + 2048 && directmap_kb(PG_LEVEL_2M) == kb2m - 2048;
	printk(KERN_INFO "selftest: cpa: DirectMap4k %lu -> %lu kB, DirectMap2M %lu -> %lu kB\n", kb4,
	       directmap_kb(PG_LEVEL_4K), kb2m, directmap_kb(PG_LEVEL_2M));
	ok = set_memory_rw(block + PAGE_SIZE, PTRS_PER_PMD - 1) == 0 && look(block).level == PG_LEVEL_4K && ok;
	report("511 of 512 pages split the large page for good", ok);
}

void check_static_protections()
{
	unsigned long text = (unsigned long)_text + PAGE_SIZE;
	bool ok = set_memory_nx(text, 1) == 0 && !(look(text).bits & _PAGE_NX);
	unsigned long bios = (unsigned long)__va(BIOS_BEGIN);
	ok = ok && set_memory_nx(bios, 1) == 0 && !(look(bios).bits & _PAGE_NX);
	unsigned long rodata = PAGE_ALIGN((unsigned long)__start_rodata);
	ok = ok && set_memory_rw(rodata, 1) == 0 && !(look(rodata).bits & _PAGE_RW);
	report("static protections hold", ok);
}

// Device memory nothing else reserves (between the end of RAM and the PCI windows).
constexpr u64 DEV = 0xd8000000ULL;
constexpr long NONE = -2;  // no out pointer

struct reservation {
	const char *what;
	bool reserve;  // else free
	u64 start, end;
	unsigned long req;
	long granted;  // NONE: reserve without an out pointer
	int ret;
};

// I/O mappings: the type granted is handed back, except an uncached or write-combining
// request granted write-back outside the ISA range, which is refused and not kept.
void check_io_reservations()
{
	unsigned long type = _PAGE_CACHE_WC;
	report("I/O WC on a free range", io_reserve_memtype(DEV, DEV + 0x1000, &type) == 0 && type == _PAGE_CACHE_WC);
	io_free_memtype(DEV, DEV + 0x1000);
	report("I/O WC freed", free_memtype(DEV, DEV + 0x1000) == -EINVAL);

	bool ok = reserve_memtype(DEV, DEV + 0x2000, _PAGE_CACHE_UC_MINUS, nullptr) == 0;
	type = _PAGE_CACHE_WC;
	ok = io_reserve_memtype(DEV, DEV + 0x2000, &type) == 0 && type == _PAGE_CACHE_UC_MINUS && ok;
	io_free_memtype(DEV, DEV + 0x2000);
	ok = free_memtype(DEV, DEV + 0x2000) == 0 && ok;
	report("I/O WC over UC- takes UC-", ok);

	// Above the end of RAM, where the firmware's default type (write-back) is in force, a
	// write-back reservation is granted as asked; an uncached request over it gets WB.
	u64 wb = ((u64)max_pfn << PAGE_SHIFT) + 0x10000000ULL;
	unsigned long granted = ~0UL;
	ok = reserve_memtype(wb, wb + 0x1000, _PAGE_CACHE_WB, &granted) == 0 && granted == _PAGE_CACHE_WB;
	type = _PAGE_CACHE_UC_MINUS;
	ok = io_reserve_memtype(wb, wb + 0x1000, &type) == -EBUSY && type == _PAGE_CACHE_UC_MINUS && ok;
	ok = free_memtype(wb, wb + 0x1000) == 0 && ok;
	printk(KERN_INFO "selftest: cpa: write-back device memory at %llx granted %lx\n", wb, granted);
	report("I/O UC- granted WB refused", ok);

	type = _PAGE_CACHE_UC_MINUS;
	ok = io_reserve_memtype(0xa0000, 0xc0000, &type) == 0 && type == _PAGE_CACHE_WB;
	io_free_memtype(0xa0000, 0xc0000);
	report("I/O ISA range granted WB", ok);
}

void check_reservations()
{
	const reservation table[] = {
		{"ISA range granted WB, untracked", true, 0xa0000, 0xc0000, _PAGE_CACHE_UC, _PAGE_CACHE_WB, 0},
		{"ISA range free", false, 0xa0000, 0xc0000, 0, 0, 0},
		{"UC- device range", true, DEV, DEV + 0x2000, _PAGE_CACHE_UC_MINUS, _PAGE_CACHE_UC_MINUS, 0},
		{"UC- overlap of the same type", true, DEV, DEV + 0x2000, _PAGE_CACHE_UC_MINUS, _PAGE_CACHE_UC_MINUS, 0},
		{"WC over UC- takes UC-", true, DEV + 0x1000, DEV + 0x2000, _PAGE_CACHE_WC, _PAGE_CACHE_UC_MINUS, 0},
		{"WC over UC- without out pointer", true, DEV, DEV + 0x1000, _PAGE_CACHE_WC, NONE, -EBUSY},
		{"free of the granted WC", false, DEV + 0x1000, DEV + 0x2000, 0, 0, 0},
		{"free of one UC-", false, DEV, DEV + 0x2000, 0, 0, 0},
		{"free of the other UC-", false, DEV, DEV + 0x2000, 0, 0, 0},
		{"unknown free", false, DEV, DEV + 0x2000, 0, 0, -EINVAL},
	};
	for (const reservation &r : table) {
		bool ok;
		if (r.reserve) {
			unsigned long got = ~0UL;
			int ret = reserve_memtype(r.start, r.end, r.req, r.granted == NONE ? nullptr : &got);
			ok = ret == r.ret && (r.granted == NONE || got == (unsigned long)r.granted);
		} else {
			ok = free_memtype(r.start, r.end) == r.ret;
		}
		report(r.what, ok);
	}
	check_io_reservations();
	u64 ram_end = (u64)max_pfn << PAGE_SHIFT;
	report("half RAM refused", reserve_memtype(ram_end - PAGE_SIZE, ram_end + PAGE_SIZE, _PAGE_CACHE_UC_MINUS,
						   nullptr) == -EINVAL);

	// RAM keeps its type in the page until freed: a second reservation is refused.
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return report("a RAM page", false);
	unsigned long addr = (unsigned long)page_address(pg);
	bool ok = set_memory_uc(addr, 1) == 0 && lookup_memtype(__pa(addr)) == _PAGE_CACHE_UC_MINUS;
	ok = set_memory_uc(addr, 1) == -EINVAL && ok;
	ok = set_memory_wb(addr, 1) == 0 && lookup_memtype(__pa(addr)) == _PAGE_CACHE_WB && ok;
	report("set_memory_uc twice on RAM", ok);
	ok = set_memory_wc(addr, 1) == 0 && lookup_memtype(__pa(addr)) == _PAGE_CACHE_WC;
	ok = set_memory_wb(addr, 1) == 0 && ok;
	report("WC on RAM stays reserved", ok);
	__free_page(pg);
}

void check_cpa()
{
	void *area = vmalloc(4 * PAGE_SIZE);
	if (area) {
		check_changes({"vmalloc", (unsigned long)area, 4, false});
		check_alias((unsigned long)area);
		vfree(area);
	}
	report("vmalloc area", area != nullptr);

	page *blocks = alloc_pages(GFP_KERNEL, 9);
	page *inside = alloc_pages(GFP_KERNEL, 9);
	bool large = blocks && inside && look((unsigned long)page_address(blocks)).level == PG_LEVEL_2M &&
		     look((unsigned long)page_address(inside)).level == PG_LEVEL_2M;
	report("two large direct pages to work on", large);
	if (large) {
		check_changes({"inside a large page", (unsigned long)page_address(inside) + 5 * PAGE_SIZE, 1, true});
		check_large_pages((unsigned long)page_address(blocks));
	}
	if (blocks)
		__free_pages(blocks, 9);
	if (inside)
		__free_pages(inside, 9);
	check_static_protections();
	if (pat_enabled)
		check_reservations();
	if (!failures)
		printk(KERN_INFO "selftest: cpa: all changes held\n");
}

LATE_BOOT_SELFTEST("cpa", check_cpa);

}  // namespace
