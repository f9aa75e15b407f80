// Tty ports: the part of a real line that outlives one open (counts, carrier and close waits,
// the transmit page), with the open, close and hangup sequences drivers share.
#include <quorv/bitops.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/wait.h>

namespace {

// Ticks: half a second before a waiting opener is let in, thirty seconds to drain on close.
constexpr unsigned int default_close_delay = HZ / 2;
constexpr unsigned int default_closing_wait = 30 * HZ;

// B0 is the termios speed that means hang up, so the open path leaves DTR and RTS alone for it.
bool speed_is_b0(tty_struct *tty) { return (tty->termios->c_cflag & CBAUD) == B0; }

// Bits per second of the line, for the drain delay.
unsigned int line_bps(tty_struct *tty)
{
	speed_t baud = tty_termios_baud_rate(tty->termios);
	return baud;
}

}  // namespace

extern "C" {

// Wipes the whole port, so a driver has to set ops, flags and drain_delay after this call, not
// before.
void tty_port_init(tty_port *port)
{
	memset(port, 0, sizeof(*port));
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->close_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	spin_lock_init(&port->lock);
	port->close_delay = default_close_delay;
	port->closing_wait = default_closing_wait;
}

int tty_port_alloc_xmit_buf(tty_port *port)
{
	// The mutex makes the test and the allocation one step: of two openers racing here, the second
	// finds the page of the first and allocates none.
	mutex_lock(&port->mutex);
	if (!port->xmit_buf)
		port->xmit_buf = (unsigned char *)get_zeroed_page(GFP_KERNEL);
	mutex_unlock(&port->mutex);
	return port->xmit_buf ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(tty_port_alloc_xmit_buf);

void tty_port_free_xmit_buf(tty_port *port)
{
	mutex_lock(&port->mutex);
	if (port->xmit_buf) {
		free_page((unsigned long)port->xmit_buf);
		// Cleared so that a repeated free does nothing and a later allocation gets a new page.
		port->xmit_buf = nullptr;
	}
	mutex_unlock(&port->mutex);
}
EXPORT_SYMBOL(tty_port_free_xmit_buf);

// Takes the reference under the lock that tty_port_tty_set and tty_port_hangup use to swap
// port->tty, so the tty cannot lose the port's reference between the read and the count. The
// caller drops it with tty_kref_put.
tty_struct *tty_port_tty_get(tty_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	tty_struct *tty = tty_kref_get(port->tty);
	spin_unlock_irqrestore(&port->lock, flags);
	return tty;
}
EXPORT_SYMBOL(tty_port_tty_get);

void tty_port_tty_set(tty_port *port, tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	tty_struct *old = port->tty;
	// The port holds its own reference on the tty. Passing null, as tty_port_close does, just
	// drops the old one.
	port->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&port->lock, flags);
	// The last reference may free the tty: not under the lock.
	if (old)
		tty_kref_put(old);
}

int tty_port_carrier_raised(tty_port *port)
{
	// A driver with no carrier hook counts as having carrier, so an opener does not wait for a
	// signal nobody reports.
	if (!port->ops || !port->ops->carrier_raised)
		return 1;
	return port->ops->carrier_raised(port);
}

void tty_port_raise_dtr_rts(tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 1);
}

void tty_port_lower_dtr_rts(tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 0);
}

static void tty_port_shutdown(tty_port *port)
{
	// The bit is tested and cleared in one atomic step, so when close and hangup meet, the
	// driver's shutdown runs once.
	if (test_and_clear_bit(TPORT_INITIALIZED, &port->flags) && port->ops && port->ops->shutdown)
		port->ops->shutdown(port);
}

// Holds an opener until the line is usable. An opener with O_NONBLOCK, or a tty marked
// TTY_IO_ERROR, gets through at once; others wait for carrier unless CLOCAL is set. A result of 0
// marks the port active.
int tty_port_block_til_ready(tty_port *port, tty_struct *tty, file *filp)
{
	// A hung-up file or a closing port: wait for the close, then let the caller retry.
	if (tty_hung_up_p(filp) || test_bit(TPORT_CLOSING, &port->flags)) {
		wait_event_interruptible(port->close_wait, !test_bit(TPORT_CLOSING, &port->flags));
		// -EAGAIN or -ERESTARTSYS comes back even when the wait ended normally, because the state
		// seen before it is stale.
		return test_bit(TPORT_HUPNOTIFY, &port->flags) ? -EAGAIN : -ERESTARTSYS;
	}

	if (test_bit(TTY_IO_ERROR, &tty->flags)) {
		set_bit(TPORT_NORMAL_ACTIVE, &port->flags);
		return 0;
	}

	if (filp->f_flags & O_NONBLOCK) {
		if (!speed_is_b0(tty))
			tty_port_raise_dtr_rts(port);
		set_bit(TPORT_NORMAL_ACTIVE, &port->flags);
		return 0;
	}

	bool do_clocal = tty->termios->c_cflag & CLOCAL;
	unsigned long flags;
	int retval = 0;
	DEFINE_WAIT(wait);

	// The waiting opener is counted in blocked_open, not in count, so that a hangup meanwhile
	// leaves count at 0.
	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count--;
	port->blocked_open++;
	spin_unlock_irqrestore(&port->lock, flags);

	for (;;) {
		// Repeated on each pass, because a close that ended meanwhile may have lowered the lines.
		if (!speed_is_b0(tty))
			tty_port_raise_dtr_rts(port);
		// The task is put on the queue before the conditions are tested, so a wake-up arriving
		// between the tests and schedule() is not lost.
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !test_bit(TPORT_INITIALIZED, &port->flags)) {
			retval = test_bit(TPORT_HUPNOTIFY, &port->flags) ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		if (!test_bit(TPORT_CLOSING, &port->flags) && (do_clocal || tty_port_carrier_raised(port)))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&port->open_wait, &wait);

	spin_lock_irqsave(&port->lock, flags);
	// Undoes the decrement above. After a hangup it is skipped: tty_port_hangup has set count to 0
	// and this file no longer counts.
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_open--;
	if (retval == 0)
		set_bit(TPORT_NORMAL_ACTIVE, &port->flags);
	spin_unlock_irqrestore(&port->lock, flags);
	return retval;
}
EXPORT_SYMBOL(tty_port_block_til_ready);

// Returns 1 when this was the last close and the caller must finish with tty_port_close_end; 0
// means nothing more to do, either because the file was hung up or because others still have the
// port open.
int tty_port_close_start(tty_port *port, tty_struct *tty, file *filp)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	if (tty_hung_up_p(filp)) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}
	// The tty has one open left, so the port should too. The count is put right here, as otherwise
	// the last close would be taken for an earlier one.
	if (tty->count == 1 && port->count != 1) {
		printk(KERN_WARNING "tty_port_close_start: tty->count = 1 port count = %d.\n", port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		printk(KERN_WARNING "tty_port_close_start: count = %d\n", port->count);
		port->count = 0;
	}
	if (port->count) {
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->ops && port->ops->drop)
			port->ops->drop(port);
		return 0;
	}
	// Set under the lock together with the count reaching 0, so that new openers wait on
	// close_wait.
	set_bit(TPORT_CLOSING, &port->flags);
	tty->closing = 1;
	spin_unlock_irqrestore(&port->lock, flags);

	// Output held by flow control would never drain: drop it instead of waiting.
	if (tty->flow_stopped)
		tty_driver_flush_buffer(tty);
	if (test_bit(TPORT_INITIALIZED, &port->flags) && port->closing_wait != TPORT_CLOSING_WAIT_NONE)
		tty_wait_until_sent(tty, (long)port->closing_wait);
	if (port->drain_delay) {
		unsigned int bps = line_bps(tty);
		long timeout;
		if (bps > 1200) {
			// Time for the drain_delay characters at ten bits each, in ticks. With drain_delay 256
			// at 9600 bps this is 640000 / 9600 = 66 ticks; at 115200 bps it would be 5, and is
			// raised to 25. At 1200 bps or less a fixed two seconds is used.
			timeout = (long)(2500ULL * (unsigned int)port->drain_delay / bps);
			if (timeout < 25)
				timeout = 25;
		} else {
			timeout = 2 * HZ;
		}
		schedule_timeout_interruptible(timeout);
	}
	return 1;
}

void tty_port_close_end(tty_port *port, tty_struct *tty)
{
	unsigned long flags;

	tty_ldisc_flush(tty);
	if (tty->termios->c_cflag & HUPCL)
		tty_port_lower_dtr_rts(port);

	spin_lock_irqsave(&port->lock, flags);
	tty->closing = 0;
	// Waiting openers get in after close_delay, which keeps lowered lines down long enough to be
	// noticed. The lock is dropped because the delay sleeps.
	if (port->blocked_open) {
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		spin_lock_irqsave(&port->lock, flags);
		wake_up_interruptible(&port->open_wait);
	}
	clear_bit(TPORT_NORMAL_ACTIVE, &port->flags);
	clear_bit(TPORT_CLOSING, &port->flags);
	spin_unlock_irqrestore(&port->lock, flags);
	wake_up_interruptible(&port->close_wait);
}

void tty_port_close(tty_port *port, tty_struct *tty, file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_shutdown(port);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}
EXPORT_SYMBOL(tty_port_close);

// Detaches the tty and zeroes count under the lock, then wakes openers and modem-status waiters so
// that they see the hangup. The reference is dropped outside the lock, as it may be the last.
void tty_port_hangup(tty_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	port->count = 0;
	clear_bit(TPORT_NORMAL_ACTIVE, &port->flags);
	tty_struct *old = port->tty;
	port->tty = nullptr;
	spin_unlock_irqrestore(&port->lock, flags);
	if (old)
		tty_kref_put(old);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
	tty_port_shutdown(port);
}
EXPORT_SYMBOL(tty_port_hangup);
}
