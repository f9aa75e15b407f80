// Host early mappings through the direct-mapping arithmetic (see early_ioremap_host.h).
#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>

namespace {
host_early_ioremap_state state;
void early_ioremap_host_reset() { state = {}; }
HOST_RESET_HOOK(early_ioremap_host_reset);

void *map(resource_size_t phys, unsigned long size)
{
	// The limit itself still passes: with refuse_above 4096, a size of 4096 maps and 4097 fails.
	// Refused requests are neither recorded nor counted.
	if (state.refuse_above && size > state.refuse_above)
		return nullptr;
	// A zero window_hi switches the window off. The end is exclusive: in a window from 0x1000 to
	// 0x3000, 0x1000 bytes at 0x2000 fit and one byte more fails.
	if (state.window_hi && (phys < state.window_lo || phys + size > state.window_hi))
		return nullptr;
	state.maps.push_back({phys, size});
	state.live++;
	if (size > state.largest)
		state.largest = size;
	return __va((unsigned long)phys);
}
}

host_early_ioremap_state &host_early_ioremap() { return state; }
// Cut to 32 bits before widening, so a host address below PAGE_OFFSET wraps as the direct mapping
// does.
uint64_t host_phys_of(const void *p) { return (uint32_t)__pa(p); }

extern "C" {
int early_ioremap_debug;
void early_ioremap_init(void) {}
void early_ioremap_reset(void) {}
void *early_ioremap(resource_size_t phys, unsigned long size) { return map(phys, size); }
void *early_memremap(resource_size_t phys, unsigned long size) { return map(phys, size); }
void early_iounmap(void *addr, unsigned long size)
{
	state.unmaps.push_back({host_phys_of(addr), size});
	state.live--;
}
// Any imbalance counts: a forgotten unmapping leaves live positive, a surplus one makes it
// negative.
int check_early_ioremap_leak(void) { return state.live != 0; }

// The rest of the mapping layer: nothing is mapped (ioremap_nocache and ioremap_cache only
// when a test asks for the direct arithmetic, each recorded), and no frame counts as RAM.
void *ioremap_nocache(resource_size_t phys, unsigned long size)
{
	// The size limit and window of the early mappings do not apply here.
	if (!state.direct_ioremap)
		return nullptr;
	state.io_live++;
	state.io_maps.push_back({(uint64_t)phys, size});
	return __va((unsigned long)phys);
}
void *ioremap_cache(resource_size_t phys, unsigned long size) { return ioremap_nocache(phys, size); }
void *ioremap_wc(resource_size_t, unsigned long) { return nullptr; }
void *ioremap_prot(resource_size_t, unsigned long, unsigned long) { return nullptr; }
void iounmap(volatile void *addr)
{
	// The null from a refused mapping was never counted, so it must not lower the count.
	if (addr && state.direct_ioremap)
		state.io_live--;
}
int ioremap_change_attr(unsigned long, unsigned long, unsigned long) { return 0; }
void *xlate_dev_mem_ptr(unsigned long) { return nullptr; }
void unxlate_dev_mem_ptr(unsigned long, void *) {}
int page_is_ram(unsigned long) { return 0; }
}
