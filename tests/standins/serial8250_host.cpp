// Host stand-in of the 8250 driver's port lookup (see serial8250_host.h).
#include "host_kernel.h"
#include "serial8250_host.h"

#include <quorv/errno.h>
#include <quorv/serial_8250.h>

namespace {
// Negative means no port is set; the lookup tests this first, so type and address matter only
// after that.
int known_line = -1;
unsigned char known_iotype;
unsigned long known_address;
}

void host_serial8250_set_port(int line, unsigned char iotype, unsigned long address)
{
	known_line = line;
	known_iotype = iotype;
	known_address = address;
}

void host_serial8250_reset() { known_line = -1; }

extern "C" int serial8250_find_port(uart_port *p)
{
	if (known_line < 0 || p->iotype != known_iotype)
		return -ENODEV;
	unsigned long address = p->iotype == PORTIO_PORT ? p->iobase : (unsigned long)p->mapbase;
	return address == known_address ? known_line : -ENODEV;
}

namespace {
HOST_RESET_HOOK(host_serial8250_reset);
}
