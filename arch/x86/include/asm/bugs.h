// Checks of the boot processor for known defects.
#pragma once

#include <quorv/types.h>

extern "C" {
void check_bugs(void);
}
