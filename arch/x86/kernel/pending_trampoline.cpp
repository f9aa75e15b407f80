// The real-mode trampoline for secondary CPUs (placeholder until SMP bring-up).

#include <asm/trampoline.h>

extern "C" {
void reserve_trampoline_memory(void) {}
}
