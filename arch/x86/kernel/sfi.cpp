// SFI tables (placeholder until the firmware-table issue).

extern "C" {
void sfi_init_late(void) {}
}
