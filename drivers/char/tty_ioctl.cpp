// Terminal settings: the settings and mode commands, flushing, flow control and the throttle
// calls the line disciplines use to hold a driver back.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

namespace {

// The settings commands act on the slave side of a pty pair.
tty_struct *settings_tty(tty_struct *tty)
{
	// A master passed in is replaced by its slave, so a program holding the master changes the
	// modes the slave's users see. A line without a partner is used as it is.
	if (tty->driver && tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER &&
	    tty->link)
		return tty->link;
	return tty;
}

void copy_termios(tty_struct *tty, ktermios *kterm)
{
	// The snapshot is taken under the mutex, so a reader never sees half of a change. Callers copy
	// it to user space afterwards, without holding the mutex.
	mutex_lock(&tty->termios_mutex);
	*kterm = *tty->termios;
	mutex_unlock(&tty->termios_mutex);
}

// Locked bits, line and control characters keep their old values.
void unset_locked_termios(ktermios *termios, const ktermios *old, const ktermios *locked)
{
	if (!locked) {
		printk(KERN_WARNING "Warning?!? termios_locked is NULL.\n");
		return;
	}
	// Takes masked bits from the old value and the rest from the new one. New 1010, old 0101 and
	// mask 0011 give 1000 | 0001 = 1001.
	auto keep = [](tcflag_t &x, tcflag_t y, tcflag_t mask) { x = (x & ~mask) | (y & mask); };
	keep(termios->c_iflag, old->c_iflag, locked->c_iflag);
	keep(termios->c_oflag, old->c_oflag, locked->c_oflag);
	keep(termios->c_cflag, old->c_cflag, locked->c_cflag);
	keep(termios->c_lflag, old->c_lflag, locked->c_lflag);
	// Here the lock entry is not a bit mask: any nonzero value keeps the whole old byte.
	termios->c_line = locked->c_line ? old->c_line : termios->c_line;
	for (int i = 0; i < NCCS; i++)
		termios->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : termios->c_cc[i];
}

// Software flow control is on the line when IXON has ^Q and ^S to work with.
bool soft_flow(const ktermios *t)
{
	return (t->c_iflag & IXON) && t->c_cc[VSTOP] == 0x13 && t->c_cc[VSTART] == 0x11;
}

// Lays user data over settings already in k, so k must hold the current ones. The shorter forms do
// not cover all fields, and what they leave out keeps its old value.
int user_to_ktermios(ktermios *k, unsigned long arg, int opt)
{
	const void __user *p = (const void __user *)arg;
	if (opt & TERMIOS_TERMIO) {
		termio v;
		if (copy_from_user(&v, p, sizeof(v)))
			return -EFAULT;
		// The old termio fields are 16 bits wide, so the upper half is kept: 0x000F04BF with a
		// user value of 0x0CB1 becomes 0x000F0CB1.
		k->c_iflag = (k->c_iflag & 0xffff0000U) | v.c_iflag;
		k->c_oflag = (k->c_oflag & 0xffff0000U) | v.c_oflag;
		k->c_cflag = (k->c_cflag & 0xffff0000U) | v.c_cflag;
		k->c_lflag = (k->c_lflag & 0xffff0000U) | v.c_lflag;
		k->c_line = v.c_line;
		memcpy(k->c_cc, v.c_cc, NCC);
		return 0;
	}
	size_t n = (opt & TERMIOS_OLD) ? sizeof(termios) : sizeof(termios2);
	return copy_from_user(k, p, n) ? -EFAULT : 0;
}

int ktermios_to_termio(const ktermios *k, unsigned long arg)
{
	termio v;
	// Cleared first, so padding in the structure reaches user space as zeros.
	memset(&v, 0, sizeof(v));
	v.c_iflag = (unsigned short)k->c_iflag;
	v.c_oflag = (unsigned short)k->c_oflag;
	v.c_cflag = (unsigned short)k->c_cflag;
	v.c_lflag = (unsigned short)k->c_lflag;
	v.c_line = k->c_line;
	memcpy(v.c_cc, k->c_cc, NCC);
	return copy_to_user((void __user *)arg, &v, sizeof(v)) ? -EFAULT : 0;
}

// Shared path of the termios setters. The new settings are prepared in a local copy, then input is
// flushed, output drained and the copy installed. A signal during the drain returns -EINTR with
// the old settings still active, though a requested flush has already happened.
int set_termios(tty_struct *tty, unsigned long arg, int opt)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;

	ktermios tmp;
	copy_termios(tty, &tmp);
	retval = user_to_ktermios(&tmp, arg, opt);
	if (retval)
		return retval;
	// The speeds are worked out again from the new flags, since the shorter user structures carry
	// no speed fields.
	tmp.c_ispeed = tty_termios_input_baud_rate(&tmp);
	tmp.c_ospeed = tty_termios_baud_rate(&tmp);

	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	if (opt & TERMIOS_WAIT) {
		tty_wait_until_sent(tty, 0);
		if (signal_pending(current))
			return -EINTR;
	}
	tty_set_termios(tty, &tmp);
	return 0;
}

int set_termiox(tty_struct *tty, unsigned long arg, int opt)
{
	if (!tty->termiox)
		return -EINVAL;
	termiox tnew;
	if (copy_from_user(&tnew, (const void __user *)arg, sizeof(tnew)))
		return -EFAULT;
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	if (opt & TERMIOS_WAIT) {
		tty_wait_until_sent(tty, 0);
		if (signal_pending(current))
			return -EINTR;
	}
	mutex_lock(&tty->termios_mutex);
	if (tty->ops->set_termiox)
		tty->ops->set_termiox(tty, &tnew);
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

int tty_change_softcar(tty_struct *tty, int arg)
{
	tcflag_t bit = arg ? CLOCAL : 0;
	int ret = 0;
	mutex_lock(&tty->termios_mutex);
	ktermios old = *tty->termios;
	tty->termios->c_cflag = (tty->termios->c_cflag & ~CLOCAL) | bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	// The driver may refuse: the line keeps what it could do.
	if ((tty->termios->c_cflag & CLOCAL) != bit)
		ret = -EINVAL;
	mutex_unlock(&tty->termios_mutex);
	return ret;
}

// A flow-control character ahead of queued output.
int send_prio_char(tty_struct *tty, char ch)
{
	if (tty->ops->send_xchar) {
		tty->ops->send_xchar(tty, ch);
		return 0;
	}
	if (mutex_lock_interruptible(&tty->atomic_write_lock))
		return -ERESTARTSYS;
	// Without a driver hook the character goes through the normal write. A stopped line is started
	// for that one write and stopped again, all under the write lock, so no chunk from tty_write
	// comes between.
	bool was_stopped = tty->stopped;
	if (was_stopped)
		start_tty(tty);
	if (tty->ops->write)
		tty->ops->write(tty, (const unsigned char *)&ch, 1);
	if (was_stopped)
		stop_tty(tty);
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
	return 0;
}

int get_user_int(unsigned long arg, int *value)
{
	return copy_from_user(value, (const void __user *)arg, sizeof(*value)) ? -EFAULT : 0;
}

int put_user_int(int value, unsigned long arg)
{
	return copy_to_user((void __user *)arg, &value, sizeof(value)) ? -EFAULT : 0;
}

}  // namespace

extern "C" {

speed_t tty_get_baud_rate(tty_struct *tty)
{
	speed_t baud = tty_termios_baud_rate(tty->termios);
	// A setting of 38400 doubles as a placeholder: when alt_speed is nonzero, that rate is
	// returned instead. The warning appears once per tty.
	if (baud == 38400 && tty->alt_speed) {
		if (!tty->warned) {
			printk(KERN_WARNING "Use of setserial/setrocket to set SPD_* flags is deprecated\n");
			tty->warned = 1;
		}
		baud = (speed_t)tty->alt_speed;
	}
	return baud;
}
EXPORT_SYMBOL(tty_get_baud_rate);

void tty_encode_baud_rate(tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(tty->termios, ibaud, obaud);
}
EXPORT_SYMBOL(tty_encode_baud_rate);

void tty_throttle(tty_struct *tty)
{
	mutex_lock(&tty->termios_mutex);
	// The flag makes repeated calls harmless: the driver is told only when the state changes, and
	// the mutex keeps throttle and unthrottle in order.
	if (!test_and_set_bit(TTY_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
	mutex_unlock(&tty->termios_mutex);
}

void tty_unthrottle(tty_struct *tty)
{
	mutex_lock(&tty->termios_mutex);
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	mutex_unlock(&tty->termios_mutex);
}

// A timeout of 0 means no limit. Nothing is returned, so callers test signal_pending themselves to
// see whether the wait was cut short. The driver's own wait is skipped after a signal but still
// runs after a timeout.
void tty_wait_until_sent(tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;
	if (wait_event_interruptible_timeout(tty->write_wait, !tty_chars_in_buffer(tty), timeout) >= 0) {
		if (tty->ops->wait_until_sent)
			tty->ops->wait_until_sent(tty, (int)(timeout > INT_MAX ? INT_MAX : timeout));
	}
}

// Installs new settings: locked parts kept, then the driver and the discipline follow.
void tty_set_termios(tty_struct *tty, ktermios *kt)
{
	// Held across the driver and discipline hooks, so those must not call tty_throttle or
	// tty_unthrottle, which take the same mutex.
	mutex_lock(&tty->termios_mutex);
	ktermios old = *tty->termios;
	*tty->termios = *kt;
	unset_locked_termios(tty->termios, &old, tty->termios_locked);

	// A master in packet mode is told only when ^S/^Q handling really changed. The two status bits
	// exclude each other, so the master sees the latest state.
	if (tty->link && tty->link->packet) {
		bool old_flow = soft_flow(&old);
		bool new_flow = soft_flow(tty->termios);
		if (old_flow != new_flow) {
			unsigned long flags;
			spin_lock_irqsave(&tty->ctrl_lock, flags);
			tty->ctrl_status &= (unsigned char)~(TTY_PKT_NOSTOP | TTY_PKT_DOSTOP);
			tty->ctrl_status |= new_flow ? TTY_PKT_DOSTOP : TTY_PKT_NOSTOP;
			spin_unlock_irqrestore(&tty->ctrl_lock, flags);
			wake_up_interruptible(&tty->link->read_wait);
		}
	}

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	else
		tty_termios_copy_hw(tty->termios, &old);

	// The discipline runs after the driver, so it works with the settings the driver accepted, not
	// just those requested.
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old);
		tty_ldisc_deref(ld);
	}
	mutex_unlock(&tty->termios_mutex);
}

int tty_perform_flush(tty_struct *tty, unsigned long arg)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;

	// TCIFLUSH drops input held by the discipline, TCOFLUSH output held by the driver, and
	// TCIOFLUSH does both. Any other value gives -EINVAL, and the reference is dropped on every
	// path.
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		retval = -EINVAL;
		break;
	}
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

int tty_mode_ioctl(tty_struct *tty, file *, unsigned int cmd, unsigned long arg)
{
	tty_struct *real_tty = settings_tty(tty);
	void __user *p = (void __user *)arg;
	ktermios kterm;
	int value;

	switch (cmd) {
	case TTY_IOC_GET_TERMIOS:
		copy_termios(real_tty, &kterm);
		// Only the part the user's structure knows is copied; the speed fields at the end go out
		// through the termios2 form.
		return copy_to_user(p, &kterm, sizeof(termios)) ? -EFAULT : 0;
	case TTY_IOC_SET_TERMIOS_FLUSH:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TTY_IOC_SET_TERMIOS_DRAIN:
		return set_termios(real_tty, arg, TERMIOS_WAIT | TERMIOS_OLD);
	case TTY_IOC_SET_TERMIOS:
		return set_termios(real_tty, arg, TERMIOS_OLD);
	case TTY_IOC_GET_TERMIOS2:
		copy_termios(real_tty, &kterm);
		return copy_to_user(p, &kterm, sizeof(termios2)) ? -EFAULT : 0;
	case TTY_IOC_SET_TERMIOS2_FLUSH:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TTY_IOC_SET_TERMIOS2_DRAIN:
		return set_termios(real_tty, arg, TERMIOS_WAIT);
	case TTY_IOC_SET_TERMIOS2:
		return set_termios(real_tty, arg, 0);
	case TTY_IOC_GET_TERMIO:
		copy_termios(real_tty, &kterm);
		return ktermios_to_termio(&kterm, arg);
	case TTY_IOC_SET_TERMIO_FLUSH:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TTY_IOC_SET_TERMIO_DRAIN:
		return set_termios(real_tty, arg, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TTY_IOC_SET_TERMIO:
		return set_termios(real_tty, arg, TERMIOS_TERMIO);
	case TTY_IOC_GET_LOCKED:
		if (!real_tty->termios_locked)
			return -EINVAL;
		mutex_lock(&real_tty->termios_mutex);
		kterm = *real_tty->termios_locked;
		mutex_unlock(&real_tty->termios_mutex);
		return copy_to_user(p, &kterm, sizeof(termios)) ? -EFAULT : 0;
	case TTY_IOC_SET_LOCKED:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (!real_tty->termios_locked)
			return -EINVAL;
		mutex_lock(&real_tty->termios_mutex);
		// The current mask is loaded first because the user copy covers only sizeof(termios); the
		// rest keeps its value. The mutex is not held during the user copy, which may fault and
		// sleep.
		kterm = *real_tty->termios_locked;
		mutex_unlock(&real_tty->termios_mutex);
		if (copy_from_user(&kterm, p, sizeof(termios)))
			return -EFAULT;
		mutex_lock(&real_tty->termios_mutex);
		*real_tty->termios_locked = kterm;
		mutex_unlock(&real_tty->termios_mutex);
		return 0;
	case TTY_IOC_GET_TERMIOX: {
		if (!real_tty->termiox)
			return -EINVAL;
		termiox tx;
		mutex_lock(&real_tty->termios_mutex);
		tx = *real_tty->termiox;
		mutex_unlock(&real_tty->termios_mutex);
		return copy_to_user(p, &tx, sizeof(tx)) ? -EFAULT : 0;
	}
	case TTY_IOC_SET_TERMIOX:
		return set_termiox(real_tty, arg, 0);
	case TTY_IOC_SET_TERMIOX_FLUSH:
		return set_termiox(real_tty, arg, TERMIOS_FLUSH);
	case TTY_IOC_SET_TERMIOX_DRAIN:
		return set_termiox(real_tty, arg, TERMIOS_WAIT);
	case TTY_IOC_GET_SOFT_CARRIER:
		copy_termios(real_tty, &kterm);
		return put_user_int((kterm.c_cflag & CLOCAL) ? 1 : 0, arg);
	case TTY_IOC_SET_SOFT_CARRIER:
		if (get_user_int(arg, &value))
			return -EFAULT;
		return tty_change_softcar(real_tty, value);
	default:
		// Tells the caller that the command is not handled here, as opposed to one that was
		// handled and failed.
		return -ENOIOCTLCMD;
	}
}

int n_tty_ioctl_helper(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg)
{
	int retval;
	switch (cmd) {
	case TTY_IOC_FLOW:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF:
			if (!tty->flow_stopped) {
				// The flag is set before stopping and cleared before starting, because start_tty
				// refuses to run while flow_stopped is set.
				tty->flow_stopped = 1;
				stop_tty(tty);
			}
			break;
		case TCOON:
			if (tty->flow_stopped) {
				tty->flow_stopped = 0;
				start_tty(tty);
			}
			break;
		case TCIOFF:
			// These two cases ask the other side to pause or resume by sending it the line's stop
			// or start character. A zero character means none is configured, and the call succeeds
			// without sending.
			if (tty->termios->c_cc[VSTOP])
				return send_prio_char(tty, (char)tty->termios->c_cc[VSTOP]);
			break;
		case TCION:
			if (tty->termios->c_cc[VSTART])
				return send_prio_char(tty, (char)tty->termios->c_cc[VSTART]);
			break;
		default:
			return -EINVAL;
		}
		return 0;
	case TTY_IOC_FLUSH:
		return tty_perform_flush(tty, arg);
	case TTY_IOC_PACKET_MODE: {
		if (!tty->driver || tty->driver->type != TTY_DRIVER_TYPE_PTY || tty->driver->subtype != PTY_TYPE_MASTER)
			return -ENOTTY;
		int pktmode;
		if (get_user_int(arg, &pktmode))
			return -EFAULT;
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		if (pktmode) {
			// Only the switch from off to on clears the slave's pending status, so turning packet
			// mode on again does not lose events the master has not read yet.
			if (!tty->packet) {
				tty->packet = 1;
				if (tty->link)
					tty->link->ctrl_status = 0;
			}
		} else {
			tty->packet = 0;
		}
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		return 0;
	}
	default:
		return tty_mode_ioctl(tty, file, cmd, arg);
	}
}
EXPORT_SYMBOL(n_tty_ioctl_helper);
}
