// Stands for the line discipline in the tty core's tests: an N_TTY that records what reaches
// it (sessions come from the session stand-in).
#include "n_tty_record_host.h"

#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/poll.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>


// Gathers what passes through the line discipline's callbacks in one global record, which tests
// preset or read and a reset hook clears. Callers reach the callbacks through the tty_ldisc_N_TTY
// table. Input bytes are kept in full, output only as chunk sizes.
host_n_tty_state host_n_tty;

namespace {
void n_tty_record_reset()
{
	host_n_tty = {};
}
HOST_RESET_HOOK(n_tty_record_reset);

int fake_open(tty_struct *tty)
{
	// A preset error stays in force until changed or reset; a refused open is not counted and
	// leaves receive_room alone.
	if (host_n_tty.open_error)
		return host_n_tty.open_error;
	host_n_tty.opens++;
	tty->receive_room = N_TTY_BUF_SIZE - 1;
	return 0;
}
void fake_close(tty_struct *) { host_n_tty.closes++; }
ssize_t fake_read(tty_struct *, file *, unsigned char *, size_t) { return -EAGAIN; }
ssize_t fake_write(tty_struct *, file *, const unsigned char *, size_t nr)
{
	// The whole chunk is reported as taken, so callers see no short write.
	host_n_tty.writes.push_back(nr);
	return (ssize_t)nr;
}
unsigned int fake_poll(tty_struct *, file *, poll_table_struct *) { return POLLOUT; }
void fake_receive(tty_struct *tty, const unsigned char *cp, char *, int count)
{
	host_n_tty.received.append((const char *)cp, (size_t)count);
	host_n_tty.pieces.push_back(count);
	(void)tty;
}
}  // namespace

extern "C" {

void tty_wait_until_sent(tty_struct *, long) {}

tty_ldisc_ops tty_ldisc_N_TTY = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.open = fake_open,
	.close = fake_close,
	.read = fake_read,
	.write = fake_write,
	.poll = fake_poll,
	.receive_buf = fake_receive,
};
}
