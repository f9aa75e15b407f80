// Softirqs: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void softirq_init(void);
}
