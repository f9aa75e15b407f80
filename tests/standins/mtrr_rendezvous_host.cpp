// Host stand-in of the range registers' cross-CPU rendezvous for programs whose cross-CPU
// calls are the page allocator tests' own: no register is reprogrammed and no CPU copies the
// boot CPU's state.
#include "../../arch/x86/kernel/cpu/mtrr/mtrr.h"

extern "C" {
void set_mtrr(unsigned int, unsigned long, unsigned long, mtrr_type) {}
void mtrr_ap_init(void) {}
void mtrr_save_state(void) {}
void set_mtrr_aps_delayed_init(void) {}
void mtrr_aps_init(void) {}
}
