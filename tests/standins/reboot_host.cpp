// Host stand-ins of the real-mode restart, the warm-boot word, vmxoff and the firmware's reset
// register (see reboot_host.h).
#include "host_kernel.h"
#include "reboot_host.h"

#include <asm/reboot.h>
#include <quorv/acpi.h>

namespace {
host_reboot_record record;
}

host_reboot_record &host_reboot() { return record; }
void host_reboot_reset() { record = {}; }

extern "C" {
void write_warm_boot_word(u16 mode) { record.warm_boot_words.push_back(mode); }
void cpu_vmxoff(void) { record.vmxoffs++; }
void machine_real_restart(const unsigned char *, int) { record.real_mode_restarts++; }
void acpi_reboot(void) { record.acpi_resets++; }
}

namespace {
HOST_RESET_HOOK(host_reboot_reset);
}
