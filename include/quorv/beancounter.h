// Beancounters: their start-up steps.
#pragma once

#include <quorv/types.h>

extern "C" {
void ub_init_early(void);
void ub_init_late(void);
void ub_init_pbc(void);
}
