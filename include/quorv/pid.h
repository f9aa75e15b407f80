// Process identifiers: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void pidhash_init(void);
void pidmap_init(void);
}
