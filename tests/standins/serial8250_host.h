// Host stand-in of the 8250 driver's port lookup: tests say which ttyS line drives which port.
#pragma once

#include <quorv/serial_core.h>

// serial8250_find_port answers line for a port of this I/O type and address (by I/O base for
// port I/O, by mapped base for memory types); other ports have no line.
void host_serial8250_set_port(int line, unsigned char iotype, unsigned long address);
void host_serial8250_reset();
