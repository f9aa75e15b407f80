// Host atomic mappings: every fake frame is directly addressable; the count of mappings
// held lets tests see that each one is released.
#include "highmem_host.h"
#include "host_kernel.h"

#include <quorv/highmem.h>
#include <quorv/mm.h>

namespace {
int kmaps_held;

void highmem_host_reset() { kmaps_held = 0; }
HOST_RESET_HOOK(highmem_host_reset);
}

int host_kmaps_held(void) { return kmaps_held; }

extern "C" {
void *kmap_atomic(page *pg, km_type)
{
	kmaps_held++;
	return page_address(pg);
}

void kunmap_atomic(void *, km_type) { kmaps_held--; }
}

extern "C" {
void *kmap(page *pg)
{
	kmaps_held++;
	return page_address(pg);
}

void kunmap(page *) { kmaps_held--; }
}
