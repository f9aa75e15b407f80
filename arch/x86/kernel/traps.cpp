// The trap table (placeholder: the early interrupt table stays until traps are built).
#include <asm/traps.h>

extern "C" {
void trap_init(void) {}
}
