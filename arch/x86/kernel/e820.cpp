// The firmware memory map (placeholder until the map is read).
#include <asm/setup.h>
extern "C" {
const char *default_machine_specific_memory_setup(void) { return "BIOS-e820"; }
}
