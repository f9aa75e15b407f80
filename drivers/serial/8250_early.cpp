// The early 8250 console: polls a UART named by "earlycon=uart8250,io|mmio,ADDR[,OPTIONS]" (or
// the same value of "console") from the first boot options on, and hands its port over to the
// real ttyS console when that registers.
#include <asm/fixmap.h>
#include <asm/io.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
early_serial8250_device early_device;

console early_serial8250_console = {
	.name = "uart",
	.write = early_serial8250_write,
	.flags = CON_REPLAY | CON_EARLY,
	.index = -1,
};
}

namespace {

constexpr unsigned int both_empty = UART_LSR_THRE | UART_LSR_TEMT;
// When the divisor latch holds 0 the firmware never set a speed: use the usual PC default.
constexpr unsigned int unprogrammed_baud = 9600;

inline void pause_hint() { __asm__ __volatile__("rep; nop" : : : "memory"); }

unsigned int early_serial_in(uart_port *port, int offset)
{
	if (port->iotype == PORTIO_MEM)
		return *(volatile u8 *)(port->membase + offset);
	return inb((int)(port->iobase + offset));
}

void early_serial_out(uart_port *port, int offset, int value)
{
	if (port->iotype == PORTIO_MEM)
		*(volatile u8 *)(port->membase + offset) = (u8)value;
	else
		outb((u8)value, (int)(port->iobase + offset));
}

void wait_for_transmitter(uart_port *port)
{
	while ((early_serial_in(port, UART_LSR) & both_empty) != both_empty)
		pause_hint();
}

void serial_putc(uart_port *port, int c)
{
	wait_for_transmitter(port);
	early_serial_out(port, UART_TX, c);
}

bool early_port_set_up(const uart_port *port) { return port->membase || port->iobase; }

unsigned int probe_baud(uart_port *port)
{
	unsigned char lcr = (unsigned char)early_serial_in(port, UART_LCR);
	early_serial_out(port, UART_LCR, lcr | UART_LCR_DLAB);
	unsigned char dll = (unsigned char)early_serial_in(port, UART_DLL);
	unsigned char dlm = (unsigned char)early_serial_in(port, UART_DLM);
	early_serial_out(port, UART_LCR, lcr);

	unsigned int divisor = dll | (unsigned int)dlm << 8;
	if (!divisor)
		return unprogrammed_baud;
	return (port->uartclk / 16) / divisor;
}

// The option text is kept terminated whatever its length.
void store_options(early_serial8250_device *device, const char *text)
{
	size_t len = min_t(size_t, strcspn(text, " "), sizeof(device->options) - 1);
	memcpy(device->options, text, len);
	device->options[len] = '\0';
}

// Fills device from "io,ADDR[,OPTIONS]" or "mmio,ADDR[,OPTIONS]".
int parse_options(early_serial8250_device *device, char *options)
{
	uart_port *port = &device->port;
	char *end;

	port->uartclk = LEGACY_BASE_BAUD * 16;
	if (!strncmp(options, "mmio,", 5)) {
		port->iotype = PORTIO_MEM;
		port->mapbase = simple_strtoull(options + 5, &end, 0);
		// One page is mapped: all eight registers must lie in it.
		if ((port->mapbase & 0xfff) > 0xfff - UART_LSR - 2)
			return -EINVAL;
		void *page = set_fixmap_nocache(FIX_EARLYCON_MEM_BASE, (phys_addr_t)port->mapbase);
		if (!page)
			return -ENODEV;
		port->membase = (unsigned char *)page + (port->mapbase & 0xfff);
	} else if (!strncmp(options, "io,", 3)) {
		port->iotype = PORTIO_PORT;
		port->iobase = simple_strtoul(options + 3, &end, 0);
		// All eight registers must lie inside the I/O space.
		if (port->iobase > IO_SPACE_LIMIT - UART_LSR - 2)
			return -EINVAL;
	} else {
		return -EINVAL;
	}

	if (*end == ',') {
		options = end + 1;
		device->baud = (unsigned int)simple_strtoul(options, nullptr, 10);
		// A speed of 0 cannot be programmed into the divisor.
		if (!device->baud)
			return -EINVAL;
		store_options(device, options);
	} else {
		device->baud = probe_baud(port);
		snprintf(device->options, sizeof(device->options), "%u", device->baud);
	}

	if (port->iotype == PORTIO_MEM)
		printk(KERN_INFO "Early serial console at %s 0x%llx (options '%s')\n", "MMIO",
		       (unsigned long long)port->mapbase, device->options);
	else
		printk(KERN_INFO "Early serial console at %s 0x%llx (options '%s')\n", "I/O port",
		       (unsigned long long)port->iobase, device->options);
	return 0;
}

void init_port(early_serial8250_device *device)
{
	uart_port *port = &device->port;

	early_serial_out(port, UART_LCR, UART_LCR_WLEN8);
	early_serial_out(port, UART_IER, 0);
	early_serial_out(port, UART_FCR, 0);
	early_serial_out(port, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);

	// The latch holds 16 bits and 0 is no rate: keep the divisor within what it can mean.
	unsigned int divisor = port->uartclk / 16 / device->baud;
	divisor = clamp_t(unsigned int, divisor, 1, 0xffff);
	unsigned char lcr = (unsigned char)early_serial_in(port, UART_LCR);
	early_serial_out(port, UART_LCR, lcr | UART_LCR_DLAB);
	early_serial_out(port, UART_DLL, divisor & 0xff);
	early_serial_out(port, UART_DLM, (divisor >> 8) & 0xff);
	early_serial_out(port, UART_LCR, lcr & ~UART_LCR_DLAB);
}

// Sets the port up unless an earlier option did. Returns 1 when this call set it up.
int early_serial8250_setup(char *options)
{
	if (early_port_set_up(&early_device.port))
		return 0;

	// Parse into a scratch copy so that a refused option leaves the port unset.
	early_serial8250_device device = {};
	int err = parse_options(&device, options);
	if (err < 0)
		return err;
	early_device = device;
	init_port(&early_device);
	return 1;
}

}  // namespace

extern "C" {

void early_serial8250_write(console *, const char *text, unsigned int count)
{
	uart_port *port = &early_device.port;
	unsigned int ier = early_serial_in(port, UART_IER);
	early_serial_out(port, UART_IER, 0);
	uart_console_write(port, text, count, serial_putc);
	wait_for_transmitter(port);
	early_serial_out(port, UART_IER, (int)ier);
}

int setup_early_serial8250_console(char *text)
{
	if (!text || (!strstr(text, "uart8250,") && !strstr(text, "uart,")))
		return 0;

	int err = early_serial8250_setup(strchr(text, ',') + 1);
	if (err <= 0)
		return err;
	register_console(&early_serial8250_console);
	return 0;
}
early_param("earlycon", setup_early_serial8250_console);

int serial8250_find_port_for_earlycon(void)
{
	early_serial8250_device *device = &early_device;
	if (!early_port_set_up(&device->port))
		return -ENODEV;

	int line = serial8250_find_port(&device->port);
	if (line < 0)
		return -ENODEV;

	char early_name[] = "uart";
	char real_name[] = "ttyS";
	int slot = update_console_cmdline(early_name, 8250, real_name, line, device->options);
	if (slot < 0)
		slot = update_console_cmdline(early_name, 0, real_name, line, device->options);
	return slot < 0 ? -ENODEV : 0;
}

}
