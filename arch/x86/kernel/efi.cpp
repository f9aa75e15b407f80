// EFI run-time services (placeholder: EFI is never enabled by the PC boot path yet).

extern "C" {
int efi_enabled;
void efi_enter_virtual_mode(void) {}
}
