// What the 8250 driver shares with its probing: the chip table, the register accessors and
// the RSA boards named at boot.
#pragma once

#include <quorv/serial_8250.h>

// The chips, indexed by port type.
struct serial8250_config {
	const char *name;
	unsigned short fifo_size;
	unsigned short tx_loadsz;
	unsigned char fcr;
	unsigned int flags;
};

inline constexpr serial8250_config uart_config[] = {
	{"unknown", 1, 1, 0, 0},
	{"8250", 1, 1, 0, 0},
	{"16450", 1, 1, 0, 0},
	{"16550", 1, 1, 0, 0},
	{"16550A", 16, 16, 0x81, UCAP_FIFO},
	{"Cirrus", 1, 1, 0, 0},
	{"ST16650", 1, 1, 0, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP},
	{"ST16650V2", 32, 16, 0x41, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP},
	{"TI16750", 64, 64, 0xA1, UCAP_FIFO | UCAP_SLEEP | UCAP_AFE},
	{"Startech", 1, 1, 0, 0},
	{"16C950/954", 128, 128, 0x81, UCAP_FIFO},
	{"ST16654", 64, 32, 0x61, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP},
	{"XR16850", 128, 128, 0x81, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP},
	{"RSA", 2048, 2048, 0xC1, UCAP_FIFO},
	{"NS16550A", 16, 16, 0x81, UCAP_FIFO | UCAP_NATSEMI},
	{"XScale", 32, 32, 0x81, UCAP_FIFO | UCAP_UUE},
	{"RM9000", 16, 16, 0x81, UCAP_FIFO},
	{"OCTEON", 64, 64, 0x81, UCAP_FIFO},
	{"AR7", 16, 16, 0x01, UCAP_FIFO | UCAP_AFE},
};
static_assert(sizeof(uart_config) / sizeof(uart_config[0]) == PORT_MAX_8250 + 1);

// Addresses "8250.probe_rsa" names as RSA boards.
constexpr int probe_rsa_max = 8;
extern "C" {
extern unsigned long probe_rsa[probe_rsa_max];
extern unsigned int probe_rsa_count;
}

// The ttyS number of a line: its minor less the first ttyS minor, 64.
inline int serial_index(uart_port *port) { return (int)port->line; }

// Register access through the port's accessors, chosen by its I/O type.
inline unsigned int serial_in(uart_8250_port *up, int offset) { return up->port.serial_in(&up->port, offset); }
inline void serial_out(uart_8250_port *up, int offset, unsigned int value)
{
	up->port.serial_out(&up->port, offset, (int)value);
}

inline void serial_dl_write(uart_8250_port *up, unsigned int quot)
{
	serial_out(up, UART_DLL, quot & 0xff);
	serial_out(up, UART_DLM, (quot >> 8) & 0xff);
}

inline unsigned int serial_dl_read(uart_8250_port *up)
{
	return serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8;
}

// Probing and the helpers it shares with start-up and shutdown.
extern "C" {
// A 16C950 indexed register.
void serial_icr_write(uart_8250_port *up, int offset, unsigned int value);
void serial8250_clear_fifos(uart_8250_port *p);
// Enhanced-feature parts sleep through an IER bit that only exists in enhanced mode.
void serial8250_set_sleep(uart_8250_port *p, int sleep);
void enable_rsa(uart_8250_port *up);
// Back to the normal clock, when the board lets its FIFO mode go.
void disable_rsa(uart_8250_port *up);
int serial8250_request_std_resource(uart_8250_port *up);
void serial8250_release_std_resource(uart_8250_port *up);
int serial8250_request_rsa_resource(uart_8250_port *up);
void serial8250_release_rsa_resource(uart_8250_port *up);
// Finds what chip answers at the port's address, if any.
void autoconfig(uart_8250_port *up, bool probe_rsa_ok);
// The interrupt line the port raises, found by probing (0 when none answers).
void autoconfig_irq(uart_8250_port *up);
}
