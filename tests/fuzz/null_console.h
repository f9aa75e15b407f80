// The console fuzz targets' display: a driver that draws nothing, 80x25 when first set up, with
// colour. A target that needs fonts adds its own font calls to a copy.
#pragma once

#include <quorv/console.h>
#include <quorv/console_struct.h>

namespace null_console {

inline void init(vc_data *vc, int init)
{
	vc->vc_can_do_color = 1;
	if (init) {
		vc->vc_cols = 80;
		vc->vc_rows = 25;
	}
}
inline void deinit(vc_data *) {}
inline void clear(vc_data *, int, int, int, int) {}
inline void put_char(vc_data *, int, int, int) {}
inline void put_chars(vc_data *, const unsigned short *, int, int, int) {}
inline void cursor(vc_data *, int) {}
inline int scroll(vc_data *, int, int, int, int) { return 0; }
inline void bmove(vc_data *, int, int, int, int, int, int) {}
inline int switch_to(vc_data *) { return 1; }
inline int blank(vc_data *, int, int) { return 0; }
inline const char *startup(void) { return "null display"; }

inline consw driver()
{
	consw d{};
	d.owner = nullptr;
	d.con_startup = startup;
	d.con_init = init;
	d.con_deinit = deinit;
	d.con_clear = clear;
	d.con_putc = put_char;
	d.con_putcs = put_chars;
	d.con_cursor = cursor;
	d.con_scroll = scroll;
	d.con_bmove = bmove;
	d.con_switch = switch_to;
	d.con_blank = blank;
	return d;
}

}  // namespace null_console
