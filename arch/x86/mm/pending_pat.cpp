// Memory-type reservations (placeholder until the attribute table is programmed): no type is
// tracked, so every request is granted as asked and nothing needs syncing.
#include <asm/pat.h>

extern "C" {
int pat_enabled;

int reserve_memtype(u64, u64, unsigned long req_type, unsigned long *new_type)
{
	if (new_type)
		*new_type = req_type;
	return 0;
}

int free_memtype(u64, u64) { return 0; }
int kernel_map_sync_memtype(u64, unsigned long, unsigned long) { return 0; }
}
