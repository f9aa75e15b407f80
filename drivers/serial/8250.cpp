// The 8250/16550 UART driver: the 32-line port table, chip probing, interrupt chains, the
// transmit and receive paths, line settings, the "ttyS" console and the "serial8250" device.
// Probing and autoconfiguration are in 8250_probe.cpp.
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/ioport.h>
#include <quorv/irqdesc.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/mutex.h>
#include <quorv/nmi.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_flip.h>

#include "8250_internal.h"

extern "C" {
// Number of lines in use. The init functions cut it to UART_NR, the size of the port table; most
// loops over the table stop here, while platform suspend and resume walk the whole of it.
unsigned int nr_uarts = CONFIG_SERIAL_8250_RUNTIME_UARTS;
// Read when a port is set up, where it adds IRQF_SHARED to the port's irqflags. A later change
// reaches the ports registered after it.
unsigned int share_irqs = 1;
unsigned int skip_txen_test;
unsigned long probe_rsa[probe_rsa_max];
unsigned int probe_rsa_count;
// Indexed by line number. Entries are reused in place and not freed, because the serial core, the
// console and the interrupt chains work with pointers into this table.
uart_8250_port serial8250_ports[UART_NR];
}

namespace {

// THRE says that the holding register can take a character, TEMT that the shift register has
// finished too. The line is idle when both are set.
constexpr unsigned int both_empty = UART_LSR_THRE | UART_LSR_TEMT;
// Characters taken per receive call, and passes over one interrupt's chain.
constexpr int rx_limit = 256;
constexpr int pass_limit = 256;
// The platform device id of the legacy ports.
constexpr int plat8250_dev_legacy = -1;

// The legacy COM ports.
struct old_serial_port {
	unsigned int uart;
	unsigned int baud_base;
	unsigned int port;
	unsigned int irq;
	unsigned int flags;
	unsigned char hub6;
	unsigned char io_type;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned long irqflags;
};
constexpr unsigned int std_com_flags = PORTF_BOOT_AUTOCONF | PORTF_SKIP_TEST;
constexpr old_serial_port old_serial_ports[] = {
	{0, LEGACY_BASE_BAUD, 0x3f8, 4, std_com_flags, 0, PORTIO_PORT, nullptr, 0, 0},
	{0, LEGACY_BASE_BAUD, 0x2f8, 3, std_com_flags, 0, PORTIO_PORT, nullptr, 0, 0},
	{0, LEGACY_BASE_BAUD, 0x3e8, 4, std_com_flags, 0, PORTIO_PORT, nullptr, 0, 0},
	{0, LEGACY_BASE_BAUD, 0x2e8, 3, PORTF_BOOT_AUTOCONF, 0, PORTIO_PORT, nullptr, 0, 0},
};
constexpr unsigned int nr_old_ports = sizeof(old_serial_ports) / sizeof(old_serial_ports[0]);

// One interrupt's chain of ports; the hash finds it by number.
struct irq_info {
	list_head node;
	int irq;
	spinlock_t lock;
	list_head *head;  // the first port's list link
};
constexpr unsigned int nr_irq_hash = 32;
list_head irq_lists[nr_irq_hash];
bool irq_lists_ready;
// Guards irq_lists and the making and freeing of irq_info. The ring of ports inside one irq_info
// has its own spinlock, which the interrupt handler can take.
DEFINE_MUTEX(hash_mutex);
// Keeps registration and unregistration of lines apart, so two callers cannot pick the same free
// line.
DEFINE_MUTEX(serial_mutex);

bool ports_initialised;
// Parent of the lines that no other device has claimed. It is null before serial8250_init and
// again during exit, and serial8250_unregister_port decides by it whether a line is added back.
platform_device *serial8250_isa_devs;

uart_8250_port *to_8250(uart_port *port) { return container_of(port, uart_8250_port, port); }

// Interrupt number 0 stands for none; such a port is run by serial8250_timeout.
bool is_real_interrupt(unsigned int irq) { return irq != 0; }

// Register access, one pair of accessors per I/O type.
unsigned int map_offset(uart_port *p, int offset) { return (unsigned int)offset << p->regshift; }

unsigned int port_in(uart_port *p, int offset) { return inb((int)(p->iobase + map_offset(p, offset))); }
void port_out(uart_port *p, int offset, int value)
{
	outb((u8)value, (int)(p->iobase + map_offset(p, offset)));
}

// Hub6 registers sit behind an index and data pair: the register number goes to iobase, the data
// passes through iobase + 1. With hub6 at 9, register 5 and no shift, index 13 is selected.
// Nothing else may select a register between the two accesses.
unsigned int hub6_in(uart_port *p, int offset)
{
	outb((u8)(p->hub6 - 1 + map_offset(p, offset)), (int)p->iobase);
	return inb((int)p->iobase + 1);
}
void hub6_out(uart_port *p, int offset, int value)
{
	outb((u8)(p->hub6 - 1 + map_offset(p, offset)), (int)p->iobase);
	outb((u8)value, (int)p->iobase + 1);
}

unsigned int mem_in(uart_port *p, int offset) { return *(volatile u8 *)(p->membase + map_offset(p, offset)); }
void mem_out(uart_port *p, int offset, int value) { *(volatile u8 *)(p->membase + map_offset(p, offset)) = (u8)value; }

unsigned int mem32_in(uart_port *p, int offset)
{
	return *(volatile u32 *)(p->membase + map_offset(p, offset));
}
void mem32_out(uart_port *p, int offset, int value)
{
	*(volatile u32 *)(p->membase + map_offset(p, offset)) = (u32)value;
}

// IIR is not read as a byte but cut out of the aligned 32-bit word that holds it. With regshift 0,
// offset 2 rounds down to 0 and bits 16 to 23 of that word are returned.
unsigned int tsi_in(uart_port *p, int offset)
{
	unsigned int off = map_offset(p, offset);
	if (offset == UART_IIR) {
		u32 word = *(volatile u32 *)(p->membase + (off & ~3U));
		return (word >> 16) & 0xff;
	}
	return *(volatile u8 *)(p->membase + off);
}
void tsi_out(uart_port *p, int offset, int value)
{
	// Setting this bit in IER hangs the chip.
	if (offset == UART_IER && (value & UART_IER_UUE))
		return;
	*(volatile u8 *)(p->membase + map_offset(p, offset)) = (u8)value;
}

// Keeps a copy of each LCR value written, because serial8250_interrupt has to write it again when
// the chip reports that it was busy.
void dwapb_out(uart_port *p, int offset, int value)
{
	uart_8250_port *up = to_8250(p);
	if (offset == UART_LCR)
		up->lcr = (unsigned char)value;
	*(volatile u8 *)(p->membase + map_offset(p, offset)) = (u8)value;
	// Reading IER back clears the busy interrupt the data and divisor writes may raise.
	if (offset == UART_TX || offset == UART_IER)
		(void)mem_in(p, UART_IER);
}

// Picks the register accessors by iotype; a type without its own case gets port I/O. Callers with
// accessors of their own must install them after this call, which overwrites both pointers.
void set_io_from_upio(uart_port *p)
{
	uart_8250_port *up = to_8250(p);
	switch (p->iotype) {
	case PORTIO_HUB6:
		p->serial_in = hub6_in;
		p->serial_out = hub6_out;
		break;
	case PORTIO_MEM:
		p->serial_in = mem_in;
		p->serial_out = mem_out;
		break;
	case PORTIO_MEM32:
		p->serial_in = mem32_in;
		p->serial_out = mem32_out;
		break;
	case PORTIO_TSI:
		p->serial_in = tsi_in;
		p->serial_out = tsi_out;
		break;
	case PORTIO_DWAPB:
		p->serial_in = mem_in;
		p->serial_out = dwapb_out;
		break;
	default:
		p->serial_in = port_in;
		p->serial_out = port_out;
		break;
	}
	// RM9000 parts are 32-bit memory whatever they say.
	if (p->type == PORT_RM9000 && (p->iotype == PORTIO_MEM || p->iotype == PORTIO_MEM32)) {
		p->serial_in = mem32_in;
		p->serial_out = mem32_out;
	}
	// Remembered so that config_port and startup can tell whether iotype has changed since and the
	// accessors must be picked again.
	up->cur_iotype = p->iotype;
}

// A write that must reach the chip before the next step: read something back.
void serial_out_sync(uart_8250_port *up, int offset, unsigned int value)
{
	serial_out(up, offset, value);
	// Memory writes may be posted on the way to the chip, and a read from the same chip pushes
	// them out. The other I/O types get no extra read.
	switch (up->port.iotype) {
	case PORTIO_MEM:
	case PORTIO_MEM32:
	case PORTIO_DWAPB:
		(void)serial_in(up, UART_LCR);
		break;
	default:
		break;
	}
}

// Line status: receive what the chip holds, at most rx_limit + 1 characters.
void receive_chars(uart_8250_port *up, unsigned int *status)
{
	tty_struct *tty = up->port.state ? up->port.state->port.tty : nullptr;
	unsigned int lsr = *status;
	int max_count = rx_limit;

	do {
		unsigned char ch = 0;
		// A break can be reported without data ready; ch then stays 0 and the receive register is
		// left alone.
		if (lsr & UART_LSR_DR)
			ch = (unsigned char)serial_in(up, UART_RX);
		char flag = TTY_NORMAL;
		up->port.icount.rx++;

		// Reading LSR clears its error bits. Those seen by other readers, such as wait_for_xmitr,
		// were kept in lsr_saved_flags and are now charged to this character.
		lsr |= up->lsr_saved_flags;
		up->lsr_saved_flags = 0;

		if (lsr & UART_LSR_BRK_ERROR_BITS) {
			if (lsr & UART_LSR_BI) {
				// A break also looks like a framing or parity error, so those bits are dropped and
				// the event is counted once.
				lsr &= ~(UART_LSR_FE | UART_LSR_PE);
				up->port.icount.brk++;
				if (uart_handle_break(&up->port))
					goto ignore_char;
			} else if (lsr & UART_LSR_PE) {
				up->port.icount.parity++;
			} else if (lsr & UART_LSR_FE) {
				up->port.icount.frame++;
			}
			if (lsr & UART_LSR_OE)
				up->port.icount.overrun++;

			// The counters above see each error, but the tty is told of those that set_termios
			// selected. Without INPCK a framing error raises icount.frame and the character still
			// goes up as TTY_NORMAL.
			lsr &= up->port.read_status_mask;
			if (lsr & UART_LSR_BI)
				flag = TTY_BREAK;
			else if (lsr & UART_LSR_PE)
				flag = TTY_PARITY;
			else if (lsr & UART_LSR_FE)
				flag = TTY_FRAME;
		}
		if (uart_handle_sysrq_char(&up->port, ch))
			goto ignore_char;
		uart_insert_char(&up->port, lsr, UART_LSR_OE, ch, flag);
ignore_char:
		lsr = serial_in(up, UART_LSR);
	} while ((lsr & (UART_LSR_DR | UART_LSR_BI)) && (max_count-- > 0));

	if (tty) {
		// The caller holds port.lock. It is let go for the push so that code run from there can
		// take it, which means port state may have changed when receive_chars returns.
		spin_unlock(&up->port.lock);
		tty_flip_buffer_push(tty);
		spin_lock(&up->port.lock);
	}
	*status = lsr;
}

void serial8250_stop_tx(uart_port *port);

// Refills the transmitter with port.lock held. A waiting flow-control character goes first and
// alone, even when output is stopped; otherwise up to tx_loadsz characters leave the ring buffer.
// With nothing left to send, the transmit interrupt is switched off, or an empty chip would keep
// raising it.
void transmit_chars(uart_8250_port *up)
{
	if (up->port.x_char) {
		serial_out(up, UART_TX, up->port.x_char);
		up->port.icount.tx++;
		up->port.x_char = 0;
		return;
	}
	if (!up->port.state)
		return;
	if (uart_tx_stopped(&up->port)) {
		serial8250_stop_tx(&up->port);
		return;
	}
	circ_buf *xmit = &up->port.state->xmit;
	if (uart_circ_empty(xmit)) {
		serial8250_stop_tx(&up->port);
		return;
	}

	unsigned int count = up->tx_loadsz;
	do {
		serial_out(up, UART_TX, (unsigned char)xmit->buf[xmit->tail]);
		// The mask wraps the index and needs a power of two: with a size of 4096, tail goes from
		// 4095 to 0.
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		up->port.icount.tx++;
		if (uart_circ_empty(xmit))
			break;
	} while (--count > 0);

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(&up->port);

	if (uart_circ_empty(xmit))
		serial8250_stop_tx(&up->port);
}

// Reading MSR clears its change bits, so changes caught by wait_for_xmitr are merged in from
// msr_saved_flags. The changes are acted on while modem interrupts are enabled and the port has a
// state; the line levels are returned in either case.
unsigned int check_modem_status(uart_8250_port *up)
{
	unsigned int status = serial_in(up, UART_MSR);
	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if ((status & UART_MSR_ANY_DELTA) && (up->ier & UART_IER_MSI) && up->port.state) {
		if (status & UART_MSR_TERI)
			up->port.icount.rng++;
		if (status & UART_MSR_DDSR)
			up->port.icount.dsr++;
		if (status & UART_MSR_DDCD)
			uart_handle_dcd_change(&up->port, status & UART_MSR_DCD);
		if (status & UART_MSR_DCTS)
			uart_handle_cts_change(&up->port, status & UART_MSR_CTS);
		wake_up_interruptible(&up->port.state->port.delta_msr_wait);
	}
	return status;
}

// Common work of the interrupt handler and both timers; it takes port.lock itself. Receiving comes
// first and hands back the line status it read last, so the THRE test below does not use an
// outdated value.
void serial8250_handle_port(uart_8250_port *up)
{
	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	unsigned int status = serial_in(up, UART_LSR);
	if (status & (UART_LSR_DR | UART_LSR_BI))
		receive_chars(up, &status);
	check_modem_status(up);
	if (status & UART_LSR_THRE)
		transmit_chars(up);
	spin_unlock_irqrestore(&up->port.lock, flags);
}

// A timeout of 20 gives 8 jiffies. At 6 or less the formula would reach 1 or drop below it, even
// wrapping around as unsigned, so 1 is used.
unsigned long poll_timeout(unsigned int timeout) { return timeout > 6 ? (timeout / 2 - 2) : 1; }

// A port without an interrupt is polled.
void serial8250_timeout(unsigned long data)
{
	uart_8250_port *up = (uart_8250_port *)data;
	unsigned int iir = serial_in(up, UART_IIR);
	if (!(iir & UART_IIR_NO_INT))
		serial8250_handle_port(up);
	mod_timer(&up->timer, jiffies + poll_timeout(up->port.timeout));
}

// For chips that lose the transmit interrupt: look now and then whether one is due.
void serial8250_backup_timeout(unsigned long data)
{
	uart_8250_port *up = (uart_8250_port *)data;
	unsigned int ier = 0;
	// The chip's interrupts are masked for the look at IIR, so this timer does not race with the
	// interrupt handler for the same event.
	if (is_real_interrupt(up->port.irq)) {
		ier = serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
	}
	unsigned int iir = serial_in(up, UART_IIR);

	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	unsigned int lsr = serial_in(up, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	spin_unlock_irqrestore(&up->port.lock, flags);
	bool pending = up->port.x_char || (up->port.state && !uart_circ_empty(&up->port.state->xmit));
	// IIR shows nothing although the transmit interrupt is on, the holding register is empty and
	// there is something to send: the event was lost. IIR is rewritten to look like a transmit
	// event, so the port is served below.
	if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) && pending && (lsr & UART_LSR_THRE)) {
		iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
		iir |= 0x02;  // transmit holding register empty
	}
	if (!(iir & UART_IIR_NO_INT))
		serial8250_handle_port(up);
	if (is_real_interrupt(up->port.irq))
		serial_out(up, UART_IER, ier);
	// The extra fifth of a second keeps this fallback infrequent, since the real interrupt does
	// the regular work.
	mod_timer(&up->timer, jiffies + poll_timeout(up->port.timeout) + HZ / 5);
}

// The caller holds hash_mutex. i->head points at a link inside a port, not at a separate list
// head, so when the first port leaves, the next one must become the head. A ring with a single
// link is empty by list_empty, and head then becomes null.
void serial_do_unlink(irq_info *i, uart_8250_port *up)
{
	spin_lock_irq(&i->lock);
	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		i->head = nullptr;
	}
	spin_unlock_irq(&i->lock);
	// The last port leaves: the chain goes.
	if (!i->head) {
		list_del(&i->node);
		kfree(i);
	}
}

void init_irq_lists()
{
	// A second initialisation would cut off the chains already hanging in the table.
	if (irq_lists_ready)
		return;
	for (list_head &h : irq_lists)
		INIT_LIST_HEAD(&h);
	irq_lists_ready = true;
}

// Adds the port to the ring of its interrupt number. The first port requests the interrupt, with
// the irq_info as the handler's argument; later ones just join the ring, so the first port's flags
// decide how the interrupt is requested.
int serial_link_irq_chain(uart_8250_port *up)
{
	unsigned long irq_flags = (up->port.flags & PORTF_SHARE_IRQ) ? IRQF_SHARED : 0;
	int ret = 0;

	mutex_lock(&hash_mutex);
	init_irq_lists();
	list_head *h = &irq_lists[up->port.irq % nr_irq_hash];
	irq_info *i = nullptr;
	for (irq_info *candidate : list_entries(h, &irq_info::node)) {
		// Different interrupts can share a bucket, 4 and 36 for instance, so the number itself is
		// compared.
		if (candidate->irq == (int)up->port.irq) {
			i = candidate;
			break;
		}
	}
	if (!i) {
		i = (irq_info *)kzalloc(sizeof(*i), GFP_KERNEL);
		if (!i) {
			mutex_unlock(&hash_mutex);
			return -ENOMEM;
		}
		spin_lock_init(&i->lock);
		i->irq = (int)up->port.irq;
		list_add(&i->node, h);
	}
	mutex_unlock(&hash_mutex);

	spin_lock_irq(&i->lock);
	if (i->head) {
		list_add(&up->list, i->head);
		spin_unlock_irq(&i->lock);
		ret = 0;
	} else {
		INIT_LIST_HEAD(&up->list);
		// The port is in the ring before the interrupt is requested, so a handler that runs at
		// once finds it.
		i->head = &up->list;
		spin_unlock_irq(&i->lock);
		irq_flags |= up->port.irqflags;
		ret = request_irq(up->port.irq, serial8250_interrupt, irq_flags, "serial", i);
		if (ret < 0) {
			mutex_lock(&hash_mutex);
			// Takes the port out again and, since it was the first, frees the irq_info as well.
			serial_do_unlink(i, up);
			mutex_unlock(&hash_mutex);
		}
	}
	return ret;
}

void serial_unlink_irq_chain(uart_8250_port *up)
{
	mutex_lock(&hash_mutex);
	init_irq_lists();
	list_head *h = &irq_lists[up->port.irq % nr_irq_hash];
	irq_info *i = nullptr;
	for (irq_info *candidate : list_entries(h, &irq_info::node)) {
		if (candidate->irq == (int)up->port.irq) {
			i = candidate;
			break;
		}
	}
	if (i && i->head) {
		// The interrupt is given back before serial_do_unlink frees i: free_irq waits for a
		// running handler, which still uses i as its argument.
		if (list_empty(i->head))
			free_irq(up->port.irq, i);
		serial_do_unlink(i, up);
	}
	mutex_unlock(&hash_mutex);
}

// Waits for the transmitter to take a character (both bits: also for the shift register).
void wait_for_xmitr(uart_8250_port *up, unsigned int bits)
{
	unsigned int status;
	for (unsigned int tmout = 10000;; tmout--) {
		status = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= status & UART_LSR_BRK_ERROR_BITS;
		// Gives up after 10000 reads about a microsecond apart, roughly 10 ms, so a chip that does
		// not answer cannot hang the caller.
		if ((status & bits) == bits || tmout <= 1)
			break;
		udelay(1);
	}
	if (up->port.flags & PORTF_CONSOLE_FLOW) {
		// Waits up to about a second for CTS. Console output can run with interrupts off, so the
		// watchdog is touched on each turn.
		for (unsigned int tmout = 1000000; tmout; tmout--) {
			unsigned int msr = serial_in(up, UART_MSR);
			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
			touch_nmi_watchdog();
		}
	}
}

// The uart_ops.
unsigned int serial8250_tx_empty(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	unsigned int lsr = serial_in(up, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	spin_unlock_irqrestore(&up->port.lock, flags);
	return (lsr & both_empty) == both_empty ? LSR_REPORT_TX_EMPTY : 0;
}

void serial8250_set_mctrl(uart_port *port, unsigned int mctrl)
{
	uart_8250_port *up = to_8250(port);
	unsigned int mcr = 0;
	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (mctrl & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (mctrl & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;
	// The mask applies to the requested bits, and mcr_force and mcr are added afterwards. DTR and
	// RTS give 0x03; with a mask of 0xfe, a force of 0x08 and mcr at 0, the chip gets 0x0a.
	mcr = (mcr & up->mcr_mask) | up->mcr_force | up->mcr;
	serial_out(up, UART_MCR, mcr);
}

unsigned int serial8250_get_mctrl(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	// Goes through check_modem_status and not straight to MSR, so that changes cleared by the read
	// are still processed.
	unsigned int status = check_modem_status(up);
	unsigned int ret = 0;
	if (status & UART_MSR_DCD)
		ret |= TIOCM_CAR;
	if (status & UART_MSR_RI)
		ret |= TIOCM_RNG;
	if (status & UART_MSR_DSR)
		ret |= TIOCM_DSR;
	if (status & UART_MSR_CTS)
		ret |= TIOCM_CTS;
	return ret;
}

void serial8250_stop_tx(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	// up->ier mirrors the chip's register, which saves a write when the interrupt is already off.
	// A 16C950 also has its transmitter disabled through ACR, which serial8250_start_tx undoes.
	if (up->ier & UART_IER_THRI) {
		up->ier &= ~UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
	}
	if (up->port.type == PORT_16C950) {
		up->acr |= UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

void serial8250_start_tx(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
		// Normally the enable itself raises an interrupt while the chip is empty, and the handler
		// sends the data. Chips with UQUIRK_TXEN stay quiet, so the first characters are sent from
		// here.
		if (up->bugs & UQUIRK_TXEN) {
			unsigned int lsr = serial_in(up, UART_LSR);
			up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
			unsigned int empty = up->port.type == PORT_RM9000 ? UART_LSR_THRE : UART_LSR_TEMT;
			if (lsr & empty)
				transmit_chars(up);
		}
	}
	if (up->port.type == PORT_16C950 && (up->acr & UART_ACR_TXDIS)) {
		up->acr &= ~UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

void serial8250_stop_rx(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	up->ier &= ~UART_IER_RLSI;
	up->port.read_status_mask &= ~UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
}

void serial8250_enable_ms(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	if (up->bugs & UQUIRK_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial_out(up, UART_IER, up->ier);
}

void serial8250_break_ctl(uart_port *port, int break_state)
{
	uart_8250_port *up = to_8250(port);
	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	// -1 starts the break and other values end it. Working on the lcr copy keeps word length and
	// parity as set_termios left them.
	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_out(up, UART_LCR, up->lcr);
	spin_unlock_irqrestore(&up->port.lock, flags);
}

// Brings the chip up in a fixed order: accessors, settings for special chips, clearing of old
// state, quirk tests, then timer or interrupt chain, and the receive interrupts last. The quirk
// bits found on the way steer the backup timer and serial8250_start_tx.
int serial8250_startup(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	unsigned long flags;

	up->capabilities = (unsigned short)uart_config[up->port.type].flags;
	up->mcr = 0;
	if (up->port.iotype != up->cur_iotype)
		set_io_from_upio(port);

	if (up->port.type == PORT_16C950) {
		up->acr = 0;
		// The extended register EFR can be reached while LCR holds this access value, so LCR is
		// switched before each EFR write and set back to 0 for the ordinary registers.
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_IER, 0);
		serial_out(up, UART_LCR, 0);
		serial_icr_write(up, UART_CSR, 0);
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_LCR, 0);
	}
	enable_rsa(up);

	// Clear the FIFOs and whatever the chip has pending.
	serial8250_clear_fifos(up);
	(void)serial_in(up, UART_LSR);
	(void)serial_in(up, UART_RX);
	(void)serial_in(up, UART_IIR);
	(void)serial_in(up, UART_MSR);

	// Nothing answering there reads all ones.
	if (!(up->port.flags & PORTF_BUGGY_UART) && serial_in(up, UART_LSR) == 0xff) {
		printk(KERN_INFO "ttyS%d: LSR safety check engaged!\n", serial_index(&up->port));
		return -ENODEV;
	}

	if (up->port.type == PORT_16850) {
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_FCTR, 0x80 | 0x40 | 0x10);  // receive trigger table select
		serial_out(up, UART_TRG, 96);
		serial_out(up, UART_FCTR, 0x80 | 0x40 | 0x20);  // transmit trigger table select
		serial_out(up, UART_TRG, 96);
		serial_out(up, UART_LCR, 0);
	}

	if (is_real_interrupt(up->port.irq)) {
		// Does the chip raise the transmit interrupt again when it is re-enabled?
		if (up->port.irqflags & IRQF_SHARED)
			disable_irq_nosync(up->port.irq);
		spin_lock_irqsave(&up->port.lock, flags);
		// The test means something when the holding register is empty; otherwise there is no cause
		// for a transmit interrupt.
		wait_for_xmitr(up, UART_LSR_THRE);
		serial_out_sync(up, UART_IER, UART_IER_THRI);
		udelay(1);
		unsigned int iir1 = serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		serial_out_sync(up, UART_IER, UART_IER_THRI);
		udelay(1);
		unsigned int iir = serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		spin_unlock_irqrestore(&up->port.lock, flags);
		if (up->port.irqflags & IRQF_SHARED)
			enable_irq(up->port.irq);
		// The first enable raised the interrupt and the second did not, so this chip loses it on
		// re-enabling and needs the backup timer. Silence both times does not count as this quirk.
		if (!(iir1 & UART_IIR_NO_INT) && (iir & UART_IIR_NO_INT))
			up->bugs |= UQUIRK_THRE;
	}

	if (up->bugs & UQUIRK_THRE) {
		setup_timer(&up->timer, serial8250_backup_timeout, (unsigned long)up);
		mod_timer(&up->timer, jiffies + poll_timeout(up->port.timeout) + HZ / 5);
	}

	if (!is_real_interrupt(up->port.irq)) {
		setup_timer(&up->timer, serial8250_timeout, (unsigned long)up);
		mod_timer(&up->timer, jiffies + poll_timeout(up->port.timeout));
	} else {
		int retval = serial_link_irq_chain(up);
		if (retval)
			return retval;
	}

	serial_out(up, UART_LCR, UART_LCR_WLEN8);

	spin_lock_irqsave(&up->port.lock, flags);
	if (up->port.flags & PORTF_FOURPORT) {
		if (!is_real_interrupt(up->port.irq))
			up->port.mctrl |= TIOCM_OUT1;
	} else if (is_real_interrupt(up->port.irq)) {
		// On PC-style boards OUT2 connects the chip to the interrupt line, so it is raised for
		// ports that use an interrupt.
		up->port.mctrl |= TIOCM_OUT2;
	}
	serial8250_set_mctrl(&up->port, up->port.mctrl);

	if (!skip_txen_test && !(up->port.flags & PORTF_NO_TXEN_TEST)) {
		// Does the chip raise the transmit interrupt when enabled while already empty?
		serial_out(up, UART_IER, UART_IER_THRI);
		unsigned int lsr = serial_in(up, UART_LSR);
		unsigned int iir = serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		// The transmitter is empty and its interrupt enabled, yet IIR reports nothing:
		// serial8250_start_tx will have to send the first characters itself. The bit is cleared
		// otherwise, as the port may have had another chip before.
		if ((lsr & UART_LSR_TEMT) && (iir & UART_IIR_NO_INT))
			up->bugs |= UQUIRK_TXEN;
		else
			up->bugs &= ~UQUIRK_TXEN;
	}
	spin_unlock_irqrestore(&up->port.lock, flags);

	(void)serial_in(up, UART_LSR);
	(void)serial_in(up, UART_RX);
	(void)serial_in(up, UART_IIR);
	(void)serial_in(up, UART_MSR);
	// Errors and modem changes collected during the tests must not be charged to the new user's
	// first character.
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;

	// Receive interrupts are switched on after the reads above have emptied the chip, so the
	// handler does not start with stale events.
	up->ier = UART_IER_RLSI | UART_IER_RDI;
	serial_out(up, UART_IER, up->ier);

	if (up->port.flags & PORTF_FOURPORT) {
		// The control port is the last address of the 32-byte block around iobase: 0x2a8 gives
		// 0x2bf.
		unsigned long icp = (up->port.iobase & 0xfe0) | 0x01f;
		outb(0x80, (int)icp);
		(void)inb((int)icp);
	}
	return 0;
}

void serial8250_shutdown(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	unsigned long flags;

	// The copy is cleared along with the register, so a later write of up->ier does not switch
	// interrupts on again.
	up->ier = 0;
	serial_out(up, UART_IER, 0);

	spin_lock_irqsave(&up->port.lock, flags);
	if (up->port.flags & PORTF_FOURPORT) {
		(void)inb((int)((up->port.iobase & 0xfe0) | 0x1f));
		up->port.mctrl |= TIOCM_OUT1;
	} else {
		up->port.mctrl &= ~TIOCM_OUT2;
	}
	serial8250_set_mctrl(&up->port, up->port.mctrl);
	spin_unlock_irqrestore(&up->port.lock, flags);

	// A break still being sent is ended here; otherwise the line would stay held after the close.
	serial_out(up, UART_LCR, serial_in(up, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);
	disable_rsa(up);
	(void)serial_in(up, UART_RX);

	// Waits for a timer handler that is still running. The polling handler is then put back, as
	// startup may have installed the backup one.
	del_timer_sync(&up->timer);
	up->timer.function = serial8250_timeout;
	if (is_real_interrupt(up->port.irq))
		serial_unlink_irq_chain(up);
}

void serial8250_set_termios(uart_port *port, ktermios *termios, ktermios *old)
{
	uart_8250_port *up = to_8250(port);
	unsigned char cval;

	switch (termios->c_cflag & CSIZE) {
	case CS5:
		cval = UART_LCR_WLEN5;
		break;
	case CS6:
		cval = UART_LCR_WLEN6;
		break;
	case CS7:
		cval = UART_LCR_WLEN7;
		break;
	default:
		cval = UART_LCR_WLEN8;
		break;
	}
	if (termios->c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (termios->c_cflag & PARENB)
		cval |= UART_LCR_PARITY;
	if (!(termios->c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (termios->c_cflag & CMSPAR)
		cval |= UART_LCR_SPAR;

	// The limits follow from the 16-bit divisor. A clock of 1843200 allows rates from 1 (115200 /
	// 65535) to 115200.
	unsigned int baud = uart_get_baud_rate(port, termios, old, port->uartclk / 16 / 0xffff,
					       port->uartclk / 16);
	unsigned int quot;
	if ((port->flags & PORTF_MAGIC_MULTIPLIER) && baud && baud == port->uartclk / 4)
		quot = 0x8001;
	else if ((port->flags & PORTF_MAGIC_MULTIPLIER) && baud && baud == port->uartclk / 8)
		quot = 0x8002;
	else
		quot = uart_get_divisor(port, baud);
	// The latch holds 16 bits and 0 is no rate.
	if (!quot)
		quot = 1;
	if (quot > 0xffff)
		quot = 0xffff;
	// Chips with this quirk cannot use a divisor whose low byte is 0, so 0x0300 becomes 0x0301 at
	// the price of a slightly lower rate.
	if ((up->bugs & UQUIRK_QUOT) && (quot & 0xff) == 0)
		quot++;

	unsigned char fcr = 0;
	// Below 2400 baud the FIFO is on but its receive trigger stays at one character, so slow input
	// is not held back until more has arrived.
	if (up->capabilities & UCAP_FIFO && up->port.fifosize > 1)
		fcr = baud < 2400 ? UART_FCR_ENABLE_FIFO : uart_config[up->port.type].fcr;

	if ((up->capabilities & UCAP_AFE) && up->port.fifosize >= 32) {
		up->mcr &= ~UART_MCR_AFE;
		// The bit lives in up->mcr, which serial8250_set_mctrl adds to each MCR value, so later
		// changes of DTR or RTS keep it.
		if (termios->c_cflag & CFLAG_HW_FLOW)
			up->mcr |= UART_MCR_AFE;
	}

	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	uart_update_timeout(port, termios->c_cflag, baud);

	port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
	if (termios->c_iflag & (BRKINT | PARMRK))
		port->read_status_mask |= UART_LSR_BI;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LSR_BI;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_OE;
	}
	// With the receiver turned off, characters are still read from the chip by receive_chars; DR
	// is marked here as a status to ignore.
	if (!(termios->c_cflag & CREAD))
		port->ignore_status_mask |= UART_LSR_DR;

	// Modem interrupts are needed for a PPS signal on carrier detect, for CTS flow control, and
	// for noticing a hang-up when CLOCAL is off.
	up->ier &= ~UART_IER_MSI;
	if (!(up->bugs & UQUIRK_NOMSR) &&
	    ((up->port.flags & PORTF_HARDPPS_CD) || (termios->c_cflag & CFLAG_HW_FLOW) ||
	     !(termios->c_cflag & CLOCAL)))
		up->ier |= UART_IER_MSI;
	if (up->capabilities & UCAP_UUE)
		up->ier |= UART_IER_UUE | UART_IER_RTOIE;
	serial_out(up, UART_IER, up->ier);

	if (up->capabilities & UCAP_EFR) {
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, (termios->c_cflag & CFLAG_HW_FLOW) ? UART_EFR_CTS : 0);
	}

	if (up->capabilities & UCAP_NATSEMI)
		serial_out(up, UART_LCR, UART_LCR_NATSEMI);
	else
		serial_out(up, UART_LCR, cval | UART_LCR_DLAB);
	// The divisor latch shares its addresses with the data and interrupt enable registers. It is
	// written while LCR holds it open, and nothing may touch those two registers until cval closes
	// it below.
	serial_dl_write(up, quot);

	// The 64-byte mode bit is written with the divisor latch open.
	if (up->port.type == PORT_16750)
		serial_out(up, UART_FCR, fcr);

	serial_out(up, UART_LCR, cval);
	up->lcr = cval;
	if (up->port.type != PORT_16750) {
		// Enabling the FIFO and setting its trigger are two separate writes, for chips that do not
		// accept both at once.
		if (fcr & UART_FCR_ENABLE_FIFO)
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(up, UART_FCR, fcr);
	}
	// up->mcr may have changed above, so MCR is written again with the present modem lines.
	serial8250_set_mctrl(&up->port, up->port.mctrl);
	spin_unlock_irqrestore(&up->port.lock, flags);

	// The rate actually chosen is reported back to the caller. A request for rate 0 is left as it
	// stands, since it asks for a hang-up and not for a speed.
	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

void serial8250_pm(uart_port *port, unsigned int state, unsigned int oldstate)
{
	uart_8250_port *p = to_8250(port);
	serial8250_set_sleep(p, state != 0);
	if (p->pm)
		p->pm(port, state, oldstate);
}

void serial8250_release_port(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	serial8250_release_std_resource(up);
	if (up->port.type == PORT_RSA)
		serial8250_release_rsa_resource(up);
}

int serial8250_request_port(uart_port *port)
{
	uart_8250_port *up = to_8250(port);
	int ret = serial8250_request_std_resource(up);
	if (ret == 0 && up->port.type == PORT_RSA) {
		ret = serial8250_request_rsa_resource(up);
		// On failure the standard range is given back, so the caller ends up with both ranges or
		// neither.
		if (ret < 0)
			serial8250_release_std_resource(up);
	}
	return ret;
}

// Claims the address ranges, probes, and keeps what the result needs: the standard range if a chip
// was found, and the RSA range if its type is PORT_RSA. The RSA range is claimed before probing
// because autoconfig is told whether it may look there.
void serial8250_config_port(uart_port *port, int flags)
{
	uart_8250_port *up = to_8250(port);

	int ret = serial8250_request_std_resource(up);
	if (ret < 0)
		return;
	bool probeflags_rsa = false;
	if (up->port.iotype == PORTIO_PORT || up->port.iotype == PORTIO_HUB6)
		probeflags_rsa = serial8250_request_rsa_resource(up) == 0;

	if (up->port.iotype != up->cur_iotype)
		set_io_from_upio(port);

	if (flags & CONFIG_PORT_TYPE)
		autoconfig(up, probeflags_rsa);
	if (up->port.type != PORT_UNKNOWN && (flags & CONFIG_PORT_IRQ))
		autoconfig_irq(up);

	if (up->port.type != PORT_RSA && probeflags_rsa)
		serial8250_release_rsa_resource(up);
	if (up->port.type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);
}

int serial8250_verify_port(uart_port *port, serial_struct *ser)
{
	(void)port;
	if (ser->irq < 0 || ser->irq >= nr_irqs || ser->baud_base < 9600 || ser->type < PORT_UNKNOWN ||
	    ser->type > PORT_MAX_8250 || ser->type == PORT_CIRRUS || ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

const char *serial8250_type(uart_port *port)
{
	unsigned int type = port->type;
	if (type > PORT_MAX_8250)
		type = 0;
	return uart_config[type].name;
}

const uart_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.send_xchar = nullptr,
	.stop_rx = serial8250_stop_rx,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.flush_buffer = nullptr,
	.set_termios = serial8250_set_termios,
	.set_ldisc = nullptr,
	.pm = serial8250_pm,
	.set_wake = nullptr,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
	.ioctl = nullptr,
};

void serial8250_isa_init_ports()
{
	// The console, an early setup and serial8250_init each call this and whichever comes first
	// does the work. A second run would wipe the settings made in between, and reinitialise locks
	// and timers in use.
	if (ports_initialised)
		return;
	ports_initialised = true;

	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		up->port.line = i;
		spin_lock_init(&up->port.lock);
		init_timer(&up->timer);
		up->timer.function = serial8250_timeout;
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
		up->port.ops = &serial8250_pops;
	}

	unsigned long irqflag = share_irqs ? IRQF_SHARED : 0;
	for (unsigned int i = 0; i < nr_old_ports && i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		const old_serial_port &old = old_serial_ports[i];
		up->port.iobase = old.port;
		// On a PC, interrupt 2 carries the second interrupt controller, and a card wired to it
		// arrives as 9.
		up->port.irq = old.irq == 2 ? 9 : old.irq;
		up->port.irqflags = old.irqflags;
		// The chip divides its clock by 16, so a base rate of 115200 stands for a clock of 1843200
		// Hz.
		up->port.uartclk = old.baud_base * 16;
		up->port.flags = old.flags;
		up->port.hub6 = old.hub6;
		up->port.membase = old.iomem_base;
		up->port.iotype = old.io_type;
		up->port.regshift = (unsigned char)old.iomem_reg_shift;
		set_io_from_upio(&up->port);
		up->port.irqflags |= irqflag;
		if (share_irqs)
			up->port.flags |= PORTF_SHARE_IRQ;
	}
}

void serial8250_console_putchar(uart_port *port, int ch)
{
	uart_8250_port *up = to_8250(port);
	wait_for_xmitr(up, UART_LSR_THRE);
	serial_out(up, UART_TX, (unsigned int)ch);
}

// Prints by polling, with the chip's interrupts masked and those of the local processor off.
// During an oops the lock is only tried, because its holder may never run again; the text then
// goes out without it.
void serial8250_console_write(console *co, const char *text, unsigned int count)
{
	if (co->index < 0 || co->index >= UART_NR)
		return;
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
	// Keeps the interrupt handler from competing for the transmitter. Chips with UCAP_UUE must
	// keep the UUE bit set while they work.
	serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);
	uart_console_write(&up->port, text, count, serial8250_console_putchar);
	// The enable bits come back after the last character has left the shift register, so normal
	// output does not start in the middle of the text.
	wait_for_xmitr(up, both_empty);
	serial_out(up, UART_IER, ier);

	// Modem-status changes seen while polling are handled now.
	if (up->msr_saved_flags)
		check_modem_status(up);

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

// Line N has device number 4:(64 + N). cons is filled in by serial8250_console_init, before
// serial8250_init registers the driver.
uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,  // ttyS
	.minor = 64,
	.nr = UART_NR,
	.cons = nullptr,
	.state = nullptr,
	.tty_driver = nullptr,
};

void serial8250_register_ports(uart_driver *drv, device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		up->port.dev = dev;
		uart_add_one_port(drv, &up->port);
	}
}

// The line a registration takes: its own, else an unused one.
uart_8250_port *serial8250_find_match_or_unused(uart_port *port)
{
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];
	// Lines without an I/O address are used up first, so the legacy lines keep their addresses and
	// numbers for as long as possible. The last pass takes a legacy line on which no chip was
	// found.
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];
	return nullptr;
}

int serial8250_probe(platform_device *dev)
{
	plat_serial8250_port *p = (plat_serial8250_port *)dev->dev.platform_data;
	if (!p)
		return 0;
	uart_port port = {};
	unsigned long irqflag = share_irqs ? IRQF_SHARED : 0;
	// The table ends at the entry whose flags are 0. One port structure serves for each entry, and
	// a port that cannot be registered is logged without stopping the rest.
	for (int i = 0; p->flags != 0; p++, i++) {
		port.iobase = p->iobase;
		port.membase = (unsigned char *)p->membase;
		port.irq = p->irq;
		port.irqflags = p->irqflags;
		port.uartclk = p->uartclk;
		port.regshift = p->regshift;
		port.iotype = p->iotype;
		port.flags = p->flags;
		port.mapbase = p->mapbase;
		port.hub6 = p->hub6;
		port.private_data = p->private_data;
		port.type = p->type;
		port.serial_in = p->serial_in;
		port.serial_out = p->serial_out;
		port.dev = &dev->dev;
		port.irqflags |= irqflag;
		int ret = serial8250_register_port(&port);
		if (ret < 0)
			printk(KERN_ERR "%s %s: unable to register port at index %d (IO%lx MEM%llx IRQ%d): %d\n",
			       dev_driver_string(&dev->dev), dev_name(&dev->dev), i, p->iobase,
			       (unsigned long long)p->mapbase, p->irq, ret);
	}
	return 0;
}

int serial8250_remove(platform_device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		// The dev pointer set at registration tells which lines belong to this device; the others
		// are left alone.
		if (up->port.dev == &dev->dev)
			serial8250_unregister_port((int)i);
	}
	return 0;
}

int serial8250_suspend(platform_device *dev, pm_message_t state)
{
	(void)state;
	for (unsigned int i = 0; i < UART_NR; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		// Lines of unknown type have no chip to save, and those of other devices are not this
		// one's concern.
		if (up->port.type != PORT_UNKNOWN && up->port.dev == &dev->dev)
			uart_suspend_port(&serial8250_reg, &up->port);
	}
	return 0;
}

int serial8250_resume(platform_device *dev)
{
	for (unsigned int i = 0; i < UART_NR; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		if (up->port.type != PORT_UNKNOWN && up->port.dev == &dev->dev)
			serial8250_resume_port((int)i);
	}
	return 0;
}

platform_driver serial8250_isa_driver = {
	.probe = serial8250_probe,
	.remove = serial8250_remove,
	.shutdown = nullptr,
	.suspend = serial8250_suspend,
	.resume = serial8250_resume,
	.driver = {.name = "serial8250"},
};

}  // namespace

extern "C" {

// Walks the ring of ports on this interrupt until a full circle has found no work; a shared
// edge-triggered line would otherwise stay active and raise no further interrupt. end marks the
// first idle port since the last work. With A busy and B idle, end becomes B; A is then idle too,
// the walk reaches B and stops.
irqreturn_t serial8250_interrupt(int irq, void *dev_id)
{
	irq_info *i = (irq_info *)dev_id;
	int pass_counter = 0, handled = 0;

	spin_lock(&i->lock);
	list_head *l = i->head;
	list_head *end = nullptr;
	if (!l) {
		spin_unlock(&i->lock);
		return IRQ_NONE;
	}
	do {
		uart_8250_port *up = list_entry(l, uart_8250_port, list);
		unsigned int iir = serial_in(up, UART_IIR);
		if (!(iir & UART_IIR_NO_INT)) {
			serial8250_handle_port(up);
			handled = 1;
			end = nullptr;
		} else if (up->port.iotype == PORTIO_DWAPB && (iir & UART_IIR_BUSY) == UART_IIR_BUSY) {
			// The chip refused an LCR write while busy: read its status and write it again.
			if (up->port.private_data)
				(void)*(volatile u32 *)up->port.private_data;
			serial_out(up, UART_LCR, up->lcr);
			handled = 1;
			end = nullptr;
		} else if (end == nullptr) {
			end = l;
		}
		l = l->next;
		// The counter goes up each time the walk returns to the head. A chip that keeps claiming
		// work ends the loop at the 258th return, when the old count of 257 exceeds pass_limit.
		if (l == i->head && pass_counter++ > pass_limit) {
			printk(KERN_ERR "serial8250: too much work for irq%d\n", irq);
			break;
		}
	} while (l != end);
	spin_unlock(&i->lock);
	// IRQ_NONE tells the interrupt core that none of these ports was the source, which matters
	// when other drivers share the line.
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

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

// Runs ahead of serial8250_init, so it has to cut nr_uarts and fill the port table itself. The
// console is tied to serial8250_reg here, before that driver is registered.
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

int early_serial_setup(uart_port *port)
{
	if (port->line >= UART_NR)
		return -ENODEV;
	// The table must be set up before the copy: a later first run would overwrite the values of
	// this line. Lock, timer and ops of the entry come from that setup and are not taken from the
	// caller's port.
	serial8250_isa_init_ports();
	uart_port *p = &serial8250_ports[port->line].port;
	p->iobase = port->iobase;
	p->membase = port->membase;
	p->irq = port->irq;
	p->irqflags = port->irqflags;
	p->uartclk = port->uartclk;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->iotype = port->iotype;
	p->flags = port->flags;
	p->mapbase = port->mapbase;
	p->private_data = port->private_data;
	p->type = port->type;
	p->line = port->line;
	set_io_from_upio(p);
	// Accessors supplied by the caller replace the ones just picked by iotype; a null leaves the
	// standard one.
	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	return 0;
}

void serial8250_suspend_port(int line)
{
	if (line < 0 || line >= UART_NR)
		return;
	uart_suspend_port(&serial8250_reg, &serial8250_ports[line].port);
}

void serial8250_resume_port(int line)
{
	if (line < 0 || line >= UART_NR)
		return;
	uart_8250_port *up = &serial8250_ports[line];
	if (up->capabilities & UCAP_NATSEMI) {
		// The fast clock is lost over a power cycle.
		serial_out(up, UART_LCR, UART_LCR_NATSEMI);
		unsigned int tmp = serial_in(up, UART_EXCR2);
		// Keeps bits 0 to 3 and bit 6, clears bits 5 and 7 and sets bit 4: 0xB5 becomes 0x15.
		// EXCR2 is reachable while LCR holds the value written above.
		serial_out(up, UART_EXCR2, (tmp & 0x4F) | 0x10);
		serial_out(up, UART_LCR, 0);
	}
	uart_resume_port(&serial8250_reg, &up->port);
}

// Gives the port a line and returns its number, or a negative error: -EINVAL without a clock rate
// and -ENOSPC when no line is left. A port matching an existing line takes that line over.
int serial8250_register_port(uart_port *port)
{
	if (port->uartclk == 0)
		return -EINVAL;

	int ret = -ENOSPC;
	mutex_lock(&serial_mutex);
	uart_8250_port *uart = serial8250_find_match_or_unused(port);
	if (uart) {
		// serial8250_init has already added the lines to the serial core, so the old entry is
		// withdrawn before its fields change under it.
		uart_remove_one_port(&serial8250_reg, &uart->port);

		uart->port.iobase = port->iobase;
		uart->port.membase = port->membase;
		uart->port.irq = port->irq;
		uart->port.irqflags = port->irqflags;
		uart->port.uartclk = port->uartclk;
		uart->port.fifosize = port->fifosize;
		uart->port.regshift = port->regshift;
		uart->port.iotype = port->iotype;
		// The flag makes the serial core have the port probed when it is added below.
		uart->port.flags = port->flags | PORTF_BOOT_AUTOCONF;
		uart->port.mapbase = port->mapbase;
		uart->port.private_data = port->private_data;
		if (port->dev)
			uart->port.dev = port->dev;
		if (port->flags & PORTF_FIXED_TYPE) {
			// A type beyond the table becomes PORT_UNKNOWN, so uart_config is not indexed past its
			// end. FIFO size, capabilities and load size then come from the table.
			unsigned int type = port->type <= PORT_MAX_8250 ? port->type : PORT_UNKNOWN;
			uart->port.type = type;
			uart->port.fifosize = uart_config[type].fifo_size;
			uart->capabilities = (unsigned short)uart_config[type].flags;
			uart->tx_loadsz = uart_config[type].tx_loadsz;
		}
		set_io_from_upio(&uart->port);
		if (port->serial_in)
			uart->port.serial_in = port->serial_in;
		if (port->serial_out)
			uart->port.serial_out = port->serial_out;

		ret = uart_add_one_port(&serial8250_reg, &uart->port);
		if (ret == 0)
			ret = (int)uart->port.line;
	}
	mutex_unlock(&serial_mutex);
	return ret;
}

void serial8250_unregister_port(int line)
{
	if (line < 0 || line >= UART_NR)
		return;
	uart_8250_port *uart = &serial8250_ports[line];

	mutex_lock(&serial_mutex);
	uart_remove_one_port(&serial8250_reg, &uart->port);
	// While the driver is loaded, the line goes back to the legacy device as an empty one.
	// PORT_UNKNOWN lets a later registration find it, and without the autoconfigure flag nothing
	// is probed on adding it.
	if (serial8250_isa_devs) {
		uart->port.flags &= ~PORTF_BOOT_AUTOCONF;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &serial8250_isa_devs->dev;
		uart_add_one_port(&serial8250_reg, &uart->port);
	} else {
		uart->port.dev = nullptr;
	}
	mutex_unlock(&serial_mutex);
}

int serial8250_init(void)
{
	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;

	printk(KERN_INFO "Serial: 8250/16550 driver, %d ports, IRQ sharing %sabled\n", nr_uarts,
	       share_irqs ? "en" : "dis");

	mutex_lock(&hash_mutex);
	init_irq_lists();
	mutex_unlock(&hash_mutex);

	// The serial core must know the driver before lines can be added, and the platform device must
	// exist to be their parent. The platform driver comes last, because its probe registers
	// further lines.
	int ret = uart_register_driver(&serial8250_reg);
	if (ret)
		return ret;

	serial8250_isa_devs = platform_device_alloc("serial8250", plat8250_dev_legacy);
	if (!serial8250_isa_devs) {
		ret = -ENOMEM;
		goto unreg_uart_drv;
	}
	ret = platform_device_add(serial8250_isa_devs);
	if (ret)
		goto put_dev;

	for (unsigned int i = 0; i < nr_uarts; i++)
		serial8250_ports[i].cur_iotype = 0xFF;
	serial8250_isa_init_ports();
	serial8250_register_ports(&serial8250_reg, &serial8250_isa_devs->dev);

	ret = platform_driver_register(&serial8250_isa_driver);
	if (ret == 0)
		return 0;

	platform_device_del(serial8250_isa_devs);
put_dev:
	// Drops the last reference to the device, which is needed after a failed add as well. The
	// labels undo the steps above in reverse order.
	platform_device_put(serial8250_isa_devs);
	serial8250_isa_devs = nullptr;
unreg_uart_drv:
	uart_unregister_driver(&serial8250_reg);
	return ret;
}

void serial8250_exit(void)
{
	platform_device *isa_dev = serial8250_isa_devs;
	// Lines unregistered from here on are not re-added.
	serial8250_isa_devs = nullptr;
	// Removing the driver unregisters the lines of its devices, so this comes while the serial
	// core still knows serial8250_reg. The device pointer was copied above because the global is
	// already null.
	platform_driver_unregister(&serial8250_isa_driver);
	platform_device_unregister(isa_dev);
	uart_unregister_driver(&serial8250_reg);
}
}

// Console initcalls run well before device initcalls, so boot messages reach the serial line
// before the full driver is up.
console_initcall(serial8250_console_init);
device_initcall(serial8250_init);

#undef MODULE_PARAM_PREFIX
// With this prefix the parameters are given at boot in the form 8250.nr_uarts=4, whatever the
// source file is called.
#define MODULE_PARAM_PREFIX "8250."
module_param(nr_uarts, uint, 0644);
module_param(share_irqs, uint, 0644);
module_param(skip_txen_test, uint, 0644);
module_param_array(probe_rsa, ulong, &probe_rsa_count, 0444);
