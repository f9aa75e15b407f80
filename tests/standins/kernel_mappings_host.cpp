// Host kernel mappings: the direct mapping is host memory (a frame number is a host address
// less the direct mapping's offset, modulo 2^32), so a directly mapped address is one whose
// frame has a descriptor. The vmalloc window is a reserved range of the host process, and a
// kernel page-table entry written for an address in it maps the entry's frame there from the
// RAM's shared-memory file.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "host_kernel.h"
#include "kernel_mappings_host.h"

#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

namespace {
constexpr unsigned long pkmap_gap = 0x602000;  // from the window's end to the fixmap top

int ram_fd = -1;
unsigned long ram_first_pfn, ram_pages;
unsigned long reserved, reserved_end;
int tlb_flushes;

void __regparm3 (*native_set_pte_at)(mm_struct *, unsigned long, pte_t *, pteval_t);
void __regparm3 (*native_pte_clear)(mm_struct *, unsigned long, pte_t *);

void kernel_mappings_host_reset() { tlb_flushes = 0; }
HOST_RESET_HOOK(kernel_mappings_host_reset);

__attribute__((noreturn)) void window_fail(const char *what)
{
	perror(what);
	abort();
}

void window_reserve(unsigned long start, unsigned long end)
{
	if (mmap((void *)start, end - start, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
		 -1, 0) == MAP_FAILED)
		window_fail("vmalloc window");
}

bool in_window(unsigned long addr) { return addr >= reserved && addr < reserved_end; }

void __regparm3 host_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t v)
{
	native_set_pte_at(mm, addr, ptep, v);
	if (!in_window(addr))
		return;
	if (!(v & _PAGE_PRESENT)) {
		window_reserve(addr, addr + PAGE_SIZE);
		return;
	}
	unsigned long pfn = (unsigned long)((v & PTE_PFN_MASK) >> PAGE_SHIFT);
	BUG_ON(pfn < ram_first_pfn || pfn - ram_first_pfn >= ram_pages);
	int prot = (v & _PAGE_RW) ? PROT_READ | PROT_WRITE : PROT_READ;
	if (mmap((void *)addr, PAGE_SIZE, prot, MAP_SHARED | MAP_FIXED, ram_fd,
		 (off_t)((pfn - ram_first_pfn) << PAGE_SHIFT)) == MAP_FAILED)
		window_fail("window mapping");
}

void __regparm3 host_pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	native_pte_clear(mm, addr, ptep);
	if (in_window(addr))
		window_reserve(addr, addr + PAGE_SIZE);
}
}  // namespace

void host_window_setup(int fd, unsigned long first_pfn, unsigned long pages)
{
	ram_fd = fd;
	ram_first_pfn = first_pfn;
	ram_pages = pages;
	if (!reserved) {
		unsigned long bytes = host_window_bytes + (4UL << 20);
		void *w = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (w == MAP_FAILED)
			window_fail("vmalloc window");
		reserved = (unsigned long)w;
		reserved_end = reserved + bytes;
	}
	window_reserve(reserved, reserved_end);
	if (pv_mmu_ops.set_pte_at != host_set_pte_at) {
		native_set_pte_at = pv_mmu_ops.set_pte_at;
		pv_mmu_ops.set_pte_at = host_set_pte_at;
	}
	if (pv_mmu_ops.pte_clear != host_pte_clear) {
		native_pte_clear = pv_mmu_ops.pte_clear;
		pv_mmu_ops.pte_clear = host_pte_clear;
	}

	// The window ends 2 MB-aligned inside the reserved range, with the persistent-kmap window
	// and the fixed mappings above it as on the machine.
	unsigned long window_end = (reserved_end & ~0x1fffffUL) - 2 * PAGE_SIZE;
	__FIXADDR_TOP = window_end + 2 * PAGE_SIZE + pkmap_gap;
	high_memory = (void *)(window_end - host_window_bytes - VMALLOC_OFFSET);
	BUG_ON(VMALLOC_END != window_end || VMALLOC_START < reserved);

	for (unsigned i = 0; i < PTRS_PER_PGD; i++)
		swapper_pg_dir[i] = pgd_t{0};
	for (unsigned i = pgd_index(VMALLOC_START); i <= pgd_index(VMALLOC_END - 1); i++) {
		unsigned long pmd = get_zeroed_page(GFP_KERNEL);
		BUG_ON(!pmd);
		swapper_pg_dir[i] = pgd_t{__pa(pmd) | _PAGE_PRESENT};
	}
}

int host_tlb_flushes() { return tlb_flushes; }

extern "C" {
bool __virt_addr_valid(unsigned long x)
{
	unsigned long pfn = __pa(x) >> PAGE_SHIFT;
	return pfn >= contig_page_data.node_start_pfn && pfn < max_mapnr && !in_window(x);
}

void flush_tlb_all(void) { tlb_flushes++; }
}
