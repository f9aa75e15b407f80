// SFI tables (placeholder until the firmware-table parsers exist).
#include <quorv/sfi.h>

extern "C" {
void sfi_init_late(void) {}
}
