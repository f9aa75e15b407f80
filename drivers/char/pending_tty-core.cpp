// Calls the tty core makes of services not built yet. Sessions: no task has a controlling
// terminal, hangup and the secure attention key have nothing to do, and only the driver's
// ioctls answer. N_TTY: writes go straight to the driver and reads find no input.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/poll.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>

extern "C" {

tty_struct *get_current_tty(void) { return nullptr; }
void __proc_set_tty(task_struct *, tty_struct *) {}
void session_clear_tty(struct pid *) {}
void do_tty_hangup(work_struct *) {}
void do_SAK_work(work_struct *) {}
void tty_hangup(tty_struct *) {}
void tty_vhangup(tty_struct *) {}
void do_SAK(tty_struct *) {}

long tty_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	auto *tty = (tty_struct *)file->private_data;
	if (!tty || tty->magic != TTY_MAGIC)
		return -EINVAL;
	if (tty->ops->ioctl) {
		int r = tty->ops->ioctl(tty, file, cmd, arg);
		if (r != -ENOIOCTLCMD)
			return r;
	}
	return -ENOTTY;
}

void tty_wait_until_sent(tty_struct *tty, long timeout)
{
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)timeout);
}

}

namespace {

ssize_t pending_n_tty_read(tty_struct *, file *, unsigned char *, size_t) { return -EAGAIN; }

ssize_t pending_n_tty_write(tty_struct *tty, file *, const unsigned char *buf, size_t nr)
{
	size_t done = 0;
	while (done < nr) {
		int c = tty->ops->write(tty, buf + done, (int)(nr - done));
		if (c <= 0)
			return done ? (ssize_t)done : c;
		done += (size_t)c;
	}
	return (ssize_t)done;
}

unsigned int pending_n_tty_poll(tty_struct *, file *, poll_table_struct *)
{
	return POLLOUT | POLLWRNORM;
}

void pending_n_tty_receive_buf(tty_struct *, const unsigned char *, char *, int) {}

int pending_n_tty_open(tty_struct *tty)
{
	tty->receive_room = N_TTY_BUF_SIZE - 1;
	return 0;
}

}  // namespace

extern "C" {
tty_ldisc_ops tty_ldisc_N_TTY = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.open = pending_n_tty_open,
	.read = pending_n_tty_read,
	.write = pending_n_tty_write,
	.poll = pending_n_tty_poll,
	.receive_buf = pending_n_tty_receive_buf,
};
}
