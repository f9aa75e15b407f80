// Unix98 pseudo-terminals: pairs of ttys joined back to back, masters made by opening
// /dev/ptmx and slaves reached through their devpts node.
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/devpts_fs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/module.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/pty.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_flip.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

namespace {

// 1 << 20 is 1048576 lines for each driver, the same figure as pty_limit_max, the ceiling of the
// "max" setting.
constexpr int NR_UNIX98_PTY_MAX = 1 << 20;
// Bytes a writer may have waiting in the other side's buffers before pty_write_room reports no
// space.
constexpr int PTY_WRITE_ROOM = 8192;
// B38400 | CS8 | CREAD
constexpr tcflag_t PTY_CFLAG = 0xBF;

cdev ptmx_cdev;
file_operations ptmx_fops;

bool pty_is_master(const tty_struct *tty) { return tty->driver->subtype == PTY_TYPE_MASTER; }

// A line's settings and its locked settings, the first copied from the driver's.
ktermios *pty_termios_pair(const ktermios *init)
{
	// One block holds both structures, so freeing the first frees the pair. Zeroed memory leaves
	// the second, the locked settings, with no bit locked.
	auto *tp = (ktermios *)kzalloc(2 * sizeof(ktermios), GFP_KERNEL);
	if (tp)
		tp[0] = *init;
	return tp;
}

// Runs on each close of either end, but does the teardown only for the master or the slave's last
// opener. A closing slave just wakes and marks the master, which stays usable; a closing master
// also removes the slave's node and hangs the slave up.
void pty_close(tty_struct *tty, file *)
{
	ub_pty_uncharge(tty);
	if (pty_is_master(tty)) {
		if (tty->count > 1)
			printk("<4>master pty %s closed with count %d\n", tty->name, tty->count);
	} else if (tty->count > 2) {
		// The slave's count starts at 1 from pty_unix98_install, so its last opener closes at 2.
		// At 3 another opener remains and the master must not yet see the other end as closed.
		return;
	}
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
	tty->packet = 0;
	if (!tty->link)
		return;
	tty->link->packet = 0;
	// On the master this mark lasts until the slave is opened again, when pty_open clears it. On
	// the slave it makes later opens fail with -EIO.
	set_bit(TTY_OTHER_CLOSED, &tty->link->flags);
	wake_up_interruptible(&tty->link->read_wait);
	wake_up_interruptible(&tty->link->write_wait);
	if (!pty_is_master(tty))
		return;

	set_bit(TTY_OTHER_CLOSED, &tty->flags);
	if (tty->driver->flags & TTY_DRIVER_DEVPTS_MEM) {
		// The node lives in the devpts of the container that made the pair.
		exec_env_guard env(tty->owner_env, "pty_close", "tty->owner_env", "old_env");
		devpts_pty_kill(tty->link);
	}
	tty_vhangup(tty->link);
}

// Room has appeared on this side, so the writers to wake are those of the other end, whose output
// lands here. The throttled bit is then set again, as pty_open does at the start.
void pty_unthrottle(tty_struct *tty)
{
	tty_struct *o_tty = tty->link;
	if (!o_tty)
		return;
	tty_wakeup(o_tty);
	set_bit(TTY_THROTTLED, &tty->flags);
}

// Bytes go through the other side's flip buffers, never straight into its discipline.
int pty_write(tty_struct *tty, const unsigned char *buf, int count)
{
	tty_struct *to = tty->link;
	// A stopped line or a missing peer takes nothing; 0 tells the writer that no byte was
	// accepted, not that an error occurred.
	if (tty->stopped || !to)
		return 0;
	int c = 0;
	// A negative count must not reach the cast below, which would turn it into a huge size.
	if (count > 0) {
		// May take fewer bytes than offered; the caller has to resend the rest from the returned
		// count.
		c = tty_insert_flip_string(to, buf, (size_t)count);
		if (c) {
			tty_flip_buffer_push(to);
			tty_wakeup(tty);
		}
	}
	return c;
}

int pty_write_room(tty_struct *tty)
{
	tty_struct *to = tty->link;
	if (tty->stopped || !to)
		return 0;
	// With 3000 bytes held by the peer the answer is 5192. pty_write does not check this limit
	// itself, so usage can pass it; at 9000 the difference is -808 and is reported as 0.
	int n = PTY_WRITE_ROOM - to->buf.memory_used;
	return n < 0 ? 0 : n;
}

// Written bytes move at once to the other side's buffers, so none wait on this one.
int pty_chars_in_buffer(tty_struct *) { return 0; }

// Whatever was asked for, a pty stays at 8 bits without parity and with the receiver on. The size
// field is cleared first because CS8 is or-ed in.
void pty_set_termios(tty_struct *tty, ktermios *)
{
	tty->termios->c_cflag &= ~(CSIZE | PARENB);
	tty->termios->c_cflag |= (CS8 | CREAD);
}

// Discards no data. It only tells a peer in packet mode that a flush happened: the status bit is
// kept on this side, under its ctrl_lock, and the peer's readers are woken to notice it.
void pty_flush_buffer(tty_struct *tty)
{
	tty_struct *to = tty->link;
	if (!to)
		return;
	if (to->packet) {
		spin_irqsave_guard guard(&tty->ctrl_lock);
		tty->ctrl_status |= TTY_PKT_FLUSHWRITE;
		wake_up_interruptible(&to->read_wait);
	}
}

// Serves both ends, with tests that look at the peer. The master passes the count test because
// install already gave the slave a count of 1; the slave passes while its master is held open
// exactly once.
int pty_open(tty_struct *tty, file *)
{
	if (!tty || !tty->link)
		return -ENODEV;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
		return -EIO;
	// The lock bit is set on the master, so it blocks only the opening of the slave.
	if (test_bit(TTY_PTY_LOCK, &tty->link->flags))
		return -EIO;
	if (tty->link->count != 1)
		return -EIO;
	// Charged after every refusal above, so no failing path has a charge to give back.
	if (ub_pty_charge(tty))
		return -ENOMEM;
	// Undoes the mark left on the master when an earlier slave opener closed, so the master can go
	// on with the new one.
	clear_bit(TTY_OTHER_CLOSED, &tty->link->flags);
	set_bit(TTY_THROTTLED, &tty->flags);
	return 0;
}

// SIGWINCH goes to both sides' foreground groups, once when they are the same.
int pty_resize(tty_struct *tty, winsize *ws)
{
	tty_struct *pty = tty->link;
	mutex_guard guard(&tty->termios_mutex);
	// An unchanged size sends no signal. Comparing one side is enough because both copies are
	// written together below.
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		return 0;
	struct pid *pgrp = tty_get_pgrp(tty);
	struct pid *rpgrp = pty ? tty_get_pgrp(pty) : nullptr;
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	if (rpgrp != pgrp && rpgrp)
		kill_pgrp(rpgrp, SIGWINCH, 1);
	put_pid(pgrp);
	put_pid(rpgrp);
	tty->winsize = *ws;
	if (pty)
		pty->winsize = *ws;
	return 0;
}

// Only the master's table has this handler, so the slave cannot unlock itself through it.
int pty_unix98_ioctl(tty_struct *tty, file *, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TTY_IOC_SET_PTY_LOCK: {
		int val;
		if (get_user(val, (int __user *)arg))
			return -EFAULT;
		if (val)
			set_bit(TTY_PTY_LOCK, &tty->flags);
		else
			clear_bit(TTY_PTY_LOCK, &tty->flags);
		return 0;
	}
	case TTY_IOC_GET_PTY_NUMBER:
		return put_user(tty->index, (int __user *)arg) ? -EFAULT : 0;
	default:
		// Tells tty_ioctl that the command was not handled here; it then answers -ENOTTY.
		return -ENOIOCTLCMD;
	}
}

// devpts keeps the slave, so the master is reached through its link. Null means that no pair was
// found for the index.
tty_struct *ptm_unix98_lookup(tty_driver *, inode *pts_inode, int idx)
{
	tty_struct *tty = devpts_get_tty(pts_inode, idx);
	return tty ? tty->link : nullptr;
}

// Unlike the master's lookup, a missing pair is an error rather than null, so callers must test
// the result with IS_ERR.
tty_struct *pts_unix98_lookup(tty_driver *, inode *pts_inode, int idx)
{
	tty_struct *tty = devpts_get_tty(pts_inode, idx);
	return tty ? tty : (tty_struct *)ERR_PTR(-EIO);
}

// Builds the other end and joins the two. Everything that can fail comes before the links,
// references and counts, so the error paths only undo the module reference and the allocations.
int pty_unix98_install(tty_driver *driver, tty_struct *tty)
{
	int idx = tty->index;
	tty_struct *o_tty = alloc_tty_struct();
	if (!o_tty)
		return -ENOMEM;
	if (!try_module_get(driver->other->owner)) {
		free_tty_struct(o_tty);
		return -ENOMEM;
	}
	initialize_tty_struct(o_tty, driver->other, idx);

	tty->termios = pty_termios_pair(&driver->init_termios);
	o_tty->termios = tty->termios ? pty_termios_pair(&driver->other->init_termios)
				      : nullptr;
	// One test covers both allocations, since the second is skipped when the first failed;
	// tty->termios is then null and kfree accepts that.
	if (!o_tty->termios) {
		kfree(tty->termios);
		tty->termios = nullptr;
		module_put(o_tty->driver->owner);
		free_tty_struct(o_tty);
		return -ENOMEM;
	}
	// Points into the same block as termios, so it must never be freed by itself.
	tty->termios_locked = tty->termios + 1;
	o_tty->termios_locked = o_tty->termios + 1;

	// Each end holds a reference on its own driver: this one is for the new end, the one below for
	// tty.
	tty_driver_kref_get(driver->other);
	// Stands for the slave's place in the pair before anyone opens it. pty_open and pty_close both
	// rely on this extra count.
	if (driver->subtype == PTY_TYPE_MASTER)
		o_tty->count++;
	tty->link = o_tty;
	o_tty->link = tty;
	tty_driver_kref_get(driver);
	tty->count++;
	pty_count++;
	return 0;
}

void pty_unix98_remove(tty_driver *, tty_struct *) { pty_count--; }

// The pair is counted once, so it is uncounted once: when the master goes.
void pty_unix98_shutdown(tty_struct *tty)
{
	if (pty_is_master(tty))
		pty_count--;
	kfree(tty->termios);
	tty->termios = nullptr;
	tty->termios_locked = nullptr;
}

const tty_operations ptm_unix98_ops = {
	.lookup = ptm_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.shutdown = pty_unix98_shutdown,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.ioctl = pty_unix98_ioctl,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

const tty_operations pty_unix98_ops = {
	.lookup = pts_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.shutdown = pty_unix98_shutdown,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
};

// Makes a new pair for each open: take an index, create the ttys, publish the slave's node, then
// open the master. Up to tty_init_dev a failure is undone by hand; after it, tty_release_dev
// undoes the rest.
int ptmx_open(inode *inode, file *filp)
{
	nonseekable_open(inode, filp);
	// The driver comes from the caller's container, so the pair belongs to that container.
	tty_driver *driver = get_exec_env()->ptm_driver;
	if (!driver)
		return -ENODEV;  // a container given no pty drivers
	lock_kernel();
	int index = devpts_new_index(inode);
	if (index < 0) {
		unlock_kernel();
		return index;
	}

	mutex_lock(&tty_mutex);
	tty_struct *tty = tty_init_dev(driver, index, 1);
	mutex_unlock(&tty_mutex);
	if (IS_ERR(tty)) {
		devpts_kill_index(inode, index);
		unlock_kernel();
		return (int)PTR_ERR(tty);
	}

	// The slave starts locked, before its node is published. Its opens get -EIO until the master's
	// holder sends TTY_IOC_SET_PTY_LOCK with 0.
	set_bit(TTY_PTY_LOCK, &tty->flags);
	// Has to be set before anything below can fail, as tty_release_dev is given only the file.
	filp->private_data = tty;
	file_move(filp, &tty->tty_files);

	int retval = devpts_pty_new(inode, tty->link);
	if (!retval)
		retval = tty->ops->open(tty, filp);
	if (retval)
		tty_release_dev(filp);  // gives the index back too
	unlock_kernel();
	return retval;
}

// The master and slave drivers of one container, filled alike for the host and each
// container; nothing when memory is short.
bool pty_alloc_pair(tty_driver **ptmp, tty_driver **ptsp)
{
	tty_driver *ptm = alloc_tty_driver(NR_UNIX98_PTY_MAX);
	// Both results are stored even on failure: a non-null master with a null slave says which
	// allocation failed. pty_init picks its message by that, and init_ve_pty frees what exists.
	tty_driver *pts = ptm ? alloc_tty_driver(NR_UNIX98_PTY_MAX) : nullptr;
	*ptmp = ptm;
	*ptsp = pts;
	if (!pts)
		return false;

	const int flags = TTY_DRIVER_RESET_TERMIOS | TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV |
			  TTY_DRIVER_DEVPTS_MEM;
	ptm->owner = nullptr;
	ptm->driver_name = "pty_master";
	ptm->name = "ptm";
	ptm->major = 128;
	ptm->minor_start = 0;
	ptm->type = TTY_DRIVER_TYPE_PTY;
	ptm->subtype = PTY_TYPE_MASTER;
	ptm->init_termios = tty_std_termios;
	// The master passes bytes through raw. Line editing, echo and newline conversion belong to the
	// slave, which keeps those flags from tty_std_termios.
	ptm->init_termios.c_iflag = 0;
	ptm->init_termios.c_oflag = 0;
	ptm->init_termios.c_cflag = PTY_CFLAG;
	ptm->init_termios.c_lflag = 0;
	ptm->init_termios.c_ispeed = 38400;
	ptm->init_termios.c_ospeed = 38400;
	ptm->flags = flags;
	// pty_unix98_install finds the driver of the opposite end through this pointer, so both
	// directions must be set before any pair is made.
	ptm->other = pts;
	tty_set_operations(ptm, &ptm_unix98_ops);

	pts->owner = nullptr;
	pts->driver_name = "pty_slave";
	pts->name = "pts";
	pts->major = 136;
	pts->minor_start = 0;
	pts->type = TTY_DRIVER_TYPE_PTY;
	pts->subtype = PTY_TYPE_SLAVE;
	pts->init_termios = tty_std_termios;
	pts->init_termios.c_cflag = PTY_CFLAG;
	pts->init_termios.c_ispeed = 38400;
	pts->init_termios.c_ospeed = 38400;
	pts->flags = flags;
	pts->other = ptm;
	tty_set_operations(pts, &pty_unix98_ops);
	return true;
}

// Accepts a half-made pair, as pty_alloc_pair leaves when its second allocation fails.
void pty_put_pair(tty_driver *ptm, tty_driver *pts)
{
	if (pts)
		put_tty_driver(pts);
	if (ptm)
		put_tty_driver(ptm);
}

// Left at zero, the lower bound of the "max" setting: a limit of 0 is allowed, a negative one is
// not.
int pty_limit_min;
int pty_limit_max = 1 << 20;

}  // namespace

extern "C" {

int pty_limit = 4096;
int pty_count;

// The settings under "kernel/pty".
ctl_table pty_table[] = {
	{ .ctl_name = 1, .procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec_minmax,
	  .strategy = sysctl_intvec, .extra1 = &pty_limit_min, .extra2 = &pty_limit_max },
	{ .ctl_name = 2, .procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444,
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec, .strategy = nullptr,
	  .extra1 = nullptr, .extra2 = nullptr },
	{},
};

// Sets up the host's drivers and /dev/ptmx at boot. Failing to allocate or register them panics,
// whereas init_ve_pty returns an error and leaves the system running.
int pty_init(void)
{
	tty_driver *ptm, *pts;
	if (!pty_alloc_pair(&ptm, &pts))
		panic(ptm ? "Couldn't allocate Unix98 pts driver" : "Couldn't allocate Unix98 ptm driver");
	if (tty_register_driver(ptm))
		panic("Couldn't register Unix98 ptm driver");
	if (tty_register_driver(pts))
		panic("Couldn't register Unix98 pts driver");

	tty_default_fops(&ptmx_fops);
	// Must follow tty_default_fops, which fills the whole table; only the open differs from an
	// ordinary tty.
	ptmx_fops.open = ptmx_open;
	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, MKDEV(5U, 2U), 1) ||
	    register_chrdev_region(MKDEV(5U, 2U), 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver\n");
	(void)device_create(tty_class, nullptr, MKDEV(5U, 2U), nullptr, "ptmx");

	// ptmx_open answers -ENODEV in an environment whose ptm_driver is null, so the host's opens
	// work only from here on.
	ve0.ptm_driver = ptm;
	ve0.pts_driver = pts;
	return 0;
}

// The calling container's own pair, registered in its context so that opens of the pty
// numbers from inside it find these and no other container's.
int init_ve_pty(void)
{
	ve_struct *ve = get_exec_env();
	tty_driver *ptm, *pts;
	if (!pty_alloc_pair(&ptm, &pts)) {
		pty_put_pair(ptm, pts);
		return -ENOMEM;
	}
	int err = tty_register_driver(ptm);
	if (!err) {
		err = tty_register_driver(pts);
		// Leaves no half-registered pair: the master was registered first and has to go when the
		// slave is refused.
		if (err)
			tty_unregister_driver(ptm);
	}
	if (err) {
		pty_put_pair(ptm, pts);
		return err;
	}
	// Stored only after both registrations succeeded, so a failed start leaves the container's
	// pointers untouched.
	ve->ptm_driver = ptm;
	ve->pts_driver = pts;
	return 0;
}
EXPORT_SYMBOL(init_ve_pty);

// Lines still open keep their driver until they are released.
void fini_ve_pty(void)
{
	ve_struct *ve = get_exec_env();
	// A container that never got its drivers, or has already given them up, has nothing to undo.
	if (!ve->ptm_driver)
		return;
	tty_unregister_driver(ve->pts_driver);
	tty_unregister_driver(ve->ptm_driver);
	pty_put_pair(ve->ptm_driver, ve->pts_driver);
	// Clearing the pointers makes a second call return early and later opens of /dev/ptmx in this
	// container fail with -ENODEV.
	ve->ptm_driver = nullptr;
	ve->pts_driver = nullptr;
}
EXPORT_SYMBOL(fini_ve_pty);

}  // extern "C"

device_initcall(pty_init);
