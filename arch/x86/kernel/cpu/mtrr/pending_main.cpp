// Memory type range registers (placeholder until their set-up exists: no interface is
// chosen, so no range is known to be uncached and nothing is trimmed from the memory map).
#include <asm/mtrr.h>

extern "C" {
void mtrr_bp_init(void) {}
int mtrr_trim_uncached_memory(unsigned long) { return 0; }
void set_mtrr_aps_delayed_init(void) {}
void mtrr_aps_init(void) {}
void mtrr_save_state(void) {}
}
