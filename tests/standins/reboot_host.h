// Host stand-ins of the restart steps that leave the kernel's world: they record what the
// kernel asked for and return, as the real ones do when the hardware does not reset.
#pragma once

#include <cstdint>
#include <vector>

struct host_reboot_record {
	std::vector<uint16_t> warm_boot_words;  // values written to the word at 0x472
	int real_mode_restarts;                 // machine_real_restart calls
	int vmxoffs;                            // cpu_vmxoff calls
	int acpi_resets;                        // acpi_reboot calls
};

host_reboot_record &host_reboot();
void host_reboot_reset();
