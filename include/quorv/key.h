// Key management: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void key_init(void);
}
