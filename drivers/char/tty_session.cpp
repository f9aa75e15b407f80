// A terminal's job-control role: the session it controls and its foreground group, hangup, the
// secure attention key, the window size, and the generic commands every tty accepts.
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/pid.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

namespace {

// Calls fn on every task attached to pid as the given type (tasklist_lock held).
template <pid_type type, typename Fn>
void for_each_pid_task(struct pid *pid, Fn fn)
{
	// A tty without a session passes null here, and nothing is called.
	if (!pid)
		return;
	hlist_node *next;
	for (hlist_node *n = pid->tasks[type].first; n; n = next) {
		// Read before the call, so fn may take the task off this list.
		next = n->next;
		fn(container_of(n, task_struct, pids[type].node));
	}
}

// The slave of a pty pair when given the master, else the tty itself.
tty_struct *real_tty_of(tty_struct *tty)
{
	if (tty->driver && tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER &&
	    tty->link)
		return tty->link;
	return tty;
}

// The write operation tells a plain tty file from a console one; both kinds can sit on the same
// tty's file list.
bool is_plain_tty_file(file *filp) { return filp->f_op && filp->f_op->write == tty_fops.write; }
bool is_console_file(file *filp) { return filp->f_op && filp->f_op->write == redirected_tty_write; }

int get_user_int(const void __user *p, int *value)
{
	// copy_from_user returns the number of bytes it could not copy, so a non-zero result becomes
	// -EFAULT.
	return copy_from_user(value, p, sizeof(*value)) ? -EFAULT : 0;
}

int put_user_int(int value, void __user *p) { return copy_to_user(p, &value, sizeof(value)) ? -EFAULT : 0; }

// Sends a break of duration milliseconds. A driver with TTY_DRIVER_HARDWARE_BREAK times it itself;
// for others it is switched on with -1 and off with 0 around a sleep. A driver without break_ctl
// counts as success.
int send_break(tty_struct *tty, unsigned int duration)
{
	if (!tty->ops->break_ctl)
		return 0;
	if (tty->driver->flags & TTY_DRIVER_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);

	// Keeps writers out for the length of the break, so no output is sent in the middle of it.
	if (mutex_lock_interruptible(&tty->atomic_write_lock))
		return -EINTR;
	int retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		// A signal shortens the sleep but does not skip the call that ends the break, so the line
		// is not left in the break state. The caller then gets -EINTR.
		if (!signal_pending(current))
			msleep_interruptible(duration);
		retval = tty->ops->break_ctl(tty, 0);
	}
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

// Feeds one character to the discipline as if it had been typed. Without CAP_SYS_ADMIN this is
// limited to the caller's own controlling terminal.
int tiocsti(tty_struct *tty, const char __user *p)
{
	if (current->signal->tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	char ch;
	if (copy_from_user(&ch, p, 1))
		return -EFAULT;
	tty_audit_tiocsti(tty, ch);
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	char mbz = 0;
	// The zero in mbz is the flag byte that goes with the one character.
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, (const unsigned char *)&ch, &mbz, 1);
	tty_ldisc_deref(ld);
	return 0;
}

int tiocgwinsz(tty_struct *tty, void __user *arg)
{
	// tty_do_resize changes the size under the same mutex, so a reader sees a whole old or whole
	// new size, never a mix.
	mutex_lock(&tty->termios_mutex);
	int err = copy_to_user(arg, &tty->winsize, sizeof(winsize)) ? -EFAULT : 0;
	mutex_unlock(&tty->termios_mutex);
	return err;
}

int tiocswinsz(tty_struct *tty, const void __user *arg)
{
	winsize tmp_ws;
	if (copy_from_user(&tmp_ws, arg, sizeof(tmp_ws)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &tmp_ws);
	return tty_do_resize(tty, &tmp_ws);
}

// Called on a console file, this ends the redirection; on another tty file it makes that file the
// target, with -EBUSY if one is already set.
int tioccons(file *filp)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ve_is_super(get_exec_env()))
		return -EACCES;
	if (is_console_file(filp)) {
		spin_lock(&redirect_lock);
		file *f = redirect;
		// Unhooked under the lock and released after it, because fput may run the file's whole
		// release path.
		redirect = nullptr;
		spin_unlock(&redirect_lock);
		if (f)
			fput(f);
		return 0;
	}
	spin_lock(&redirect_lock);
	if (redirect) {
		spin_unlock(&redirect_lock);
		return -EBUSY;
	}
	// The redirection owns a reference of its own, so the target outlives its descriptor. tioccons
	// or do_tty_hangup drops it.
	__atomic_add_fetch(&filp->f_count.counter, 1, __ATOMIC_RELAXED);
	redirect = filp;
	spin_unlock(&redirect_lock);
	return 0;
}

int fionbio(file *filp, const void __user *p)
{
	int nonblock;
	if (get_user_int(p, &nonblock))
		return -EFAULT;
	// f_flags is changed by read and write back, so the lock keeps a parallel change to another
	// flag from being lost.
	spin_lock(&filp->f_lock);
	if (nonblock)
		filp->f_flags |= O_NONBLOCK;
	else
		filp->f_flags &= ~O_NONBLOCK;
	spin_unlock(&filp->f_lock);
	return 0;
}

// Makes tty the controlling terminal of the caller, who must be a session leader without one.
// Asking again for the terminal the session already has succeeds and changes nothing.
int tiocsctty(tty_struct *tty, unsigned long arg)
{
	if (current->signal->leader && task_session(current) == tty->session)
		return 0;

	int ret = 0;
	mutex_lock(&tty_mutex);
	if (!current->signal->leader || current->signal->tty) {
		ret = -EPERM;
		goto unlock;
	}
	if (tty->session) {
		// Taking a terminal from another session needs the privilege and the asking.
		if (arg == 1 && capable(CAP_SYS_ADMIN)) {
			read_lock(&tasklist_lock);
			// Each task of the old session loses the tty before proc_set_tty hands it over. The
			// walk needs tasklist_lock.
			session_clear_tty(tty->session);
			read_unlock(&tasklist_lock);
		} else {
			ret = -EPERM;
			goto unlock;
		}
	}
	proc_set_tty(current, tty);
unlock:
	mutex_unlock(&tty_mutex);
	return ret;
}

int tiocgpgrp(tty_struct *tty, tty_struct *real_tty, void __user *p)
{
	// The two differ when tty is a pty master. Its holder may ask about the slave without having
	// it as controlling terminal; on other ttys the caller must.
	if (tty == real_tty && current->signal->tty != real_tty)
		return -ENOTTY;
	// Comes with a counted reference, so the number can be copied out after ctrl_lock is dropped;
	// put_pid returns it.
	struct pid *pid = tty_get_pgrp(real_tty);
	int ret = put_user_int(pid_vnr(pid), p);
	put_pid(pid);
	return ret;
}

int tiocspgrp(tty_struct *tty, tty_struct *real_tty, const void __user *p)
{
	// A background caller is stopped by SIGTTOU here before it can change the group. -EIO, meaning
	// an orphaned background group, is reported as -ENOTTY.
	int retval = tty_check_change(real_tty);
	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (!current->signal->tty || current->signal->tty != real_tty || real_tty->session != task_session(current))
		return -ENOTTY;
	int pgrp_nr;
	if (get_user_int(p, &pgrp_nr))
		return -EFAULT;
	if (pgrp_nr < 0)
		return -EINVAL;

	// find_vpid returns a pid without a reference, so the RCU read lock has to last until get_pid
	// has counted it.
	rcu_read_lock();
	struct pid *pgrp = find_vpid(pgrp_nr);
	if (!pgrp) {
		retval = -ESRCH;
	} else if (session_of_pgrp(pgrp) != task_session(current)) {
		retval = -EPERM;
	} else {
		// The group belongs to the real tty: its lock, the one its readers take.
		unsigned long flags;
		spin_lock_irqsave(&real_tty->ctrl_lock, flags);
		// The old reference is dropped and the new one stored under the lock, so tty_get_pgrp
		// cannot pick up a pid that is going away.
		put_pid(real_tty->pgrp);
		real_tty->pgrp = get_pid(pgrp);
		spin_unlock_irqrestore(&real_tty->ctrl_lock, flags);
	}
	rcu_read_unlock();
	return retval;
}

int tiocgsid(tty_struct *tty, tty_struct *real_tty, void __user *p)
{
	if (tty == real_tty && current->signal->tty != real_tty)
		return -ENOTTY;
	if (!real_tty->session)
		return -ENOTTY;
	return put_user_int(pid_vnr(real_tty->session), p);
}

int tiocsetd(tty_struct *tty, const void __user *p)
{
	int ldisc;
	if (get_user_int(p, &ldisc))
		return -EFAULT;
	// The switch runs under the big kernel lock, as do the hangups started from do_tty_hangup.
	lock_kernel();
	int ret = tty_set_ldisc(tty, ldisc);
	unlock_kernel();
	return ret;
}

int tty_tiocmget(tty_struct *tty, file *filp, void __user *p)
{
	if (!tty->ops->tiocmget)
		return -EINVAL;
	int retval = tty->ops->tiocmget(tty, filp);
	// Values from 0 up are the modem bits and are copied out; negative ones are errors and go back
	// unchanged.
	if (retval >= 0)
		retval = put_user_int(retval, p);
	return retval;
}

// Turns the three commands into one pair of masks for the driver. TTY_IOC_MODEM_SET writes the
// full state: a bit set in val goes into set, and every other one into clear. The other two
// commands leave unnamed bits alone.
int tty_tiocmset(tty_struct *tty, file *filp, unsigned int cmd, const void __user *p)
{
	if (!tty->ops->tiocmset)
		return -EINVAL;
	int val;
	if (get_user_int(p, &val))
		return -EFAULT;
	unsigned int set = 0, clear = 0;
	switch (cmd) {
	case TTY_IOC_MODEM_SET_BITS:
		set = (unsigned int)val;
		break;
	case TTY_IOC_MODEM_CLEAR_BITS:
		clear = (unsigned int)val;
		break;
	case TTY_IOC_MODEM_SET:
		set = (unsigned int)val;
		clear = ~(unsigned int)val;
		break;
	}
	// Bits outside TTY_MODEM_SETTABLE are dropped without an error. This matters for clear above
	// all, as ~val turns on nearly every bit.
	set &= TTY_MODEM_SETTABLE;
	clear &= TTY_MODEM_SETTABLE;
	return tty->ops->tiocmset(tty, filp, set, clear);
}

void sak_kill(task_struct *p, const char *why)
{
	printk(KERN_NOTICE "SAK: killed process %d (%s): %s\n", pid_nr(p->pids[PIDTYPE_PID].pid), p->comm, why);
	send_sig(SIGKILL, p, 1);
}

// The first descriptor of p open on tty, or -1.
int sak_open_fd(task_struct *p, tty_struct *tty)
{
	int found = -1;
	// alloc_lock keeps p->files from being detached during the scan, and file_lock keeps the table
	// still. They nest in this order. A task that has already given up its files gives -1.
	spin_lock(&p->alloc_lock);
	if (p->files) {
		spin_lock(&p->files->file_lock);
		fdtable *fdt = files_fdtable(p->files);
		for (unsigned int i = 0; i < fdt->max_fds; i++) {
			file *filp = fcheck_files(p->files, i);
			// The read operation is compared first, because private_data means a tty only for tty
			// files.
			if (filp && filp->f_op && filp->f_op->read == tty_fops.read && filp->private_data == tty) {
				found = (int)i;
				break;
			}
		}
		spin_unlock(&p->files->file_lock);
	}
	spin_unlock(&p->alloc_lock);
	return found;
}

}  // namespace

extern "C" {

// The read and the reference happen under siglock, the lock proc_clear_tty takes to detach the
// tty. The caller drops the result with tty_kref_put; it may be null.
tty_struct *get_current_tty(void)
{
	unsigned long flags;
	spin_lock_irqsave(&current->sighand->siglock, flags);
	tty_struct *tty = tty_kref_get(current->signal->tty);
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
	return tty;
}
EXPORT_SYMBOL(get_current_tty);

// Ties tty to tsk's session and group in both directions, with counted references each way. The
// caller holds siglock with interrupts off, as proc_set_tty does.
void __proc_set_tty(task_struct *tsk, tty_struct *tty)
{
	if (tty) {
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		// The references of the previous owner go before the new ones are stored, or those pids
		// would never be freed.
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->pgrp = get_pid(task_pgrp(tsk));
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		tty->session = get_pid(task_session(tsk));
		if (tsk->signal->tty) {
			printk(KERN_DEBUG "tty not NULL!!\n");
			tty_kref_put(tsk->signal->tty);
		}
	}
	put_pid(tsk->signal->tty_old_pgrp);
	tsk->signal->tty = tty_kref_get(tty);
	// The remembered group serves a leader that has lost its terminal, so it is dropped once a new
	// one is set.
	tsk->signal->tty_old_pgrp = nullptr;
}

void proc_set_tty(task_struct *tsk, tty_struct *tty)
{
	spin_lock_irq(&tsk->sighand->siglock);
	__proc_set_tty(tsk, tty);
	spin_unlock_irq(&tsk->sighand->siglock);
}

void proc_clear_tty(task_struct *p)
{
	unsigned long flags;
	spin_lock_irqsave(&p->sighand->siglock, flags);
	tty_struct *tty = p->signal->tty;
	// Cleared under siglock, but the reference is dropped after it, since dropping the last one
	// may free the tty.
	p->signal->tty = nullptr;
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
	tty_kref_put(tty);
}

// The caller holds tasklist_lock, so the session's task list stays still during the walk.
void session_clear_tty(struct pid *session)
{
	for_each_pid_task<PIDTYPE_SID>(session, [](task_struct *p) { proc_clear_tty(p); });
}

struct pid *tty_get_pgrp(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	struct pid *pgrp = get_pid(tty->pgrp);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	return pgrp;
}
EXPORT_SYMBOL(tty_get_pgrp);

// Cuts the current session off from its terminal. On exit a terminal that is not a pty is hung up
// too. The foreground group gets SIGHUP, and then the tty, the leader and each task of the session
// forget one another.
void disassociate_ctty(int on_exit)
{
	struct pid *tty_pgrp = nullptr;
	tty_struct *tty = get_current_tty();
	if (tty) {
		// Taken before the hangup, which clears tty->pgrp, so the signals below still have a
		// target.
		tty_pgrp = tty_get_pgrp(tty);
		lock_kernel();
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY)
			tty_vhangup(tty);
		unlock_kernel();
		tty_kref_put(tty);
	} else if (on_exit) {
		spin_lock_irq(&current->sighand->siglock);
		// The terminal is already gone, but a hangup left its last foreground group here. That
		// group gets SIGHUP, then SIGCONT so that stopped tasks can act on it.
		struct pid *old_pgrp = current->signal->tty_old_pgrp;
		current->signal->tty_old_pgrp = nullptr;
		spin_unlock_irq(&current->sighand->siglock);
		if (old_pgrp) {
			kill_pgrp(old_pgrp, SIGHUP, on_exit);
			kill_pgrp(old_pgrp, SIGCONT, on_exit);
			put_pid(old_pgrp);
		}
		return;
	}
	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, SIGHUP, on_exit);
		if (!on_exit)
			kill_pgrp(tty_pgrp, SIGCONT, on_exit);
		put_pid(tty_pgrp);
	}

	spin_lock_irq(&current->sighand->siglock);
	put_pid(current->signal->tty_old_pgrp);
	current->signal->tty_old_pgrp = nullptr;
	spin_unlock_irq(&current->sighand->siglock);

	// Looked up again, because the hangup above may have detached the tty from this process; null
	// then means there is nothing left to clear.
	tty = get_current_tty();
	if (tty) {
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->session = nullptr;
		tty->pgrp = nullptr;
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		tty_kref_put(tty);
	}

	read_lock(&tasklist_lock);
	session_clear_tty(task_session(current));
	read_unlock(&tasklist_lock);
}

void no_tty(void)
{
	// proc_clear_tty runs even for a process that is not the leader: such a process gives up its
	// own terminal and leaves the session alone.
	lock_kernel();
	if (current->signal->leader)
		disassociate_ctty(0);
	unlock_kernel();
	proc_clear_tty(current);
}

// Decides whether the caller may change the tty. 0 means yes: it is not the caller's controlling
// terminal, the caller is in the foreground group, or SIGTTOU is ignored. Otherwise the caller's
// group gets SIGTTOU.
int tty_check_change(tty_struct *tty)
{
	if (current->signal->tty != tty)
		return 0;

	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	if (!tty->pgrp) {
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		printk(KERN_WARNING "tty_check_change: tty->pgrp == NULL!\n");
		return 0;
	}
	bool foreground = task_pgrp(current) == tty->pgrp;
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (foreground)
		return 0;
	if (is_ignored(SIGTTOU))
		return 0;
	// No one is left to continue an orphaned group once stopped, so it gets an error instead of
	// the signal.
	if (is_current_pgrp_orphaned())
		return -EIO;
	kill_pgrp(task_pgrp(current), SIGTTOU, 1);
	// Makes sure the signal is noticed on the way out; -ERESTARTSYS then lets the call be repeated
	// after the task is continued.
	set_tsk_sigpending(current);
	return -ERESTARTSYS;
}
EXPORT_SYMBOL(tty_check_change);

// Hangs up in a fixed order: end a console redirection to this tty, swap the operations of its
// open files, reset the discipline, signal the session, clear the owner, and last tell the driver.
// Runs from the work queue through tty_hangup, or directly through tty_vhangup.
void do_tty_hangup(work_struct *work)
{
	if (!work)
		return;
	tty_struct *tty = container_of(work, tty_struct, hangup_work);
	file *f = nullptr;

	lock_kernel();
	spin_lock(&redirect_lock);
	// A redirection to this tty would keep sending console output to a dead line. Its reference is
	// kept in f and dropped at the very end, outside the locks.
	if (redirect && redirect->private_data == tty) {
		f = redirect;
		redirect = nullptr;
	}
	spin_unlock(&redirect_lock);

	check_tty_count(tty, "do_tty_hangup");

	file *cons_filp = nullptr;
	int closecount = 0;
	spin_lock(&files_lock);
	for (list_head *pos = tty->tty_files.next; pos != &tty->tty_files; pos = pos->next) {
		file *filp = reinterpret_cast<file *>(reinterpret_cast<char *>(pos) - offsetof(file, f_u.fu_list));
		if (is_console_file(filp))
			cons_filp = filp;
		if (!is_plain_tty_file(filp))
			continue;
		closecount++;
		fasync_helper(-1, filp, 0, &tty->fasync);
		// From here on, calls through this file go to the hung-up operations and no longer reach
		// the tty.
		filp->f_op = &hung_up_tty_fops;
	}
	spin_unlock(&files_lock);

	tty_ldisc_hangup(tty);

	int refs = 0;
	read_lock(&tasklist_lock);
	// Detaches each task of the session and signals the leaders among them. siglock is taken
	// before ctrl_lock, the same order as in proc_set_tty.
	for_each_pid_task<PIDTYPE_SID>(tty->session, [tty, &refs](task_struct *p) {
		spin_lock_irq(&p->sighand->siglock);
		if (p->signal->tty == tty) {
			p->signal->tty = nullptr;
			// Dropped once the task list is let go.
			refs++;
		}
		if (p->signal->leader) {
			__group_send_sig_info(SIGHUP, SEND_SIG_PRIV, p);
			__group_send_sig_info(SIGCONT, SEND_SIG_PRIV, p);
			// Remembers the foreground group in the leader, because tty->pgrp is cleared below;
			// disassociate_ctty signals this group when the leader exits.
			put_pid(p->signal->tty_old_pgrp);
			p->signal->tty_old_pgrp = nullptr;
			spin_lock(&tty->ctrl_lock);
			if (tty->pgrp)
				p->signal->tty_old_pgrp = get_pid(tty->pgrp);
			spin_unlock(&tty->ctrl_lock);
		}
		spin_unlock_irq(&p->sighand->siglock);
	});
	read_unlock(&tasklist_lock);

	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	clear_bit(TTY_THROTTLED, &tty->flags);
	clear_bit(TTY_PUSH, &tty->flags);
	clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	put_pid(tty->session);
	put_pid(tty->pgrp);
	tty->session = nullptr;
	tty->pgrp = nullptr;
	tty->ctrl_status = 0;
	// tty_set_ldisc looks at this bit after its wait and gives up with -EIO if a hangup came in
	// between.
	set_bit(TTY_HUPPED, &tty->flags);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);

	// One drop for each task detached above; with three tasks on the tty, refs is 3 and the loop
	// runs three times.
	while (refs--)
		tty_kref_put(tty);

	// With the console redirected here, the driver sees each hung-up file closed.
	if (cons_filp) {
		if (tty->ops->close)
			for (int n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}
	set_bit(TTY_HUPPED, &tty->flags);
	tty_ldisc_enable(tty);
	unlock_kernel();
	if (f)
		fput(f);
}

// Queues the hangup and returns, so it can be called where sleeping is not allowed. tty_vhangup
// does the same work before returning.
void tty_hangup(tty_struct *tty)
{
	schedule_work(&tty->hangup_work);
}
EXPORT_SYMBOL(tty_hangup);

void tty_vhangup(tty_struct *tty)
{
	if (tty)
		do_tty_hangup(&tty->hangup_work);
}
EXPORT_SYMBOL(tty_vhangup);

void tty_vhangup_self(void)
{
	tty_struct *tty = get_current_tty();
	if (tty) {
		// The reference from get_current_tty keeps the tty allocated, although the hangup drops
		// the one held by this process.
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

void do_SAK(tty_struct *tty)
{
	if (tty)
		schedule_work(&tty->SAK_work);
}

void do_SAK_work(work_struct *work)
{
	__do_SAK(container_of(work, tty_struct, SAK_work));
}

// Kills everything that could still read or write this terminal: the tasks of its session, then
// each thread that has it as controlling terminal or holds an open descriptor on it.
void __do_SAK(tty_struct *tty)
{
	if (!tty)
		return;
	struct pid *session = tty->session;
	// Pending input and output are thrown away first, so nothing typed or printed earlier remains
	// on the terminal.
	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	read_lock(&tasklist_lock);
	for_each_pid_task<PIDTYPE_SID>(session,
			  [](task_struct *p) { sak_kill(p, "task_session(p)==tty->session"); });
	for (task_struct *g : list_entries(&init_task.tasks, &task_struct::tasks)) {
		task_struct *p = g;
		// The outer loop visits thread group leaders, and this one goes round the threads of each,
		// since a thread may have a descriptor table of its own.
		do {
			if (p->signal && p->signal->tty == tty) {
				sak_kill(p, "task_session(p)==tty->session");
			} else {
				int fd = sak_open_fd(p, tty);
				if (fd >= 0) {
					printk(KERN_NOTICE "SAK: killed process %d (%s): fd#%d opened to the tty\n",
					       pid_nr(p->pids[PIDTYPE_PID].pid), p->comm, fd);
					force_sig(SIGKILL, p);
				}
			}
			p = next_thread(p);
		} while (p != g);
	}
	read_unlock(&tasklist_lock);
}

int tty_do_resize(tty_struct *tty, winsize *ws)
{
	mutex_lock(&tty->termios_mutex);
	// Setting the same size again sends no signal.
	if (memcmp(ws, &tty->winsize, sizeof(*ws))) {
		struct pid *pgrp = tty_get_pgrp(tty);
		// SIGWINCH goes out before the new size is stored, but a program asking for the size in
		// answer waits on termios_mutex in tiocgwinsz and so reads the new one.
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		put_pid(pgrp);
		tty->winsize = *ws;
	}
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

// Handles a command in three layers: the generic ones here, then the driver's ioctl, then the
// discipline's. A layer passes a command on with -ENOIOCTLCMD, and if none takes it the caller
// gets -EINVAL.
long tty_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	tty_struct *tty = (tty_struct *)file->private_data;
	void __user *p = (void __user *)arg;
	int retval;

	if (tty_paranoia_check(tty, file->f_path.dentry ? file->f_path.dentry->d_inode : nullptr, "tty_ioctl"))
		return -EINVAL;
	// Window size, group and session commands act on the slave when called on a pty master; the
	// others use the tty they were called on.
	tty_struct *real_tty = real_tty_of(tty);

	switch (cmd) {
	// These commands change the line, so background callers are checked first and pending output
	// is sent before the change. Ending a break skips the wait for output.
	case TTY_IOC_SET_LDISC:
	case TTY_IOC_BREAK_ON:
	case TTY_IOC_BREAK_OFF:
	case TTY_IOC_DRAIN_BREAK:
	case TTY_IOC_DRAIN_BREAK_LEN:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TTY_IOC_BREAK_OFF) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, (const char __user *)p);
	case TTY_IOC_GET_WINSIZE:
		return tiocgwinsz(real_tty, p);
	case TTY_IOC_SET_WINSIZE:
		return tiocswinsz(real_tty, p);
	case TTY_IOC_REDIRECT_CONSOLE:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case TTY_IOC_SET_NONBLOCK:
		return fionbio(file, p);
	case TTY_IOC_SET_EXCLUSIVE:
		set_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TTY_IOC_CLEAR_EXCLUSIVE:
		clear_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TTY_IOC_DROP_CTTY:
		if (current->signal->tty != tty)
			return -ENOTTY;
		no_tty();
		return 0;
	case TTY_IOC_SET_CTTY:
		return tiocsctty(tty, arg);
	case TTY_IOC_GET_PGRP:
		return tiocgpgrp(tty, real_tty, p);
	case TTY_IOC_SET_PGRP:
		return tiocspgrp(tty, real_tty, p);
	case TTY_IOC_GET_SID:
		return tiocgsid(tty, real_tty, p);
	case TTY_IOC_GET_LDISC:
		return put_user_int(tty->ldisc && tty->ldisc->ops ? tty->ldisc->ops->num : N_TTY, p);
	case TTY_IOC_SET_LDISC:
		return tiocsetd(tty, p);
	case TTY_IOC_BREAK_ON:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, -1) : 0;
	case TTY_IOC_BREAK_OFF:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, 0) : 0;
	case TTY_IOC_DRAIN_BREAK:
		// A non-zero argument only drains.
		return arg ? 0 : send_break(tty, 250);
	case TTY_IOC_DRAIN_BREAK_LEN:
		// Tenths of a second, bounded so the product cannot wrap.
		if (arg > 36000)
			arg = 36000;
		// An argument of 5 gives 500 ms, and 0 gives the default 250 ms. The upper bound of 36000
		// gives 3600000 ms, which is one hour.
		return send_break(tty, arg ? (unsigned int)arg * 100 : 250);
	case TTY_IOC_MODEM_GET:
		return tty_tiocmget(tty, file, p);
	case TTY_IOC_MODEM_SET:
	case TTY_IOC_MODEM_CLEAR_BITS:
	case TTY_IOC_MODEM_SET_BITS:
		return tty_tiocmset(tty, file, cmd, p);
	case TTY_IOC_FLUSH:
		// Empties the input held in the tty buffer, then goes on to the driver and the discipline,
		// which have queues of their own to flush.
		if (arg == TCIFLUSH || arg == TCIOFLUSH)
			tty_buffer_flush(tty);
		break;
	}

	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, file, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	// Waits for a switch in progress to finish, and the reference keeps the discipline in place
	// during its ioctl.
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	retval = -EINVAL;
	if (ld) {
		if (ld->ops->ioctl) {
			retval = ld->ops->ioctl(tty, file, cmd, arg);
			if (retval == -ENOIOCTLCMD)
				retval = -EINVAL;
		}
		tty_ldisc_deref(ld);
	}
	return retval;
}
}
