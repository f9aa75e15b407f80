// The 8259A pair as the rest of the kernel reaches it.
#pragma once

#include <quorv/spinlock_types.h>

extern "C" {
// Held over every access to the 8259A's ports.
extern spinlock_t i8259A_lock;
}
