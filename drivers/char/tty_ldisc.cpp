// Line disciplines: the registry of kinds, the counted per-tty instances, and switching a
// tty from one discipline to another without a reader, writer or receive run in the way.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/panic.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

namespace {

// Guards the tty_ldiscs table, the refcount of each kind, and the step in tty_ldisc_try that tests
// TTY_LDISC and takes a reference. It is held with interrupts off, so an interrupt handler that
// needs it cannot spin against the code it interrupted.
DEFINE_SPINLOCK(tty_ldisc_lock);
// Woken by tty_ldisc_enable. Sleepers want either a usable discipline (tty_ldisc_ref_wait) or the
// end of another switch (tty_set_ldisc).
DECLARE_WAIT_QUEUE_HEAD(tty_ldisc_wait);
// Woken when a dropped reference was not the last one, so that tty_ldisc_wait_idle can look at the
// count again.
DECLARE_WAIT_QUEUE_HEAD(tty_ldisc_idle);
constinit tty_ldisc_ops *tty_ldiscs[NR_LDISCS];

// How long a switch waits for the old discipline's users to leave.
constexpr long LDISC_IDLE_TIMEOUT = 5 * 250;

int ldisc_users(tty_ldisc *ld) { return __atomic_load_n(&ld->users.counter, __ATOMIC_SEQ_CST); }

// Takes two holds on a kind: a module reference, so its code stays loaded, and a refcount, which
// makes tty_unregister_ldisc answer -EBUSY. The caller bounds disc first, because it indexes the
// table directly. put_ldops gives both back.
tty_ldisc_ops *get_ldops(int disc)
{
	spin_irqsave_guard g(&tty_ldisc_lock);
	tty_ldisc_ops *ldops = tty_ldiscs[disc];
	if (!ldops)
		return (tty_ldisc_ops *)ERR_PTR(-EINVAL);
	// A module being unloaded refuses the reference. That gives -EAGAIN, while an empty slot gives
	// -EINVAL.
	if (!try_module_get(ldops->owner))
		return (tty_ldisc_ops *)ERR_PTR(-EAGAIN);
	ldops->refcount++;
	return ldops;
}

void put_ldops(tty_ldisc_ops *ldops)
{
	spin_irqsave_guard g(&tty_ldisc_lock);
	ldops->refcount--;
	module_put(ldops->owner);
}

// Returns a new instance with one user, or an ERR_PTR but never null, so callers test with IS_ERR.
// May sleep, in the module request and in the allocation.
tty_ldisc *tty_ldisc_get(int disc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return (tty_ldisc *)ERR_PTR(-EINVAL);
	tty_ldisc_ops *ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		// Loading the module should register the kind, so the lookup is tried once more; the
		// second error is the one reported.
		request_module("tty-ldisc-%d", disc);
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return (tty_ldisc *)ldops;
	}
	auto *ld = (tty_ldisc *)kmalloc(sizeof(tty_ldisc), GFP_KERNEL);
	if (!ld) {
		put_ldops(ldops);
		return (tty_ldisc *)ERR_PTR(-ENOMEM);
	}
	// The instance takes over the holds from get_ldops, and put_ldisc returns them with the last
	// user.
	ld->ops = ldops;
	ld->users.counter = 1;
	return ld;
}

// Drops one user. Going from 2 to 1 frees nothing but may be what a switch is waiting for, hence
// the wake-up; going from 1 to 0 releases the kind and frees the instance. After a drop that is
// not the last, ld must not be touched, since another holder may free it.
void put_ldisc(tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	unsigned long flags;
	// atomic_dec_and_lock takes the lock without changing the interrupt state, so interrupts are
	// turned off by hand first.
	local_irq_save(flags);
	if (atomic_dec_and_lock(&ld->users, &tty_ldisc_lock)) {
		tty_ldisc_ops *ldo = ld->ops;
		ldo->refcount--;
		module_put(ldo->owner);
		spin_unlock(&tty_ldisc_lock);
		kfree(ld);
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	wake_up(&tty_ldisc_idle);
}

// Tests the flag and counts the user under one lock. Returns null when TTY_LDISC is clear, so once
// a switch clears the bit the number of users can only fall.
tty_ldisc *tty_ldisc_try(tty_struct *tty)
{
	spin_irqsave_guard g(&tty_ldisc_lock);
	tty_ldisc *ld = nullptr;
	if (test_bit(TTY_LDISC, &tty->flags) && tty->ldisc) {
		ld = tty->ldisc;
		__atomic_add_fetch(&ld->users.counter, 1, __ATOMIC_SEQ_CST);
	}
	return ld;
}

void tty_set_termios_ldisc(tty_struct *tty, int num)
{
	mutex_lock(&tty->termios_mutex);
	tty->termios->c_line = (cc_t)num;
	mutex_unlock(&tty->termios_mutex);
}

// TTY_LDISC_OPEN pairs each open with one close, and a warning fires if two opens come in a row. A
// failed open clears the bit again, so the caller just drops the instance without closing it.
int tty_ldisc_open(tty_struct *tty, tty_ldisc *ld)
{
	WARN_ON(test_and_set_bit(TTY_LDISC_OPEN, &tty->flags));
	if (ld->ops->open) {
		int ret = ld->ops->open(tty);
		if (ret)
			clear_bit(TTY_LDISC_OPEN, &tty->flags);
		return ret;
	}
	return 0;
}

void tty_ldisc_close(tty_struct *tty, tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTY_LDISC_OPEN, &tty->flags));
	clear_bit(TTY_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

void tty_ldisc_assign(tty_struct *tty, tty_ldisc *ld) { tty->ldisc = ld; }

// N_TTY is built in: failing to get it leaves no terminal usable.
tty_ldisc *tty_ldisc_get_n_tty(const char *why)
{
	tty_ldisc *ld = tty_ldisc_get(N_TTY);
	if (IS_ERR(ld))
		panic("%s", why);
	return ld;
}

// After a failed open of the new discipline: the old one again, else N_TTY.
void tty_ldisc_restore(tty_struct *tty, tty_ldisc *old)
{
	char buf[64];
	// The caller still holds a reference on old, so its ops can be read here. A fresh instance is
	// taken because tty_set_ldisc drops the old one afterwards in either case.
	tty_ldisc *ld = tty_ldisc_get(old->ops->num);
	if (!IS_ERR(ld)) {
		tty_ldisc_assign(tty, ld);
		tty_set_termios_ldisc(tty, old->ops->num);
		if (tty_ldisc_open(tty, ld) == 0)
			return;
		put_ldisc(ld);
	}
	ld = tty_ldisc_get_n_tty("n_tty: get");
	tty_ldisc_assign(tty, ld);
	tty_set_termios_ldisc(tty, N_TTY);
	int r = tty_ldisc_open(tty, ld);
	if (r < 0)
		panic("Couldn't open N_TTY ldisc for %s --- error %d.", tty_name(tty, buf), r);
}

// Gets the new instance before closing the current one, so on -1 tty->ldisc is unchanged and the
// caller can try another number. The new discipline is installed but not opened; tty_ldisc_hangup
// does that. Needs a non-null tty->ldisc and ldisc_mutex held.
int tty_ldisc_reinit(tty_struct *tty, int ldisc)
{
	tty_ldisc *ld = tty_ldisc_get(ldisc);
	if (IS_ERR(ld))
		return -1;
	tty_ldisc_close(tty, tty->ldisc);
	put_ldisc(tty->ldisc);
	tty->ldisc = nullptr;
	tty_ldisc_assign(tty, ld);
	tty_set_termios_ldisc(tty, ldisc);
	return 0;
}

// Waits up to five seconds for every other user of ld to leave.
int tty_ldisc_wait_idle(tty_ldisc *ld)
{
	// A count of 1 is the reference of tty->ldisc itself. The wait returns the ticks left (above
	// 0) when the condition held, 0 on timeout and a negative value on a signal, mapped here to 0,
	// -EBUSY and -ERESTARTSYS.
	long ret = wait_event_interruptible_timeout(tty_ldisc_idle, ldisc_users(ld) == 1,
						    LDISC_IDLE_TIMEOUT);
	if (ret < 0)
		return -ERESTARTSYS;
	return ret > 0 ? 0 : -EBUSY;
}

}  // namespace

extern "C" {

int tty_register_ldisc(int disc, tty_ldisc_ops *new_ldisc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	spin_irqsave_guard g(&tty_ldisc_lock);
	tty_ldiscs[disc] = new_ldisc;
	new_ldisc->num = disc;
	new_ldisc->refcount = 0;
	return 0;
}
EXPORT_SYMBOL(tty_register_ldisc);

int tty_unregister_ldisc(int disc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	spin_irqsave_guard g(&tty_ldisc_lock);
	// Each live instance holds a refcount, so a kind stays registered until the last tty using it
	// lets go.
	if (tty_ldiscs[disc] && tty_ldiscs[disc]->refcount)
		return -EBUSY;
	tty_ldiscs[disc] = nullptr;
	return 0;
}
EXPORT_SYMBOL(tty_unregister_ldisc);

tty_ldisc *tty_ldisc_ref(tty_struct *tty) { return tty_ldisc_try(tty); }
EXPORT_SYMBOL(tty_ldisc_ref);

// Sleeps with no time limit and ignores signals until a discipline is enabled, so it must not be
// called from atomic context.
tty_ldisc *tty_ldisc_ref_wait(tty_struct *tty)
{
	tty_ldisc *ld;
	wait_event(tty_ldisc_wait, (ld = tty_ldisc_try(tty)) != nullptr);
	return ld;
}
EXPORT_SYMBOL(tty_ldisc_ref_wait);

void tty_ldisc_deref(tty_ldisc *ld) { put_ldisc(ld); }
EXPORT_SYMBOL(tty_ldisc_deref);

// Sets the flag before the wake-up, so that woken sleepers find the discipline usable. Clearing
// TTY_LDISC_CHANGING lets the next waiting switch proceed.
void tty_ldisc_enable(tty_struct *tty)
{
	set_bit(TTY_LDISC, &tty->flags);
	clear_bit(TTY_LDISC_CHANGING, &tty->flags);
	wake_up(&tty_ldisc_wait);
}

void tty_ldisc_flush(tty_struct *tty)
{
	tty_ldisc *ld = tty_ldisc_ref(tty);
	// During a switch there is no reference to be had; the discipline's own flush is then skipped,
	// but the tty buffer is still emptied.
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	tty_buffer_flush(tty);
}
EXPORT_SYMBOL(tty_ldisc_flush);

void tty_ldisc_begin(void)
{
	(void)tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY);
}

void tty_ldisc_init(tty_struct *tty)
{
	tty_ldisc *ld = tty_ldisc_get(N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: init_tty");
	tty_ldisc_assign(tty, ld);
}

// Opens both sides before enabling the first, and closes the first if the second fails, so an
// error leaves neither side open.
int tty_ldisc_setup(tty_struct *tty, tty_struct *o_tty)
{
	int ret = tty_ldisc_open(tty, tty->ldisc);
	if (ret)
		return ret;
	if (o_tty) {
		ret = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (ret) {
			tty_ldisc_close(tty, tty->ldisc);
			return ret;
		}
		tty_ldisc_enable(o_tty);
	}
	tty_ldisc_enable(tty);
	return 0;
}

static void tty_ldisc_release_one(tty_struct *tty)
{
	// Stops new references first, then cancels the receive work. The flush comes before
	// ldisc_mutex is taken because queued work such as a hangup takes that mutex itself.
	clear_bit(TTY_LDISC, &tty->flags);
	cancel_delayed_work_sync(&tty->buf.work);
	flush_scheduled_work();
	mutex_lock(&tty->ldisc_mutex);
	if (tty->ldisc) {
		if (test_bit(TTY_LDISC_OPEN, &tty->flags))
			tty_ldisc_close(tty, tty->ldisc);
		put_ldisc(tty->ldisc);
		tty->ldisc = nullptr;
	}
	if (tty->termios)
		tty_set_termios_ldisc(tty, N_TTY);
	mutex_unlock(&tty->ldisc_mutex);
}

void tty_ldisc_release(tty_struct *tty, tty_struct *o_tty)
{
	tty_ldisc_release_one(tty);
	if (o_tty)
		tty_ldisc_release_one(o_tty);
}

// Switches in stages: take the new discipline, shut out new users, wait for the old ones to leave,
// then swap under ldisc_mutex. If the new one fails to open, the old kind or N_TTY is installed
// and the error is still returned.
int tty_set_ldisc(tty_struct *tty, int ldisc)
{
	tty_ldisc *new_ldisc = tty_ldisc_get(ldisc);
	if (IS_ERR(new_ldisc))
		return (int)PTR_ERR(new_ldisc);

	if (tty->ldisc && tty->ldisc->ops->num == ldisc) {
		put_ldisc(new_ldisc);
		return 0;
	}

	tty_wait_until_sent(tty, 0);

	mutex_lock(&tty->ldisc_mutex);
	while (test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
		mutex_unlock(&tty->ldisc_mutex);
		wait_event(tty_ldisc_wait, test_bit(TTY_LDISC_CHANGING, &tty->flags) == 0);
		mutex_lock(&tty->ldisc_mutex);
	}
	// Makes a second switch wait in the loop above while ldisc_mutex is dropped below.
	set_bit(TTY_LDISC_CHANGING, &tty->flags);

	tty_ldisc *o_ldisc = tty->ldisc;
	tty_struct *o_tty = tty->link;
	tty->receive_room = 0;
	clear_bit(TTY_LDISC, &tty->flags);
	// Non-zero means receive work was pending; it is queued again once a discipline is enabled.
	int work = cancel_delayed_work_sync(&tty->buf.work);
	int o_work = 0;
	if (o_tty) {
		clear_bit(TTY_LDISC, &o_tty->flags);
		o_work = cancel_delayed_work_sync(&o_tty->buf.work);
	}
	mutex_unlock(&tty->ldisc_mutex);

	// Run without ldisc_mutex, since a queued hangup needs it and the flush would otherwise wait
	// for itself.
	flush_scheduled_work();

	int retval = o_ldisc ? tty_ldisc_wait_idle(o_ldisc) : 0;

	mutex_lock(&tty->ldisc_mutex);
	if (retval) {
		// The old users did not leave in time or a signal came. The old discipline was never
		// closed, so enabling it again is enough.
		put_ldisc(new_ldisc);
		goto enable;
	}
	if (test_bit(TTY_HUPPED, &tty->flags)) {
		// The hangup reinstalled a discipline meanwhile.
		clear_bit(TTY_LDISC_CHANGING, &tty->flags);
		mutex_unlock(&tty->ldisc_mutex);
		put_ldisc(new_ldisc);
		return -EIO;
	}

	if (o_ldisc)
		tty_ldisc_close(tty, o_ldisc);
	tty_ldisc_assign(tty, new_ldisc);
	tty_set_termios_ldisc(tty, ldisc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		put_ldisc(new_ldisc);
		tty->ldisc = nullptr;
		if (o_ldisc)
			tty_ldisc_restore(tty, o_ldisc);
		else {
			tty_ldisc *ld = tty_ldisc_get_n_tty("n_tty: get");
			tty_ldisc_assign(tty, ld);
			tty_set_termios_ldisc(tty, N_TTY);
			(void)tty_ldisc_open(tty, ld);
		}
	}

	// The driver hears of a real change alone: after a fallback to the old kind the numbers match
	// and the call is skipped. With no old discipline, -1 matches no number.
	if (tty->ldisc->ops->num != (o_ldisc ? o_ldisc->ops->num : -1) && tty->ops->set_ldisc)
		tty->ops->set_ldisc(tty);

	if (o_ldisc)
		put_ldisc(o_ldisc);

enable:
	tty_ldisc_enable(tty);
	if (o_tty)
		tty_ldisc_enable(o_tty);
	if (work)
		schedule_delayed_work(&tty->buf.work, 1);
	if (o_work)
		schedule_delayed_work(&o_tty->buf.work, 1);
	mutex_unlock(&tty->ldisc_mutex);
	return retval;
}

// Lets the current discipline flush and wake its writers, then replaces it with a fresh instance,
// so that the tty has a working discipline after the hangup. It does not wait for users: their
// references keep the old instance allocated until they drop them.
void tty_ldisc_hangup(tty_struct *tty)
{
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
	wake_up_interruptible_poll(&tty->read_wait, POLLIN);

	mutex_lock(&tty->ldisc_mutex);
	clear_bit(TTY_LDISC, &tty->flags);
	cancel_delayed_work_sync(&tty->buf.work);
	bool reset = tty->driver->flags & TTY_DRIVER_RESET_TERMIOS;
	if (tty->ldisc) {
		// A driver that resets its termios goes straight to N_TTY. Others get the kind named in
		// c_line again, with N_TTY as the fallback.
		if (reset || tty_ldisc_reinit(tty, tty->termios->c_line) < 0) {
			if (tty_ldisc_reinit(tty, N_TTY) < 0)
				panic("n_tty: get");
		}
		WARN_ON(tty_ldisc_open(tty, tty->ldisc));
		tty_ldisc_enable(tty);
	}
	mutex_unlock(&tty->ldisc_mutex);
	if (reset) {
		mutex_lock(&tty->termios_mutex);
		*tty->termios = tty->driver->init_termios;
		tty_termios_set_speeds(tty->termios);
		mutex_unlock(&tty->termios_mutex);
	}
}
}

namespace {

// /proc/tty/ldiscs walks the discipline numbers; a position stands for its number.
void *tty_ldiscs_seq_start(seq_file *, loff_t *pos) { return *pos < NR_LDISCS ? pos : nullptr; }

// Moves the position even past the end, where null stops the walk.
void *tty_ldiscs_seq_next(seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return *pos < NR_LDISCS ? pos : nullptr;
}

void tty_ldiscs_seq_stop(seq_file *, void *) {}

int tty_ldiscs_seq_show(seq_file *m, void *v)
{
	int i = (int)*static_cast<loff_t *>(v);
	tty_ldisc_ops *ldops = get_ldops(i);
	// Empty slots, and kinds whose module is going away, print no line; returning 0 keeps the walk
	// going.
	if (IS_ERR(ldops))
		return 0;
	seq_printf(m, "%-10s %2d\n", ldops->name ? ldops->name : "???", i);
	put_ldops(ldops);
	return 0;
}

const seq_operations tty_ldiscs_seq_ops = {
	.start = tty_ldiscs_seq_start,
	.stop = tty_ldiscs_seq_stop,
	.next = tty_ldiscs_seq_next,
	.show = tty_ldiscs_seq_show,
};

int proc_tty_ldiscs_open(inode *, file *file) { return seq_open(file, &tty_ldiscs_seq_ops); }

}  // namespace

extern "C" const file_operations tty_ldiscs_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_tty_ldiscs_open,
	.release = seq_release,
};
