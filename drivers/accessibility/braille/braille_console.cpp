// The braille console: a 40-cell braille terminal on a serial console shows either the last
// line of console output or a 40-cell window of the foreground screen (review mode, entered
// and left with Insert; the cursor keys move the window). Each changed line is sent framed.
#include <quorv/braille.h>
#include <quorv/console.h>
#include <quorv/console_struct.h>
#include <quorv/consolemap.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kbd_kern.h>
#include <quorv/keyboard.h>
#include <quorv/moduleparam.h>
#include <quorv/notifier.h>
#include <quorv/string.h>
#include <quorv/vt_kern.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "braille_console."

namespace {

bool sound;
module_param(sound, bool, 0);

// Key codes the review mode reads.
constexpr unsigned int key_home = 102, key_up = 103, key_pageup = 104, key_left = 105, key_right = 106,
		       key_down = 108, key_pagedown = 109, key_insert = 110;
// Special-key values of the lock keys.
constexpr unsigned char spec_caps = 7, spec_num = 8, spec_hold = 9;

console *braille_co;

u16 console_buf[BRAILLE_WIDTH];
int console_cursor;
int console_newline = 1;
int console_show = 1;
int lastVC = -1;

int vc_x, vc_y, lastvc_x, lastvc_y;

void beep(unsigned int freq)
{
	if (sound)
		kd_mksound(freq, HZ / 10);
}

void braille_write(u16 *buf)
{
	static u16 lastwrite[BRAILLE_WIDTH];
	if (!braille_co || !memcmp(lastwrite, buf, sizeof(lastwrite)))
		return;
	memcpy(lastwrite, buf, sizeof(lastwrite));

	unsigned char data[BRAILLE_FRAME_MAX];
	int n = braille_frame(buf, data);
	braille_co->write(braille_co, (const char *)data, n);
}

void vc_follow_cursor(vc_data *vc)
{
	vc_x = (int)(vc->vc_x - (vc->vc_x % BRAILLE_WIDTH));
	vc_y = (int)vc->vc_y;
	lastvc_x = (int)vc->vc_x;
	lastvc_y = (int)vc->vc_y;
}

void vc_maybe_cursor_moved(vc_data *vc)
{
	if ((int)vc->vc_x != lastvc_x || (int)vc->vc_y != lastvc_y)
		vc_follow_cursor(vc);
}

// Cells of the window that lie off the screen (a screen narrower than the window or not a
// multiple of it wide, or one that shrank under the window) are blank.
void vc_refresh(vc_data *vc)
{
	u16 buf[BRAILLE_WIDTH];
	int cols = (int)vc->vc_cols, rows = (int)vc->vc_rows;
	for (int i = 0; i < BRAILLE_WIDTH; i++) {
		int x = vc_x + i;
		if (x < 0 || x >= cols || vc_y < 0 || vc_y >= rows) {
			buf[i] = ' ';
			continue;
		}
		int offset = 2 * (x + vc_y * cols);
		buf[i] = inverse_translate(vc, screen_glyph(vc, offset), 1);
	}
	braille_write(buf);
}

void console_clear()
{
	for (u16 &c : console_buf)
		c = ' ';
	console_cursor = 0;
}

void console_put(u16 c)
{
	if (console_cursor == BRAILLE_WIDTH) {
		memmove(console_buf, console_buf + 1, sizeof(console_buf) - sizeof(console_buf[0]));
		console_cursor--;
	}
	console_buf[console_cursor++] = c;
}

// Review mode's keys: true when the key was consumed.
bool review_key(vc_data *vc, unsigned int key)
{
	int cols = (int)vc->vc_cols, rows = (int)vc->vc_rows;
	switch (key) {
	case key_insert:
		beep(440);
		console_show = 1;
		lastVC = -1;
		braille_write(console_buf);
		return true;
	case key_left:
		if (vc_x > 0) {
			vc_x -= BRAILLE_WIDTH;
			if (vc_x < 0)
				vc_x = 0;
		} else if (vc_y >= 1) {
			beep(880);
			vc_y--;
			vc_x = cols > BRAILLE_WIDTH ? cols - BRAILLE_WIDTH : 0;
		} else {
			beep(220);
		}
		break;
	case key_right:
		if (vc_x + BRAILLE_WIDTH < cols) {
			vc_x += BRAILLE_WIDTH;
		} else if (vc_y + 1 < rows) {
			beep(880);
			vc_y++;
			vc_x = 0;
		} else {
			beep(220);
		}
		break;
	case key_down:
		if (vc_y + 1 < rows)
			vc_y++;
		else
			beep(220);
		break;
	case key_up:
		if (vc_y >= 1)
			vc_y--;
		else
			beep(220);
		break;
	case key_home:
		vc_follow_cursor(vc);
		break;
	case key_pageup:
		vc_x = 0;
		vc_y = 0;
		break;
	case key_pagedown:
		vc_x = 0;
		vc_y = rows - 1;
		break;
	default:
		return false;
	}
	vc_refresh(vc);
	return true;
}

int keyboard_notifier_call(notifier_block *, unsigned long code, void *data)
{
	keyboard_notifier_param *param = (keyboard_notifier_param *)data;
	vc_data *vc = param->vc;
	if (!param->down)
		return NOTIFY_OK;

	if (code == KBDNOTE_KEYCODE) {
		if (console_show) {
			if (param->value != key_insert)
				return NOTIFY_OK;
			beep(880);
			vc_maybe_cursor_moved(vc);
			vc_refresh(vc);
			console_show = 0;
			return NOTIFY_STOP;
		}
		return review_key(vc, param->value) ? NOTIFY_STOP : NOTIFY_OK;
	}
	if (code == KBDNOTE_POST_KEYSYM && (param->value >> 8) == 0xf0u + KSYM_SPECIAL) {
		int led;
		switch (KSYM_VAL(param->value)) {
		case spec_caps: led = LOCKLED_CAPS; break;
		case spec_num: led = LOCKLED_NUM; break;
		case spec_hold: led = LOCKLED_SCROLL; break;
		default: return NOTIFY_OK;
		}
		beep(param->ledstate & (1 << led) ? 880 : 440);
	}
	return NOTIFY_OK;
}

void console_write_char(vc_data *vc, unsigned int c)
{
	if (c == 8 || c == 127) {
		if (console_cursor > 0) {
			console_cursor--;
			console_buf[console_cursor] = ' ';
		}
	} else if (c >= 10 && c <= 13) {
		console_newline = 1;
	} else if (c == '\t' || c >= 32) {
		if (console_newline) {
			console_clear();
			console_newline = 0;
		}
		console_put(c == '\t' ? ' ' : (u16)c);
	} else {
		return;
	}
	if (console_show) {
		braille_write(console_buf);
	} else {
		vc_maybe_cursor_moved(vc);
		vc_refresh(vc);
	}
}

int vt_notifier_call(notifier_block *, unsigned long code, void *data)
{
	vt_notifier_param *param = (vt_notifier_param *)data;
	vc_data *vc = param->vc;
	switch (code) {
	case VTN_WRITE:
		if (vc->vc_num == fg_console)
			console_write_char(vc, param->c);
		break;
	case VTN_UPDATE:
		if (console_show) {
			if (vc->vc_num != lastVC) {
				lastVC = vc->vc_num;
				console_clear();
				braille_write(console_buf);
			}
		} else {
			vc_maybe_cursor_moved(vc);
			vc_refresh(vc);
		}
		break;
	}
	return NOTIFY_OK;
}

notifier_block keyboard_notifier_block = {keyboard_notifier_call, nullptr, 0};
notifier_block vt_notifier_block = {vt_notifier_call, nullptr, 0};

}  // namespace

extern "C" {

int braille_frame(const u16 *cells, unsigned char *out)
{
	int n = 0;
	unsigned char csum = '>';
	out[n++] = 0x02;
	out[n++] = '>';
	auto put = [&](unsigned char c) {
		if (c <= 0x05) {
			out[n++] = 0x01;
			c |= 0x40;
		}
		out[n++] = c;
	};
	for (int i = 0; i < BRAILLE_WIDTH; i++) {
		u16 c = cells[i];
		if (c >= 0x100)
			c = '?';
		else if (c == 0)
			c = ' ';
		csum ^= (unsigned char)c;
		put((unsigned char)c);
	}
	put(csum);
	out[n++] = 0x02;
	return n;
}

int braille_register_console(console *co, int index, char *console_options, char *braille_options)
{
	if (braille_co)
		return -ENODEV;
	if (co->setup) {
		int ret = co->setup(co, console_options ? console_options : (char *)"57600o8");
		if (ret != 0)
			return ret;
	}
	co->flags |= CON_ENABLED;
	co->index = (short)index;
	braille_co = co;
	register_keyboard_notifier(&keyboard_notifier_block);
	register_vt_notifier(&vt_notifier_block);
	return 0;
}

int braille_unregister_console(console *co)
{
	if (braille_co != co)
		return -EINVAL;
	unregister_keyboard_notifier(&keyboard_notifier_block);
	unregister_vt_notifier(&vt_notifier_block);
	braille_co = nullptr;
	return 0;
}

}  // extern "C"
