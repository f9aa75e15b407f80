// Console helpers shared by UART drivers.
#include <quorv/serial_core.h>

extern "C" void uart_console_write(uart_port *port, const char *text, unsigned int count,
				   void (*putchar)(uart_port *port, int ch))
{
	for (unsigned int i = 0; i < count; i++, text++) {
		if (*text == '\n')
			putchar(port, '\r');
		putchar(port, *text);
	}
}
