// The 8250-family UART driver as other code sees it: the early polled console and the
// hand-over from it to the real "ttyS" console.
#pragma once

#include <quorv/serial_core.h>

// 8250 register offsets (no register shift) and the bits the polled consoles use.
#define UART_TX 0        // transmit holding register (divisor low with UART_LCR_DLAB)
#define UART_DLL 0
#define UART_IER 1       // interrupt enable (divisor high with UART_LCR_DLAB)
#define UART_DLM 1
#define UART_FCR 2
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5

#define UART_LCR_DLAB 0x80  // opens the divisor latch
#define UART_LCR_WLEN8 0x03 // 8 data bits, no parity, 1 stop bit
#define UART_MCR_DTR 0x01
#define UART_MCR_RTS 0x02
#define UART_LSR_THRE 0x20  // holding register empty
#define UART_LSR_TEMT 0x40  // transmitter empty

// The clock every PC UART runs from: 16 x this base rate.
#define LEGACY_BASE_BAUD 115200

// Lines in the port table, and how many of them are used unless "8250.nr_uarts" says otherwise.
#define UART_NR 32
#define CONFIG_SERIAL_8250_RUNTIME_UARTS 4

extern "C" {
struct console;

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
