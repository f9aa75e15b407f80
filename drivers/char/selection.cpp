// Selection on the shown console: a mouse program marks text by character, word or line, the
// marked cells are shown inverted and their text kept (as UTF-8 when the keyboard is in Unicode
// mode), and pasting feeds it to a terminal as if typed. Offsets are in bytes of the screen
// buffer, two a cell. Everything but pasting runs under the console semaphore.
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/kbd_kern.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/tty.h>
#include <quorv/tty_ldisc.h>
#include <quorv/uaccess.h>
#include <quorv/vt_kern.h>
#include <quorv/wait.h>

extern "C" {
vc_data *sel_cons;
}

namespace {

struct tiocl_selection {
	u16 xs, ys, xe, ye, sel_mode;  // 1-based cells
};
static_assert(sizeof(tiocl_selection) == 10);

int sel_start = -1;
int sel_end;
char *sel_buffer;
int sel_buffer_lth;
bool use_unicode;

// Characters that belong to words: digits, letters, '_' and the Latin-1 letters.
u32 inwordLut[8] = {0, 0x03FF0000, 0x87FFFFFE, 0x07FFFFFE, 0, 0, 0xFF7FFFFF, 0xFF7FFFFF};

bool inword(u16 c) { return c > 0xff || ((inwordLut[c >> 5] >> (c & 31)) & 1); }
bool is_space(u16 c) { return c == ' '; }
// The first or last cell of a row.
bool atedge(int p, int size_row) { return !(p % size_row) || !((p + 2) % size_row); }

void highlight(int s, int e) { invert_screen(sel_cons, s, e - s + 2, 1); }
void highlight_pointer(int where) { complement_pos(sel_cons, where); }

int store_utf8(u16 c, char *p)
{
	if (c < 0x80) {
		p[0] = (char)c;
		return 1;
	}
	if (c < 0x800) {
		p[0] = (char)(0xc0 | (c >> 6));
		p[1] = (char)(0x80 | (c & 0x3f));
		return 2;
	}
	p[0] = (char)(0xe0 | (c >> 12));
	p[1] = (char)(0x80 | ((c >> 6) & 0x3f));
	p[2] = (char)(0x80 | (c & 0x3f));
	return 3;
}

// A coordinate, 1-based from the user, to a 0-based cell inside the screen (0 means the last).
u16 clamp(u16 v, unsigned limit)
{
	v = (u16)(v - 1);
	return v > limit - 1 ? (u16)(limit - 1) : v;
}

}  // namespace

extern "C" {

unsigned short sel_pos(int n)
{
	return inverse_translate(sel_cons, screen_glyph(sel_cons, n), use_unicode);
}

void clear_selection(void)
{
	if (!sel_cons)
		return;
	highlight_pointer(-1);
	if (sel_start != -1) {
		highlight(sel_start, sel_end);
		sel_start = -1;
	}
}

int set_selection(const void __user *sel, tty_struct *tty)
{
	vc_data *vc = vc_cons[fg_console].d;
	poke_blanked_console();
	tiocl_selection v;
	if (copy_from_user(&v, sel, sizeof(v)))
		return -EFAULT;
	u16 xs = clamp(v.xs, vc->vc_cols), ys = clamp(v.ys, vc->vc_rows);
	u16 xe = clamp(v.xe, vc->vc_cols), ye = clamp(v.ye, vc->vc_rows);
	int size_row = (int)vc->vc_size_row;
	int ps = ys * size_row + (xs << 1);
	int pe = ye * size_row + (xe << 1);
	int mode = v.sel_mode;

	if (mode == 4) {
		clear_selection();
		return 0;
	}
	if (mouse_reporting() && (mode & 16)) {
		mouse_report(tty, mode & 15, xs, ys);
		return 0;
	}
	if (ps > pe) {
		int tmp = ps;
		ps = pe;
		pe = tmp;
	}
	if (sel_cons != vc) {
		clear_selection();
		sel_cons = vc;
	}
	use_unicode = kbd_table[fg_console].kbdmode == KBDTRANS_UNICODE;

	int new_sel_start, new_sel_end;
	bool spc;
	switch (mode) {
	case 0:
		new_sel_start = ps;
		new_sel_end = pe;
		break;
	case 1:
		spc = is_space(sel_pos(ps));
		for (new_sel_start = ps;; ps -= 2) {
			u16 c = sel_pos(ps);
			if ((spc && !is_space(c)) || (!spc && !inword(c)))
				break;
			new_sel_start = ps;
			if (!(ps % size_row))
				break;
		}
		spc = is_space(sel_pos(pe));
		for (new_sel_end = pe;; pe += 2) {
			u16 c = sel_pos(pe);
			if ((spc && !is_space(c)) || (!spc && !inword(c)))
				break;
			new_sel_end = pe;
			if (!((pe + 2) % size_row))
				break;
		}
		break;
	case 2:
		new_sel_start = ps - ps % size_row;
		new_sel_end = pe + size_row - pe % size_row - 2;
		break;
	case 3:
		highlight_pointer(pe);
		return 0;
	default:
		return -EINVAL;
	}

	highlight_pointer(-1);
	// Spaces up to the end of the row are taken along.
	if (new_sel_end > new_sel_start && !atedge(new_sel_end, size_row) && is_space(sel_pos(new_sel_end))) {
		for (pe = new_sel_end + 2;; pe += 2)
			if (!is_space(sel_pos(pe)) || atedge(pe, size_row))
				break;
		if (is_space(sel_pos(pe)))
			new_sel_end = pe;
	}
	if (sel_start == -1) {
		highlight(new_sel_start, new_sel_end);
	} else if (new_sel_start == sel_start) {
		if (new_sel_end == sel_end)
			return 0;
		if (new_sel_end > sel_end)
			highlight(sel_end + 2, new_sel_end);
		else
			highlight(new_sel_end + 2, sel_end);
	} else if (new_sel_end == sel_end) {
		if (new_sel_start < sel_start)
			highlight(new_sel_start, sel_start - 2);
		else
			highlight(sel_start, new_sel_start - 2);
	} else {
		clear_selection();
		highlight(new_sel_start, new_sel_end);
	}
	sel_start = new_sel_start;
	sel_end = new_sel_end;

	int multiplier = use_unicode ? 3 : 1;
	char *bp = (char *)kmalloc((size_t)(((sel_end - sel_start) / 2 + 1) * multiplier), GFP_KERNEL);
	if (!bp) {
		printk(KERN_WARNING "selection: kmalloc() failed\n");
		clear_selection();
		return -ENOMEM;
	}
	kfree(sel_buffer);
	sel_buffer = bp;
	// Spaces that end a row are dropped and the row ends in a carriage return; a full row runs
	// on into the next.
	char *obp = bp;
	for (int i = sel_start; i <= sel_end; i += 2) {
		u16 c = sel_pos(i);
		if (use_unicode)
			bp += store_utf8(c, bp);
		else
			*bp++ = (char)c;
		if (!is_space(c))
			obp = bp;
		if (!((i + 2) % size_row)) {
			if (obp != bp) {
				bp = obp;
				*bp++ = '\r';
			}
			obp = bp;
		}
	}
	sel_buffer_lth = (int)(bp - sel_buffer);
	return 0;
}

int sel_loadlut(const void __user *arg)
{
	u32 lut[8];
	if (copy_from_user(lut, (const char __user *)arg + 4, sizeof(lut)))
		return -EFAULT;
	memcpy(inwordLut, lut, sizeof(lut));
	return 0;
}

// Feeds the selection to the tty's line discipline as the reader makes room; a signal ends the
// wait.
int paste_selection(tty_struct *tty)
{
	vc_data *vc = (vc_data *)tty->driver_data;
	acquire_console_sem();
	poke_blanked_console();
	release_console_sem();

	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&vc->paste_wait, &wait);
	int pasted = 0;
	while (sel_buffer && sel_buffer_lth > pasted) {
		set_current_state(TASK_INTERRUPTIBLE);
		int count = sel_buffer_lth - pasted;
		if (count > (int)tty->receive_room)
			count = (int)tty->receive_room;
		if (test_bit(TTY_THROTTLED, &tty->flags) || !count) {
			if (signal_pending(current))
				break;
			// Unthrottling wakes the wait; a full buffer that is not throttled is polled.
			if (count)
				schedule();
			else
				schedule_timeout(1);
			continue;
		}
		ld->ops->receive_buf(tty, (const unsigned char *)sel_buffer + pasted, nullptr, count);
		pasted += count;
	}
	remove_wait_queue(&vc->paste_wait, &wait);
	__set_current_state(TASK_RUNNING);
	tty_ldisc_deref(ld);
	return 0;
}
}
