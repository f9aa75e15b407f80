// Option-ROM probing (placeholder until the early platform code).
#include <asm/setup.h>
extern "C" {
void probe_roms(void) {}
}
