// The fake driver and line of TtyTest, and the tty core's calls the line discipline makes, in
// the form a test can watch.
#include "tty_fixture.h"

#include <cstring>

#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/kref.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/wait.h>

namespace {

// The driver callbacks receive only a tty, so they reach the running test's line through this
// pointer. SetUp sets it and TearDown clears it, which allows one fixture at a time.
fake_line *the_line;

// Takes as much as the room allows and reports it, like a real driver with a nearly full buffer:
// with room 3, a write of 5 stores 3 bytes, returns 3 and leaves room 0. Negative room counts as
// none.
int fake_write(tty_struct *, const unsigned char *buf, int count)
{
	int n = count < the_line->room ? count : the_line->room;
	if (n < 0)
		n = 0;
	the_line->out.append((const char *)buf, (size_t)n);
	the_line->room -= n;
	return n;
}
int fake_put_char(tty_struct *, unsigned char c)
{
	// Returning 0 tells the caller that the byte was not taken, so it must keep it and try again.
	if (the_line->room <= 0)
		return 0;
	the_line->out.push_back((char)c);
	the_line->room--;
	return 1;
}
int fake_write_room(tty_struct *) { return the_line->room; }
int fake_chars_in_buffer(tty_struct *) { return the_line->pending; }
void fake_throttle(tty_struct *) { the_line->throttles++; }
void fake_unthrottle(tty_struct *) { the_line->unthrottles++; }
void fake_flush_buffer(tty_struct *) { the_line->output_flushes++; }
void fake_stop(tty_struct *) { the_line->stops++; }
void fake_start(tty_struct *) { the_line->starts++; }
void fake_send_xchar(tty_struct *, char ch) { the_line->xchars.push_back(ch); }
void fake_set_termios(tty_struct *tty, ktermios *)
{
	the_line->set_termios_calls++;
	// Changes the settings already installed in the tty, as a driver does that cannot honour a
	// request, so callers can compare what they asked for with what they got.
	if (the_line->force_clocal_off)
		tty->termios->c_cflag &= ~CLOCAL;
}

// Operations not named here are null, so callers must test for those before using them.
const tty_operations fake_ops = {
	.write = fake_write,
	.put_char = fake_put_char,
	.write_room = fake_write_room,
	.chars_in_buffer = fake_chars_in_buffer,
	.set_termios = fake_set_termios,
	.throttle = fake_throttle,
	.unthrottle = fake_unthrottle,
	.stop = fake_stop,
	.start = fake_start,
	.flush_buffer = fake_flush_buffer,
	.send_xchar = fake_send_xchar,
};

// The fixture deletes the tty itself, so the last reference going away must not free it as well.
void noop_release(kref *) {}
// The tests call the line discipline directly. These entries mainly give the file operation tables
// below something to hold, and -EIO makes an unexpected call visible.
ssize_t fake_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
ssize_t fake_tty_read(file *, char *, size_t, loff_t *) { return -EIO; }
ssize_t hung_up_read(file *, char *, size_t, loff_t *) { return 0; }

// The line settings of a new terminal.
const ktermios std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHO_CARET | ECHO_KILL_ERASE | IEXTEN,
	.c_line = 0,
	.c_cc = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0, 0, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

}  // namespace

// Valid only between SetUp and TearDown, as the pointer is null outside a test.
fake_line &current_line() { return *the_line; }

void TtyTest::SetUp()
{
	// Has to come before the discipline is opened, since every fake driver callback goes through
	// this pointer.
	the_line = &line;
	driver.magic = TTY_DRIVER_MAGIC;
	driver.name = "ttyT";
	driver.type = TTY_DRIVER_TYPE_SERIAL;
	driver.ops = &fake_ops;
	// The braces zero the whole structure, but locks, wait queues and list heads are not usable as
	// zeroes and are set up one by one below.
	tty = new tty_struct{};
	tty->magic = TTY_MAGIC;
	kref_init(&tty->kref);
	tty->driver = &driver;
	tty->ops = &fake_ops;
	strcpy(tty->name, "ttyT0");
	mutex_init(&tty->ldisc_mutex);
	mutex_init(&tty->termios_mutex);
	spin_lock_init(&tty->ctrl_lock);
	spin_lock_init(&tty->read_lock);
	mutex_init(&tty->atomic_read_lock);
	mutex_init(&tty->atomic_write_lock);
	mutex_init(&tty->output_lock);
	mutex_init(&tty->echo_lock);
	init_waitqueue_head(&tty->read_wait);
	init_waitqueue_head(&tty->write_wait);
	INIT_LIST_HEAD(&tty->tty_files);
	settings[0] = std_termios;
	tty->termios = &settings[0];
	// The second entry stays zero, which leaves every setting unlocked and free to change.
	tty->termios_locked = &settings[1];
	tty->count = 1;
	ld.ops = &tty_ldisc_N_TTY;
	tty->ldisc = &ld;
	// Opened only after the settings, locks and driver are in place, because the discipline works
	// on all of them. A failed assertion here keeps the test body from running.
	ASSERT_EQ(tty_ldisc_N_TTY.open(tty), 0);
	filp.f_op = &tty_fops;
	// With nobody feeding the line, a blocking read on an empty queue would hang the test; this
	// way it returns -EAGAIN. Tests of waiting clear the flag.
	filp.f_flags = O_NONBLOCK;
	filp.private_data = tty;
	INIT_LIST_HEAD(&filp.f_u.fu_list);
}

void TtyTest::TearDown()
{
	// Close comes first, while the tty and the_line still exist for any driver call it makes.
	tty_ldisc_N_TTY.close(tty);
	put_pid(tty->pgrp);
	put_pid(tty->session);
	delete tty;
	the_line = nullptr;
}

void TtyTest::receive(const std::string &s)
{
	// A null flag pointer means that every byte arrived without error. The length is passed along,
	// so the string may contain zero bytes.
	tty_ldisc_N_TTY.receive_buf(tty, (const unsigned char *)s.data(), nullptr, (int)s.size());
}

void TtyTest::receive_flagged(const std::string &s, const std::string &flags)
{
	// receive_buf takes a non-const flag pointer, hence the copy. The flags need at least one byte
	// for each byte of s.
	std::string f = flags;
	tty_ldisc_N_TTY.receive_buf(tty, (const unsigned char *)s.data(), f.data(), (int)s.size());
}

std::string TtyTest::read(size_t n, ssize_t *err)
{
	std::string buf(n, '\0');
	ssize_t r = tty_ldisc_N_TTY.read(tty, &filp, (unsigned char *)buf.data(), n);
	if (err)
		*err = r;
	// An error and an empty read both give "", so a caller that must tell them apart passes err.
	if (r < 0)
		return "";
	buf.resize((size_t)r);
	return buf;
}

ssize_t TtyTest::write(const std::string &s)
{
	return tty_ldisc_N_TTY.write(tty, &filp, (const unsigned char *)s.data(), s.size());
}

// The tty core as far as these tests reach it.
extern "C" {
DEFINE_MUTEX(tty_mutex);
file *redirect;
DEFINE_SPINLOCK(redirect_lock);
const file_operations tty_fops = {.read = fake_tty_read, .write = fake_tty_write};
const file_operations hung_up_tty_fops = {.read = hung_up_read, .write = fake_tty_write};
ssize_t redirected_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
int check_tty_count(tty_struct *, const char *) { return 0; }
int tty_paranoia_check(tty_struct *tty, inode *, const char *) { return tty ? 0 : 1; }
// A file counts as hung up purely by which operations table it points to, so the address of the
// table matters and not its contents.
int tty_hung_up_p(file *filp) { return filp && filp->f_op == &hung_up_tty_fops; }
void tty_kref_put(tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, noop_release);
}
char *tty_name(tty_struct *tty, char *buf)
{
	strcpy(buf, tty ? tty->name : "NULL tty");
	return buf;
}
int tty_put_char(tty_struct *tty, unsigned char c)
{
	// Without a put_char operation the byte goes out as a write of length one, so either way the
	// result is the number of bytes taken.
	return tty->ops->put_char ? tty->ops->put_char(tty, c) : tty->ops->write(tty, &c, 1);
}
int tty_write_room(tty_struct *tty) { return tty->ops->write_room ? tty->ops->write_room(tty) : 2048; }
int tty_chars_in_buffer(tty_struct *tty) { return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0; }
void tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}
void stop_tty(tty_struct *tty)
{
	// Stopping a stopped line does nothing, so the driver's stop count rises once per real change.
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}
void start_tty(tty_struct *tty)
{
	// A line held by flow_stopped stays stopped even when a start is asked for.
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
}
// No reference is counted, which is why the matching deref below is empty; the discipline lives as
// long as the fixture.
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
// Accepts only the discipline already attached and switches nothing.
int tty_set_ldisc(tty_struct *, int ldisc) { return ldisc == N_TTY ? 0 : -EINVAL; }
// There is no buffer between driver and discipline here, as receive() hands bytes over directly,
// so flushing it has nothing to do.
void tty_buffer_flush(tty_struct *) {}
void tty_flush_to_ldisc(tty_struct *) {}
}
