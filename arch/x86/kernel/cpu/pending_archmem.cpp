// Stand-ins for the memory type range set-up until it exists: no interface is chosen, so no
// range is known to be uncached and nothing is trimmed from the memory map.
#include <asm/mtrr.h>

extern "C" {
void mtrr_bp_init(void) {}
int mtrr_trim_uncached_memory(unsigned long) { return 0; }
}
