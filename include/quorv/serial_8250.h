// The 8250-family UART driver as other code sees it: its port record, the board templates,
// the early polled console and the hand-over from it to the real "ttyS" console.
#pragma once

#include <quorv/irqreturn.h>
#include <quorv/serial_core.h>

#include <quorv/serial_reg.h>
#include <quorv/list.h>
#include <quorv/timer.h>

// The clock every PC UART runs from: 16 x this base rate.
#define LEGACY_BASE_BAUD 115200

// Lines in the port table, and how many of them are used unless "8250.nr_uarts" says otherwise.
#define UART_NR 32
#define CONFIG_SERIAL_8250_RUNTIME_UARTS 4

// Port types (uart_port.type): the index into the driver's table of chips.
#define PORT_UNKNOWN 0
#define PORT_8250 1
#define PORT_16450 2
#define PORT_16550 3
#define PORT_16550A 4
#define PORT_CIRRUS 5
#define PORT_16650 6
#define PORT_16650V2 7
#define PORT_16750 8
#define PORT_STARTECH 9
#define PORT_16C950 10
#define PORT_16654 11
#define PORT_16850 12
#define PORT_RSA 13
#define PORT_NS16550A 14
#define PORT_XSCALE 15
#define PORT_RM9000 16
#define PORT_OCTEON 17
#define PORT_AR7 18
#define PORT_MAX_8250 18

// Driver-specific port flags.
#define PORTF_FOURPORT (1U << 1)
#define PORTF_SKIP_TEST (1U << 6)
#define PORTF_HARDPPS_CD (1U << 11)
#define PORTF_BUGGY_UART (1U << 14)
#define PORTF_NO_TXEN_TEST (1U << 15)
#define PORTF_MAGIC_MULTIPLIER (1U << 16)
#define PORTF_CONSOLE_FLOW (1U << 23)
#define PORTF_SHARE_IRQ (1U << 24)
#define PORTF_IOREMAP (1U << 31)

// What a chip can do (capabilities) and where it misbehaves (bugs).
#define UCAP_NATSEMI 0x08
#define UCAP_FIFO 0x100
#define UCAP_EFR 0x200
#define UCAP_SLEEP 0x400
#define UCAP_AFE 0x800
#define UCAP_UUE 0x1000
#define UQUIRK_QUOT 1   // the divisor's low byte must not be 0
#define UQUIRK_TXEN 2   // no transmit interrupt when enabled while empty
#define UQUIRK_NOMSR 4  // no modem-status interrupt
#define UQUIRK_THRE 8   // the transmit interrupt is not re-asserted

extern "C" {
struct console;
struct platform_device;

// One ttyS line: the serial core's port plus what the driver keeps of the chip.
struct uart_8250_port {
	uart_port port;
	timer_list timer;  // poll or backup timer
	list_head list;    // link in the interrupt's chain
	unsigned short capabilities;
	unsigned short bugs;
	unsigned int tx_loadsz;  // bytes written per transmit interrupt
	unsigned char acr;       // 16C950 ACR copy
	unsigned char ier;
	unsigned char lcr;
	unsigned char mcr;        // extra MCR bits (auto flow)
	unsigned char mcr_mask;   // MCR bits software may set
	unsigned char mcr_force;  // MCR bits always set
	unsigned char cur_iotype; // I/O type the accessors are set for; 0xFF forces a reset
	unsigned char lsr_saved_flags;  // status bits seen while polling, for the next real read
	unsigned char msr_saved_flags;
	void (*pm)(uart_port *port, unsigned int state, unsigned int old);
};

// A board's port, as a platform device hands it over (a record with flags 0 ends the list).
struct plat_serial8250_port {
	unsigned long iobase;
	void *membase;
	resource_size_t mapbase;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	void *private_data;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char hub6;
	upf_t flags;
	unsigned int type;
	unsigned int (*serial_in)(uart_port *port, int offset);
	void (*serial_out)(uart_port *port, int offset, int value);
};

// Adds a board's port (autoconfigured): its line, -EINVAL without a clock, -ENOSPC when full.
int serial8250_register_port(uart_port *port);
void serial8250_unregister_port(int line);
void serial8250_suspend_port(int line);
void serial8250_resume_port(int line);
// Sets a line up before the driver registers: 0, or -ENODEV past the table.
int early_serial_setup(uart_port *port);
// The driver's registration (a device initcall) and its undoing.
int serial8250_init(void);
void serial8250_exit(void);
// The interrupt handler of one chain of ports sharing an interrupt.
irqreturn_t serial8250_interrupt(int irq, void *dev_id);
extern uart_8250_port serial8250_ports[UART_NR];
extern unsigned int skip_txen_test;

struct early_serial8250_device {
	uart_port port;
	char options[16];  // handed on to the real console, always terminated
	unsigned int baud;
};

extern early_serial8250_device early_device;
extern console early_serial8250_console;

// The "earlycon" option (also offered every "console" value).
int setup_early_serial8250_console(char *text);
void early_serial8250_write(console *co, const char *text, unsigned int count);
// Lets the real console take over the early console's port with the same options.
int serial8250_find_port_for_earlycon(void);
// The ttyS line driving the same port as p, or a negative error.
int serial8250_find_port(uart_port *p);

extern unsigned int nr_uarts;
extern unsigned int share_irqs;
// The "ttyS" console.
extern console serial8250_console;
// Sets the legacy ports up and registers the console (a console initcall).
int serial8250_console_init(void);
}
