// SFI tables (placeholder until the firmware-table issue).
#include <quorv/sfi.h>

extern "C" {
void sfi_init_late(void) {}
}
