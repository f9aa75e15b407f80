// Buffer heads: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void buffer_init(void);
}
