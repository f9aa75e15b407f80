// The serial core: the layer between the tty core and UART drivers (registration, the tty
// operations, the serial ioctls, the /proc text). The console helpers and the speed arithmetic
// are in uart_console.cpp.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/console.h>
#include <quorv/dcache.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/serial_core.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysrq.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_flip.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

#include <asm/irq.h>


namespace {

// Terminal bits the serial core looks at.
constexpr tcflag_t iflag_ixoff = 0x1000;
constexpr int cc_vstart = 8;
constexpr int cc_vstop = 9;
// Input-flag bits whose change reprograms the line: IGNBRK, BRKINT, IGNPAR, PARMRK, INPCK.
constexpr tcflag_t relevant_iflag = 0x1f;
// The window after a break on the console in which a character is a SysRq key, in ticks.
constexpr unsigned long sysrq_window = 5 * HZ;
// A base speed whose clock (16 times it) no longer fits the port's clock field.
constexpr int max_baud_base = 0x7fffffff / 16;
// What a write answers when the tty has no line state behind it.
constexpr int el3hlt = 46;

// Serialises adding and removing ports. It is taken before a line's own mutex, and that order must
// be kept.
DEFINE_MUTEX(port_mutex);

// Registered drivers, for their /proc files.
constexpr int max_uart_drivers = 8;
// A null slot is free. uart_proc_open searches here by driver name; registration does not fail
// when the slots are used up.
uart_driver *uart_drivers[max_uart_drivers];

// The ports of a driver share one console structure, so its index decides which of them is the
// console.
bool uart_console(uart_port *port) { return port->cons && port->cons->index == (int)port->line; }

// uart_open links the line state to the tty, so this is null until an open has got that far.
uart_state *tty_state(tty_struct *tty) { return (uart_state *)tty->driver_data; }

// clear is applied before set, so a bit in both ends up on. With DTR and RTS on, clearing RTS
// leaves DTR. The driver is called only when the value changes. The function takes the port lock,
// so the caller must not hold it.
void uart_update_mctrl(uart_port *port, unsigned int set, unsigned int clear)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	unsigned int old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl)
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
}

void uart_set_mctrl(uart_port *port, unsigned int set) { uart_update_mctrl(port, set, 0); }
void uart_clear_mctrl(uart_port *port, unsigned int clear) { uart_update_mctrl(port, 0, clear); }

// Calls the driver only on a real change of state. uart_add_one_port starts from "undefined", so
// the first request gets through. The callers hold the line mutex.
void uart_change_pm(uart_state *state, int pm_state)
{
	uart_port *port = state->uart_port;
	if (state->pm_state != pm_state) {
		if (port->ops->pm)
			port->ops->pm(port, (unsigned int)pm_state, (unsigned int)state->pm_state);
		state->pm_state = pm_state;
	}
}

void uart_change_speed(uart_state *state, ktermios *old_termios)
{
	tty_struct *tty = state->port.tty;
	uart_port *port = state->uart_port;
	// Without a tty there are no settings to apply, and type 0 means no chip has been found.
	if (!tty || !tty->termios || port->type == 0)
		return;
	ktermios *termios = tty->termios;
	// Both settings are copied into port flags, where uart_handle_cts_change and
	// uart_handle_dcd_change can test them without looking at the termios.
	if (termios->c_cflag & CFLAG_HW_FLOW)
		set_bit(TPORT_CTS_FLOW, &state->port.flags);
	else
		clear_bit(TPORT_CTS_FLOW, &state->port.flags);
	if (termios->c_cflag & CLOCAL)
		clear_bit(TPORT_CHECK_CD, &state->port.flags);
	else
		set_bit(TPORT_CHECK_CD, &state->port.flags);
	port->ops->set_termios(port, termios, old_termios);
}

// Brings the hardware up for an open (init_hw: also apply the settings and raise the lines).
int uart_startup(uart_state *state, int init_hw)
{
	uart_port *uport = state->uart_port;
	tty_struct *tty = state->port.tty;

	// A line that is already up needs nothing, so later opens pass straight through.
	if (test_bit(TPORT_INITIALIZED, &state->port.flags))
		return 0;
	// Until the hardware is up, writes fail.
	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);
	// An open on a port without a chip succeeds, with TTY_IO_ERROR still set. That leaves a way in
	// for the ioctls that configure the port.
	if (uport->type == 0)
		return 0;

	// The ring is one page, kept for as long as the line is up; uart_shutdown frees it. It must
	// exist before the driver starts, since its interrupts may look at the ring.
	if (!state->xmit.buf) {
		unsigned long page = get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		state->xmit.buf = (char *)page;
		uart_circ_clear(&state->xmit);
	}

	int retval = uport->ops->startup(uport);
	if (retval == 0) {
		// uart_open passes 0 and leaves this to uart_update_termios, which runs after the wait for
		// carrier.
		if (init_hw) {
			uart_change_speed(state, nullptr);
			if (tty && (tty->termios->c_cflag & CBAUD))
				uart_set_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
		}
		// With CTS flow control on, output begins stopped if the other side is not ready;
		// uart_handle_cts_change lifts it later.
		if (tty && test_bit(TPORT_CTS_FLOW, &state->port.flags)) {
			spin_lock_irq(&uport->lock);
			if (!(uport->ops->get_mctrl(uport) & TIOCM_CTS))
				tty->hw_stopped = 1;
			spin_unlock_irq(&uport->lock);
		}
		set_bit(TPORT_INITIALIZED, &state->port.flags);
		if (tty)
			clear_bit(TTY_IO_ERROR, &tty->flags);
	}
	// An administrator may open a port that does not start, to configure it.
	if (retval && capable(CAP_SYS_ADMIN))
		retval = 0;
	// For an administrator a failed start also returns 0, but the line is not marked initialized
	// and TTY_IO_ERROR stays set, so the port can be configured but not written.
	return retval;
}

// Takes the line down in a fixed order: refuse writes, stop the hardware, wait for the interrupt
// handler and the tasklet, then free the ring. Freeing earlier could pull the buffer from under a
// running handler. The callers hold the line mutex.
void uart_shutdown(uart_state *state)
{
	uart_port *uport = state->uart_port;
	tty_struct *tty = state->port.tty;

	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);
	// Testing and clearing in one step means the hardware part runs once per startup, even if
	// close and hangup both arrive here.
	if (test_and_clear_bit(TPORT_INITIALIZED, &state->port.flags)) {
		// DTR and RTS drop if the settings ask for hang-up on close, or if no tty is left to ask.
		if (!tty || (tty->termios->c_cflag & HUPCL))
			uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
		wake_up_interruptible(&state->port.delta_msr_wait);
		uport->ops->shutdown(uport);
		// After this no handler started before the shutdown is still running.
		synchronize_irq(uport->irq);
	}
	tasklet_kill(&state->tlet);
	if (state->xmit.buf) {
		free_page((unsigned long)state->xmit.buf);
		state->xmit.buf = nullptr;
	}
}

// Runs from the tasklet that uart_write_wakeup schedules; data is the line state given to
// tasklet_init.
void uart_tasklet_action(unsigned long data)
{
	uart_state *state = (uart_state *)data;
	if (state->port.tty)
		tty_wakeup(state->port.tty);
}

// The caller holds the port lock. Transmission starts only with data in the ring and neither
// software nor hardware flow control holding it.
void __uart_start(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	uart_port *port = state->uart_port;
	if (!uart_circ_empty(&state->xmit) && state->xmit.buf && !tty->stopped && !tty->hw_stopped)
		port->ops->start_tx(port);
}

// The settings of the first open: the console's, once, then the tty's.
void uart_update_termios(uart_state *state)
{
	tty_struct *tty = state->port.tty;
	uart_port *port = state->uart_port;
	// The console's settings are handed over once and then zeroed, so later changes made through
	// the tty are kept. restore_console_termios relies on that zero to use the tty's settings.
	if (uart_console(port) && port->cons->cflag) {
		tty->termios->c_cflag = (tcflag_t)port->cons->cflag;
		port->cons->cflag = 0;
	}
	// Skipped when the port did not start, since there is no running hardware to program.
	if (!test_bit(TTY_IO_ERROR, &tty->flags)) {
		uart_change_speed(state, nullptr);
		if (tty->termios->c_cflag & CBAUD)
			uart_set_mctrl(port, TIOCM_DTR | TIOCM_RTS);
	}
}

// Waits for carrier on a blocking open; the line mutex is held and dropped while sleeping.
int uart_block_til_ready(file *filp, uart_state *state)
{
	DECLARE_WAITQUEUE(wait, current);
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	// While it waits this open is not counted as a user, so another opener's close can still be
	// the last one; blocked_open tells uart_close that somebody is waiting. Both are put back
	// after the loop.
	port->blocked_open++;
	port->count--;
	add_wait_queue(&port->open_wait, &wait);
	for (;;) {
		// The state is set before the conditions are tested, so a wakeup arriving between the
		// tests and schedule is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !port->tty)
			break;
		if (!test_bit(TPORT_INITIALIZED, &port->flags))
			break;
		// No wait for a non-blocking open, for a line that ignores carrier, or for a port that did
		// not start.
		if ((filp->f_flags & O_NONBLOCK) || (port->tty->termios->c_cflag & CLOCAL) ||
		    test_bit(TTY_IO_ERROR, &port->tty->flags))
			break;
		// DTR is raised on each pass, because a close during the sleep may have dropped it.
		if (port->tty->termios->c_cflag & CBAUD)
			uart_set_mctrl(uport, TIOCM_DTR);

		spin_lock_irq(&uport->lock);
		// Modem interrupts must be on, or a carrier change would not reach uart_handle_dcd_change,
		// which wakes this queue.
		uport->ops->enable_ms(uport);
		unsigned int mctrl = uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
		if (mctrl & TIOCM_CAR)
			break;

		// The mutex is dropped for the sleep so that closes, hangups and other opens can go on.
		mutex_unlock(&port->mutex);
		schedule();
		mutex_lock(&port->mutex);
		if (signal_pending(current))
			break;
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&port->open_wait, &wait);
	port->blocked_open--;
	port->count++;

	// A signal restarts the open; a hangup or a vanished tty gives -EAGAIN.
	if (signal_pending(current))
		return -ERESTARTSYS;
	if (!port->tty || tty_hung_up_p(filp))
		return -EAGAIN;
	return 0;
}

int uart_get_info(uart_state *state, serial_struct *retinfo)
{
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;
	// Zeroed so that fields not set below, and padding, do not carry kernel stack contents to the
	// user.
	serial_struct tmp = {};

	mutex_lock(&port->mutex);
	tmp.type = (int)uport->type;
	tmp.line = (int)uport->line;
	tmp.port = (unsigned int)uport->iobase;
	tmp.irq = (int)uport->irq;
	tmp.flags = (int)uport->flags;
	tmp.xmit_fifo_size = (int)uport->fifosize;
	// The reverse of uart_set_info: a clock of 1843200 is reported as a base speed of 115200.
	tmp.baud_base = (int)(uport->uartclk / 16);
	// Kept in milliseconds and reported in hundredths of a second: the default 500 becomes 50. The
	// "no wait" value is a marker and passes through undivided.
	tmp.close_delay = (unsigned short)(port->close_delay / 10);
	tmp.closing_wait = port->closing_wait == TPORT_CLOSING_WAIT_NONE
				   ? TPORT_CLOSING_WAIT_NONE
				   : (unsigned short)(port->closing_wait / 10);
	tmp.custom_divisor = (int)uport->custom_divisor;
	tmp.hub6 = uport->hub6;
	tmp.io_type = (char)uport->iotype;
	tmp.iomem_reg_shift = uport->regshift;
	tmp.iomem_base = (unsigned char *)(unsigned long)uport->mapbase;
	mutex_unlock(&port->mutex);

	if (copy_to_user(retinfo, &tmp, sizeof(*retinfo)))
		return -EFAULT;
	return 0;
}

// Probes the chip again. The caller must be the sole user, otherwise -EBUSY, because the line is
// shut down, its resources released, the port configured afresh and the line started again, all
// under the line mutex.
int uart_do_autoconfig(uart_state *state)
{
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	int ret = -EBUSY;
	if (port->count == 1) {
		uart_shutdown(state);
		if (uport->type != 0 && uport->ops->release_port)
			uport->ops->release_port(uport);
		// The type is detected in any case; the interrupt line only if the port has
		// PORTF_AUTO_IRQ.
		int flags = CONFIG_PORT_TYPE;
		if (uport->flags & PORTF_AUTO_IRQ)
			flags |= CONFIG_PORT_IRQ;
		uport->ops->config_port(uport, flags);
		ret = uart_startup(state, 1);
	}
	mutex_unlock(&port->mutex);
	return ret;
}

// Sleeps until one of the lines in arg changes.
int uart_wait_modem_status(uart_state *state, unsigned long arg)
{
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;
	DECLARE_WAITQUEUE(wait, current);

	spin_lock_irq(&uport->lock);
	// Changes are found by comparing event counters, not line levels, so a short pulse that ends
	// before the task runs is still noticed. The first copy is taken before modem interrupts are
	// turned on, so later events show as a difference.
	uart_icount cprev = uport->icount;
	uport->ops->enable_ms(uport);
	spin_unlock_irq(&uport->lock);

	add_wait_queue(&port->delta_msr_wait, &wait);
	int ret;
	for (;;) {
		spin_lock_irq(&uport->lock);
		uart_icount cnow = uport->icount;
		spin_unlock_irq(&uport->lock);

		set_current_state(TASK_INTERRUPTIBLE);
		if (((arg & TIOCM_RNG) && cnow.rng != cprev.rng) || ((arg & TIOCM_DSR) && cnow.dsr != cprev.dsr) ||
		    ((arg & TIOCM_CAR) && cnow.dcd != cprev.dcd) || ((arg & TIOCM_CTS) && cnow.cts != cprev.cts)) {
			ret = 0;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		// A wakeup for a line not asked about moves the base forward and the wait goes on.
		cprev = cnow;
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&port->delta_msr_wait, &wait);
	return ret;
}

int uart_get_count(uart_state *state, serial_icounter_struct *icnt)
{
	uart_port *uport = state->uart_port;
	serial_icounter_struct icount = {};
	spin_lock_irq(&uport->lock);
	// The counters are copied as a set under the lock, so they belong to one moment; the slower
	// copy to the user happens after it is released.
	uart_icount cnow = uport->icount;
	spin_unlock_irq(&uport->lock);
	icount.cts = (int)cnow.cts;
	icount.dsr = (int)cnow.dsr;
	icount.rng = (int)cnow.rng;
	icount.dcd = (int)cnow.dcd;
	icount.rx = (int)cnow.rx;
	icount.tx = (int)cnow.tx;
	icount.frame = (int)cnow.frame;
	icount.overrun = (int)cnow.overrun;
	icount.parity = (int)cnow.parity;
	icount.brk = (int)cnow.brk;
	icount.buf_overrun = (int)cnow.buf_overrun;
	return copy_to_user(icnt, &icount, sizeof(icount)) ? -EFAULT : 0;
}

int uart_get_lsr_info(uart_state *state, unsigned int *value)
{
	uart_port *uport = state->uart_port;
	// The driver sees just its own hardware. Bytes still in the ring or a waiting x_char mean more
	// is to come, so the "empty" bit is then taken away. Stopped output does not count as about to
	// go out.
	unsigned int result = uport->ops->tx_empty(uport);
	// Not empty while a character waits to go out and nothing holds the output.
	if (uport->x_char ||
	    (uart_circ_chars_pending(&state->xmit) > 0 && state->port.tty && !state->port.tty->stopped &&
	     !state->port.tty->hw_stopped))
		result &= ~LSR_REPORT_TX_EMPTY;
	int out = (int)result;
	return copy_to_user(value, &out, sizeof(out)) ? -EFAULT : 0;
}

void uart_report_port(uart_driver *drv, uart_port *port)
{
	char address[64];
	switch (port->iotype) {
	case PORTIO_PORT:
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
		break;
	case PORTIO_HUB6:
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
		break;
	case PORTIO_MEM:
	case PORTIO_MEM32:
	case PORTIO_AU:
	case PORTIO_TSI:
	case PORTIO_DWAPB:
		snprintf(address, sizeof(address), "MMIO 0x%llx", (unsigned long long)port->mapbase);
		break;
	default:
		snprintf(address, sizeof(address), "*unknown*");
		break;
	}
	const char *type = port->ops->type ? port->ops->type(port) : nullptr;
	printk(KERN_INFO "%s%s%s%d at %s (irq = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
	       port->dev ? ": " : "", drv->dev_name, drv->tty_driver->name_base + (int)port->line, address,
	       (int)port->irq, type ? type : "unknown");
}

// Runs with the line mutex held. Finds the chip, reports it, sets the modem lines, registers the
// console and powers the port down. A port without an address is skipped and can be set up later
// through uart_set_info.
void uart_configure_port(uart_driver *drv, uart_state *state, uart_port *port)
{
	if (!port->iobase && !port->mapbase && !port->membase)
		return;
	if (port->flags & PORTF_BOOT_AUTOCONF) {
		int flags = 0;
		// The type is reset to unknown so that an unsuccessful probe leaves 0 behind; a fixed type
		// is kept as the driver gave it.
		if (!(port->flags & PORTF_FIXED_TYPE)) {
			port->type = 0;
			flags |= CONFIG_PORT_TYPE;
		}
		if (port->flags & PORTF_AUTO_IRQ)
			flags |= CONFIG_PORT_IRQ;
		port->ops->config_port(port, flags);
	}
	if (port->type == 0)
		return;

	uart_report_port(drv, port);
	uart_change_pm(state, UART_PM_STATE_ON);
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	// Only DTR keeps its value; the other modem outputs go down until the port is opened.
	port->ops->set_mctrl(port, port->mctrl & TIOCM_DTR);
	spin_unlock_irqrestore(&port->lock, flags);
	// The console is registered here because its port now has a known type and is powered on.
	if (port->cons && !(port->cons->flags & CON_ENABLED))
		register_console(port->cons);
	// An unopened port is powered off, but a console must stay ready to print.
	if (!uart_console(port))
		uart_change_pm(state, UART_PM_STATE_OFF);
}

void uart_line_info(seq_file *m, uart_driver *drv, int i)
{
	uart_state *state = drv->state + i;
	uart_port *uport = state->uart_port;
	if (!uport)
		return;
	// This relies on the numeric order of the I/O types: memory kinds must not be below
	// PORTIO_MEM.
	bool mmio = uport->iotype >= PORTIO_MEM;
	const char *type = uport->ops->type ? uport->ops->type(uport) : nullptr;
	seq_printf(m, "%d: uart:%s %s%08llX irq:%d", (int)uport->line, type ? type : "unknown",
		   mmio ? "mmio:0x" : "port:", mmio ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase,
		   (int)uport->irq);
	if (uport->type == 0) {
		seq_putc(m, '\n');
		return;
	}
	// Traffic counts and line states are shown to administrators only; others get the basic line.
	if (capable(CAP_SYS_ADMIN)) {
		mutex_lock(&state->port.mutex);
		int pm_state = state->pm_state;
		// A port that is powered down is switched on for the reading and then returned to the
		// state it had. The mutex keeps an open or close from changing it in between.
		if (pm_state)
			uart_change_pm(state, UART_PM_STATE_ON);
		spin_lock_irq(&uport->lock);
		unsigned int status = uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
		if (pm_state)
			uart_change_pm(state, pm_state);
		mutex_unlock(&state->port.mutex);

		seq_printf(m, " tx:%d rx:%d", (int)uport->icount.tx, (int)uport->icount.rx);
		if (uport->icount.frame)
			seq_printf(m, " fe:%d", (int)uport->icount.frame);
		if (uport->icount.parity)
			seq_printf(m, " pe:%d", (int)uport->icount.parity);
		if (uport->icount.brk)
			seq_printf(m, " brk:%d", (int)uport->icount.brk);
		if (uport->icount.overrun)
			seq_printf(m, " oe:%d", (int)uport->icount.overrun);

		struct line_name {
			unsigned int bit;
			const char *name;
		};
		const line_name lines[] = {
			{TIOCM_RTS, "|RTS"}, {TIOCM_CTS, "|CTS"}, {TIOCM_DTR, "|DTR"},
			{TIOCM_DSR, "|DSR"}, {TIOCM_CAR, "|CD"},  {TIOCM_RNG, "|RI"},
		};
		char stat_buf[32];
		stat_buf[0] = '\0';
		stat_buf[1] = '\0';
		for (const line_name &l : lines) {
			// RTS and DTR are outputs, so they come from the remembered mctrl; the others are
			// inputs read from the hardware.
			unsigned int bits = l.bit == TIOCM_RTS || l.bit == TIOCM_DTR ? uport->mctrl : status;
			if (bits & l.bit)
				strlcat(stat_buf, l.name, sizeof(stat_buf));
		}
		// Each name starts with a bar, and the first bar becomes a space: "|RTS|DTR" prints as "
		// RTS|DTR". With all six names the text is 22 characters, which fits the buffer.
		if (stat_buf[0])
			stat_buf[0] = ' ';
		seq_puts(m, stat_buf);
	}
	seq_putc(m, '\n');
}

// The /proc file carries the driver's name, which is how the matching driver is found and handed
// to uart_proc_show. A driver without a slot gives -ENODEV.
int uart_proc_open(inode *, file *filp)
{
	const char *name = (const char *)filp->f_path.dentry->d_name.name;
	for (uart_driver *drv : uart_drivers) {
		if (drv && drv->driver_name && !strcmp(drv->driver_name, name))
			return single_open(filp, uart_proc_show, drv);
	}
	return -ENODEV;
}

const file_operations uart_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = uart_proc_open,
	.release = single_release,
};

const tty_operations uart_tty_ops = {
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.proc_fops = &uart_proc_fops,
};

}  // namespace

extern "C" {

// Allocates one state per line and a tty driver, fills both in and registers with the tty core.
// Each failure undoes the steps before it and clears the pointers. Ports are added separately with
// uart_add_one_port.
int uart_register_driver(uart_driver *drv)
{
	if (drv->nr <= 0)
		return -EINVAL;
	drv->state = (uart_state *)kzalloc(sizeof(uart_state) * (size_t)drv->nr, GFP_KERNEL);
	if (!drv->state)
		return -ENOMEM;

	tty_driver *normal = alloc_tty_driver(drv->nr);
	if (!normal) {
		kfree(drv->state);
		drv->state = nullptr;
		return -ENOMEM;
	}
	drv->tty_driver = normal;
	normal->owner = (module *)drv->owner;
	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	// A new line starts at 9600 baud, 8 data bits, receiver on, hang-up on close. CLOCAL means an
	// open does not wait for carrier until a user changes it.
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	// TTY_DRIVER_DYNAMIC_DEV leaves device creation to uart_add_one_port, so lines without a port
	// get no device there.
	normal->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV;
	// uart_open finds its way back to drv through this pointer.
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_tty_ops);

	// The lines are prepared before the tty driver is registered, since an open may come as soon
	// as it is.
	for (int i = 0; i < drv->nr; i++) {
		uart_state *state = drv->state + i;
		tty_port_init(&state->port);
		state->port.close_delay = 500;     // ms
		state->port.closing_wait = 30000;  // ms
		tasklet_init(&state->tlet, uart_tasklet_action, (unsigned long)state);
	}

	int retval = tty_register_driver(normal);
	if (retval) {
		put_tty_driver(normal);
		drv->tty_driver = nullptr;
		kfree(drv->state);
		drv->state = nullptr;
		return retval;
	}
	for (uart_driver *&slot : uart_drivers) {
		if (!slot) {
			slot = drv;
			break;
		}
	}
	return 0;
}

// The ports must have been removed first: their state pointers lead into the array freed here. The
// /proc slot is cleared before anything is taken down.
void uart_unregister_driver(uart_driver *drv)
{
	tty_driver *p = drv->tty_driver;
	for (uart_driver *&slot : uart_drivers)
		if (slot == drv)
			slot = nullptr;
	if (p) {
		tty_unregister_driver(p);
		put_tty_driver(p);
	}
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

// Binds a port to its line, configures it and creates its tty device. A line number outside the
// driver's range or a line already taken gives -EINVAL. Both mutexes are held throughout, so an
// open cannot see a half-added port.
int uart_add_one_port(uart_driver *drv, uart_port *port)
{
	if (!drv->state || port->line >= (unsigned int)drv->nr)
		return -EINVAL;
	uart_state *state = drv->state + port->line;
	int ret = 0;

	mutex_lock(&port_mutex);
	mutex_lock(&state->port.mutex);
	if (state->uart_port) {
		ret = -EINVAL;
		goto out;
	}
	state->uart_port = port;
	// Not a real state, so the first uart_change_pm is sure to reach the driver.
	state->pm_state = UART_PM_STATE_UNDEFINED;
	port->cons = drv->cons;
	port->state = state;
	// An enabled console may be printing through this port right now.
	if (!(uart_console(port) && (port->cons->flags & CON_ENABLED)))
		spin_lock_init(&port->lock);

	uart_configure_port(drv, state, port);

	{
		device *tty_dev = tty_register_device(drv->tty_driver, port->line, port->dev);
		// A missing device node is logged, but the port stays added and the call still returns 0.
		if (IS_ERR(tty_dev)) {
			printk(KERN_ERR "Cannot register tty device on line %d\n", (int)port->line);
		} else if (tty_dev) {
			// The device is able to wake the system, but does not until should_wakeup is turned
			// on; tty_may_wake asks for both.
			tty_dev->power.can_wakeup = 1;
			tty_dev->power.should_wakeup = 0;
		}
	}
	// Until this flag is cleared uart_open refuses the port, so it goes last.
	port->flags &= ~PORTF_DEAD;
out:
	mutex_unlock(&state->port.mutex);
	mutex_unlock(&port_mutex);
	return ret;
}

int uart_remove_one_port(uart_driver *drv, uart_port *uport)
{
	if (!drv->state || uport->line >= (unsigned int)drv->nr)
		return 0;
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;

	if (state->uart_port != uport)
		printk(KERN_ALERT "Removing wrong port: %p != %p\n", (void *)state->uart_port, (void *)uport);
	if (!state->uart_port)
		return 0;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	// From here on uart_open answers -ENXIO. The line mutex is released again before tty_vhangup,
	// because uart_hangup takes it.
	uport->flags |= PORTF_DEAD;
	mutex_unlock(&port->mutex);

	tty_unregister_device(drv->tty_driver, uport->line);
	if (port->tty)
		tty_vhangup(port->tty);
	if (uport->type != 0 && uport->ops->release_port)
		uport->ops->release_port(uport);
	uport->type = 0;
	// The tasklet is stopped before the links are cut, so it does not run on a line that is being
	// taken apart. Clearing uart_port frees the line for another port.
	tasklet_kill(&state->tlet);
	state->uart_port = nullptr;
	uport->state = nullptr;
	mutex_unlock(&port_mutex);
	return 0;
}

namespace {

int match_devt(device *dev, void *data) { return dev->devt == *(u32 *)data; }

// Whether the tty device of the port's line may wake the system.
bool tty_may_wake(uart_driver *drv, uart_port *uport)
{
	if (!uport->dev || !drv->tty_driver)
		return false;
	// The tty device is found among the children of the port's hardware device by its number,
	// major plus first minor plus line.
	u32 devt = MKDEV(drv->tty_driver->major, drv->tty_driver->minor_start + uport->line);
	device *tty_dev = device_find_child(uport->dev, &devt, match_devt);
	if (!tty_dev)
		return false;
	bool wake = tty_dev->power.can_wakeup && tty_dev->power.should_wakeup;
	// Finding the child took a reference, which is given back after the flags have been read.
	put_device(tty_dev);
	return wake;
}

// The machine may have reset the chip: the console's settings (or the line's, once a task has
// opened it) are programmed again, the divisor and the enabled interrupts with them.
void restore_console_termios(uart_state *state, uart_port *uport)
{
	ktermios termios = {};
	termios.c_cflag = (tcflag_t)uport->cons->cflag;
	// A zero cflag means uart_update_termios has already handed the settings to the tty, so the
	// tty's current ones are used, if there is a tty.
	if (!termios.c_cflag && state->port.tty && state->port.tty->termios)
		termios = *state->port.tty->termios;
	// The console stores flags only, so the numeric speeds are worked out from the baud bits.
	termios.c_ispeed = termios.c_ospeed = tty_termios_baud_rate(&termios);
	uport->ops->set_termios(uport, &termios, nullptr);
}

void drain_transmitter(uart_driver *drv, uart_port *uport)
{
	// Up to three sleeps of at least 10 ms. On a timeout the last test takes tries from 0 to -1,
	// while success leaves it at 0 or more, so a negative value marks the failure.
	int tries = 3;
	while (!uport->ops->tx_empty(uport) && tries--)
		msleep(10);
	if (tries < 0)
		printk(KERN_ERR "%s%s%s%d: Unable to drain transmitter\n", uport->dev ? dev_name(uport->dev) : "",
		       uport->dev ? ": " : "", drv->dev_name, drv->tty_driver->name_base + (int)uport->line);
}

} // namespace

// Three outcomes: a console that must go on printing is left alone, a port that may wake the
// system stays up with its interrupt armed, and any other port is stopped and powered off.
// uart_resume_port makes the matching choice.
int uart_suspend_port(uart_driver *drv, uart_port *uport)
{
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;
	const uart_ops *ops = uport->ops;

	mutex_lock(&port->mutex);
	if (!console_suspend_enabled && uart_console(uport))
		goto out;
	if (tty_may_wake(drv, uport)) {
		set_irq_wake(uport->irq, 1);
		goto out;
	}
	// Tells resume that the port really was stopped, as opposed to being left up as a wake source.
	uport->suspended = 1;
	if (test_bit(TPORT_INITIALIZED, &port->flags)) {
		// TPORT_SUSPENDED remembers that the line was in use, so resume knows to start it again.
		// TPORT_INITIALIZED is cleared because the hardware is about to go down.
		set_bit(TPORT_SUSPENDED, &port->flags);
		clear_bit(TPORT_INITIALIZED, &port->flags);
		spin_lock_irq(&uport->lock);
		ops->stop_tx(uport);
		ops->set_mctrl(uport, 0);
		ops->stop_rx(uport);
		spin_unlock_irq(&uport->lock);
		// Outside the port lock, because this sleeps. The receiver is already stopped, and what
		// the chip still holds gets time to leave before the shutdown.
		drain_transmitter(drv, uport);
		ops->shutdown(uport);
	}
	// Console output stops before the power goes.
	if (uart_console(uport))
		console_stop(uport->cons);
	uart_change_pm(state, UART_PM_STATE_OFF);
out:
	mutex_unlock(&port->mutex);
	return 0;
}

int uart_resume_port(uart_driver *drv, uart_port *uport)
{
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;
	const uart_ops *ops = uport->ops;

	mutex_lock(&port->mutex);
	if (!console_suspend_enabled && uart_console(uport)) {
		restore_console_termios(state, uport);
		goto out;
	}
	// A port that was left up as a wake source needs only its interrupt returned to normal. The
	// suspended flag is tested too, in case the wake setting changed in between.
	if (!uport->suspended && tty_may_wake(drv, uport)) {
		set_irq_wake(uport->irq, 0);
		goto out;
	}
	uport->suspended = 0;
	// The console comes first, open or not: power, then settings, then output. Printing before the
	// divisor is set would produce garbage.
	if (uart_console(uport)) {
		uart_change_pm(state, UART_PM_STATE_ON);
		restore_console_termios(state, uport);
		console_start(uport->cons);
	}
	if (test_bit(TPORT_SUSPENDED, &port->flags)) {
		uart_change_pm(state, UART_PM_STATE_ON);
		spin_lock_irq(&uport->lock);
		// The modem outputs stay down until the settings are back; the remembered mctrl is written
		// after them.
		ops->set_mctrl(uport, 0);
		spin_unlock_irq(&uport->lock);
		if (ops->startup(uport) == 0) {
			uart_change_speed(state, nullptr);
			spin_lock_irq(&uport->lock);
			ops->set_mctrl(uport, uport->mctrl);
			ops->start_tx(uport);
			spin_unlock_irq(&uport->lock);
			set_bit(TPORT_INITIALIZED, &port->flags);
		} else {
			// The port did not come back. TPORT_INITIALIZED is already clear, so this marks the
			// tty as failing and frees the ring without calling the driver's shutdown again.
			uart_shutdown(state);
		}
		clear_bit(TPORT_SUSPENDED, &port->flags);
	}
out:
	mutex_unlock(&port->mutex);
	return 0;
}

// The wakeup is put off to a tasklet because waking the tty can lead straight to a new write,
// which takes the port lock.
void uart_write_wakeup(uart_port *port)
{
	if (port->state)
		tasklet_schedule(&port->state->tlet);
}

// A port without a tty counts as running, so the answer is 0.
int uart_tx_stopped(uart_port *port)
{
	tty_struct *tty = port->state ? port->state->port.tty : nullptr;
	return tty && (tty->stopped || tty->hw_stopped);
}

// A break on the console line opens the SysRq window, and the break is no character then; a
// second break closes the window and arrives as an ordinary break.
int uart_handle_break(uart_port *port)
{
	uart_state *state = port->state;
	if (state && (port->flags & PORTF_SAK) && state->port.tty)
		do_SAK(state->port.tty);
	if (uart_console(port)) {
		if (!port->sysrq) {
			// Zero means "no window", so an end time that happens to wrap to 0 is stored as 1.
			port->sysrq = (jiffies + sysrq_window) ?: 1;
			return 1;
		}
		port->sysrq = 0;
	}
	return 0;
}

// The first character inside the window is a SysRq key, not input. The window stays marked
// open while the action runs: the console write sees it and does not take the port lock the
// receive path holds.
int uart_handle_sysrq_char(uart_port *port, unsigned int ch)
{
	if (!port->sysrq)
		return 0;
	// The end must lie ahead, but by no more than one window, so a stale mark is not taken for an
	// open one after the tick counter wraps. A zero character closes the window and is passed on
	// as input.
	if (ch && time_before(jiffies, port->sysrq) && port->sysrq - jiffies <= sysrq_window) {
		handle_sysrq((int)ch, port->state ? port->state->port.tty : nullptr);
		port->sysrq = 0;
		return 1;
	}
	port->sysrq = 0;
	return 0;
}

// Stores a received character with its flag, unless its status is among those the settings ignore.
// The overrun bit is left out of that test, because the character that arrives with it is itself
// good.
void uart_insert_char(uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag)
{
	tty_struct *tty = port->state ? port->state->port.tty : nullptr;
	if (!tty)
		return;
	if ((status & port->ignore_status_mask & ~overrun) == 0) {
		// A full tty buffer loses the character; the loss is counted in buf_overrun.
		if (!tty_insert_flip_char(tty, (unsigned char)ch, (char)flag))
			port->icount.buf_overrun++;
	}
	// An overrun loses the characters after this one: a NUL marks where.
	if (status & ~port->ignore_status_mask & overrun) {
		if (!tty_insert_flip_char(tty, 0, TTY_OVERRUN))
			port->icount.buf_overrun++;
	}
}

void uart_handle_dcd_change(uart_port *port, unsigned int status)
{
	uart_state *state = port->state;
	// Counted before the checks, since uart_wait_modem_status compares these counters even when
	// carrier is otherwise ignored.
	port->icount.dcd++;
	if (!state || !test_bit(TPORT_CHECK_CD, &state->port.flags))
		return;
	// Carrier arriving lets a blocked open continue; carrier lost hangs up the tty.
	if (status)
		wake_up_interruptible(&state->port.open_wait);
	else if (state->port.tty)
		tty_hangup(state->port.tty);
}

// Turns CTS into starting or stopping output, if the settings ask for it. Each branch acts only
// when the state really changes, so a repeated report of the same level does nothing more than
// count.
void uart_handle_cts_change(uart_port *port, unsigned int status)
{
	uart_state *state = port->state;
	port->icount.cts++;
	if (!state || !state->port.tty || !test_bit(TPORT_CTS_FLOW, &state->port.flags))
		return;
	tty_struct *tty = state->port.tty;
	if (tty->hw_stopped) {
		if (status) {
			tty->hw_stopped = 0;
			port->ops->start_tx(port);
			// Output can move again, so a writer waiting for room is told as well.
			uart_write_wakeup(port);
		}
	} else if (!status) {
		tty->hw_stopped = 1;
		port->ops->stop_tx(port);
	}
}

// Links the tty to its line, powers and starts the port, waits for carrier, and lets the first
// completed open apply the settings. The line mutex covers all but the last step.
int uart_open(tty_struct *tty, file *filp)
{
	uart_driver *drv = (uart_driver *)tty->driver->driver_state;
	int line = tty->index;
	if (line < 0 || line >= tty->driver->num)
		return -ENODEV;

	uart_state *state = drv->state + line;
	tty_port *port = &state->port;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;

	// Counted before the checks, so the fail path must take it back.
	port->count++;
	int retval;
	// Either no port was added to this line or it is being removed.
	if (!state->uart_port || (state->uart_port->flags & PORTF_DEAD)) {
		retval = -ENXIO;
		goto fail;
	}

	// From here the other tty operations can find the line; uart_close and uart_hangup return
	// early if an open failed before this point.
	tty->driver_data = state;
	state->uart_port->state = state;
	tty->low_latency = (state->uart_port->flags & PORTF_LOW_LATENCY) ? 1 : 0;
	tty->alt_speed = 0;
	tty_port_tty_set(port, tty);

	if (tty_hung_up_p(filp)) {
		retval = -EAGAIN;
		goto fail;
	}
	// The first user switches the port on; later ones find it running.
	if (port->count == 1)
		uart_change_pm(state, UART_PM_STATE_ON);

	retval = uart_startup(state, 0);
	if (retval == 0)
		retval = uart_block_til_ready(filp, state);
	mutex_unlock(&port->mutex);

	// TPORT_ACTIVE marks the line as opened, so further opens do not apply the initial settings
	// again. uart_close and uart_hangup clear it.
	if (retval == 0 && !test_bit(TPORT_ACTIVE, &port->flags)) {
		set_bit(TPORT_ACTIVE, &port->flags);
		uart_update_termios(state);
	}
	return retval;

fail:
	port->count--;
	mutex_unlock(&port->mutex);
	return retval;
}

void uart_close(tty_struct *tty, file *filp)
{
	uart_state *state = tty_state(tty);
	if (!state)
		return;
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	mutex_lock(&port->mutex);
	// uart_hangup has already shut the line down and set its count to 0, so a close after a hangup
	// must not count again.
	if (tty_hung_up_p(filp))
		goto done;

	// The tty core says this is the last user, so its count is trusted over the line's; otherwise
	// the line would never be shut down.
	if (tty->count == 1 && port->count != 1) {
		printk(KERN_ERR "uart_close: bad serial port count; tty->count is 1, port->count is %d\n",
		       port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		printk(KERN_ERR "uart_close: bad serial port count for %s: %d\n", tty->name, port->count);
		port->count = 0;
	}
	if (port->count)
		goto done;

	tty->closing = 1;
	// First the ring drains, with a time limit; then the receiver is stopped and the chip's own
	// FIFO gets time to empty. Shutting down earlier would cut off the last output.
	if (port->closing_wait != TPORT_CLOSING_WAIT_NONE)
		tty_wait_until_sent(tty, (long)msecs_to_jiffies(port->closing_wait));
	if (uport && test_bit(TPORT_INITIALIZED, &port->flags)) {
		unsigned long flags;
		spin_lock_irqsave(&uport->lock, flags);
		uport->ops->stop_rx(uport);
		spin_unlock_irqrestore(&uport->lock, flags);
		uart_wait_until_sent(tty, (int)uport->timeout);
	}
	if (uport)
		uart_shutdown(state);
	uart_flush_buffer(tty);
	tty_ldisc_flush(tty);
	tty->closing = 0;
	tty_port_tty_set(port, nullptr);

	// Someone is waiting to open: the port stays powered, and close_delay gives the far end time
	// to see the lines drop before the opener raises them again.
	if (port->blocked_open) {
		if (port->close_delay)
			msleep_interruptible(port->close_delay);
	} else if (uport && !uart_console(uport)) {
		uart_change_pm(state, UART_PM_STATE_OFF);
	}
	// The next completed open then applies its settings afresh. The wakeup lets blocked opens look
	// again.
	clear_bit(TPORT_ACTIVE, &port->flags);
	wake_up_interruptible(&port->open_wait);
done:
	mutex_unlock(&port->mutex);
}

// Copies into the transmit ring and starts the transmitter. The result may be less than count when
// the ring fills; the caller offers the rest again later.
int uart_write(tty_struct *tty, const unsigned char *buf, int count)
{
	uart_state *state = tty_state(tty);
	if (!state) {
		WARN_ON(1);
		return -el3hlt;
	}
	uart_port *port = state->uart_port;
	circ_buf *circ = &state->xmit;
	// The ring is gone once the line has been shut down, so nothing is accepted.
	if (!circ->buf || !port || count <= 0)
		return 0;

	int ret = 0;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	while (count > 0) {
		// Up to the end of the ring or the free space, whichever is less.
		int c = (UART_XMIT_SIZE - circ->head) < uart_circ_chars_free(circ) ? UART_XMIT_SIZE - circ->head
										  : uart_circ_chars_free(circ);
		if (count < c)
			c = count;
		if (c <= 0)
			break;
		// A copy never runs past the end of the ring, so a write may take two turns. With 100
		// bytes to the end, 300 free and 250 to write, it copies 100, head wraps to 0, and then it
		// copies 150.
		memcpy(circ->buf + circ->head, buf, (size_t)c);
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= c;
		ret += c;
	}
	spin_unlock_irqrestore(&port->lock, flags);
	// After the unlock, because uart_start takes the same lock.
	uart_start(tty);
	return ret;
}

// Stores one character without starting the transmitter, so several can be queued cheaply;
// uart_flush_chars starts it. Returns 0 when the ring is full.
int uart_put_char(tty_struct *tty, unsigned char ch)
{
	uart_state *state = tty_state(tty);
	if (!state || !state->uart_port || !state->xmit.buf)
		return 0;
	uart_port *port = state->uart_port;
	circ_buf *circ = &state->xmit;
	int ret = 0;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	if (uart_circ_chars_free(circ) != 0) {
		circ->buf[circ->head] = (char)ch;
		circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
		ret = 1;
	}
	spin_unlock_irqrestore(&port->lock, flags);
	return ret;
}

void uart_flush_chars(tty_struct *tty) { uart_start(tty); }

int uart_write_room(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	if (!state || !state->uart_port)
		return 0;
	unsigned long flags;
	spin_lock_irqsave(&state->uart_port->lock, flags);
	// Without a ring there is no room, whatever head and tail say.
	int ret = state->xmit.buf ? uart_circ_chars_free(&state->xmit) : 0;
	spin_unlock_irqrestore(&state->uart_port->lock, flags);
	return ret;
}

int uart_chars_in_buffer(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	if (!state || !state->uart_port)
		return 0;
	unsigned long flags;
	spin_lock_irqsave(&state->uart_port->lock, flags);
	int ret = uart_circ_chars_pending(&state->xmit);
	spin_unlock_irqrestore(&state->uart_port->lock, flags);
	return ret;
}

void uart_flush_buffer(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	if (!state) {
		WARN_ON(1);
		return;
	}
	uart_port *port = state->uart_port;
	if (port) {
		unsigned long flags;
		spin_lock_irqsave(&port->lock, flags);
		// The ring and whatever the driver keeps are emptied under one lock, so the transmitter
		// cannot pick up half-discarded data.
		uart_circ_clear(&state->xmit);
		if (port->ops->flush_buffer)
			port->ops->flush_buffer(port);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	// The ring has room now. Waiting writers are woken after the unlock, since they will want the
	// lock.
	tty_wakeup(tty);
}

// Sends a flow control character outside the ring, through the driver's own method or else through
// x_char, which holds a single character. A zero clears x_char and starts nothing.
void uart_send_xchar(tty_struct *tty, char ch)
{
	uart_state *state = tty_state(tty);
	uart_port *port = state->uart_port;
	if (port->ops->send_xchar) {
		port->ops->send_xchar(port, ch);
		return;
	}
	port->x_char = (unsigned char)ch;
	if (ch) {
		unsigned long flags;
		spin_lock_irqsave(&port->lock, flags);
		port->ops->start_tx(port);
		spin_unlock_irqrestore(&port->lock, flags);
	}
}

// The reader is behind, so the sender is asked to pause: by the stop character, by dropping RTS,
// or by both, as the settings say.
void uart_throttle(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	if (tty->termios->c_iflag & iflag_ixoff)
		uart_send_xchar(tty, (char)tty->termios->c_cc[cc_vstop]);
	if (tty->termios->c_cflag & CFLAG_HW_FLOW)
		uart_clear_mctrl(state->uart_port, TIOCM_RTS);
}

void uart_unthrottle(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	uart_port *port = state->uart_port;
	if (tty->termios->c_iflag & iflag_ixoff) {
		// A character still waiting here is taken to be the stop character. Cancelling it is
		// enough, since the other side has not been told to stop.
		if (port->x_char)
			port->x_char = 0;
		else
			uart_send_xchar(tty, (char)tty->termios->c_cc[cc_vstart]);
	}
	if (tty->termios->c_cflag & CFLAG_HW_FLOW)
		uart_set_mctrl(port, TIOCM_RTS);
}

void uart_stop(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	uart_port *port = state->uart_port;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	port->ops->stop_tx(port);
	spin_unlock_irqrestore(&port->lock, flags);
}

void uart_start(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	if (!state || !state->uart_port)
		return;
	uart_port *port = state->uart_port;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	__uart_start(tty);
	spin_unlock_irqrestore(&port->lock, flags);
}

// Takes the line away from its users at once. Calls without an active open do nothing, so a
// repeated hangup is harmless.
void uart_hangup(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	// A tty whose open failed before it was linked to a line has nothing to hang up.
	if (!state)
		return;
	tty_port *port = &state->port;
	mutex_lock(&port->mutex);
	if (test_bit(TPORT_ACTIVE, &port->flags)) {
		// Pending output is thrown away first, because the shutdown frees the ring.
		uart_flush_buffer(tty);
		uart_shutdown(state);
		// The remaining files still call uart_close, which sees the hangup and leaves this count
		// alone.
		port->count = 0;
		clear_bit(TPORT_ACTIVE, &port->flags);
		tty_port_tty_set(port, nullptr);
		// Blocked opens and tasks waiting for modem changes must look again and find the hangup.
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
	mutex_unlock(&port->mutex);
}

int uart_break_ctl(tty_struct *tty, int break_state)
{
	uart_state *state = tty_state(tty);
	uart_port *uport = state->uart_port;
	mutex_lock(&state->port.mutex);
	// Type 0 means there is no chip to send a break; the call still succeeds.
	if (uport->type != 0)
		uport->ops->break_ctl(uport, break_state);
	mutex_unlock(&state->port.mutex);
	return 0;
}

void uart_set_ldisc(tty_struct *tty)
{
	uart_state *state = tty_state(tty);
	uart_port *uport = state->uart_port;
	if (uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport);
}

void uart_wait_until_sent(tty_struct *tty, int timeout)
{
	uart_state *state = tty_state(tty);
	uart_port *port = state ? state->uart_port : nullptr;
	// A FIFO size of 0 would be a division by zero below, and without a chip there is nothing to
	// wait for.
	if (!port || port->type == 0 || port->fifosize == 0)
		return;

	// How long one character takes, checked five times per character.
	long char_time = ((long)port->timeout - HZ / 50) / (long)port->fifosize;
	// For example, with HZ 100, a port timeout of 52 ticks and a FIFO of 16: (52 - 2) / 16 = 3, a
	// fifth of that is 0, and the minimum of 1 tick applies.
	char_time /= 5;
	if (char_time <= 0)
		char_time = 1;
	// The polling step must not be longer than the time the caller allows.
	if (timeout > 0 && timeout < char_time)
		char_time = timeout;
	// The wait is limited to twice the time for a full FIFO, also when no limit was given, so a
	// transmitter held by flow control cannot block for ever.
	if (timeout <= 0 || (unsigned int)timeout > 2 * port->timeout)
		timeout = (int)(2 * port->timeout);

	unsigned long expire = jiffies + (unsigned long)timeout;
	while (!port->ops->tx_empty(port)) {
		schedule_timeout_interruptible(char_time);
		if (signal_pending(current))
			break;
		if (time_after(jiffies, expire))
			break;
	}
}

// Joins the outputs remembered in mctrl with the inputs read from the hardware. A hung-up file or
// a port that is not running gives -EIO.
int uart_tiocmget(tty_struct *tty, file *filp)
{
	uart_state *state = tty_state(tty);
	uart_port *uport = state->uart_port;
	int result = -EIO;
	mutex_lock(&state->port.mutex);
	if (!tty_hung_up_p(filp) && !test_bit(TTY_IO_ERROR, &tty->flags)) {
		result = (int)uport->mctrl;
		spin_lock_irq(&uport->lock);
		result |= (int)uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
	}
	mutex_unlock(&state->port.mutex);
	return result;
}

int uart_tiocmset(tty_struct *tty, file *filp, unsigned int set, unsigned int clear)
{
	uart_state *state = tty_state(tty);
	uart_port *uport = state->uart_port;
	int ret = -EIO;
	mutex_lock(&state->port.mutex);
	// Tested under the mutex, so a hangup or shutdown cannot slip in between the test and the
	// change.
	if (!tty_hung_up_p(filp) && !test_bit(TTY_IO_ERROR, &tty->flags)) {
		uart_update_mctrl(uport, set, clear);
		ret = 0;
	}
	mutex_unlock(&state->port.mutex);
	return ret;
}

void uart_set_termios(tty_struct *tty, ktermios *old_termios)
{
	uart_state *state = tty_state(tty);
	uart_port *uport = state->uart_port;
	unsigned int cflag = tty->termios->c_cflag;

	if (!old_termios) {
		uart_change_speed(state, nullptr);
		return;
	}
	// Nothing the hardware cares about has changed, so the chip is not reprogrammed, which could
	// disturb characters in transit.
	if ((cflag ^ old_termios->c_cflag) == 0 && tty->termios->c_ospeed == old_termios->c_ospeed &&
	    tty->termios->c_ispeed == old_termios->c_ispeed &&
	    ((tty->termios->c_iflag ^ old_termios->c_iflag) & relevant_iflag) == 0)
		return;

	uart_change_speed(state, old_termios);

	// Speed 0 means hang up, so leaving a real speed for it drops both lines, and coming back
	// raises them.
	if ((old_termios->c_cflag & CBAUD) && !(cflag & CBAUD)) {
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	} else if (!(old_termios->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;
		// RTS stays down if hardware flow control is on and the reader is throttled;
		// uart_unthrottle raises it later.
		if (!(cflag & CFLAG_HW_FLOW) || !test_bit(TTY_THROTTLED, &tty->flags))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}

	// Once CTS no longer matters, output it had stopped must be released here, since
	// uart_handle_cts_change now ignores the line.
	if ((old_termios->c_cflag & CFLAG_HW_FLOW) && !(cflag & CFLAG_HW_FLOW)) {
		unsigned long flags;
		spin_lock_irqsave(&uport->lock, flags);
		tty->hw_stopped = 0;
		__uart_start(tty);
		spin_unlock_irqrestore(&uport->lock, flags);
	}
	// When CTS begins to matter its present level is checked at once; waiting for the next change
	// would send to a receiver that is not ready.
	if (!(old_termios->c_cflag & CFLAG_HW_FLOW) && (cflag & CFLAG_HW_FLOW)) {
		unsigned long flags;
		spin_lock_irqsave(&uport->lock, flags);
		if (!(uport->ops->get_mctrl(uport) & TIOCM_CTS)) {
			tty->hw_stopped = 1;
			uport->ops->stop_tx(uport);
		}
		spin_unlock_irqrestore(&uport->lock, flags);
	}
}

// Changes the port from user settings: read and convert them, decide what differs, check rights
// and ranges, move the port if its address or type changes, store the rest, then apply it.
// Everything after the copy from the user runs under the line mutex.
int uart_set_info(uart_state *state, serial_struct *newinfo)
{
	serial_struct new_serial;
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	if (copy_from_user(&new_serial, newinfo, sizeof(new_serial)))
		return -EFAULT;

	unsigned long new_port = new_serial.port;
	new_serial.irq = irq_canonicalize(new_serial.irq);
	// Users give hundredths of a second: 50 becomes 500 ms. The "no wait" marker is not
	// multiplied.
	unsigned int close_delay = (unsigned int)new_serial.close_delay * 10;
	unsigned int closing_wait = new_serial.closing_wait == TPORT_CLOSING_WAIT_NONE
					    ? TPORT_CLOSING_WAIT_NONE
					    : (unsigned int)new_serial.closing_wait * 10;

	mutex_lock(&port->mutex);
	int retval = 0;

	// A port with PORTF_FIXED_PORT keeps its address and interrupt; differences there are ignored,
	// not refused.
	bool change_irq = !(uport->flags & PORTF_FIXED_PORT) && (unsigned int)new_serial.irq != uport->irq;
	bool change_port = !(uport->flags & PORTF_FIXED_PORT) &&
			   (new_port != uport->iobase ||
			    (unsigned long)new_serial.iomem_base != (unsigned long)uport->mapbase ||
			    new_serial.hub6 != uport->hub6 || (unsigned char)new_serial.io_type != uport->iotype ||
			    new_serial.iomem_reg_shift != uport->regshift ||
			    (unsigned int)new_serial.type != uport->type);
	upf_t old_flags = uport->flags;
	upf_t new_flags = (upf_t)new_serial.flags;
	unsigned int old_custom_divisor = uport->custom_divisor;

	// Without the capability just the user flags and the custom divisor may change. A difference
	// in any other checked setting refuses the whole request with -EPERM, before anything is
	// stored.
	if (!capable(CAP_SYS_ADMIN)) {
		retval = -EPERM;
		if (change_irq || change_port || new_serial.baud_base != (int)(uport->uartclk / 16) ||
		    close_delay != port->close_delay || closing_wait != port->closing_wait ||
		    (new_serial.xmit_fifo_size && (unsigned int)new_serial.xmit_fifo_size != uport->fifosize) ||
		    ((new_flags ^ old_flags) & ~PORTF_USER_MASK) != 0)
			goto exit;
		uport->flags = (uport->flags & ~PORTF_USER_MASK) | (new_flags & PORTF_USER_MASK);
		uport->custom_divisor = (unsigned int)new_serial.custom_divisor;
		goto check_and_exit;
	}

	// The driver may refuse settings that its hardware cannot take; the general limits are checked
	// after it.
	if (uport->ops->verify_port) {
		retval = uport->ops->verify_port(uport, &new_serial);
		if (retval)
			goto exit;
	}
	// The clock is 16 times the base speed and must fit its field.
	if (new_serial.irq < 0 || new_serial.irq >= nr_irqs || new_serial.baud_base < 9600 ||
	    new_serial.baud_base > max_baud_base || new_serial.xmit_fifo_size < 0) {
		retval = -EINVAL;
		goto exit;
	}

	// Moving a port needs the caller to be its one user. The line is shut down while the old
	// address and interrupt are still in place, because the shutdown uses them.
	if (change_port || change_irq) {
		retval = -EBUSY;
		if (port->count > 1)
			goto exit;
		uart_shutdown(state);
	}

	if (change_port) {
		// The old values are kept so that the port can go back if the new address cannot be
		// claimed.
		unsigned long old_iobase = uport->iobase;
		u64 old_mapbase = uport->mapbase;
		unsigned int old_type = uport->type;
		unsigned char old_hub6 = uport->hub6;
		unsigned char old_iotype = uport->iotype;
		unsigned char old_shift = uport->regshift;

		// The old region is released before the fields change, since the release works from them.
		// A new setting may also overlap the old one.
		if (old_type != 0 && uport->ops->release_port)
			uport->ops->release_port(uport);

		uport->iobase = new_port;
		uport->type = (unsigned int)new_serial.type;
		uport->hub6 = (unsigned char)new_serial.hub6;
		uport->iotype = (unsigned char)new_serial.io_type;
		uport->regshift = (unsigned char)new_serial.iomem_reg_shift;
		uport->mapbase = (unsigned long)new_serial.iomem_base;

		retval = 0;
		if (uport->type != 0 && uport->ops->request_port)
			retval = uport->ops->request_port(uport);
		// The new place was refused, so the old description returns and is claimed again. If even
		// that fails, type 0 marks the port as having no usable chip.
		if (retval && old_type != 0) {
			uport->iobase = old_iobase;
			uport->type = old_type;
			uport->hub6 = old_hub6;
			uport->iotype = old_iotype;
			uport->regshift = old_shift;
			uport->mapbase = old_mapbase;
			if (uport->ops->request_port && uport->ops->request_port(uport))
				uport->type = 0;
			retval = -EBUSY;
			goto exit;
		}
		if (retval) {
			uport->type = 0;
			retval = -EBUSY;
			goto exit;
		}
	}

	uport->irq = (unsigned int)new_serial.irq;
	if (!(uport->flags & PORTF_FIXED_PORT))
		uport->uartclk = (unsigned int)new_serial.baud_base * 16;
	// Flags outside the change mask belong to the driver and are kept.
	uport->flags = (uport->flags & ~PORTF_CHANGE_MASK) | (new_flags & PORTF_CHANGE_MASK);
	uport->custom_divisor = (unsigned int)new_serial.custom_divisor;
	port->close_delay = close_delay;
	port->closing_wait = closing_wait;
	// A FIFO size of 0 means "leave as it is".
	if (new_serial.xmit_fifo_size)
		uport->fifosize = (unsigned int)new_serial.xmit_fifo_size;
	if (port->tty)
		port->tty->low_latency = (uport->flags & PORTF_LOW_LATENCY) ? 1 : 0;

check_and_exit:
	retval = 0;
	// Without a chip the settings are stored and there is nothing to start.
	if (uport->type == 0)
		goto exit;
	if (test_bit(TPORT_INITIALIZED, &port->flags)) {
		// A running line is reprogrammed only if the speed flags or the custom divisor changed.
		if (((old_flags ^ uport->flags) & PORTF_SPEED_MASK) || old_custom_divisor != uport->custom_divisor) {
			if ((uport->flags & PORTF_SPEED_MASK) && port->tty) {
				char buf[64];
				printk(KERN_NOTICE "%s sets custom speed on %s. This is deprecated.\n", current->comm,
				       tty_name(port->tty, buf));
			}
			uart_change_speed(state, nullptr);
		}
	} else {
		// The line was shut down above or had not started before, so it starts now with the new
		// settings.
		retval = uart_startup(state, 1);
	}
exit:
	mutex_unlock(&port->mutex);
	return retval;
}

int uart_ioctl(tty_struct *tty, file *filp, unsigned int cmd, unsigned long arg)
{
	uart_state *state = tty_state(tty);
	void *uarg = (void *)arg;
	// The answer for commands nobody here knows, which lets the tty core try further.
	int ret = -ENOIOCTLCMD;

	// Commands that need no hardware.
	switch (cmd) {
	case TTY_IOC_GET_SERIAL:
		return uart_get_info(state, (serial_struct *)uarg);
	case TTY_IOC_SET_SERIAL:
		return uart_set_info(state, (serial_struct *)uarg);
	case TTY_IOC_SERIAL_AUTOCONFIG:
		return uart_do_autoconfig(state);
	case TTY_IOC_SERIAL_GET_WILD:
	case TTY_IOC_SERIAL_SET_WILD:
		return 0;
	default:
		break;
	}

	// The commands above work on a port that failed to start, since they are how it gets repaired;
	// those below need running hardware.
	if (test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;

	switch (cmd) {
	case TTY_IOC_MODEM_WAIT:
		// This sleeps until a line changes, so it is called before the mutex is taken; holding it
		// would block closes and hangups.
		return uart_wait_modem_status(state, arg);
	case TTY_IOC_GET_COUNTERS:
		return uart_get_count(state, (serial_icounter_struct *)uarg);
	default:
		break;
	}

	mutex_lock(&state->port.mutex);
	// Checked under the mutex, so the driver's ioctl is not called for a file already hung up.
	if (tty_hung_up_p(filp)) {
		ret = -EIO;
	} else if (cmd == TTY_IOC_SERIAL_GET_LSR) {
		ret = uart_get_lsr_info(state, (unsigned int *)uarg);
	} else if (state->uart_port->ops->ioctl) {
		ret = state->uart_port->ops->ioctl(state->uart_port, cmd, arg);
	}
	mutex_unlock(&state->port.mutex);
	return ret;
}

// Prints a heading, then one entry for each line that has a port; uart_line_info skips the empty
// ones. The driver arrives through the private pointer set by uart_proc_open.
int uart_proc_show(seq_file *m, void *)
{
	uart_driver *drv = (uart_driver *)m->private_;
	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (int i = 0; i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}
}
