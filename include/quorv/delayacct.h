// Delay accounting: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void delayacct_init(void);
}
