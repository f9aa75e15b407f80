// Built with -O2 (CMakeLists.txt): without optimisation the size is no constant to kmalloc.
#include "built_sizes.h"

#include <quorv/slab.h>

void *built_100(gfp_t gfp) { return kmalloc(100, gfp); }
void *built_zero(gfp_t gfp) { return kmalloc(0, gfp); }
void *built_large(gfp_t gfp) { return kzalloc(10000, gfp); }
