// The 8250 UART driver's port table, the legacy COM ports, line settings and the "ttyS"
// console. Probing, interrupts and the tty side come with the terminal layer.
#include <asm/io.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <asm/irqflags.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/nmi.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/spinlock.h>
#include <quorv/termios.h>

#include <asm/delay.h>

namespace {

constexpr unsigned int uart_ier_uue = 0x40;  // XScale unit enable
constexpr unsigned int uart_fcr_enable_fifo = 0x01;
constexpr unsigned int uart_lcr_stop = 0x04;
constexpr unsigned int uart_lcr_parity = 0x08;
constexpr unsigned int uart_lcr_epar = 0x10;
constexpr unsigned int uart_lcr_spar = 0x20;
constexpr unsigned int uart_msr = 6;
constexpr unsigned int uart_msr_cts = 0x10;
constexpr unsigned int uart_lsr_dr = 0x01;
constexpr unsigned int uart_lsr_oe = 0x02;
constexpr unsigned int uart_lsr_pe = 0x04;
constexpr unsigned int uart_lsr_fe = 0x08;
constexpr unsigned int uart_lsr_bi = 0x10;
constexpr unsigned int uart_lsr_break_error_bits = 0x1e;
constexpr unsigned int both_empty = UART_LSR_THRE | UART_LSR_TEMT;

constexpr unsigned int portf_skip_test = 1U << 6;
constexpr unsigned int portf_console_flow = 1U << 23;
constexpr unsigned int portf_share_irq = 1U << 24;

// One ttyS line: the serial core's port plus the register copies the driver keeps.
struct uart_8250_port {
	uart_port port;
	unsigned char ier;
	unsigned char lcr;
	unsigned char mcr;
	unsigned char mcr_mask;   // MCR bits software may set
	unsigned char mcr_force;  // MCR bits always set
	unsigned char lsr_saved_flags;
	unsigned char msr_saved_flags;
	unsigned int capabilities;
};

// The legacy COM ports.
struct old_serial_port {
	unsigned int uart;
	unsigned int baud_base;
	unsigned int port;
	unsigned int irq;
	unsigned int flags;
};
constexpr old_serial_port old_serial_ports[] = {
	{0, LEGACY_BASE_BAUD, 0x3f8, 4, PORTF_BOOT_AUTOCONF | portf_skip_test},
	{0, LEGACY_BASE_BAUD, 0x2f8, 3, PORTF_BOOT_AUTOCONF | portf_skip_test},
	{0, LEGACY_BASE_BAUD, 0x3e8, 4, PORTF_BOOT_AUTOCONF | portf_skip_test},
	{0, LEGACY_BASE_BAUD, 0x2e8, 3, PORTF_BOOT_AUTOCONF},
};
constexpr unsigned int nr_old_ports = sizeof(old_serial_ports) / sizeof(old_serial_ports[0]);

uart_8250_port serial8250_ports[UART_NR];
bool ports_initialised;

uart_8250_port *to_8250(uart_port *port) { return container_of(port, uart_8250_port, port); }

unsigned int serial_in(uart_8250_port *up, int offset)
{
	offset <<= up->port.regshift;
	if (up->port.iotype == PORTIO_MEM)
		return *(volatile u8 *)(up->port.membase + offset);
	if (up->port.iotype == PORTIO_MEM32)
		return *(volatile u32 *)(up->port.membase + offset);
	return inb((int)(up->port.iobase + offset));
}

void serial_out(uart_8250_port *up, int offset, unsigned int value)
{
	offset <<= up->port.regshift;
	if (up->port.iotype == PORTIO_MEM)
		*(volatile u8 *)(up->port.membase + offset) = (u8)value;
	else if (up->port.iotype == PORTIO_MEM32)
		*(volatile u32 *)(up->port.membase + offset) = value;
	else
		outb((u8)value, (int)(up->port.iobase + offset));
}

// Waits for the transmitter to take a character (both bits: also for the shift register).
void wait_for_xmitr(uart_8250_port *up, unsigned int bits)
{
	unsigned int status;
	for (unsigned int tmout = 10000;; tmout--) {
		status = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= status & uart_lsr_break_error_bits;
		if ((status & bits) == bits || tmout <= 1)
			break;
		udelay(1);
	}
	if (up->port.flags & portf_console_flow) {
		for (unsigned int tmout = 1000000; tmout; tmout--) {
			unsigned int msr = serial_in(up, uart_msr);
			up->msr_saved_flags |= msr & 0x0f;
			if (msr & uart_msr_cts)
				break;
			udelay(1);
			touch_nmi_watchdog();
		}
	}
}

void serial8250_console_putchar(uart_port *port, int ch)
{
	uart_8250_port *up = to_8250(port);
	wait_for_xmitr(up, UART_LSR_THRE);
	serial_out(up, UART_TX, (unsigned int)ch);
}

void serial8250_set_mctrl(uart_port *port, unsigned int mctrl)
{
	uart_8250_port *up = to_8250(port);
	unsigned char mcr = 0;
	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= 0x04;
	if (mctrl & TIOCM_OUT2)
		mcr |= 0x08;
	if (mctrl & TIOCM_LOOP)
		mcr |= 0x10;
	mcr = (unsigned char)((mcr & up->mcr_mask) | up->mcr_force | up->mcr);
	serial_out(up, UART_MCR, mcr);
}

// Line settings: character format, speed, FIFO and the status masks the receiver uses.
void serial8250_set_termios(uart_port *port, ktermios *termios, ktermios *old)
{
	uart_8250_port *up = to_8250(port);
	unsigned char cval;

	switch (termios->c_cflag & CSIZE) {
	case CS5:
		cval = 0x00;
		break;
	case CS6:
		cval = 0x01;
		break;
	case CS7:
		cval = 0x02;
		break;
	default:
		cval = 0x03;
		break;
	}
	if (termios->c_cflag & CSTOPB)
		cval |= uart_lcr_stop;
	if (termios->c_cflag & PARENB)
		cval |= uart_lcr_parity;
	if (!(termios->c_cflag & PARODD))
		cval |= uart_lcr_epar;
	if (termios->c_cflag & CMSPAR)
		cval |= uart_lcr_spar;

	unsigned int baud = uart_get_baud_rate(port, termios, old, port->uartclk / 16 / 0xffff,
					       port->uartclk / 16);
	unsigned int quot = uart_get_divisor(port, baud);
	// The latch holds 16 bits and 0 is no rate.
	if (!quot)
		quot = 1;
	if (quot > 0xffff)
		quot = 0xffff;

	unsigned char fcr = 0;
	if (up->port.fifosize > 1)
		fcr = baud < 2400 ? uart_fcr_enable_fifo : (unsigned char)(uart_fcr_enable_fifo | 0x80);

	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	uart_update_timeout(port, termios->c_cflag, baud);

	port->read_status_mask = uart_lsr_oe | UART_LSR_THRE | uart_lsr_dr;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= uart_lsr_fe | uart_lsr_pe;
	if (termios->c_iflag & (BRKINT | PARMRK))
		port->read_status_mask |= uart_lsr_bi;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= uart_lsr_pe | uart_lsr_fe;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= uart_lsr_bi;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= uart_lsr_oe;
	}
	if (!(termios->c_cflag & CREAD))
		port->ignore_status_mask |= uart_lsr_dr;

	// Modem-status interrupts only matter once the tty side takes interrupts.
	up->ier &= (unsigned char)~0x08;
	if ((termios->c_cflag & CFLAG_HW_FLOW) || !(termios->c_cflag & CLOCAL))
		up->ier |= 0x08;
	serial_out(up, UART_IER, up->ier);

	serial_out(up, UART_LCR, cval | UART_LCR_DLAB);
	serial_out(up, UART_DLL, quot & 0xff);
	serial_out(up, UART_DLM, (quot >> 8) & 0xff);
	serial_out(up, UART_LCR, cval);
	up->lcr = cval;
	if (fcr) {
		serial_out(up, UART_FCR, uart_fcr_enable_fifo);
		serial_out(up, UART_FCR, fcr);
	}
	serial8250_set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&up->port.lock, flags);

	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

const uart_ops serial8250_pops = {
	.set_mctrl = serial8250_set_mctrl,
	.set_termios = serial8250_set_termios,
};

void serial8250_isa_init_ports()
{
	if (ports_initialised)
		return;
	ports_initialised = true;

	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		up->port.line = i;
		spin_lock_init(&up->port.lock);
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
		up->port.ops = &serial8250_pops;
	}

	for (unsigned int i = 0; i < nr_old_ports && i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		const old_serial_port &old = old_serial_ports[i];
		up->port.iobase = old.port;
		up->port.irq = old.irq == 2 ? 9 : old.irq;
		up->port.uartclk = old.baud_base * 16;
		up->port.flags = old.flags;
		up->port.iotype = PORTIO_PORT;
		up->port.fifosize = 1;
		if (share_irqs)
			up->port.flags |= portf_share_irq;
	}
}

void serial8250_console_write(console *co, const char *text, unsigned int count)
{
	uart_8250_port *up = &serial8250_ports[co->index];
	unsigned long flags;
	int locked = 1;

	touch_nmi_watchdog();
	local_irq_save(flags);
	if (up->port.sysrq)
		locked = 0;  // the receive path holds the lock
	else if (oops_in_progress)
		locked = spin_trylock(&up->port.lock);
	else
		spin_lock(&up->port.lock);

	unsigned int ier = serial_in(up, UART_IER);
	serial_out(up, UART_IER, (up->capabilities & 1) ? uart_ier_uue : 0);
	uart_console_write(&up->port, text, count, serial8250_console_putchar);
	wait_for_xmitr(up, both_empty);
	serial_out(up, UART_IER, ier);

	if (locked)
		spin_unlock(&up->port.lock);
	local_irq_restore(flags);
}

int serial8250_console_setup(console *co, char *options)
{
	int baud = 9600;
	int bits = 8;
	int parity = 'n';
	int flow = 'n';

	if (co->index < 0 || (unsigned int)co->index >= nr_uarts)
		co->index = 0;
	uart_port *port = &serial8250_ports[co->index].port;
	if (!port->iobase && !port->membase)
		return -ENODEV;
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	return uart_set_options(port, co, baud, parity, bits, flow);
}

int serial8250_console_early_setup(void) { return serial8250_find_port_for_earlycon(); }

uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,
	.minor = 64,
	.nr = UART_NR,
	.cons = nullptr,
	.state = nullptr,
	.tty_driver = nullptr,
};

}  // namespace

extern "C" {
unsigned int nr_uarts = CONFIG_SERIAL_8250_RUNTIME_UARTS;
unsigned int share_irqs = 1;

console serial8250_console = {
	.name = "ttyS",
	.write = serial8250_console_write,
	.read = nullptr,
	.device = uart_console_device,
	.unblank = nullptr,
	.setup = serial8250_console_setup,
	.early_setup = serial8250_console_early_setup,
	.flags = CON_REPLAY,
	.index = -1,
	.cflag = 0,
	.data = &serial8250_reg,
	.next = nullptr,
};

int serial8250_console_init(void)
{
	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;
	serial8250_reg.cons = &serial8250_console;
	serial8250_isa_init_ports();
	register_console(&serial8250_console);
	return 0;
}

int serial8250_find_port(uart_port *p)
{
	for (unsigned int line = 0; line < nr_uarts; line++) {
		if (uart_match_port(p, &serial8250_ports[line].port))
			return (int)line;
	}
	return -ENODEV;
}
}

console_initcall(serial8250_console_init);

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "8250."
module_param(nr_uarts, uint, 0644);
module_param(share_irqs, uint, 0644);
