// The tty core: terminal drivers and their device numbers, one tty_struct per open line,
// the file operations every tty node shares, /dev/tty and /dev/console. The console
// initcalls also run from here, before the initcall levels, so that consoles exist early.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/console.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/dcache.h>
#include <quorv/devpts_fs.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/hardirq.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/proc_fs.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/module.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/vt_kern.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

extern "C" {

// ICRNL|IXON; OPOST|ONLCR; B38400|CS8|CREAD|HUPCL; ISIG|ICANON|ECHO|ECHOE|ECHOK|ECHOCTL|ECHOKE|IEXTEN.
constinit const ktermios tty_std_termios = {
	.c_iflag = 0x500,
	.c_oflag = 0x5,
	.c_cflag = 0x4BF,
	.c_lflag = 0x8A3B,
	.c_line = 0,
	.c_cc = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0, 0, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

// Changed under tty_mutex by tty_register_driver and tty_unregister_driver; tty_open holds the
// same mutex while get_tty_driver walks it.
constinit list_head tty_drivers = LIST_HEAD_INIT(tty_drivers);
// Guards the driver list, the open counts and the choice between joining a line and creating it.
// tty_open keeps it from the table lookup through tty_init_dev, so two first opens of one index
// cannot both build a tty_struct.
DEFINE_MUTEX(tty_mutex);
constinit class_ *tty_class = nullptr;
// While set, writes to the console node go to this file instead. Read it only under redirect_lock,
// as redirected_tty_write does.
constinit file *redirect = nullptr;
DEFINE_SPINLOCK(redirect_lock);
}

namespace {

// Major numbers of the pseudo-terminal drivers.
bool tty_pty_major(unsigned int major)
{
	// Majors 2, 3 and 128 to 143 match: 136 passes, 4 does not.
	return major == 2 || major == 3 || (major >= 128 && major <= 143);
}

bool tty_is_pty_driver(const tty_driver *d) { return d->type == TTY_DRIVER_TYPE_PTY; }

// A container's pty drivers answer to the host's numbers: the host's character device already
// hands every open of them to the tty core, whose lookup picks the caller's container's driver.
// They reserve no numbers and add no device of their own, which would clash with the host's.
bool tty_shares_host_numbers(const tty_driver *d, const ve_struct *env)
{
	return tty_is_pty_driver(d) && tty_pty_major((unsigned)d->major) && env && !ve_is_super(env);
}
bool tty_is_pty_master(const tty_struct *t)
{
	return tty_is_pty_driver(t->driver) && t->driver->subtype == PTY_TYPE_MASTER;
}

cdev tty_cdev, console_cdev;

// Runs when the last driver reference goes. The default install takes one reference per line, so
// the tables outlive tty_unregister_driver for as long as such a line still exists.
void destruct_tty_driver(kref *kref)
{
	tty_driver *driver = container_of(kref, tty_driver, kref);
	// The flag is set at the very end of tty_register_driver. A driver whose registration failed
	// lacks it, and there is then no table, node or character device left to undo here.
	if (driver->flags & TTY_DRIVER_INSTALLED) {
		// Saved settings of closed lines outlive them until the driver goes.
		for (int i = 0; driver->termios && i < driver->num; i++) {
			kfree(driver->termios[i]);
			driver->termios[i] = nullptr;
			if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV))
				tty_unregister_device(driver, (unsigned)i);
		}
		// ttys and termios are two halves of one allocation, so this single kfree releases both
		// and termios is only cleared.
		kfree(driver->ttys);
		driver->ttys = nullptr;
		driver->termios = nullptr;
		if (!tty_shares_host_numbers(driver, driver->owner_env))
			cdev_del(&driver->cdev);
	}
	if (driver->owner_env)
		put_ve(driver->owner_env);
	kfree(driver);
}

// Second half of the teardown, run from the workqueue. It gives back what the line held: the
// driver, its module, the process group and session references, and last the memory itself.
void release_one_tty(work_struct *work)
{
	tty_struct *tty = container_of(work, tty_struct, hangup_work);
	tty_driver *driver = tty->driver;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	// The module pointer is read before the put, because that put may free the driver. The module
	// reference goes after it, so the driver's module is still pinned while the driver is
	// destroyed.
	module *owner = driver->owner;
	tty_driver_kref_put(driver);
	module_put(owner);

	spin_lock(&files_lock);
	list_del_init(&tty->tty_files);
	spin_unlock(&files_lock);

	put_pid(tty->pgrp);
	put_pid(tty->session);
	free_tty_struct(tty);
}

// First half of the teardown, called when the last tty reference is dropped. The shutdown step
// empties the table slot at once, so a later open finds no line there. hangup_work is then reused
// to carry the free, as nobody is left to hang up the line.
void queue_release_one_tty(kref *kref)
{
	tty_struct *tty = container_of(kref, tty_struct, kref);
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	else
		tty_shutdown(tty);
	// The final free never runs in the context that dropped the last reference.
	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

// The driver and line behind a device number, with a driver reference taken.
tty_driver *get_tty_driver(u32 device, int *index)
{
	ve_struct *ve = get_exec_env();
	for (tty_driver *p : list_entries(&tty_drivers, &tty_driver::tty_drivers)) {
		// Each driver covers num consecutive device numbers from its base. With major 4,
		// minor_start 64 and num 4, minor 66 gives index 2, while minor 68 is out of range and the
		// search goes on.
		u32 base = MKDEV((u32)p->major, (u32)p->minor_start);
		if (device < base || device >= base + (u32)p->num)
			continue;
		// Several containers can register the same pty numbers, so the range alone does not pick a
		// driver; its owner must match the caller's container as well. In interrupt context the
		// current task says nothing about the caller, so there the first match wins.
		if (!in_interrupt() && tty_pty_major((unsigned)p->major)) {
			bool host = ve_is_super(ve) && ve_is_super(p->owner_env);
			if (!host && p->owner_env != ve)
				continue;
		}
		*index = (int)(device - base);
		return tty_driver_kref_get(p);
	}
	return nullptr;
}

// Joins a line that already exists; tty_open calls it under tty_mutex. A line marked TTY_CLOSING
// is refused with -EIO, because tty_release_dev has already decided to tear it down.
int tty_reopen(tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	if (test_bit(TTY_CLOSING, &tty->flags))
		return -EIO;
	if (tty_is_pty_master(tty)) {
		// Only one open of a master.
		if (tty->count)
			return -EIO;
		// An open master also counts once on its slave. tty_release_dev takes this count back when
		// the master closes, and check_tty_count allows for it.
		tty->link->count++;
	}
	tty->count++;
	tty->driver = driver;
	WARN_ON(!test_bit(TTY_LDISC, &tty->flags));
	return 0;
}

// One more saved line of settings: the pair a line keeps across opens.
ktermios *tty_termios_pair_alloc(const ktermios *init)
{
	// Entry 0 holds the settings and entry 1 the lock mask. The mask stays zeroed, so a new line
	// has nothing locked.
	auto *tp = (ktermios *)kzalloc(2 * sizeof(ktermios), GFP_KERNEL);
	if (!tp)
		return nullptr;
	tp[0] = *init;
	tty_termios_set_speeds(&tp[0]);
	return tp;
}

// Zero bytes means end of file, so a reader of a hung-up line leaves its loop normally, while a
// writer gets -EIO.
ssize_t hung_up_tty_read(file *, char *, size_t, loff_t *) { return 0; }
ssize_t hung_up_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
unsigned int hung_up_tty_poll(file *, poll_table_struct *)
{
	// All these events are reported at once, so a poller never sleeps on a line that will deliver
	// nothing more.
	return POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM | POLLWRNORM;
}
// The foreground-group change gets the answer of a terminal that is not one any more.
constexpr unsigned int HUNG_UP_SET_PGRP = 0x5410;

long hung_up_tty_ioctl(file *, unsigned int cmd, unsigned long)
{
	return cmd == HUNG_UP_SET_PGRP ? -ENOTTY : -EIO;
}

// Writes one chunk loop through the discipline; the caller holds the write lock.
ssize_t do_tty_write(ssize_t (*write)(tty_struct *, file *, const unsigned char *, size_t),
		     tty_struct *tty, file *file, const char *buf, size_t count)
{
	size_t chunk = test_bit(TTY_NO_WRITE_SPLIT, &tty->flags) ? TTY_WRITE_CHUNK_NOSPLIT
								   : TTY_WRITE_CHUNK;
	if (count < chunk)
		chunk = count;
	// The buffer stays with the tty between writes and is only ever replaced by a larger one. A
	// first write of 10 bytes allocates 1024, which then serves any chunk up to 1024. The new
	// buffer is obtained before the old one is freed, so -ENOMEM leaves buffer and size
	// consistent.
	if (tty->write_cnt < (int)chunk) {
		size_t size = chunk < 1024 ? 1024 : chunk;
		auto *buf_chunk = (unsigned char *)kmalloc(size, GFP_KERNEL);
		if (!buf_chunk)
			return -ENOMEM;
		kfree(tty->write_buf);
		tty->write_cnt = (int)size;
		tty->write_buf = buf_chunk;
	}

	ssize_t ret = 0, written = 0;
	for (;;) {
		size_t size = count < chunk ? count : chunk;
		// Set before the copy, so that leaving the loop on a fault reports -EFAULT. The same
		// pattern sets -ERESTARTSYS before the signal test below.
		ret = -EFAULT;
		if (copy_from_user(tty->write_buf, buf, size))
			break;
		ret = write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;
		// The discipline may accept less than it was offered. If it takes 600 of a 1000-byte
		// chunk, the next round copies again from buf + 600.
		written += ret;
		buf += ret;
		count -= (size_t)ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	// Progress wins over a later error: a fault or signal after 2048 accepted bytes returns 2048,
	// and the caller meets the error on its next write.
	if (written) {
		if (file->f_path.dentry)
			file_update_time(file);
		ret = written;
	}
	return ret;
}

void tty_write_unlock(tty_struct *tty)
{
	// The lock is released before the wake-up, so a woken writer can take it straight away.
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
}

// Serialises whole writes, so the chunks of two writers do not mix. Returns 0 with the lock held;
// after -EAGAIN or -ERESTARTSYS it is not held, and tty_write_unlock must not be called.
int tty_write_lock(tty_struct *tty, int ndelay)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

// /dev/tty and /dev/ptmx are for everyone.
char *tty_devnode(device *dev, umode_t *mode)
{
	if (!mode)
		return nullptr;
	if (dev->devt == MKDEV(5U, 0U) || dev->devt == MKDEV(5U, 2U))
		*mode = 0666;
	return nullptr;
}

device *tty_device_create(class_ *cls, device *parent, u32 devt, const char *name)
{
	// tty_class is null until tty_class_init has run, and console drivers can register before
	// that. They get -ENODEV here, which tty_register_driver ignores, so the driver still works
	// without a node.
	if (IS_ERR_OR_NULL(cls))
		return (device *)ERR_PTR(-ENODEV);
	return device_create(cls, parent, devt, nullptr, "%s", name);
}

}  // namespace

extern "C" {

const file_operations tty_fops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

// Differs from tty_fops only in write, which first looks for a redirect target.
const file_operations console_fops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

// Put on files whose line was hung up. The release entry stays the normal one, so closing such a
// file still drops its count. tty_hung_up_p and tty_open recognise the state by the address of
// this table, so it must not be copied.
const file_operations hung_up_tty_fops = {
	.llseek = no_llseek,
	.read = hung_up_tty_read,
	.write = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.compat_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
};

int tty_paranoia_check(tty_struct *tty, inode *inode, const char *routine)
{
	unsigned int ma = inode ? MAJOR(inode->i_rdev) : 0, mi = inode ? MINOR(inode->i_rdev) : 0;
	if (!tty) {
		printk("<4>null TTY for (%d:%d) in %s\n", ma, mi, routine);
		return 1;
	}
	// initialize_tty_struct sets the magic and release_one_tty zeroes it, so a line already torn
	// down fails this test.
	if (tty->magic != TTY_MAGIC) {
		printk("<4>bad magic number for tty struct (%d:%d) in %s\n", ma, mi, routine);
		return 1;
	}
	return 0;
}

// Compares the open count with the files linked on the tty. A slave gets one more for an open
// master: two files plus the master make 3. A mismatch is logged and the computed number returned,
// but tty->count is left alone.
int check_tty_count(tty_struct *tty, const char *routine)
{
	int count = 0;
	spin_lock(&files_lock);
	for (list_head *p = tty->tty_files.next; p != &tty->tty_files; p = p->next)
		count++;
	spin_unlock(&files_lock);
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE &&
	    tty->link && tty->link->count)
		count++;
	if (tty->count != count) {
		printk("<4>Warning: dev (%s) tty->count(%d) != #fd's(%d) in %s\n", tty->name, tty->count,
		       count, routine);
		return count;
	}
	return 0;
}

char *tty_name(tty_struct *tty, char *buf)
{
	if (!tty)
		strcpy(buf, "NULL tty");
	else
		strcpy(buf, tty->name);
	return buf;
}

// The reverse of the mapping in get_tty_driver: base number plus line index.
u32 tty_devnum(tty_struct *tty)
{
	return MKDEV((u32)tty->driver->major, (u32)tty->driver->minor_start) + (u32)tty->index;
}

int tty_hung_up_p(file *filp) { return filp && filp->f_op == &hung_up_tty_fops; }

int tty_put_char(tty_struct *tty, unsigned char ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}

void tty_wakeup(tty_struct *tty)
{
	if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags)) {
		// This takes the reference without waiting. If the discipline is unavailable at that
		// moment, its callback is skipped, but sleepers on write_wait are still woken below.
		tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
}

void stop_tty(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	// Stopping twice does nothing, so the driver's stop hook sees only real transitions. It is
	// called after ctrl_lock is dropped.
	if (tty->stopped) {
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		return;
	}
	tty->stopped = 1;
	// A master in packet mode learns of the change through ctrl_status. Bits 0x04 and 0x08 exclude
	// each other, so a stop followed by a start before the master reads leaves only 0x08 set.
	if (tty->link && tty->link->packet) {
		tty->ctrl_status &= ~0x08;
		tty->ctrl_status |= 0x04;
		wake_up_interruptible_poll(&tty->link->read_wait, POLLIN);
	}
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void start_tty(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	// A stop requested through the flow ioctl sets flow_stopped and holds until that flag is
	// cleared. Callers that want to lift it must clear the flag first, as n_tty_ioctl_helper does
	// for TCOON.
	if (!tty->stopped || tty->flow_stopped) {
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		return;
	}
	tty->stopped = 0;
	if (tty->link && tty->link->packet) {
		tty->ctrl_status &= ~0x04;
		tty->ctrl_status |= 0x08;
		wake_up_interruptible_poll(&tty->link->read_wait, POLLIN);
	}
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (tty->ops->start)
		tty->ops->start(tty);
	// Output can move again, so the discipline and sleeping writers get a chance to refill the
	// driver.
	tty_wakeup(tty);
}
EXPORT_SYMBOL(start_tty);

void tty_kref_put(tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

tty_struct *tty_pair_get_tty(tty_struct *tty)
{
	// Either end of a pty pair gives the slave; a line that is not a pty gives itself.
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty->link;
	return tty;
}
EXPORT_SYMBOL(tty_pair_get_tty);

tty_struct *tty_pair_get_pty(tty_struct *tty)
{
	// Either end of a pty pair gives the master. A line without a partner gives null, since link
	// starts out zeroed.
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty;
	return tty->link;
}
EXPORT_SYMBOL(tty_pair_get_pty);

void tty_termios_set_speeds(ktermios *t)
{
	// The output speed comes first because the input side may simply copy it. The default c_cflag
	// 0x4BF has nothing from bit 16 up, so its input speed equals its output speed.
	t->c_ospeed = tty_termios_baud_rate(t);
	// The input field (c_cflag bits 16 up) is read like the output field; 0 means the same.
	tcflag_t ifield = (t->c_cflag >> 16) & CBAUD;
	if (!ifield) {
		t->c_ispeed = t->c_ospeed;
		return;
	}
	// A scratch copy puts the input field and input speed where the output ones normally sit, so
	// the same rate function can decode both directions.
	ktermios in = *t;
	in.c_cflag = (t->c_cflag & ~CBAUD) | ifield;
	in.c_ospeed = t->c_ispeed;
	t->c_ispeed = tty_termios_baud_rate(&in);
}

int tty_init_termios(tty_struct *tty)
{
	int idx = tty->index;
	// Settings left by an earlier open are reused, so a line keeps its speed and modes after it
	// was closed. Only the first use of an index allocates and starts from the driver's
	// init_termios.
	ktermios *tp = tty->driver->termios[idx];
	if (!tp) {
		tp = tty_termios_pair_alloc(&tty->driver->init_termios);
		if (!tp)
			return -ENOMEM;
		tty->driver->termios[idx] = tp;
	}
	tty->termios = tp;
	tty->termios_locked = tp + 1;
	tty_termios_set_speeds(tty->termios);
	return 0;
}

void tty_free_termios(tty_struct *tty)
{
	// Only drivers with this flag forget settings on close. For the others the pair stays in the
	// driver's table until destruct_tty_driver frees it.
	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) {
		int idx = tty->index;
		ktermios *tp = tty->termios;
		if (tty->driver->termios)
			tty->driver->termios[idx] = nullptr;
		kfree(tp);
	}
}

void tty_shutdown(tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	if (driver->ops->remove)
		driver->ops->remove(driver, tty);
	else if (driver->ttys)
		driver->ttys[tty->index] = nullptr;
	tty_free_termios(tty);
}

void tty_default_fops(file_operations *fops) { *fops = tty_fops; }

// Charged to the opener's beancounter, which a pty master's numpty charge goes to as well.
tty_struct *alloc_tty_struct(void)
{
	return (tty_struct *)kzalloc(sizeof(tty_struct), GFP_KERNEL | GFP_UBC);
}

// Wipes the structure first, so it must run before anything else is stored in it. The kref starts
// at 1 while count stays 0; the install step adds the first open.
void initialize_tty_struct(tty_struct *tty, tty_driver *driver, int idx)
{
	memset(tty, 0, sizeof(*tty));
	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	mutex_init(&tty->ldisc_mutex);
	tty_ldisc_init(tty);
	tty->session = nullptr;
	tty->pgrp = nullptr;
	tty->overrun_time = jiffies;
	tty_buffer_init(tty);
	mutex_init(&tty->termios_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_read_lock);
	mutex_init(&tty->atomic_write_lock);
	mutex_init(&tty->output_lock);
	mutex_init(&tty->echo_lock);
	spin_lock_init(&tty->read_lock);
	spin_lock_init(&tty->ctrl_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	// The visible number is the index plus the driver's base: name "tty", name_base 1 and index 0
	// give "tty1".
	snprintf(tty->name, sizeof(tty->name), "%s%d", driver->name ? driver->name : "",
		 idx + driver->name_base);
	tty->owner_env = driver->owner_env;
}

void free_tty_struct(tty_struct *tty)
{
	kfree(tty->write_buf);
	tty_buffer_free_all(tty);
	kfree(tty);
}

// The default install: settings, a driver reference, the first count and the table slot.
static int tty_driver_install_tty(tty_driver *driver, tty_struct *tty)
{
	// A driver with its own install hook takes over the whole job below, including the driver
	// reference that release_one_tty later puts.
	if (driver->ops->install)
		return driver->ops->install(driver, tty);
	// Without a table (devpts lines) the driver must install its lines itself.
	if (!driver->ttys || !driver->termios)
		return -ENODEV;
	int ret = tty_init_termios(tty);
	if (ret)
		return ret;
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

// Builds a line for its first open. Devpts masters are created only by callers that pass first_ok;
// tty_open passes 0 and gets -EIO for them.
tty_struct *tty_init_dev(tty_driver *driver, int idx, int first_ok)
{
	if (driver->subtype == PTY_TYPE_MASTER && (driver->flags & TTY_DRIVER_DEVPTS_MEM) && !first_ok)
		return (tty_struct *)ERR_PTR(-EIO);
	// This module reference lasts as long as the line and is dropped in release_one_tty, so the
	// driver's code cannot be unloaded under an open tty.
	if (!try_module_get(driver->owner))
		return (tty_struct *)ERR_PTR(-ENODEV);

	tty_struct *tty = alloc_tty_struct();
	if (!tty) {
		module_put(driver->owner);
		return (tty_struct *)ERR_PTR(-ENOMEM);
	}
	initialize_tty_struct(tty, driver, idx);

	int retval = tty_driver_install_tty(driver, tty);
	if (retval < 0) {
		tty_ldisc_deref(tty->ldisc);
		// Freed directly rather than through the kref, because that route would also put a driver
		// reference, which the default install takes only on success.
		free_tty_struct(tty);
		module_put(driver->owner);
		return (tty_struct *)ERR_PTR(retval);
	}

	retval = tty_ldisc_setup(tty, tty->link);
	if (retval) {
		if (printk_ratelimit())
			printk("<6>tty_init_dev: ldisc open failed, clearing slot %d\n", idx);
		// The line is fully installed by now, so the undo goes through its references.
		// release_one_tty then returns the driver and module references too, and nothing more is
		// put here.
		release_tty(tty, idx);
		return (tty_struct *)ERR_PTR(retval);
	}
	return tty;
}

void release_tty(tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	// The partner is read and put first, since tty may not be touched after its own put.
	if (tty->link)
		tty_kref_put(tty->link);
	tty_kref_put(tty);
}

// Closes one file on a line and, when it was the last user, dismantles the line or the pair. Both
// tty_release and a failed tty_open come through here, with the big kernel lock held.
void tty_release_dev(file *filp)
{
	tty_struct *tty = (tty_struct *)filp->private_data;
	inode *inode = filp->f_path.dentry ? filp->f_path.dentry->d_inode : nullptr;
	if (tty_paranoia_check(tty, inode, "tty_release_dev"))
		return;
	check_tty_count(tty, "tty_release_dev");
	tty_fasync(-1, filp, 0);

	// These values are copied out now because idx and devpts are still needed after release_tty,
	// when the tty may already be gone.
	int idx = tty->index;
	bool pty_master = tty_is_pty_master(tty);
	bool devpts = tty->driver->flags & TTY_DRIVER_DEVPTS_MEM;
	tty_struct *o_tty = tty->link;

	if (idx < 0 || idx >= tty->driver->num) {
		printk("<7>tty_release_dev: bad idx when trying to free (%s)\n", tty->name);
		return;
	}
	// Cross-checks the line against its driver's tables and its partner before any count changes.
	// On a mismatch it logs and returns with the line left as it is. Devpts lines have no tables
	// to compare with.
	if (!devpts) {
		if (tty != tty->driver->ttys[idx]) {
			printk("<7>tty_release_dev: driver.table[%d] not tty for (%s)\n", idx, tty->name);
			return;
		}
		if (tty->termios != tty->driver->termios[idx]) {
			printk("<7>tty_release_dev: driver.termios[%d] not termios for (%s)\n", idx,
			       tty->name);
			return;
		}
		if (tty->driver->other) {
			if (o_tty != tty->driver->other->ttys[idx]) {
				printk("<7>tty_release_dev: other->table[%d] not o_tty for (%s)\n", idx,
				       tty->name);
				return;
			}
			if (o_tty->termios != tty->driver->other->termios[idx]) {
				printk("<7>tty_release_dev: other->termios[%d] not o_termios for (%s)\n",
				       idx, tty->name);
				return;
			}
			if (o_tty->link != tty) {
				printk("<7>tty_release_dev: bad pty pointers\n");
				return;
			}
		}
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	bool tty_closing, o_tty_closing;
	for (;;) {
		mutex_lock(&tty_mutex);
		// This file is still counted, so 1 or less means it is the last. A closing master also
		// holds one count on its slave: a slave count of 2 then means one slave file remains, and
		// the slave does not close yet.
		tty_closing = tty->count <= 1;
		o_tty_closing = o_tty && (o_tty->count <= (pty_master ? 1 : 0));
		bool do_sleep = false;
		if (tty_closing) {
			if (waitqueue_active(&tty->read_wait)) {
				wake_up_poll(&tty->read_wait, POLLIN);
				do_sleep = true;
			}
			if (waitqueue_active(&tty->write_wait)) {
				wake_up_poll(&tty->write_wait, POLLOUT);
				do_sleep = true;
			}
		}
		if (o_tty_closing) {
			if (waitqueue_active(&o_tty->read_wait)) {
				wake_up_poll(&o_tty->read_wait, POLLIN);
				do_sleep = true;
			}
			if (waitqueue_active(&o_tty->write_wait)) {
				wake_up_poll(&o_tty->write_wait, POLLOUT);
				do_sleep = true;
			}
		}
		if (!do_sleep)
			break;
		printk("<4>tty_release_dev: %s: read/write wait queue active!\n", tty->name);
		// The mutex is dropped and the CPU yielded so that the woken sleepers can run and leave
		// the queue. Each round computes the closing flags anew, because the counts may change
		// while the mutex is free.
		mutex_unlock(&tty_mutex);
		schedule();
	}

	if (pty_master) {
		if (--o_tty->count < 0) {
			printk("<4>tty_release_dev: bad pty slave count (%d) for %s\n", o_tty->count,
			       o_tty->name);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		printk("<4>tty_release_dev: bad tty->count (%d) for %s\n", tty->count, tty->name);
		tty->count = 0;
	}

	file_kill(filp);
	filp->private_data = nullptr;

	// Marked while tty_mutex is still held, so the next tty_open to find this line gets -EIO from
	// tty_reopen instead of joining a line about to be freed.
	if (tty_closing)
		set_bit(TTY_CLOSING, &tty->flags);
	if (o_tty_closing)
		set_bit(TTY_CLOSING, &o_tty->flags);
	if (tty_closing || o_tty_closing) {
		session_clear_tty(tty->session);
		if (o_tty)
			session_clear_tty(o_tty->session);
	}
	mutex_unlock(&tty_mutex);

	// A pair goes only as a whole. If the master closes while one slave file is open, the
	// structures stay, and the slave's last close finds the master's count at 0 and releases both.
	if (!tty_closing || (o_tty && !o_tty_closing))
		return;

	// The discipline is shut down while both ends still exist, and only then are the references
	// dropped. The devpts index is given back last.
	tty_ldisc_release(tty, o_tty);
	release_tty(tty, idx);
	if (devpts)
		devpts_kill_index(inode, idx);
}

// Resolves the device number to a driver and index, joins or creates the line under tty_mutex,
// then calls the driver's open without that mutex. The loop restarts when the driver asks for a
// restart and no signal is pending.
int tty_open(inode *inode, file *filp)
{
	u32 device = inode->i_rdev;
	unsigned short saved_flags = (unsigned short)filp->f_flags;
	tty_struct *tty = nullptr;
	int retval;

	nonseekable_open(inode, filp);
	lock_kernel();
retry_open:
	{
		int noctty = filp->f_flags & O_NOCTTY;
		int index = -1;
		tty_driver *driver = nullptr;
		retval = 0;

		mutex_lock(&tty_mutex);
		if (device == MKDEV(5U, 0U)) {
			tty = get_current_tty();
			if (!tty) {
				mutex_unlock(&tty_mutex);
				unlock_kernel();
				return -ENXIO;
			}
			driver = tty_driver_kref_get(tty->driver);
			index = tty->index;
			// Opening through this node should not wait in the driver's open. The flag is
			// temporary: saved_flags is put back once that call returns.
			filp->f_flags |= O_NONBLOCK;
			// The reference from get_current_tty is not kept.
			tty_kref_put(tty);
			goto got_driver;
		}
		if (device == MKDEV(4U, 0U)) {
			// /dev/tty0: the host's foreground virtual console, never a controlling terminal.
			if (!console_driver || !ve_is_super(get_exec_env())) {
				mutex_unlock(&tty_mutex);
				unlock_kernel();
				return -ENODEV;
			}
			driver = tty_driver_kref_get(console_driver);
			index = fg_console;
			noctty = 1;
			goto got_driver;
		}
		if (device == MKDEV(5U, 1U)) {
			tty_driver *console_driver = ve_is_super(get_exec_env()) ? console_device(&index)
									       : nullptr;
			if (!console_driver) {
				mutex_unlock(&tty_mutex);
				unlock_kernel();
				return -ENODEV;
			}
			driver = tty_driver_kref_get(console_driver);
			filp->f_flags |= O_NONBLOCK;
			noctty = 1;
			goto got_driver;
		}
		driver = get_tty_driver(device, &index);
		if (!driver) {
			mutex_unlock(&tty_mutex);
			unlock_kernel();
			return -ENODEV;
		}
got_driver:
		if (driver->ops->lookup)
			tty = driver->ops->lookup(driver, inode, index);
		else
			tty = driver->ttys ? driver->ttys[index] : nullptr;
		if (IS_ERR(tty)) {
			mutex_unlock(&tty_mutex);
			tty_driver_kref_put(driver);
			unlock_kernel();
			return (int)PTR_ERR(tty);
		}
		// A refusal from tty_reopen becomes an error pointer, so joining and creating share one
		// check and one cleanup below.
		if (tty) {
			retval = tty_reopen(tty);
			if (retval)
				tty = (tty_struct *)ERR_PTR(retval);
		} else {
			tty = tty_init_dev(driver, index, 0);
		}
		mutex_unlock(&tty_mutex);
		// The lookup reference is finished with; an installed line holds its own.
		tty_driver_kref_put(driver);
		if (IS_ERR(tty)) {
			unlock_kernel();
			return (int)PTR_ERR(tty);
		}

		filp->private_data = tty;
		// The file is attached before the driver's open runs, because tty_release_dev needs
		// private_data and the list entry to undo a failed open.
		file_move(filp, &tty->tty_files);
		check_tty_count(tty, "tty_open");
		if (tty_is_pty_master(tty))
			noctty = 1;

		if (tty->ops->open)
			retval = tty->ops->open(tty, filp);
		else
			retval = -ENODEV;
		filp->f_flags = saved_flags;

		// A line in exclusive mode turns away further opens unless the caller has CAP_SYS_ADMIN.
		// The open was already counted, so this error also goes through tty_release_dev.
		if (!retval && test_bit(TTY_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
			retval = -EBUSY;

		if (retval) {
			tty_release_dev(filp);
			if (retval != -ERESTARTSYS || signal_pending(current)) {
				unlock_kernel();
				return retval;
			}
			schedule();
			// A hangup meanwhile swapped the file's operations.
			if (filp->f_op == &hung_up_tty_fops)
				filp->f_op = &tty_fops;
			tty = nullptr;
			goto retry_open;
		}
		unlock_kernel();

		mutex_lock(&tty_mutex);
		spin_lock_irq(&current->sighand->siglock);
		// The line becomes the controlling terminal only for a session leader that has none yet,
		// and only if no other session owns the line. tty_mutex and siglock together keep both
		// conditions true until the assignment is made.
		if (!noctty && current->signal->leader && !current->signal->tty && tty->session == nullptr)
			__proc_set_tty(current, tty);
		spin_unlock_irq(&current->sighand->siglock);
		mutex_unlock(&tty_mutex);
	}
	return 0;
}

int tty_release(inode *, file *filp)
{
	lock_kernel();
	tty_release_dev(filp);
	unlock_kernel();
	return 0;
}

ssize_t tty_read(file *file, char *buf, size_t count, loff_t *)
{
	tty_struct *tty = (tty_struct *)file->private_data;
	inode *inode = file->f_path.dentry ? file->f_path.dentry->d_inode : nullptr;
	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;

	// Waits for a usable discipline and pins it, so it cannot be swapped out in the middle of the
	// read.
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t i;
	if (ld->ops->read)
		i = ld->ops->read(tty, file, (unsigned char *)buf, count);
	else
		i = -EIO;
	tty_ldisc_deref(ld);
	if (i > 0 && file->f_path.dentry)
		touch_atime(file->f_path.mnt, file->f_path.dentry);
	return i;
}

ssize_t tty_write(file *file, const char *buf, size_t count, loff_t *)
{
	tty_struct *tty = (tty_struct *)file->private_data;
	inode *inode = file->f_path.dentry ? file->f_path.dentry->d_inode : nullptr;
	if (tty_paranoia_check(tty, inode, "tty_write"))
		return -EIO;
	if (!tty->ops->write || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	if (!tty->ops->write_room)
		printk("<3>tty driver %s lacks a write_room method.\n", tty->driver->name);

	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t ret;
	if (!ld->ops->write) {
		ret = -EIO;
	} else {
		// The write lock is taken inside the discipline reference and released before it. If
		// taking it fails, nothing was locked and only the reference is dropped.
		ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK);
		if (!ret) {
			ret = do_tty_write(ld->ops->write, tty, file, buf, count);
			tty_write_unlock(tty);
		}
	}
	tty_ldisc_deref(ld);
	return ret;
}

ssize_t redirected_tty_write(file *file, const char *buf, size_t count, loff_t *ppos)
{
	struct file *p = nullptr;
	spin_lock(&redirect_lock);
	if (redirect) {
		// The file count is raised under redirect_lock, so the target stays alive after the lock
		// is dropped. vfs_write can sleep and must not run under a spinlock; fput returns the
		// count.
		__atomic_add_fetch(&redirect->f_count.counter, 1, __ATOMIC_SEQ_CST);
		p = redirect;
	}
	spin_unlock(&redirect_lock);
	if (p) {
		ssize_t res = vfs_write(p, buf, count, &p->f_pos);
		fput(p);
		return res;
	}
	return tty_write(file, buf, count, ppos);
}

unsigned int tty_poll(file *filp, poll_table_struct *wait)
{
	tty_struct *tty = (tty_struct *)filp->private_data;
	inode *inode = filp->f_path.dentry ? filp->f_path.dentry->d_inode : nullptr;
	if (tty_paranoia_check(tty, inode, "tty_poll"))
		return 0;
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	unsigned int ret = 0;
	if (ld->ops->poll)
		ret = ld->ops->poll(tty, filp, wait);
	tty_ldisc_deref(ld);
	return ret;
}

int tty_fasync(int fd, file *filp, int on)
{
	tty_struct *tty = (tty_struct *)filp->private_data;
	inode *inode = filp->f_path.dentry ? filp->f_path.dentry->d_inode : nullptr;
	int retval = 0;
	lock_kernel();
	if (tty_paranoia_check(tty, inode, "tty_fasync"))
		goto out;
	retval = fasync_helper(fd, filp, on, &tty->fasync);
	// A negative result is an error and 0 means the list did not change; in both cases the owner
	// and wake threshold stay as they were.
	if (retval <= 0)
		goto out;
	if (on) {
		if (!waitqueue_active(&tty->read_wait))
			tty->minimum_to_wake = 1;
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		struct pid *pid;
		enum pid_type type;
		// Signals go to the foreground group if there is one, otherwise to the caller. The pid is
		// pinned under ctrl_lock because the group can change once the lock is dropped.
		if (tty->pgrp) {
			pid = tty->pgrp;
			type = PIDTYPE_PGID;
		} else {
			pid = task_pid(current);
			type = PIDTYPE_PID;
		}
		get_pid(pid);
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		retval = __f_setown(filp, pid, type, 0);
		put_pid(pid);
	} else {
		if (!tty->fasync && !waitqueue_active(&tty->read_wait))
			tty->minimum_to_wake = N_TTY_BUF_SIZE;
		retval = 0;
	}
out:
	unlock_kernel();
	return retval;
}

void tty_write_message(tty_struct *tty, char *msg)
{
	if (!tty)
		return;
	lock_kernel();
	// Taken so the message does not land between the chunks of another write. A closing line is
	// skipped without an error.
	mutex_lock(&tty->atomic_write_lock);
	if (tty->ops->write && !test_bit(TTY_CLOSING, &tty->flags))
		tty->ops->write(tty, (const unsigned char *)msg, (int)strlen(msg));
	tty_write_unlock(tty);
	unlock_kernel();
}

int tty_write_room(tty_struct *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return TTY_WRITE_CHUNK;
}

int tty_chars_in_buffer(tty_struct *tty)
{
	// With no hook the buffer counts as empty, so tty_wait_until_sent does not block on such a
	// driver.
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}

void tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

tty_driver *alloc_tty_driver(int lines)
{
	auto *driver = (tty_driver *)kzalloc(sizeof(tty_driver), GFP_KERNEL);
	if (!driver)
		return nullptr;
	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	INIT_LIST_HEAD(&driver->tty_drivers);
	// Pins the creating container until destruct_tty_driver puts it. The driver is not reachable
	// by opens until tty_register_driver lists it.
	driver->owner_env = get_ve(get_exec_env());
	return driver;
}

void tty_driver_kref_put(tty_driver *driver) { kref_put(&driver->kref, destruct_tty_driver); }
void put_tty_driver(tty_driver *driver) { tty_driver_kref_put(driver); }

void tty_set_operations(tty_driver *driver, const tty_operations *op) { driver->ops = op; }

// Reserves numbers, builds the tables, adds the character device, lists the driver and then
// creates its nodes. Each failure undoes the earlier steps before returning.
int tty_register_driver(tty_driver *driver)
{
	void **p = nullptr;
	if (!(driver->flags & TTY_DRIVER_DEVPTS_MEM) && driver->num) {
		if ((unsigned)driver->num > (1U << 20) / 2)
			return -EINVAL;
		p = (void **)kzalloc((size_t)driver->num * 2 * sizeof(void *), GFP_KERNEL);
		if (!p)
			return -ENOMEM;
	}

	const bool shared = tty_shares_host_numbers(driver, get_exec_env());
	u32 dev = MKDEV((u32)driver->major, (u32)driver->minor_start);
	int error = 0;
	if (!driver->major) {
		error = alloc_chrdev_region(&dev, (unsigned)driver->minor_start, (unsigned)driver->num,
					    driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else if (!shared) {
		error = register_chrdev_region(dev, (unsigned)driver->num, driver->name);
	}
	if (error < 0) {
		kfree(p);
		return error;
	}

	if (p) {
		driver->ttys = (tty_struct **)p;
		// One block serves both tables: with num 4 it has 8 pointers, 0 to 3 for ttys and 4 to 7
		// for termios.
		driver->termios = (ktermios **)(p + driver->num);
	} else {
		driver->ttys = nullptr;
		driver->termios = nullptr;
	}

	cdev_init(&driver->cdev, &tty_fops);
	driver->cdev.owner = driver->owner;
	if (!shared)
		error = cdev_add(&driver->cdev, dev, (unsigned)driver->num);
	if (error) {
		unregister_chrdev_region(dev, (unsigned)driver->num);
		driver->ttys = nullptr;
		driver->termios = nullptr;
		kfree(p);
		return error;
	}

	mutex_lock(&tty_mutex);
	driver->owner_env = get_exec_env();
	// From here get_tty_driver can find the driver and an open may follow at once, so tables and
	// numbers must be complete by now.
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);
	proc_tty_register_driver(driver);

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV)) {
		for (int i = 0; i < driver->num; i++)
			tty_register_device(driver, (unsigned)i, nullptr);
	}
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;
}

// Only stops new lookups and returns the numbers. Tables, nodes and character device stay until
// the last reference reaches destruct_tty_driver.
int tty_unregister_driver(tty_driver *driver)
{
	if (!tty_shares_host_numbers(driver, driver->owner_env))
		unregister_chrdev_region(MKDEV((u32)driver->major, (u32)driver->minor_start),
					 (unsigned)driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	proc_tty_unregister_driver(driver);
	return 0;
}

device *tty_register_device(tty_driver *driver, unsigned index, device *parent)
{
	if (index >= (unsigned)driver->num) {
		printk("<3>Attempt to register invalid tty line number  (%d).\n", (int)index);
		return (device *)ERR_PTR(-EINVAL);
	}
	char name[64];
	unsigned n = index + (unsigned)driver->name_base;
	// Pty names use a letter for the high four bits and a hex digit for the low four. On a slave,
	// n = 19 is 0x13, which gives "ttyq3". Other lines use the plain decimal number.
	if (driver->type == TTY_DRIVER_TYPE_PTY) {
		const char *prefix = driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name;
		snprintf(name, sizeof(name), "%s%c%x", prefix, "pqrstuvwxyzabcde"[(n >> 4) & 0xF],
			 n & 0xF);
	} else {
		snprintf(name, sizeof(name), "%s%d", driver->name, (int)n);
	}
	u32 dev = MKDEV((u32)driver->major, (u32)driver->minor_start) + index;
	return tty_device_create(tty_class, parent, dev, name);
}

void tty_unregister_device(tty_driver *driver, unsigned index)
{
	if (!IS_ERR_OR_NULL(tty_class))
		device_destroy(tty_class, MKDEV((u32)driver->major, (u32)driver->minor_start) + index);
}

int tty_class_init(void)
{
	class_ *cls = class_create(nullptr, "tty");
	if (IS_ERR(cls))
		return (int)PTR_ERR(cls);
	cls->devnode = tty_devnode;
	tty_class = cls;
	return 0;
}

int tty_init(void)
{
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(5U, 0U), 1) ||
	    register_chrdev_region(MKDEV(5U, 0U), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	(void)tty_device_create(tty_class, nullptr, MKDEV(5U, 0U), "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(5U, 1U), 1) ||
	    register_chrdev_region(MKDEV(5U, 1U), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	(void)tty_device_create(tty_class, nullptr, MKDEV(5U, 1U), "console");
	vty_init(&console_fops);
	return 0;
}

int init_ve_tty_class(void)
{
	ve_struct *ve = get_exec_env();
	class_ *ve_tty_class = class_create(nullptr, "tty");
	if (IS_ERR(ve_tty_class))
		return -ENOMEM;
	device *ptmx = device_create(ve_tty_class, nullptr, MKDEV(5U, 2U), nullptr, "ptmx");
	if (IS_ERR(ptmx)) {
		class_destroy(ve_tty_class);
		return (int)PTR_ERR(ptmx);
	}
	// Stored only once the ptmx device exists, so fini_ve_tty_class never meets a half-built
	// class.
	ve->tty_class = ve_tty_class;
	return 0;
}
EXPORT_SYMBOL(init_ve_tty_class);

void fini_ve_tty_class(void)
{
	ve_struct *ve = get_exec_env();
	if (!ve->tty_class)
		return;
	device_destroy(ve->tty_class, MKDEV(5U, 2U));
	class_destroy(ve->tty_class);
	ve->tty_class = nullptr;
}
EXPORT_SYMBOL(fini_ve_tty_class);

void console_init(void)
{
	// The discipline core comes first, because the console initcalls that follow may set up lines
	// that need it.
	tty_ldisc_begin();
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}
}

// The class has to exist before tty_init creates its nodes, and postcore initcalls run before
// device initcalls.
postcore_initcall(tty_class_init);
device_initcall(tty_init);
