// The PC keyboard controller: commands for code outside its driver, and the controller-wide
// lock that serialises whole command sequences to its devices.
#pragma once

#include <quorv/serio.h>

// Command words: the low byte goes to the command register, bits 8-11 count the result bytes,
// bits 12-15 the parameter bytes.
#define I8042_CMD_CTL_RCTR 0x0120
#define I8042_CMD_CTL_WCTR 0x1060
#define I8042_CMD_CTL_TEST 0x01aa
#define I8042_CMD_KBD_LOOP 0x11d2
#define I8042_CMD_AUX_DISABLE 0x00a7
#define I8042_CMD_AUX_ENABLE 0x00a8
#define I8042_CMD_AUX_TEST 0x01a9
#define I8042_CMD_AUX_SEND 0x10d4
#define I8042_CMD_AUX_LOOP 0x11d3
#define I8042_CMD_MUX_PFX 0x0090
#define I8042_CMD_MUX_SEND 0x1090

extern "C" {
int i8042_command(unsigned char *param, int command);
void i8042_lock_chip(void);
void i8042_unlock_chip(void);
bool i8042_check_port_owner(const serio *port);
}
