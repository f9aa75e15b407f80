// Host stand-ins of the real-mode restart, the warm-boot word and vmxoff (see reboot_host.h).
#include "host_kernel.h"
#include "reboot_host.h"

#include <asm/reboot.h>

namespace {
host_reboot_record record;
}

host_reboot_record &host_reboot() { return record; }
void host_reboot_reset() { record = {}; }

extern "C" {
void write_warm_boot_word(u16 mode) { record.warm_boot_words.push_back(mode); }
void cpu_vmxoff(void) { record.vmxoffs++; }
void machine_real_restart(const unsigned char *, int) { record.real_mode_restarts++; }
}

namespace {
HOST_RESET_HOOK(host_reboot_reset);
}
