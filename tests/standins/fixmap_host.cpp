// Host fixed mappings: one page of host memory per slot (see fixmap_host.h).
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "fixmap_host.h"

#include <asm/fixmap.h>
#include <asm/pgtable.h>

namespace {
std::vector<host_fixmap_set> fixmap_sets;
alignas(4096) unsigned char pages[host_fixmap_slots][4096];
uint64_t mapped[host_fixmap_slots];
unsigned long reserved_top;
}

unsigned char *host_fixmap_page(unsigned idx) { return idx < host_fixmap_slots ? pages[idx] : nullptr; }
uint64_t host_fixmap_phys(unsigned idx) { return idx < host_fixmap_slots ? mapped[idx] : 0; }

void host_fixmap_reset()
{
	memset(pages, 0, sizeof(pages));
	memset(mapped, 0, sizeof(mapped));
	reserved_top = 0;
}

unsigned long host_fixmap_reserved_top() { return reserved_top; }

// The host's addresses do not move: the reservation is only recorded.
extern "C" void reserve_top_address(unsigned long reserve) { reserved_top = reserve; }

extern "C" void *set_fixmap_nocache(unsigned int idx, phys_addr_t phys)
{
	if (idx >= host_fixmap_slots)
		abort();
	mapped[idx] = phys & ~0xfffUL;
	return pages[idx];
}

// Slots set through the page-table entry: recorded, with the entry, in order.
extern "C" void __native_set_fixmap(unsigned idx, pte_t pte)
{
	host_fixmap_sets().push_back({idx, pte.pte});
}

std::vector<host_fixmap_set> &host_fixmap_sets() { return fixmap_sets; }

// Entries for any other kernel address need the kernel's tables: tests that write them link the
// real page-table code instead of this stand-in.
extern "C" void set_pte_vaddr(unsigned long, pte_t) { abort(); }
extern "C" void __regparm3 native_set_fixmap(unsigned, phys_addr_t, pgprot_t) { abort(); }

namespace {
void host_fixmap_sets_reset() { host_fixmap_sets().clear(); }
HOST_RESET_HOOK(host_fixmap_reset);
HOST_RESET_HOOK(host_fixmap_sets_reset);
}
