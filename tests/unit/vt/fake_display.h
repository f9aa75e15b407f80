// A display driver that records what the console core asks it to draw, for tests that need a
// console on no hardware.
#pragma once

#include <quorv/console.h>
#include <quorv/console_struct.h>
#include <quorv/cpu.h>
#include <quorv/interrupt.h>
#include <quorv/kbd_kern.h>
#include <quorv/vt_kern.h>

#include "../input/input_world.h"

#include <string>
#include <vector>

namespace {

struct drawn {
	std::string text;
	int y, x;
};

std::vector<drawn> draws;
std::vector<std::string> clears;
int cursor_draws;

void fake_init(vc_data *vc, int init)
{
	vc->vc_can_do_color = 1;
	if (init) {
		vc->vc_cols = 80;
		vc->vc_rows = 25;
	}
}

void fake_putcs(vc_data *, const unsigned short *cells, int count, int y, int x)
{
	std::string s;
	for (int i = 0; i < count; i++)
		s += (char)(cells[i] & 0xff);
	draws.push_back({s, y, x});
}

void fake_clear(vc_data *, int y, int x, int h, int w)
{
	clears.push_back(std::to_string(y) + "," + std::to_string(x) + " " + std::to_string(h) + "x" +
			 std::to_string(w));
}

void fake_cursor(vc_data *, int mode) { cursor_draws += mode == CURSOR_OP_DRAW; }
void fake_putc(vc_data *, int, int, int) {}
void fake_deinit(vc_data *) {}
void fake_bmove(vc_data *, int, int, int, int, int, int) {}
int fake_scroll(vc_data *, int, int, int, int) { return 0; }  // the core moves the text
int fake_switch(vc_data *) { return 1; }
int fake_blank(vc_data *, int, int) { return 0; }
const char *fake_startup(void) { return "fake display"; }

const consw fake_con = {
	.owner = nullptr,
	.con_startup = fake_startup,
	.con_init = fake_init,
	.con_deinit = fake_deinit,
	.con_clear = fake_clear,
	.con_putc = fake_putc,
	.con_putcs = fake_putcs,
	.con_cursor = fake_cursor,
	.con_scroll = fake_scroll,
	.con_bmove = fake_bmove,
	.con_switch = fake_switch,
	.con_blank = fake_blank,
};

}  // namespace

// After each host_reset, which gives the per-CPU areas their start values back (the tasklet
// lists with them): the LED tasklet the consoles schedule needs the lists. Run what is queued
// (do_softirq) before the next reset, or a tasklet stays marked queued on a list that is gone
// and never runs again.
// The start-up also gives the blank timer, armed by every con_init, a timer wheel (once).
inline void console_world()
{
	// softirq_init registers it, once per world.
	unregister_cpu_notifier(&remote_softirq_cpu_notifier);
	softirq_init();
	input_world_once();
}

// The console keyboard's input handler, registered once per program (after console_world):
// true when it registered.
inline bool keyboard_handler_once()
{
	static bool registered = [] {
		bool ok = kbd_init() == 0;
		do_softirq();  // the first LED update, before a test resets the lists
		return ok;
	}();
	return registered;
}

namespace {

// The first console afresh on this program's fake display, 80 by 25 and reset (after
// console_world); null when it could not be made.
[[maybe_unused]] vc_data *fresh_console()
{
	conswitchp = &fake_con;
	vc_cons[0].d = nullptr;
	con_init();
	vc_data *vc = vc_cons[0].d;
	if (!vc)
		return nullptr;
	acquire_console_sem();
	int resized = vc_resize(vc, 80, 25);
	reset_terminal(vc, 1);
	release_console_sem();
	return resized ? nullptr : vc;
}

}  // namespace
