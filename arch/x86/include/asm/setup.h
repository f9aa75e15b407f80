// The kernel's copy of the zero page. The variable shares its name with its record type,
// so code that includes this header names the type as "struct boot_params".
#pragma once

#include <asm/bootparam.h>

extern "C" {
extern struct boot_params boot_params;

// Start of the range below 1 MB that the BIOS keeps for itself.
unsigned int bios_reserved_start(u16 lowmem_kb, u16 ebda_segment);
}

extern "C" {
void setup_arch(char **cmdline_p);
void i386_start_kernel(void) __attribute__((noreturn));
void xen_start_kernel(void);
void oguest_entry(void);
void probe_roms(void);
const char *default_machine_specific_memory_setup(void);
}
