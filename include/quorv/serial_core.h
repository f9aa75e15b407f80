// The serial core's description of one UART port, and the console helpers UART drivers share.
#pragma once

#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// How a port's registers are reached (uart_port.iotype).
#define PORTIO_PORT 0
#define PORTIO_HUB6 1
#define PORTIO_MEM 2
#define PORTIO_MEM32 3
#define PORTIO_AU 4
#define PORTIO_TSI 5
#define PORTIO_DWAPB 6

// Port flags (upf_t): what 38400 baud really means, and the configuration bits.
#define PORTF_SPEED_HI 0x10U
#define PORTF_SPEED_VHI 0x20U
#define PORTF_SPEED_CUSTOM 0x30U
#define PORTF_SPEED_SHI 0x1000U
#define PORTF_SPEED_WARP 0x1010U
#define PORTF_SPEED_MASK 0x1030U
#define PORTF_AUTO_IRQ (1U << 7)
#define PORTF_LOW_LATENCY (1U << 13)
#define PORTF_FIXED_TYPE (1U << 27)
#define PORTF_BOOT_AUTOCONF (1U << 28)
#define PORTF_FIXED_PORT (1U << 29)
#define PORTF_DEAD (1U << 30)
#define PORTF_USER_MASK 0x3030U
#define PORTF_CHANGE_MASK 0x17FFFU

extern "C" {
struct console;
struct device;
struct uart_ops;
struct uart_state;

typedef unsigned int upf_t;

struct uart_icount {
	u32 cts, dsr, rng, dcd;
	u32 rx, tx;
	u32 frame, overrun, parity, brk, buf_overrun;
};

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;      // I/O port base
	unsigned char *membase;    // mapped memory base
	unsigned int (*serial_in)(uart_port *port, int offset);
	void (*serial_out)(uart_port *port, int offset, int value);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;      // input clock in Hz: 16 x base baud
	unsigned int fifosize;
	unsigned char x_char;      // pending XON/XOFF character
	unsigned char regshift;    // register spacing shift
	unsigned char iotype;      // PORTIO_*
	unsigned char unused1;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	uart_state *state;
	uart_icount icount;
	console *cons;
	unsigned long sysrq;       // end of the SysRq window after a break, in ticks; 0 none
	upf_t flags;
	unsigned int mctrl;        // modem-control lines set by software
	unsigned int timeout;      // ticks to drain the FIFO
	unsigned int type;         // port type, 0 unknown
	const uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	u64 mapbase;               // physical address of the registers
	device *dev;
	unsigned char hub6;
	unsigned char suspended;
	unsigned char unused[2];
	void *private_data;
};

// Sends count characters through putchar, each '\n' preceded by '\r'.
void uart_console_write(uart_port *port, const char *text, unsigned int count,
			void (*putchar)(uart_port *port, int ch));
}
