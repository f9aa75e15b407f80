// The interrupt controllers of the PC: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void init_IRQ(void);
}
