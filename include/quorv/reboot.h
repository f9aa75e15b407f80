// Restarting, halting and powering off the machine.
#pragma once

extern "C" {
struct pt_regs;

// Restarts the machine at once, without shutting devices down; does not return.
void emergency_restart(void);

// The machine-level ends of restart, halt and power-off (the platform's operations).
void machine_restart(char *cmd);
void machine_halt(void);
void machine_power_off(void);
void machine_shutdown(void);
void machine_emergency_restart(void);
void machine_crash_shutdown(pt_regs *regs);

// The platform's power-off routine and its preparation; null when none is known.
extern void (*pm_power_off)(void);
extern void (*pm_power_off_prepare)(void);
}
