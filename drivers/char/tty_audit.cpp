// Tty auditing: what an audited process reads from its terminals is collected per thread
// group and handed to the audit layer one record per line, full buffer or change of terminal.
#include <quorv/audit.h>
#include <quorv/binfmts.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tty.h>

#define TTY_AUDIT_BUF_SIZE 4096

struct tty_audit_buf {
	int count;  // references
	struct mutex mutex;  // guards the rest
	int major, minor;
	unsigned icanon : 1;
	size_t valid;
	unsigned char *data;  // TTY_AUDIT_BUF_SIZE bytes
};

namespace {

void tty_audit_log(const char *description, task_struct *tsk, uid_t loginuid, u32 sessionid, int major,
		   int minor, const unsigned char *data, size_t size)
{
	audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_TTY);
	if (!ab)
		return;
	audit_log_format(ab, "%s pid=%u uid=%u auid=%u ses=%u major=%d minor=%d comm=", description,
			 (unsigned)tsk->pid, tsk->real_cred->uid, loginuid, sessionid, major, minor);
	char name[TASK_COMM_LEN];
	get_task_comm(name, tsk);
	audit_log_untrustedstring(ab, name);
	audit_log_format(ab, " data=");
	audit_log_n_hex(ab, data, size);
	audit_log_end(ab);
}

void tty_audit_lost(const char *message) { audit_log_lost(message); }

tty_audit_buf *tty_audit_buf_alloc(int major, int minor, int icanon)
{
	auto *buf = (tty_audit_buf *)kzalloc(sizeof(tty_audit_buf), GFP_KERNEL);
	if (!buf)
		goto err;
	buf->data = (unsigned char *)kmalloc(TTY_AUDIT_BUF_SIZE, GFP_KERNEL);
	if (!buf->data)
		goto err_buf;
	buf->count = 1;
	mutex_init(&buf->mutex);
	buf->major = major;
	buf->minor = minor;
	buf->icanon = icanon;
	buf->valid = 0;
	return buf;

err_buf:
	kfree(buf);
err:
	return nullptr;
}

void tty_audit_buf_free(tty_audit_buf *buf)
{
	WARN_ON(buf->valid != 0);
	kfree(buf->data);
	kfree(buf);
}

void tty_audit_buf_put(tty_audit_buf *buf)
{
	if (__atomic_sub_fetch(&buf->count, 1, __ATOMIC_SEQ_CST) == 0)
		tty_audit_buf_free(buf);
}

// Caller holds buf->mutex.
void tty_audit_buf_push(task_struct *tsk, uid_t loginuid, u32 sessionid, tty_audit_buf *buf)
{
	if (buf->valid == 0)
		return;
	// With auditing off system-wide the bytes are dropped unrecorded.
	if (!audit_enabled) {
		buf->valid = 0;
		return;
	}
	tty_audit_log("tty", tsk, loginuid, sessionid, buf->major, buf->minor, buf->data, buf->valid);
	buf->valid = 0;
}

void tty_audit_buf_push_current(tty_audit_buf *buf)
{
	tty_audit_buf_push(current, current->loginuid, current->sessionid, buf);
}

int tty_minor_of(tty_struct *tty) { return tty->driver->minor_start + tty->index; }

// The group's buffer with a reference, made for this tty when absent; null when auditing is off.
tty_audit_buf *tty_audit_buf_get(tty_struct *tty)
{
	signal_struct *sig = current->signal;
	spinlock_t *lock = &current->sighand->siglock;
	tty_audit_buf *buf, *buf2 = nullptr;

	spin_lock_irq(lock);
	if (!sig->audit_tty) {
		spin_unlock_irq(lock);
		return nullptr;
	}
	buf = sig->tty_audit_buf;
	if (buf) {
		__atomic_add_fetch(&buf->count, 1, __ATOMIC_SEQ_CST);
		spin_unlock_irq(lock);
		return buf;
	}
	spin_unlock_irq(lock);

	buf2 = tty_audit_buf_alloc(tty->driver->major, tty_minor_of(tty), tty->icanon);
	if (!buf2) {
		tty_audit_lost("out of memory in TTY auditing");
		return nullptr;
	}

	spin_lock_irq(lock);
	if (!sig->audit_tty) {
		buf = nullptr;
	} else if (sig->tty_audit_buf) {
		buf = sig->tty_audit_buf;
	} else {
		sig->tty_audit_buf = buf2;
		buf = buf2;
		buf2 = nullptr;
	}
	if (buf)
		__atomic_add_fetch(&buf->count, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irq(lock);
	if (buf2)
		tty_audit_buf_free(buf2);
	return buf;
}

}  // namespace

extern "C" {

void tty_audit_add_data(tty_struct *tty, unsigned char *data, size_t size)
{
	if (unlikely(size == 0))
		return;
	// A master reads what its slave writes.
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return;
	tty_audit_buf *buf = tty_audit_buf_get(tty);
	if (!buf)
		return;

	mutex_lock(&buf->mutex);
	int major = tty->driver->major, minor = tty_minor_of(tty);
	if (buf->major != major || buf->minor != minor || buf->icanon != tty->icanon) {
		tty_audit_buf_push_current(buf);
		buf->major = major;
		buf->minor = minor;
		buf->icanon = tty->icanon;
	}
	do {
		size_t run = TTY_AUDIT_BUF_SIZE - buf->valid;
		if (run > size)
			run = size;
		memcpy(buf->data + buf->valid, data, run);
		buf->valid += run;
		data += run;
		size -= run;
		if (buf->valid == TTY_AUDIT_BUF_SIZE)
			tty_audit_buf_push_current(buf);
	} while (size != 0);
	mutex_unlock(&buf->mutex);
	tty_audit_buf_put(buf);
}

void tty_audit_push(tty_struct *tty)
{
	spinlock_t *lock = &current->sighand->siglock;
	spin_lock_irq(lock);
	if (likely(!current->signal->audit_tty)) {
		spin_unlock_irq(lock);
		return;
	}
	tty_audit_buf *buf = current->signal->tty_audit_buf;
	if (buf)
		__atomic_add_fetch(&buf->count, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irq(lock);
	if (!buf)
		return;

	mutex_lock(&buf->mutex);
	if (buf->major == tty->driver->major && buf->minor == tty_minor_of(tty))
		tty_audit_buf_push_current(buf);
	mutex_unlock(&buf->mutex);
	tty_audit_buf_put(buf);
}

void tty_audit_tiocsti(tty_struct *tty, char ch)
{
	spinlock_t *lock = &current->sighand->siglock;
	spin_lock_irq(lock);
	int should_audit = current->signal->audit_tty;
	tty_audit_buf *buf = current->signal->tty_audit_buf;
	if (buf)
		__atomic_add_fetch(&buf->count, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irq(lock);

	int major = tty->driver->major, minor = tty_minor_of(tty);
	if (buf) {
		mutex_lock(&buf->mutex);
		if (buf->major == major && buf->minor == minor)
			tty_audit_buf_push_current(buf);
		mutex_unlock(&buf->mutex);
		tty_audit_buf_put(buf);
	}
	if (should_audit && audit_enabled) {
		unsigned char c = (unsigned char)ch;
		tty_audit_log("ioctl=TIOCSTI", current, current->loginuid, current->sessionid, major, minor, &c, 1);
	}
}

void tty_audit_fork(signal_struct *sig)
{
	spin_lock_irq(&current->sighand->siglock);
	sig->audit_tty = current->signal->audit_tty;
	spin_unlock_irq(&current->sighand->siglock);
	sig->tty_audit_buf = nullptr;
}

void tty_audit_exit(void)
{
	spin_lock_irq(&current->sighand->siglock);
	tty_audit_buf *buf = current->signal->tty_audit_buf;
	current->signal->tty_audit_buf = nullptr;
	spin_unlock_irq(&current->sighand->siglock);
	if (!buf)
		return;
	mutex_lock(&buf->mutex);
	tty_audit_buf_push_current(buf);
	mutex_unlock(&buf->mutex);
	tty_audit_buf_put(buf);
}

void tty_audit_push_task(task_struct *tsk, uid_t loginuid, u32 sessionid)
{
	spin_lock_irq(&tsk->sighand->siglock);
	tty_audit_buf *buf = tsk->signal->tty_audit_buf;
	if (buf)
		__atomic_add_fetch(&buf->count, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irq(&tsk->sighand->siglock);
	if (!buf)
		return;
	mutex_lock(&buf->mutex);
	tty_audit_buf_push(tsk, loginuid, sessionid, buf);
	mutex_unlock(&buf->mutex);
	tty_audit_buf_put(buf);
}
}
