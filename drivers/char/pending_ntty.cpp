// The tty core's side of what the line discipline and the session code call, in its simplest
// sound form until the tty core exists: no line is ever opened, so nothing here runs on a
// real terminal; each call does the least its callers may rely on.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kref.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>

namespace {
void tty_pending_release(kref *) {}
ssize_t tty_pending_write(file *, const char *, size_t, loff_t *) { return -EIO; }
ssize_t tty_pending_read(file *, char *, size_t, loff_t *) { return -EIO; }
// A read after hangup sees end of file (0), while a read through tty_fops fails with -EIO.
ssize_t hung_up_tty_pending_read(file *, char *, size_t, loff_t *) { return 0; }
}  // namespace

extern "C" {
DEFINE_MUTEX(tty_mutex);
file *redirect;
DEFINE_SPINLOCK(redirect_lock);

const file_operations tty_fops = {.read = tty_pending_read, .write = tty_pending_write};
// tty_hung_up_p recognises a hung-up file by the address of this table, so a copy with the same
// entries would not count as hung up.
const file_operations hung_up_tty_fops = {.read = hung_up_tty_pending_read, .write = tty_pending_write};

ssize_t redirected_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
int check_tty_count(tty_struct *, const char *) { return 0; }
// Nonzero means the tty must not be used; only a null pointer is refused here.
int tty_paranoia_check(tty_struct *tty, inode *, const char *) { return tty ? 0 : 1; }
int tty_hung_up_p(file *filp) { return filp && filp->f_op == &hung_up_tty_fops; }
void tty_kref_put(tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, tty_pending_release);
}

// buf must hold the whole name and its terminator; the text for a null tty takes 9 bytes.
char *tty_name(tty_struct *tty, char *buf)
{
	strcpy(buf, tty ? tty->name : "NULL tty");
	return buf;
}

// Returns how many bytes were taken. The pty operations set no put_char, so a pty gets its
// character through write with a count of 1.
int tty_put_char(tty_struct *tty, unsigned char c)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, c);
	return tty->ops->write ? tty->ops->write(tty, &c, 1) : 0;
}

int tty_write_room(tty_struct *tty) { return tty->ops->write_room ? tty->ops->write_room(tty) : 2048; }
int tty_chars_in_buffer(tty_struct *tty) { return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0; }
void tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

// The flag makes a repeated stop harmless: the driver's stop runs only on the change from running
// to stopped. pty_write and pty_write_room read the same flag.
void stop_tty(tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

// A line held by flow_stopped stays stopped: with both flags set this returns without calling the
// driver.
void start_tty(tty_struct *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
}

// Hands out the pointer without counting a user, which is why tty_ldisc_deref has nothing to undo.
// The result is null if the tty has no discipline.
tty_ldisc *tty_ldisc_ref(tty_struct *tty) { return tty->ldisc; }
tty_ldisc *tty_ldisc_ref_wait(tty_struct *tty) { return tty->ldisc; }
void tty_ldisc_deref(tty_ldisc *) {}
void tty_ldisc_enable(tty_struct *) {}
void tty_ldisc_hangup(tty_struct *) {}
void tty_ldisc_flush(tty_struct *tty)
{
	if (tty->ldisc && tty->ldisc->ops->flush_buffer)
		tty->ldisc->ops->flush_buffer(tty);
}
// Only checks the number; the tty's discipline is left as it was.
int tty_set_ldisc(tty_struct *, int ldisc) { return ldisc == N_TTY ? 0 : -EINVAL; }

void tty_buffer_flush(tty_struct *) {}
void tty_flush_to_ldisc(tty_struct *) {}
void tty_audit_add_data(tty_struct *, unsigned char *, size_t) {}
void tty_audit_push(tty_struct *) {}
void tty_audit_tiocsti(tty_struct *, char) {}
}
