// EFI: whether the firmware is EFI, and the switch to its virtual mode.
#pragma once

#include <quorv/types.h>

extern "C" {
extern int efi_enabled;
void efi_enter_virtual_mode(void);
}
