// Requests whose size is fixed where the caller is built, compiled optimised (as the kernel is)
// so that kmalloc takes its inline form.
#pragma once

#include <quorv/gfp_flags.h>

void *built_100(gfp_t gfp);
void *built_zero(gfp_t gfp);
void *built_large(gfp_t gfp);
