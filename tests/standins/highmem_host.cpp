// Host atomic and persistent mappings: every frame is reached at its direct-mapped address
// (host memory stands behind every frame), and the count of mappings held lets tests see
// that each one is released.
#include "highmem_host.h"
#include "host_kernel.h"

#include <quorv/highmem.h>
#include <quorv/mm.h>

namespace {
int kmaps_held;

void highmem_host_reset() { kmaps_held = 0; }
HOST_RESET_HOOK(highmem_host_reset);

void *frame_address(unsigned long pfn) { return __va(pfn << PAGE_SHIFT); }
}

int host_kmaps_held(void) { return kmaps_held; }

extern "C" {
void *kmap_atomic_prot(page *pg, km_type, pgprot_t)
{
	kmaps_held++;
	return frame_address(page_to_pfn(pg));
}

void *kmap_atomic(page *pg, km_type type) { return kmap_atomic_prot(pg, type, pgprot_t{}); }

void *kmap_atomic_prot_pfn(unsigned long pfn, km_type, pgprot_t)
{
	kmaps_held++;
	return frame_address(pfn);
}

void *kmap_atomic_pfn(unsigned long pfn, km_type type) { return kmap_atomic_prot_pfn(pfn, type, pgprot_t{}); }

void kunmap_atomic(void *, km_type) { kmaps_held--; }

page *kmap_atomic_to_page(void *ptr) { return virt_to_page(ptr); }

void *kmap(page *pg)
{
	kmaps_held++;
	return frame_address(page_to_pfn(pg));
}

void kunmap(page *) { kmaps_held--; }
}
