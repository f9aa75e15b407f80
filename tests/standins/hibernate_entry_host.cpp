// Hibernation's lowest level on the host: no registers to keep, so the image is made at once;
// the jump into a loaded image is counted and returns (the copy it makes is the machine's).
#include "hibernate_entry_host.h"
#include "host_kernel.h"

#include <asm/suspend.h>

int host_restore_image_calls;

namespace {
void hibernate_entry_host_reset() { host_restore_image_calls = 0; }
HOST_RESET_HOOK(hibernate_entry_host_reset);
}  // namespace

extern "C" {
int swsusp_save(void);

int swsusp_arch_suspend(void) { return swsusp_save(); }

void restore_image(void) { host_restore_image_calls++; }
}
