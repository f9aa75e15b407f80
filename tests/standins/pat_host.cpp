// Host stand-in for the memory-type reservations (see pat_host.h).
#include "host_kernel.h"
#include "pat_host.h"

#include <asm/pat.h>
#include <asm/pgtable.h>

namespace {
host_pat_state state;
void pat_host_reset() { state = {0, -1, {}, {}}; }
HOST_RESET_HOOK(pat_host_reset);
}

host_pat_state &host_pat() { return state; }

extern "C" {
int pat_enabled;

int reserve_memtype(u64 start, u64 end, unsigned long req_type, unsigned long *new_type)
{
	if (state.fail)
		return state.fail;
	unsigned long type = state.grant >= 0 ? (unsigned long)state.grant : req_type;
	if (new_type)
		*new_type = type;
	state.reserved.push_back({start, end, type});
	return 0;
}

int free_memtype(u64 start, u64 end)
{
	state.freed.push_back({start, end, 0});
	return 0;
}

int kernel_map_sync_memtype(u64, unsigned long, unsigned long) { return 0; }
// Every host range is device memory, at the type granted (uncached-minus unless chosen).
int pat_pagerange_is_ram(u64, u64) { return 0; }
unsigned long lookup_memtype(u64) { return state.grant >= 0 ? (unsigned long)state.grant : _PAGE_CACHE_UC_MINUS; }
void pat_init(void) {}
}
