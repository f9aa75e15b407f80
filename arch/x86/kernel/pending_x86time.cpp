// The 8259A's lock until the 8259A driver exists.
#include <asm/i8259.h>
#include <quorv/spinlock.h>

extern "C" {
DEFINE_SPINLOCK(i8259A_lock);
}
