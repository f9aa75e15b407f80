// N_TTY, the default line discipline: canonical line editing with echo, the MIN/TIME rules of
// raw reads, signal and flow-control characters on input, and output post-processing.
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>
#include <quorv/uaccess.h>

namespace {

constexpr int buf_mask = N_TTY_BUF_SIZE - 1;
// The driver is held back below this much room and let go at this much buffered input.
constexpr unsigned int throttle_threshold = 128;
constexpr int unthrottle_threshold = 128;
// A writer may write while fewer bytes than this wait in the driver.
constexpr int wakeup_chars = 256;

// Operations in the echo ring, each introduced by echo_op_start.
constexpr unsigned char echo_op_start = 0xff;
constexpr unsigned char echo_op_move_back_col = 0x80;
constexpr unsigned char echo_op_set_canon_col = 0x81;
constexpr unsigned char echo_op_erase_tab = 0x82;

// A disabled control character; also the byte that marks an end of file in the read ring.
constexpr unsigned char disabled_char = 0;

void n_tty_flush_buffer(tty_struct *tty);

inline tcflag_t I(tty_struct *tty, tcflag_t f) { return tty->termios->c_iflag & f; }
inline tcflag_t O(tty_struct *tty, tcflag_t f) { return tty->termios->c_oflag & f; }
inline tcflag_t L(tty_struct *tty, tcflag_t f) { return tty->termios->c_lflag & f; }
inline unsigned char CC(tty_struct *tty, int i) { return tty->termios->c_cc[i]; }

inline bool is_control(unsigned char c) { return c < 32 || c == 127; }
inline bool is_word_char(unsigned char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_utf8_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }
inline bool is_continuation(unsigned char c, tty_struct *tty) { return I(tty, INPUT_UTF8) && is_utf8_continuation(c); }

// Input processing with no signal, flow, editing or mapping work to do.
inline bool output_cooked(tty_struct *tty) { return O(tty, OPOST) && !test_bit(TTY_HW_COOK_OUT, &tty->flags); }

int tty_put_user(tty_struct *tty, unsigned char x, unsigned char __user *ptr)
{
	tty_audit_add_data(tty, &x, 1);
	return copy_to_user(ptr, &x, 1) ? -EFAULT : 0;
}

void put_tty_queue_nolock(unsigned char c, tty_struct *tty)
{
	if (tty->read_cnt < N_TTY_BUF_SIZE) {
		tty->read_buf[tty->read_head] = (char)c;
		tty->read_head = (tty->read_head + 1) & buf_mask;
		tty->read_cnt++;
	}
}

void put_tty_queue(unsigned char c, tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	put_tty_queue_nolock(c, tty);
	spin_unlock_irqrestore(&tty->read_lock, flags);
}

void check_unthrottle(tty_struct *tty)
{
	if (tty->count)
		tty_unthrottle(tty);
}

void reset_buffer_flags(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	tty->read_head = tty->read_tail = tty->read_cnt = 0;
	spin_unlock_irqrestore(&tty->read_lock, flags);

	mutex_lock(&tty->echo_lock);
	tty->echo_pos = tty->echo_cnt = 0;
	tty->echo_overrun = 0;
	mutex_unlock(&tty->echo_lock);

	tty->canon_head = 0;
	tty->canon_data = 0;
	tty->erasing = 0;
	memset(tty->read_flags, 0, sizeof(tty->read_flags));
	n_tty_set_room(tty);
	check_unthrottle(tty);
}

// Bytes a reader could take now.
ssize_t n_tty_chars_in_buffer(tty_struct *tty)
{
	unsigned long flags;
	ssize_t n = 0;
	spin_lock_irqsave(&tty->read_lock, flags);
	if (!tty->icanon)
		n = tty->read_cnt;
	else if (tty->canon_data)
		n = (ssize_t)((tty->canon_head - (unsigned long)tty->read_tail) & buf_mask);
	// A full ring of completed lines: head and tail meet.
	if (tty->icanon && tty->canon_data && n == 0 && tty->read_cnt)
		n = N_TTY_BUF_SIZE;
	spin_unlock_irqrestore(&tty->read_lock, flags);
	return n;
}

// Output post-processing of one character; bytes used, or -1 when the room is short.
int do_output_char(unsigned char c, tty_struct *tty, int space)
{
	if (!space)
		return -1;
	switch (c) {
	case '\n':
		if (O(tty, ONLRET))
			tty->column = 0;
		if (O(tty, ONLCR)) {
			if (space < 2)
				return -1;
			tty->canon_column = tty->column = 0;
			tty->ops->write(tty, (const unsigned char *)"\r\n", 2);
			return 2;
		}
		tty->canon_column = tty->column;
		break;
	case '\r':
		if (O(tty, ONOCR) && tty->column == 0)
			return 0;
		if (O(tty, OCRNL)) {
			c = '\n';
			if (O(tty, ONLRET))
				tty->canon_column = tty->column = 0;
			break;
		}
		tty->canon_column = tty->column = 0;
		break;
	case '\t': {
		int spaces = 8 - (int)(tty->column & 7);
		if (O(tty, TABDLY) == TAB3) {
			if (space < spaces)
				return -1;
			tty->column += spaces;
			tty->ops->write(tty, (const unsigned char *)"        ", spaces);
			return spaces;
		}
		tty->column += spaces;
		break;
	}
	case '\b':
		if (tty->column > 0)
			tty->column--;
		break;
	default:
		if (!is_control(c)) {
			if (O(tty, OLCUC) && c >= 'a' && c <= 'z')
				c = (unsigned char)(c - 'a' + 'A');
			if (!is_continuation(c, tty))
				tty->column++;
		}
		break;
	}
	tty_put_char(tty, c);
	return 1;
}

int process_output(unsigned char c, tty_struct *tty)
{
	mutex_lock(&tty->output_lock);
	int retval = do_output_char(c, tty, tty_write_room(tty));
	mutex_unlock(&tty->output_lock);
	return retval < 0 ? -1 : 0;
}

// Writes the longest prefix of buf that needs no post-processing, bounded by the room.
ssize_t process_output_block(tty_struct *tty, const unsigned char *buf, unsigned int nr)
{
	mutex_lock(&tty->output_lock);
	int space = tty_write_room(tty);
	if (space <= 0) {
		mutex_unlock(&tty->output_lock);
		return 0;
	}
	if (nr > (unsigned int)space)
		nr = (unsigned int)space;

	unsigned int i;
	for (i = 0; i < nr; i++) {
		unsigned char c = buf[i];
		switch (c) {
		case '\n':
			if (O(tty, ONLRET))
				tty->column = 0;
			if (O(tty, ONLCR))
				goto break_out;
			tty->canon_column = tty->column;
			break;
		case '\r':
			if (O(tty, ONOCR) && tty->column == 0)
				goto break_out;
			if (O(tty, OCRNL))
				goto break_out;
			tty->canon_column = tty->column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (tty->column > 0)
				tty->column--;
			break;
		default:
			if (!is_control(c)) {
				if (O(tty, OLCUC))
					goto break_out;
				if (!is_continuation(c, tty))
					tty->column++;
			}
			break;
		}
	}
break_out:
	ssize_t written = i ? tty->ops->write(tty, buf, (int)i) : 0;
	mutex_unlock(&tty->output_lock);
	return written;
}

// Outputs pending echo as far as the driver has room, oldest first.
void process_echoes(tty_struct *tty)
{
	if (!tty->echo_cnt || !tty->echo_buf)
		return;

	mutex_lock(&tty->output_lock);
	mutex_lock(&tty->echo_lock);

	int space = tty_write_room(tty);
	unsigned int pos = tty->echo_pos;
	int nr = (int)tty->echo_cnt;
	auto at = [tty](unsigned int p) { return tty->echo_buf[p & buf_mask]; };

	while (nr > 0) {
		unsigned char c = at(pos);
		if (c == echo_op_start) {
			// An operation cut short by the ring's end stays until it is whole.
			if (nr < 2)
				break;
			unsigned char op = at(pos + 1);
			bool no_space_left = false;
			switch (op) {
			case echo_op_erase_tab: {
				if (nr < 3) {
					no_space_left = true;
					break;
				}
				unsigned int num_chars = at(pos + 2);
				if (!(num_chars & 0x80))
					num_chars += tty->canon_column;
				int num_bs = 8 - (int)(num_chars & 7);
				if (num_bs > space) {
					no_space_left = true;
					break;
				}
				space -= num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (tty->column > 0)
						tty->column--;
				}
				pos += 3;
				nr -= 3;
				break;
			}
			case echo_op_set_canon_col:
				tty->canon_column = tty->column;
				pos += 2;
				nr -= 2;
				break;
			case echo_op_move_back_col:
				if (tty->column > 0)
					tty->column--;
				pos += 2;
				nr -= 2;
				break;
			case echo_op_start:
				if (space < 1) {
					no_space_left = true;
					break;
				}
				tty_put_char(tty, echo_op_start);
				tty->column++;
				space--;
				pos += 2;
				nr -= 2;
				break;
			default:
				// A control character shown as ^X.
				if (space < 2) {
					no_space_left = true;
					break;
				}
				tty_put_char(tty, '^');
				tty_put_char(tty, op ^ 0x40);
				tty->column += 2;
				space -= 2;
				pos += 2;
				nr -= 2;
				break;
			}
			if (no_space_left)
				break;
		} else {
			if (output_cooked(tty)) {
				int retval = do_output_char(c, tty, space);
				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (space < 1)
					break;
				tty_put_char(tty, c);
				space--;
			}
			pos++;
			nr--;
		}
	}

	if (nr <= 0) {
		tty->echo_pos = 0;
		tty->echo_cnt = 0;
		tty->echo_overrun = 0;
	} else {
		unsigned int processed = tty->echo_cnt - (unsigned int)nr;
		tty->echo_pos = (tty->echo_pos + processed) & buf_mask;
		tty->echo_cnt = (unsigned int)nr;
		if (processed)
			tty->echo_overrun = 0;
	}

	mutex_unlock(&tty->echo_lock);
	mutex_unlock(&tty->output_lock);

	if (tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

// Appends one byte to the echo ring (echo_lock held); a full ring loses its oldest item whole.
void add_echo_byte(unsigned char c, tty_struct *tty)
{
	unsigned int new_byte_pos;
	if (tty->echo_cnt == N_TTY_BUF_SIZE) {
		new_byte_pos = tty->echo_pos;
		if (tty->echo_buf[tty->echo_pos] == echo_op_start) {
			if (tty->echo_buf[(tty->echo_pos + 1) & buf_mask] == echo_op_erase_tab) {
				tty->echo_pos += 3;
				tty->echo_cnt -= 2;
			} else {
				tty->echo_pos += 2;
				tty->echo_cnt -= 1;
			}
		} else {
			tty->echo_pos++;
		}
		tty->echo_pos &= buf_mask;
		tty->echo_overrun = 1;
	} else {
		new_byte_pos = (tty->echo_pos + tty->echo_cnt) & buf_mask;
		tty->echo_cnt++;
	}
	tty->echo_buf[new_byte_pos] = c;
}

void echo_op(tty_struct *tty, unsigned char op)
{
	mutex_lock(&tty->echo_lock);
	add_echo_byte(echo_op_start, tty);
	add_echo_byte(op, tty);
	mutex_unlock(&tty->echo_lock);
}

void echo_move_back_col(tty_struct *tty) { echo_op(tty, echo_op_move_back_col); }
void echo_set_canon_col(tty_struct *tty) { echo_op(tty, echo_op_set_canon_col); }

void echo_erase_tab(unsigned int num_chars, bool after_tab, tty_struct *tty)
{
	mutex_lock(&tty->echo_lock);
	add_echo_byte(echo_op_start, tty);
	add_echo_byte(echo_op_erase_tab, tty);
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((unsigned char)num_chars, tty);
	mutex_unlock(&tty->echo_lock);
}

void echo_char_raw(unsigned char c, tty_struct *tty)
{
	mutex_lock(&tty->echo_lock);
	if (c == echo_op_start)
		add_echo_byte(echo_op_start, tty);
	add_echo_byte(c, tty);
	mutex_unlock(&tty->echo_lock);
}

void echo_char(unsigned char c, tty_struct *tty)
{
	mutex_lock(&tty->echo_lock);
	if (c == echo_op_start) {
		add_echo_byte(echo_op_start, tty);
		add_echo_byte(echo_op_start, tty);
	} else {
		if (L(tty, ECHO_CARET) && is_control(c) && c != '\t')
			add_echo_byte(echo_op_start, tty);
		add_echo_byte(c, tty);
	}
	mutex_unlock(&tty->echo_lock);
}

void finish_erasing(tty_struct *tty)
{
	if (tty->erasing) {
		echo_char_raw('/', tty);
		tty->erasing = 0;
	}
}

void drop_line(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	tty->read_cnt -= (int)(((unsigned long)tty->read_head - tty->canon_head) & buf_mask);
	tty->read_head = (int)tty->canon_head;
	spin_unlock_irqrestore(&tty->read_lock, flags);
}

// ERASE, WERASE and KILL in canonical mode.
void eraser(unsigned char c, tty_struct *tty)
{
	enum { ERASE, WERASE, KILL } kill_type;
	unsigned long flags;

	if ((unsigned long)tty->read_head == tty->canon_head)
		return;
	if (c == CC(tty, VERASE)) {
		kill_type = ERASE;
	} else if (c == CC(tty, CC_WORD_ERASE)) {
		kill_type = WERASE;
	} else {
		if (!L(tty, ECHO)) {
			drop_line(tty);
			return;
		}
		if (!L(tty, ECHOK) || !L(tty, ECHO_KILL_ERASE) || !L(tty, ECHOE)) {
			drop_line(tty);
			finish_erasing(tty);
			echo_char(CC(tty, VKILL), tty);
			// A newline after the echoed kill character.
			if (L(tty, ECHOK))
				echo_char_raw('\n', tty);
			return;
		}
		kill_type = KILL;
	}

	int seen_alnums = 0;
	while ((unsigned long)tty->read_head != tty->canon_head) {
		unsigned long head = (unsigned long)tty->read_head;
		// Back over one character: a UTF-8 sequence down to its lead byte.
		do {
			head = (head - 1) & buf_mask;
			c = (unsigned char)tty->read_buf[head];
		} while (is_continuation(c, tty) && head != tty->canon_head);
		// A sequence with no lead byte in this line is left alone.
		if (is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			if (is_word_char(c))
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		int cnt = (int)(((unsigned long)tty->read_head - head) & buf_mask);
		spin_lock_irqsave(&tty->read_lock, flags);
		tty->read_head = (int)head;
		tty->read_cnt -= cnt;
		spin_unlock_irqrestore(&tty->read_lock, flags);

		if (L(tty, ECHO)) {
			if (L(tty, ECHO_ERASE_PRINT)) {
				if (!tty->erasing) {
					echo_char_raw('\\', tty);
					tty->erasing = 1;
				}
				echo_char(c, tty);
				// The further bytes of a multi-byte character take no column.
				while (--cnt > 0) {
					head = (head + 1) & buf_mask;
					echo_char_raw((unsigned char)tty->read_buf[head], tty);
					echo_move_back_col(tty);
				}
			} else if (kill_type == ERASE && !L(tty, ECHOE)) {
				echo_char(CC(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				bool after_tab = false;
				unsigned long tail = (unsigned long)tty->read_head;
				// Columns used since the start of the line or the previous tab.
				while (tail != tty->canon_head) {
					tail = (tail - 1) & buf_mask;
					unsigned char t = (unsigned char)tty->read_buf[tail];
					if (t == '\t') {
						after_tab = true;
						break;
					} else if (is_control(t)) {
						if (L(tty, ECHO_CARET))
							num_chars += 2;
					} else if (!is_continuation(t, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, tty);
			} else {
				if (is_control(c) && L(tty, ECHO_CARET)) {
					echo_char_raw('\b', tty);
					echo_char_raw(' ', tty);
					echo_char_raw('\b', tty);
				}
				if (!is_control(c) || L(tty, ECHO_CARET)) {
					echo_char_raw('\b', tty);
					echo_char_raw(' ', tty);
					echo_char_raw('\b', tty);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if ((unsigned long)tty->read_head == tty->canon_head && L(tty, ECHO))
		finish_erasing(tty);
}

// A signal character: the foreground group gets sig; flush unless asked not to.
void isig(int sig, tty_struct *tty, bool flush)
{
	if (flush) {
		n_tty_flush_buffer(tty);
		tty_driver_flush_buffer(tty);
	}
	struct pid *pgrp = tty_get_pgrp(tty);
	if (pgrp) {
		kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
}

void n_tty_receive_break(tty_struct *tty)
{
	if (I(tty, IGNBRK))
		return;
	if (I(tty, BRKINT)) {
		isig(SIGINT, tty, true);
		return;
	}
	if (I(tty, PARMRK)) {
		put_tty_queue(0xff, tty);
		put_tty_queue(0, tty);
	}
	put_tty_queue(0, tty);
	wake_up_interruptible(&tty->read_wait);
}

void n_tty_receive_overrun(tty_struct *tty)
{
	tty->num_overrun++;
	if (time_before(tty->overrun_time, jiffies - HZ) || time_after(tty->overrun_time, jiffies)) {
		char buf[64];
		printk(KERN_WARNING "%s: %d input overrun(s)\n", tty_name(tty, buf), tty->num_overrun);
		tty->overrun_time = jiffies;
		tty->num_overrun = 0;
	}
}

void n_tty_receive_parity_error(tty_struct *tty, unsigned char c)
{
	if (I(tty, IGNPAR))
		return;
	if (I(tty, PARMRK)) {
		put_tty_queue(0xff, tty);
		put_tty_queue(0, tty);
		put_tty_queue(c, tty);
	} else if (I(tty, INPCK)) {
		put_tty_queue(0, tty);
	} else {
		put_tty_queue(c, tty);
	}
	wake_up_interruptible(&tty->read_wait);
}

void ring_bell(tty_struct *tty)
{
	if (L(tty, ECHO))
		process_output('\a', tty);
}

// The end of a canonical line: marked, queued, counted, readers told.
void finish_line(unsigned char c, tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	set_bit(tty->read_head, tty->read_flags);
	put_tty_queue_nolock(c, tty);
	tty->canon_head = (unsigned long)tty->read_head;
	tty->canon_data++;
	spin_unlock_irqrestore(&tty->read_lock, flags);
	kill_fasync(&tty->fasync, SIGIO, POLL_IN);
	if (waitqueue_active(&tty->read_wait))
		wake_up_interruptible(&tty->read_wait);
}

// Echoes and queues c (a 0xff doubled when parity errors are marked), or rings the bell when
// the ring is full. A newline echoes as itself unless it came quoted.
static void echo_and_queue(unsigned char c, tty_struct *tty, bool quoted)
{
	int parmrk = (c == 0xff && I(tty, PARMRK)) ? 1 : 0;
	if (tty->read_cnt >= N_TTY_BUF_SIZE - parmrk - 1) {
		ring_bell(tty);
		return;
	}
	if (L(tty, ECHO)) {
		finish_erasing(tty);
		if (c == '\n' && !quoted) {
			echo_char_raw('\n', tty);
		} else {
			if (tty->canon_head == (unsigned long)tty->read_head)
				echo_set_canon_col(tty);
			echo_char(c, tty);
		}
		process_echoes(tty);
	}
	if (parmrk)
		put_tty_queue(c, tty);
	put_tty_queue(c, tty);
}

// An ordinary character: echoed and queued, or the bell when the ring is full.
void receive_plain(unsigned char c, tty_struct *tty) { echo_and_queue(c, tty, false); }

// A closing terminal still obeys the flow-control characters, and takes nothing else.
static void receive_while_closing(tty_struct *tty, unsigned char c)
{
	if (I(tty, IXON)) {
		if (c == CC(tty, VSTART)) {
			start_tty(tty);
			process_echoes(tty);
		} else if (c == CC(tty, VSTOP)) {
			stop_tty(tty);
		}
	}
}

// A character with no special meaning here, or one quoted by the literal-next character:
// echoed and queued as it is (a 0xff doubled when parity errors are marked).
static void receive_literal(tty_struct *tty, unsigned char c)
{
	tty->lnext = 0;
	echo_and_queue(c, tty, true);
}

// The interrupt, quit and suspend characters: the signal to the foreground group. False
// for any other character.
static bool receive_signal_char(tty_struct *tty, unsigned char c)
{
	int sig = 0;
	if (c == CC(tty, VINTR))
		sig = SIGINT;
	else if (c == CC(tty, VQUIT))
		sig = SIGQUIT;
	else if (c == CC(tty, VSUSP))
		sig = SIGTSTP;
	if (sig) {
		if (!L(tty, NOFLSH)) {
			n_tty_flush_buffer(tty);
			tty_driver_flush_buffer(tty);
		}
		if (I(tty, IXON))
			start_tty(tty);
		if (L(tty, ECHO)) {
			echo_char(c, tty);
			process_echoes(tty);
		}
		isig(sig, tty, false);
		return true;
	}
	return false;
}

// The line-editing characters of canonical mode: erase, kill, word erase, literal next,
// reprint, and the ends of a line. False for any other character.
static bool receive_canon_char(tty_struct *tty, unsigned char c)
{
	if (c == CC(tty, VERASE) || c == CC(tty, VKILL) || (c == CC(tty, CC_WORD_ERASE) && L(tty, IEXTEN))) {
		eraser(c, tty);
		process_echoes(tty);
		return true;
	}
	if (c == CC(tty, CC_LITERAL_NEXT) && L(tty, IEXTEN)) {
		tty->lnext = 1;
		if (L(tty, ECHO)) {
			finish_erasing(tty);
			if (L(tty, ECHO_CARET)) {
				echo_char_raw('^', tty);
				echo_char_raw('\b', tty);
				process_echoes(tty);
			}
		}
		return true;
	}
	if (c == CC(tty, CC_REPRINT) && L(tty, ECHO) && L(tty, IEXTEN)) {
		unsigned long tail = tty->canon_head;
		finish_erasing(tty);
		echo_char(c, tty);
		echo_char_raw('\n', tty);
		while (tail != (unsigned long)tty->read_head) {
			echo_char((unsigned char)tty->read_buf[tail], tty);
			tail = (tail + 1) & buf_mask;
		}
		process_echoes(tty);
		return true;
	}
	if (c == '\n') {
		if (tty->read_cnt >= N_TTY_BUF_SIZE) {
			ring_bell(tty);
			return true;
		}
		if (L(tty, ECHO) || L(tty, ECHONL)) {
			echo_char_raw('\n', tty);
			process_echoes(tty);
		}
		finish_line(c, tty);
		return true;
	}
	if (c == CC(tty, VEOF)) {
		if (tty->read_cnt >= N_TTY_BUF_SIZE)
			return true;
		if (tty->canon_head != (unsigned long)tty->read_head)
			set_bit(TTY_PUSH, &tty->flags);
		finish_line(disabled_char, tty);
		return true;
	}
	if (c == CC(tty, VEOL) || (c == CC(tty, CC_EOL2) && L(tty, IEXTEN))) {
		int parmrk = (c == 0xff && I(tty, PARMRK)) ? 1 : 0;
		if (tty->read_cnt >= N_TTY_BUF_SIZE - parmrk) {
			ring_bell(tty);
			return true;
		}
		if (L(tty, ECHO)) {
			if (tty->canon_head == (unsigned long)tty->read_head)
				echo_set_canon_col(tty);
			echo_char(c, tty);
			process_echoes(tty);
		}
		if (parmrk)
			put_tty_queue(c, tty);
		finish_line(c, tty);
		return true;
	}
	return false;
}

void n_tty_receive_char(tty_struct *tty, unsigned char c)
{
	if (tty->raw) {
		put_tty_queue(c, tty);
		return;
	}
	if (I(tty, ISTRIP))
		c &= 0x7f;
	if (I(tty, IUCLC) && L(tty, IEXTEN) && c >= 'A' && c <= 'Z')
		c = (unsigned char)(c - 'A' + 'a');

	if (tty->stopped && !tty->flow_stopped && I(tty, IXON) && I(tty, IXANY) && c != CC(tty, VSTART) &&
	    c != CC(tty, VSTOP) && c != CC(tty, VINTR) && c != CC(tty, VQUIT) && c != CC(tty, VSUSP)) {
		start_tty(tty);
		process_echoes(tty);
	}

	if (tty->closing) {
		receive_while_closing(tty, c);
		return;
	}

	if (!test_bit(c, tty->process_char_map) || tty->lnext) {
		receive_literal(tty, c);
		return;
	}

	if (I(tty, IXON)) {
		if (c == CC(tty, VSTART)) {
			start_tty(tty);
			process_echoes(tty);
			return;
		}
		if (c == CC(tty, VSTOP)) {
			stop_tty(tty);
			return;
		}
	}

	if (L(tty, ISIG) && receive_signal_char(tty, c))
		return;

	if (c == '\r') {
		if (I(tty, IGNCR))
			return;
		if (I(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && I(tty, INLCR)) {
		c = '\r';
	}

	if (tty->icanon && receive_canon_char(tty, c))
		return;

	receive_plain(c, tty);
}

// Input is ready for a reader wanting amt bytes (non-canonical) or a line (canonical).
bool input_available_p(tty_struct *tty, int amt)
{
	tty_flush_to_ldisc(tty);
	if (tty->icanon)
		return tty->canon_data != 0;
	return tty->read_cnt >= (amt ? amt : 1);
}

// One contiguous piece of the ring to user space; the bytes not copied.
unsigned long copy_from_read_buf(tty_struct *tty, unsigned char __user **b, size_t *nr)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	size_t n = (size_t)tty->read_cnt;
	if (n > (size_t)(N_TTY_BUF_SIZE - tty->read_tail))
		n = (size_t)(N_TTY_BUF_SIZE - tty->read_tail);
	spin_unlock_irqrestore(&tty->read_lock, flags);
	if (n > *nr)
		n = *nr;
	unsigned long retval = 0;
	if (n) {
		retval = copy_to_user(*b, &tty->read_buf[tty->read_tail], n);
		n -= retval;
		tty_audit_add_data(tty, (unsigned char *)&tty->read_buf[tty->read_tail], n);
		spin_lock_irqsave(&tty->read_lock, flags);
		tty->read_tail = (tty->read_tail + (int)n) & buf_mask;
		tty->read_cnt -= (int)n;
		spin_unlock_irqrestore(&tty->read_lock, flags);
		*b += n;
		*nr -= n;
	}
	return retval;
}

// A background reader of its controlling terminal is stopped with SIGTTIN.
int job_control(tty_struct *tty, file *file)
{
	if (file->f_op->write == redirected_tty_write || current->signal->tty != tty)
		return 0;
	struct pid *pgrp = tty_get_pgrp(tty);
	int ret = 0;
	if (!pgrp) {
		printk(KERN_ERR "n_tty_read: no tty->pgrp!\n");
	} else if (task_pgrp(current) != pgrp) {
		if (is_ignored(SIGTTIN) || is_current_pgrp_orphaned()) {
			ret = -EIO;
		} else {
			kill_pgrp(task_pgrp(current), SIGTTIN, 1);
			set_tsk_sigpending(current);
			ret = -ERESTARTSYS;
		}
	}
	put_pid(pgrp);
	return ret;
}

void n_tty_flush_buffer(tty_struct *tty)
{
	if (!tty->read_buf)
		return;
	reset_buffer_flags(tty);
	if (tty->link && tty->link->packet) {
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		tty->ctrl_status |= TTY_PKT_FLUSHREAD;
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		wake_up_interruptible(&tty->link->read_wait);
	}
}

void n_tty_set_termios(tty_struct *tty, ktermios *old)
{
	bool canon_change = old ? ((old->c_lflag ^ tty->termios->c_lflag) & ICANON) != 0 : true;
	if (canon_change) {
		memset(tty->read_flags, 0, sizeof(tty->read_flags));
		tty->canon_head = (unsigned long)tty->read_tail;
		tty->canon_data = 0;
		tty->erasing = 0;
	}
	if (canon_change && !L(tty, ICANON) && tty->read_cnt)
		wake_up_interruptible(&tty->read_wait);

	tty->icanon = L(tty, ICANON) != 0;
	if (test_bit(TTY_HW_COOK_IN, &tty->flags)) {
		tty->raw = 1;
		tty->real_raw = 1;
		n_tty_set_room(tty);
		return;
	}
	if (I(tty, ISTRIP | IUCLC | IGNCR | ICRNL | INLCR | PARMRK | IXON) || L(tty, ICANON | ISIG | ECHO)) {
		memset(tty->process_char_map, 0, sizeof(tty->process_char_map));
		if (I(tty, IGNCR | ICRNL))
			set_bit('\r', tty->process_char_map);
		if (I(tty, INLCR))
			set_bit('\n', tty->process_char_map);
		if (L(tty, ICANON)) {
			set_bit(CC(tty, VERASE), tty->process_char_map);
			set_bit(CC(tty, VKILL), tty->process_char_map);
			set_bit(CC(tty, VEOF), tty->process_char_map);
			set_bit('\n', tty->process_char_map);
			set_bit(CC(tty, VEOL), tty->process_char_map);
			if (L(tty, IEXTEN)) {
				set_bit(CC(tty, CC_WORD_ERASE), tty->process_char_map);
				set_bit(CC(tty, CC_LITERAL_NEXT), tty->process_char_map);
				set_bit(CC(tty, CC_EOL2), tty->process_char_map);
				if (L(tty, ECHO))
					set_bit(CC(tty, CC_REPRINT), tty->process_char_map);
			}
		}
		if (I(tty, IXON)) {
			set_bit(CC(tty, VSTART), tty->process_char_map);
			set_bit(CC(tty, VSTOP), tty->process_char_map);
		}
		if (L(tty, ISIG)) {
			set_bit(CC(tty, VINTR), tty->process_char_map);
			set_bit(CC(tty, VQUIT), tty->process_char_map);
			set_bit(CC(tty, VSUSP), tty->process_char_map);
		}
		clear_bit(disabled_char, tty->process_char_map);
		tty->raw = 0;
		tty->real_raw = 0;
	} else {
		tty->raw = 1;
		tty->real_raw = (I(tty, IGNBRK) || (!I(tty, BRKINT) && !I(tty, PARMRK))) &&
				(I(tty, IGNPAR) || !I(tty, INPCK)) && tty->driver &&
				(tty->driver->flags & TTY_DRIVER_REAL_RAW);
	}
	n_tty_set_room(tty);
	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

void n_tty_close(tty_struct *tty)
{
	n_tty_flush_buffer(tty);
	kfree(tty->read_buf);
	tty->read_buf = nullptr;
	kfree(tty->echo_buf);
	tty->echo_buf = nullptr;
}

int n_tty_open(tty_struct *tty)
{
	if (!tty)
		return -EINVAL;
	if (!tty->read_buf) {
		tty->read_buf = (char *)kzalloc(N_TTY_BUF_SIZE, GFP_KERNEL);
		if (!tty->read_buf)
			return -ENOMEM;
	}
	if (!tty->echo_buf) {
		tty->echo_buf = (unsigned char *)kzalloc(N_TTY_BUF_SIZE, GFP_KERNEL);
		if (!tty->echo_buf)
			return -ENOMEM;
	}
	reset_buffer_flags(tty);
	tty->column = 0;
	n_tty_set_termios(tty, nullptr);
	tty->minimum_to_wake = 1;
	tty->closing = 0;
	return 0;
}

void n_tty_receive_buf(tty_struct *tty, const unsigned char *cp, char *fp, int count)
{
	if (!tty->read_buf || count <= 0)
		return;

	if (tty->real_raw) {
		unsigned long flags;
		spin_lock_irqsave(&tty->read_lock, flags);
		for (int piece = 0; piece < 2 && count > 0; piece++) {
			int i = count;
			if (i > N_TTY_BUF_SIZE - tty->read_cnt)
				i = N_TTY_BUF_SIZE - tty->read_cnt;
			if (i > N_TTY_BUF_SIZE - tty->read_head)
				i = N_TTY_BUF_SIZE - tty->read_head;
			if (i <= 0)
				break;
			memcpy(tty->read_buf + tty->read_head, cp, (size_t)i);
			tty->read_head = (tty->read_head + i) & buf_mask;
			tty->read_cnt += i;
			cp += i;
			count -= i;
		}
		spin_unlock_irqrestore(&tty->read_lock, flags);
	} else {
		char flag = TTY_NORMAL;
		for (int i = 0; i < count; i++) {
			if (fp)
				flag = fp[i];
			switch (flag) {
			case TTY_NORMAL:
				n_tty_receive_char(tty, cp[i]);
				break;
			case TTY_BREAK:
				n_tty_receive_break(tty);
				break;
			case TTY_PARITY:
			case TTY_FRAME:
				n_tty_receive_parity_error(tty, cp[i]);
				break;
			case TTY_OVERRUN:
				n_tty_receive_overrun(tty);
				break;
			default: {
				char buf[64];
				printk(KERN_ERR "%s: unknown flag %d\n", tty_name(tty, buf), flag);
				break;
			}
			}
		}
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	n_tty_set_room(tty);
	if (!tty->icanon && tty->read_cnt >= tty->minimum_to_wake) {
		kill_fasync(&tty->fasync, SIGIO, POLL_IN);
		if (waitqueue_active(&tty->read_wait))
			wake_up_interruptible(&tty->read_wait);
	}
	if (tty->receive_room < throttle_threshold)
		tty_throttle(tty);
}

// How long a raw read waits (VMIN characters, VTIME tenths of a second): *time restarts
// the wait after each arrival, *timeout is the first wait.
static void raw_read_limits(tty_struct *tty, int *minimum_p, int *time_p, long *timeout_p)
{
	int minimum = 0, time = 0;
	long timeout = MAX_SCHEDULE_TIMEOUT;
	if (!tty->icanon) {
		time = (HZ / 10) * CC(tty, VTIME);
		minimum = CC(tty, VMIN);
		if (minimum) {
			if (time)
				tty->minimum_to_wake = 1;
			else if (!waitqueue_active(&tty->read_wait) || tty->minimum_to_wake > minimum)
				tty->minimum_to_wake = (unsigned short)minimum;
		} else {
			timeout = 0;
			if (time) {
				timeout = time;
				time = 0;
			}
			tty->minimum_to_wake = 1;
			minimum = 1;
		}
	}
	*minimum_p = minimum;
	*time_p = time;
	*timeout_p = timeout;
}

// Copies the queued canonical input up to the end of its first line.
static int copy_canon_line(tty_struct *tty, unsigned char __user **bp, size_t *nrp)
{
	unsigned char __user *b = *bp;
	size_t nr = *nrp;
	int retval = 0;
	while (nr && tty->read_cnt) {
		int tail = tty->read_tail;
		int eol = test_and_clear_bit(tail, tty->read_flags);
		unsigned char ch = (unsigned char)tty->read_buf[tail];
		unsigned long flags;
		spin_lock_irqsave(&tty->read_lock, flags);
		tty->read_tail = (tail + 1) & buf_mask;
		tty->read_cnt--;
		if (eol && --tty->canon_data < 0)
			tty->canon_data = 0;
		spin_unlock_irqrestore(&tty->read_lock, flags);

		// The end-of-file marker ends the line without being delivered.
		if (!eol || ch != disabled_char) {
			if (tty_put_user(tty, ch, b)) {
				retval = -EFAULT;
				break;
			}
			b++;
			nr--;
		}
		if (eol) {
			tty_audit_push(tty);
			break;
		}
	}
	*bp = b;
	*nrp = nr;
	return retval;
}

ssize_t n_tty_read(tty_struct *tty, file *file, unsigned char __user *buf, size_t nr)
{
	unsigned char __user *b = buf;
	ssize_t retval = 0;

	if (!tty->read_buf)
		return -EIO;
do_it_again:
	int c = job_control(tty, file);
	if (c < 0)
		return c;

	int minimum, time;
	long timeout;
	raw_read_limits(tty, &minimum, &time, &timeout);

	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&tty->atomic_read_lock))
			return -EAGAIN;
	} else if (mutex_lock_interruptible(&tty->atomic_read_lock)) {
		return -ERESTARTSYS;
	}
	bool packet = tty->packet && tty->link;

	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		if (packet && tty->link->ctrl_status) {
			if (b != buf)
				break;
			unsigned long flags;
			spin_lock_irqsave(&tty->link->ctrl_lock, flags);
			unsigned char cs = tty->link->ctrl_status;
			tty->link->ctrl_status = 0;
			spin_unlock_irqrestore(&tty->link->ctrl_lock, flags);
			if (tty_put_user(tty, cs, b)) {
				retval = -EFAULT;
				break;
			}
			b++;
			nr--;
			break;
		}
		set_current_state(TASK_INTERRUPTIBLE);

		long wanted = minimum - (b - buf);
		if (wanted < tty->minimum_to_wake && wanted >= 1)
			tty->minimum_to_wake = (unsigned short)wanted;

		if (!input_available_p(tty, 0)) {
			if (test_bit(TTY_OTHER_CLOSED, &tty->flags)) {
				retval = -EIO;
				break;
			}
			if (tty_hung_up_p(file))
				break;
			if (!timeout)
				break;
			if (file->f_flags & O_NONBLOCK) {
				retval = -EAGAIN;
				break;
			}
			if (signal_pending(current)) {
				retval = -ERESTARTSYS;
				break;
			}
			n_tty_set_room(tty);
			timeout = schedule_timeout(timeout);
			continue;
		}
		__set_current_state(TASK_RUNNING);

		if (packet && b == buf) {
			if (tty_put_user(tty, 0, b)) {
				retval = -EFAULT;
				break;
			}
			b++;
			nr--;
		}

		if (tty->icanon) {
			retval = copy_canon_line(tty, &b, &nr);
			if (retval)
				break;
		} else {
			unsigned long uncopied = copy_from_read_buf(tty, &b, &nr);
			uncopied += copy_from_read_buf(tty, &b, &nr);
			if (uncopied) {
				retval = -EFAULT;
				break;
			}
		}

		if (n_tty_chars_in_buffer(tty) <= unthrottle_threshold) {
			n_tty_set_room(tty);
			check_unthrottle(tty);
		}
		if (b - buf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	mutex_unlock(&tty->atomic_read_lock);
	remove_wait_queue(&tty->read_wait, &wait);
	__set_current_state(TASK_RUNNING);
	if (!waitqueue_active(&tty->read_wait))
		tty->minimum_to_wake = (unsigned short)minimum;

	ssize_t size = b - buf;
	if (size) {
		retval = size;
		if (nr)
			clear_bit(TTY_PUSH, &tty->flags);
	} else if (!retval && test_and_clear_bit(TTY_PUSH, &tty->flags)) {
		goto do_it_again;
	}
	n_tty_set_room(tty);
	return retval;
}

ssize_t n_tty_write(tty_struct *tty, file *file, const unsigned char *buf, size_t nr)
{
	const unsigned char *b = buf;
	ssize_t retval = 0;

	if (L(tty, TOSTOP) && file->f_op->write != redirected_tty_write) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	process_echoes(tty);

	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&tty->write_wait, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (output_cooked(tty)) {
			while (nr > 0) {
				ssize_t num = process_output_block(tty, b, (unsigned int)nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= (size_t)num;
				if (nr == 0)
					break;
				if (process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			while (nr > 0) {
				int c = tty->ops->write(tty, b, (int)(nr > INT_MAX ? INT_MAX : nr));
				if (c < 0) {
					retval = c;
					goto break_out;
				}
				if (!c)
					break;
				b += c;
				nr -= (size_t)c;
			}
		}
		if (!nr)
			break;
		if (file->f_flags & O_NONBLOCK) {
			retval = -EAGAIN;
			break;
		}
		schedule();
	}
break_out:
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&tty->write_wait, &wait);
	if ((size_t)(b - buf) != nr && tty->fasync)
		set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	return (b - buf) ? b - buf : retval;
}

unsigned int n_tty_poll(tty_struct *tty, file *file, poll_table_struct *wait)
{
	unsigned int mask = 0;
	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	if (input_available_p(tty, CC(tty, VTIME) ? 0 : CC(tty, VMIN)))
		mask |= POLLIN | POLLRDNORM;
	if (tty->packet && tty->link && tty->link->ctrl_status)
		mask |= POLLPRI | POLLIN | POLLRDNORM;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
		mask |= POLLHUP;
	if (tty_hung_up_p(file))
		mask |= POLLHUP;
	if (!(mask & (POLLHUP | POLLIN | POLLPRI))) {
		if (CC(tty, VMIN) && !CC(tty, VTIME))
			tty->minimum_to_wake = CC(tty, VMIN);
		else
			tty->minimum_to_wake = 1;
	}
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) &&
	    tty_chars_in_buffer(tty) < wakeup_chars && tty_write_room(tty) > 0)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

int n_tty_ioctl(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg)
{
	int value;
	switch (cmd) {
	case TTY_IOC_OUTPUT_PENDING:
		value = tty_chars_in_buffer(tty);
		break;
	case TTY_IOC_INPUT_PENDING: {
		unsigned long flags;
		spin_lock_irqsave(&tty->read_lock, flags);
		if (!L(tty, ICANON)) {
			value = tty->read_cnt;
		} else if (!tty->canon_data) {
			value = 0;
		} else {
			// Bytes of completed lines, end-of-file markers not counted.
			unsigned long tail = (unsigned long)tty->read_tail;
			value = (int)((tty->canon_head - tail) & buf_mask);
			if (!value && tty->read_cnt)
				value = N_TTY_BUF_SIZE;
			for (int n = value; n > 0; n--, tail = (tail + 1) & buf_mask) {
				if (test_bit((long)tail, tty->read_flags) && tty->read_buf[tail] == (char)disabled_char)
					value--;
			}
		}
		spin_unlock_irqrestore(&tty->read_lock, flags);
		break;
	}
	default:
		return n_tty_ioctl_helper(tty, file, cmd, arg);
	}
	return copy_to_user((void __user *)arg, &value, sizeof(value)) ? -EFAULT : 0;
}

void n_tty_write_wakeup(tty_struct *tty)
{
	if (tty->fasync && test_and_clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags))
		kill_fasync(&tty->fasync, SIGIO, POLL_OUT);
}

}  // namespace

extern "C" {

void n_tty_set_room(tty_struct *tty)
{
	int left = N_TTY_BUF_SIZE - tty->read_cnt - 1;
	// A full canonical line must still take its erase and newline characters.
	if (left <= 0)
		left = tty->icanon && !tty->canon_data;
	tty->receive_room = (unsigned int)left;
}

int is_ignored(int sig)
{
	return sigismember(&current->blocked, sig) || current->sighand->action[sig - 1].sa.sa_handler == SIG_IGN;
}

tty_ldisc_ops tty_ldisc_N_TTY = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = N_TTY,
	.flags = 0,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.chars_in_buffer = n_tty_chars_in_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.compat_ioctl = nullptr,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.hangup = nullptr,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.owner = nullptr,
	.refcount = 0,
};
}
