// Signals: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void signals_init(void);
}
