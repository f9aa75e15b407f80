// The serial core's console helpers and line-setting arithmetic shared by UART drivers.
#include <quorv/console.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/serial_core.h>
#include <quorv/string.h>
#include <quorv/termios.h>

namespace {

// Console speeds, fastest first, with their c_cflag codes.
struct console_speed {
	int baud;
	tcflag_t code;
};
constexpr console_speed console_speeds[] = {
	{921600, B921600}, {460800, B460800}, {230400, B230400}, {115200, B115200}, {57600, B57600},
	{38400, B38400},   {19200, B19200},   {9600, B9600},     {4800, B4800},     {2400, B2400},
	{1200, B1200},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool port_has_address(const uart_port *port) { return port->iobase || port->membase; }

}  // namespace

extern "C" {

void uart_console_write(uart_port *port, const char *text, unsigned int count,
			void (*putchar)(uart_port *port, int ch))
{
	for (unsigned int i = 0; i < count; i++, text++) {
		if (*text == '\n')
			putchar(port, '\r');
		putchar(port, *text);
	}
}

void uart_parse_options(char *options, int *baud, int *parity, int *bits, int *flow)
{
	char *s = options;
	// A speed beyond what an int holds is no speed a UART runs at: saturate.
	long long value = 0;
	while (is_digit(*s)) {
		if (value < 100000000)
			value = value * 10 + (*s - '0');
		s++;
	}
	*baud = (int)value;
	if (*s)
		*parity = *s++;
	if (is_digit(*s))
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

int uart_set_options(uart_port *port, console *co, int baud, int parity, int bits, int flow)
{
	ktermios termios = {};
	ktermios dummy = {};

	termios.c_cflag = CREAD | HUPCL | CLOCAL;

	tcflag_t code = B38400;  // below the slowest listed rate
	for (const console_speed &s : console_speeds) {
		if (s.baud <= baud) {
			code = s.code;
			break;
		}
	}
	termios.c_cflag |= code;

	termios.c_cflag |= bits == 7 ? CS7 : CS8;
	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		termios.c_cflag |= PARENB;
		break;
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	default:
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CFLAG_HW_FLOW;

	port->mctrl |= TIOCM_DTR;
	if (port->ops && port->ops->set_termios)
		port->ops->set_termios(port, &termios, &dummy);
	// Kept for the first open of the console's tty.
	if (co)
		co->cflag = (int)termios.c_cflag;
	return 0;
}

tty_driver *uart_console_device(console *co, int *index)
{
	uart_driver *drv = (uart_driver *)co->data;
	*index = co->index;
	return drv ? drv->tty_driver : nullptr;
}

uart_port *uart_get_console(uart_port *ports, int nr, console *co)
{
	int idx = co->index;
	if (idx < 0 || idx >= nr || !port_has_address(&ports[idx])) {
		for (idx = 0; idx < nr; idx++)
			if (port_has_address(&ports[idx]))
				break;
		if (idx == nr)
			idx = 0;
		co->index = (short)idx;
	}
	return ports + idx;
}
EXPORT_SYMBOL(uart_get_console);

unsigned int uart_get_baud_rate(uart_port *port, ktermios *termios, ktermios *old, unsigned int min,
				unsigned int max)
{
	unsigned int altbaud;
	switch (port->flags & PORTF_SPEED_MASK) {
	case PORTF_SPEED_HI:
		altbaud = 57600;
		break;
	case PORTF_SPEED_VHI:
		altbaud = 115200;
		break;
	case PORTF_SPEED_SHI:
		altbaud = 230400;
		break;
	case PORTF_SPEED_WARP:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}

	for (int attempt = 0; attempt < 2; attempt++) {
		unsigned int baud = tty_termios_baud_rate(termios);
		if (baud == 38400)
			baud = altbaud;
		bool hung_up = baud == 0;
		if (hung_up)
			baud = 9600;
		if (baud >= min && baud <= max)
			return baud;

		// Not possible: fall back to the old speed, else 9600.
		termios->c_cflag &= ~CBAUD;
		speed_t fallback = old ? tty_termios_baud_rate(old) : 9600;
		if (!hung_up)
			tty_termios_encode_baud_rate(termios, fallback, fallback);
		old = nullptr;
	}
	return 0;
}

unsigned int uart_get_divisor(uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & PORTF_SPEED_MASK) == PORTF_SPEED_CUSTOM)
		return port->custom_divisor;
	if (!baud)
		return 0;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

void uart_update_timeout(uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int bits;
	switch (cflag & CSIZE) {
	case CS5:
		bits = 7;
		break;
	case CS6:
		bits = 8;
		break;
	case CS7:
		bits = 9;
		break;
	default:
		bits = 10;
		break;
	}
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	unsigned long long t = (unsigned long long)HZ * bits * port->fifosize;
	port->timeout = baud ? (unsigned int)(t / baud) + HZ / 50 : HZ / 50;
}

int uart_match_port(uart_port *a, uart_port *b)
{
	if (a->iotype != b->iotype)
		return 0;
	switch (a->iotype) {
	case PORTIO_PORT:
		return a->iobase == b->iobase;
	case PORTIO_HUB6:
		return a->iobase == b->iobase && a->hub6 == b->hub6;
	case PORTIO_MEM:
	case PORTIO_MEM32:
	case PORTIO_AU:
	case PORTIO_TSI:
	case PORTIO_DWAPB:
		return a->mapbase == b->mapbase;
	default:
		return 0;
	}
}
}
