// Restarting, halting and powering off the machine.
#pragma once

#include <quorv/compiler.h>
#include <quorv/kernel.h>

// The reboot call's guard word and the companions it accepts.
#define LINUX_REBOOT_MAGIC1 0xfee1deadu
#define LINUX_REBOOT_MAGIC2 672274793u
#define LINUX_REBOOT_MAGIC2A 85072278u
#define LINUX_REBOOT_MAGIC2B 369367448u
#define LINUX_REBOOT_MAGIC2C 537993216u

// The reboot call's commands.
#define LINUX_REBOOT_CMD_RESTART 0x01234567u
#define LINUX_REBOOT_CMD_HALT 0xCDEF0123u
#define LINUX_REBOOT_CMD_CAD_ON 0x89ABCDEFu
#define LINUX_REBOOT_CMD_CAD_OFF 0x00000000u
#define LINUX_REBOOT_CMD_POWER_OFF 0x4321FEDCu
#define LINUX_REBOOT_CMD_RESTART2 0xA1B2C3D4u
#define LINUX_REBOOT_CMD_SW_SUSPEND 0xD000FCE2u
#define LINUX_REBOOT_CMD_KEXEC 0x45584543u

// Events of reboot_notifier_list.
#define SYS_RESTART 1
#define SYS_HALT 2
#define SYS_POWER_OFF 3

#define POWEROFF_CMD_LEN 256

extern "C" {
struct pid;
struct pt_regs;
struct work_struct;

// Non-zero: Ctrl-Alt-Del restarts at once; zero: it sends SIGINT to cad_pid.
extern int C_A_D;
extern struct pid *cad_pid;
extern char poweroff_cmd[POWEROFF_CMD_LEN];
extern struct work_struct cad_work;

long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);
// Shut devices down and restart; does not return on the machine.
void kernel_restart(char *cmd);
void kernel_halt(void);
void kernel_power_off(void);
void kernel_restart_prepare(char *cmd);
void kernel_shutdown_prepare(enum system_states state);
// The Ctrl-Alt-Del policy; may run in interrupt context.
void ctrl_alt_del(void);
// Starts poweroff_cmd without waiting: 0 or an error; force powers off if it cannot start.
int orderly_poweroff(bool force);
// A user-mode helper's clean-up that frees its argument vector (from argv_split).
void argv_cleanup(char **argv, char **envp);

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
