// The 8250 UART driver (placeholder: no port is probed yet, so no ttyS line drives any port).
#include <quorv/errno.h>
#include <quorv/serial_8250.h>

extern "C" int serial8250_find_port(uart_port *) { return -ENODEV; }
