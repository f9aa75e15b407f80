// The PC's restart, halt and power-off: the table of machine operations (a paravirtual guest
// installs its own), the reset method chosen by "reboot=", and the NMI shoot-down of the
// other CPUs.
#pragma once

#include <quorv/types.h>

// Reset methods (reboot_type), tried in a loop that falls back to the keyboard controller.
#define BOOT_KBD 'k'
#define BOOT_TRIPLE 't'
#define BOOT_BIOS 'b'
#define BOOT_ACPI 'a'
#define BOOT_EFI 'e'
#define BOOT_CF9 'p'       // PCI reset port 0xcf9, forced
#define BOOT_CF9_COND 'q'  // PCI reset port 0xcf9 when known safe

// Value of the BIOS warm-boot word at physical 0x472 (reboot_mode).
#define REBOOT_MODE_COLD 0
#define REBOOT_MODE_WARM 0x1234

extern "C" {
struct die_args;
struct pt_regs;

struct machine_ops {
	void (*restart)(char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(pt_regs *regs);
	void (*emergency_restart)(void);
};

extern machine_ops machine_ops;

extern int reboot_type;
extern int reboot_mode;
extern int reboot_cpu;  // -1: the boot CPU
extern int reboot_force;
extern int reboot_emergency;
extern bool port_cf9_safe;

int reboot_setup(char *str);

void native_machine_restart(char *cmd);
void native_machine_halt(void);
void native_machine_power_off(void);
void native_machine_shutdown(void);
void native_machine_emergency_restart(void);
void native_machine_crash_shutdown(pt_regs *regs);

// Runs callback on every other CPU from an NMI and leaves those CPUs halted.
typedef void (*nmi_shootdown_cb)(int cpu, die_args *args);
void nmi_shootdown_cpus(nmi_shootdown_cb callback);

// Board-specific resets tried before the keyboard controller.
void mach_reboot_fixups(void);
// Start-up checks of the firmware's identity against the machines that need the PCI or the
// BIOS reset method.
int pci_reboot_init(void);
int reboot_init(void);

// Leaves protected mode and runs length bytes of 16-bit code (such as a jump to the BIOS reset
// entry); returns only where that cannot be done.
void machine_real_restart(const unsigned char *code, int length);
// Tells the BIOS through the word at physical 0x472 whether the next boot is warm or cold.
void write_warm_boot_word(u16 mode);
// Leaves VMX operation on this CPU (the caller checked that it is on).
void cpu_vmxoff(void);
// Leaves VMX operation on this CPU if it is on.
void cpu_emergency_vmxoff(void);
}
