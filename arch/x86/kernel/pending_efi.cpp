// EFI run-time services (placeholder: EFI is never enabled by the PC boot path yet).
#include <asm/efi.h>

extern "C" {
int efi_enabled;
void efi_enter_virtual_mode(void) {}
}
