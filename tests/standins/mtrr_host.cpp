// Host stand-in of the MTRR set-up: no ranges to program, nothing trimmed.
#include <asm/mtrr.h>

extern "C" {
void mtrr_bp_init(void) {}
int mtrr_trim_uncached_memory(unsigned long) { return 0; }
void set_mtrr_aps_delayed_init(void) {}
void mtrr_aps_init(void) {}
}
