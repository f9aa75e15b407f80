// The display driver that shows nothing: consoles bound to it keep their text in their own
// buffers. It stands in when no display hardware answers.
#include <quorv/console_struct.h>
#include <quorv/vt_kern.h>

#define DUMMY_COLUMNS 80
#define DUMMY_ROWS 25

namespace {

const char *dummycon_startup(void) { return "dummy device"; }

void dummycon_init(vc_data *vc, int init)
{
	vc->vc_can_do_color = 1;
	if (init) {
		vc->vc_cols = DUMMY_COLUMNS;
		vc->vc_rows = DUMMY_ROWS;
	} else {
		vc_resize(vc, DUMMY_COLUMNS, DUMMY_ROWS);
	}
}

// One entry for every slot that does nothing; each slot's own signature calls through it.
int dummycon_dummy(void) { return 0; }

template <typename R, typename... A>
R dummy(A...) { return (R)dummycon_dummy(); }

}  // namespace

extern "C" const consw dummy_con = {
	.owner = nullptr,
	.con_startup = dummycon_startup,
	.con_init = dummycon_init,
	.con_deinit = dummy<void, vc_data *>,
	.con_clear = dummy<void, vc_data *, int, int, int, int>,
	.con_putc = dummy<void, vc_data *, int, int, int>,
	.con_putcs = dummy<void, vc_data *, const unsigned short *, int, int, int>,
	.con_cursor = dummy<void, vc_data *, int>,
	.con_scroll = dummy<int, vc_data *, int, int, int, int>,
	.con_bmove = dummy<void, vc_data *, int, int, int, int, int, int>,
	.con_switch = dummy<int, vc_data *>,
	.con_blank = dummy<int, vc_data *, int, int>,
	.con_font_set = dummy<int, vc_data *, console_font *, unsigned>,
	.con_font_get = dummy<int, vc_data *, console_font *>,
	.con_font_default = dummy<int, vc_data *, console_font *, char *>,
	.con_font_copy = dummy<int, vc_data *, int>,
	.con_resize = nullptr,
	.con_set_palette = dummy<int, vc_data *, const unsigned char *>,
	.con_scrolldelta = dummy<int, vc_data *, int>,
};
