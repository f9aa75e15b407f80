// Kernel threads.
#pragma once

#include <quorv/types.h>

extern "C" {
int kthreadd(void *unused);
}
