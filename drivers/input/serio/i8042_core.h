// The keyboard controller's registers, its port table and the steps its driver, the firmware
// glue and the tests share.
#pragma once

#include <asm/io.h>
#include <quorv/interrupt.h>
#include <quorv/serio.h>

#define I8042_DATA_REG 0x60
#define I8042_COMMAND_REG 0x64
#define I8042_KBD_PHYS_DESC "isa0060/serio0"
#define I8042_AUX_PHYS_DESC "isa0060/serio1"
#define I8042_MUX_PHYS_DESC "isa0060/serio%d"
#define I8042_MAP_IRQ(x) (x)
#define I8042_KBD_IRQ_LINE(irq) ((unsigned int)(irq))
#define I8042_AUX_IRQ_LINE(irq) ((unsigned int)(irq))

// Status register.
#define I8042_STR_PARITY 0x80
#define I8042_STR_TIMEOUT 0x40
#define I8042_STR_AUXDATA 0x20
#define I8042_STR_KEYLOCK 0x10
#define I8042_STR_CMDDAT 0x08
#define I8042_STR_MUXERR 0x04
#define I8042_STR_IBF 0x02
#define I8042_STR_OBF 0x01

// Control register.
#define I8042_CTR_KBDINT 0x01
#define I8042_CTR_AUXINT 0x02
#define I8042_CTR_IGNKEYLOCK 0x08
#define I8042_CTR_KBDDIS 0x10
#define I8042_CTR_AUXDIS 0x20
#define I8042_CTR_XLATE 0x40

#define I8042_RET_CTL_TEST 0x55

// Polls of a register wait, 50 microseconds apart; bytes a flush reads at most.
#define I8042_CTL_TIMEOUT 10000
#define I8042_BUFFER_SIZE 16

#define I8042_NUM_MUX_PORTS 4
#define I8042_NUM_PORTS (I8042_NUM_MUX_PORTS + 2)
#define I8042_KBD_PORT_NO 0
#define I8042_AUX_PORT_NO 1
#define I8042_MUX_PORT_NO 2

extern "C" {
struct i8042_port {
	serio *serio;
	int irq;
	bool exists;
	signed char mux;  // -1: the plain auxiliary port
};

extern bool i8042_nokbd, i8042_noaux, i8042_nomux, i8042_unlock, i8042_reset, i8042_direct;
extern bool i8042_dumbkbd, i8042_noloop, i8042_nopnp, i8042_dritek, i8042_debug;
extern unsigned int i8042_blink_frequency;
extern int i8042_data_reg, i8042_command_reg, i8042_kbd_irq, i8042_aux_irq;
extern bool i8042_pnp_sound, i8042_portable;
extern i8042_port i8042_ports[I8042_NUM_PORTS];
extern unsigned char i8042_ctr, i8042_initial_ctr;
extern bool i8042_mux_present;
extern unsigned int i8042_suppress_kbd_ack;

int i8042_flush(void);
int i8042_controller_check(void);
int i8042_controller_selftest(void);
int i8042_controller_init(void);
void i8042_controller_reset(void);
irqreturn_t i8042_interrupt(int irq, void *dev_id);
int i8042_init(void);
void i8042_exit(void);

// The firmware glue: Plug and Play resources and the machine quirk lists.
int i8042_platform_init(void);
void i8042_platform_exit(void);
}

inline unsigned char i8042_read_data() { return inb(i8042_data_reg); }
inline unsigned char i8042_read_status() { return inb(i8042_command_reg); }
inline void i8042_write_data(unsigned char val) { outb(val, i8042_data_reg); }
inline void i8042_write_command(unsigned char val) { outb(val, i8042_command_reg); }
