// The tick counter: one 8-byte word, of which jiffies names the low half. Apart from the timer
// wheel so that code reading the counter does not bring the wheel with it.
#include <quorv/export.h>
#include <quorv/jiffies.h>

extern "C" {
__attribute__((aligned(8))) volatile u64 jiffies_64 = INITIAL_JIFFIES;
}

// The same storage under the 32-bit name (the machine is little-endian).
__asm__(".globl jiffies\n\t.set jiffies, jiffies_64");

EXPORT_SYMBOL(jiffies);
