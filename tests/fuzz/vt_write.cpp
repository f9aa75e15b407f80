// The console's escape machine: bytes as a program writes them, cut into writes where the input
// says (so sequences and UTF-8 characters split across writes), on a console over a display
// driver that draws nothing and resized to a size the input picks. Whatever arrives, every
// write takes all its bytes and the cursor stays on the screen; answers to queries go through
// the tty's flip buffers to a line discipline that drops them.
#include "host_kernel.h"
#include "null_console.h"

#include <quorv/console.h>
#include <quorv/console_struct.h>
#include <quorv/interrupt.h>
#include <quorv/timer.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/workqueue.h>
#include <quorv/vt_kern.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const consw null_con = null_console::driver();

// Answers to queries (cursor position, identity) reach a line discipline that drops them.
void drop_input(tty_struct *, const unsigned char *, char *, int) {}
ssize_t nothing_unread(tty_struct *) { return 0; }
tty_ldisc_ops drop_ops = {.name = "drop", .chars_in_buffer = nothing_unread, .receive_buf = drop_input};
tty_ldisc drop = {&drop_ops, {1}};  // the tty's own reference, never dropped

vc_data *con;
tty_struct tty;
ktermios tio;

void check_screen()
{
	unsigned long end = (unsigned long)con->vc_screenbuf + con->vc_screenbuf_size;
	if (con->vc_x >= con->vc_cols || con->vc_y >= con->vc_rows || con->vc_pos < con->vc_origin ||
	    con->vc_pos + 2 > con->vc_origin + con->vc_screenbuf_size || con->vc_origin + con->vc_screenbuf_size > end ||
	    con->vc_top >= con->vc_bottom || con->vc_bottom > con->vc_rows)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!con) {
		host_reset();
		softirq_init();
		init_timers();
		conswitchp = &null_con;
		con_init();
		con = vc_cons[0].d;
		tty_buffer_init(&tty);
		tio = tty_std_termios;
		tty.termios = &tio;
		tty.ldisc = &drop;
		tty.receive_room = 4096;
		set_bit(TTY_LDISC, &tty.flags);
		con->vc_tty = &tty;
		tty.driver_data = con;
	}
	if (size < 2)
		return 0;
	acquire_console_sem();
	vc_resize(con, 1 + data[0] % 160, 1 + data[1] % 64);
	reset_terminal(con, 1);
	release_console_sem();
	check_screen();
	data += 2;
	size -= 2;
	while (size) {
		// A length byte, then that many bytes (at least one) as one write.
		size_t n = 1 + (data[0] & 0x3f);
		data++;
		size--;
		if (n > size)
			n = size;
		if (!n)
			break;
		if (do_con_write(&tty, data, (int)n) != (int)n)
			abort();
		check_screen();
		data += n;
		size -= n;
	}
	flush_scheduled_work();
	do_softirq();
	return 0;
}
