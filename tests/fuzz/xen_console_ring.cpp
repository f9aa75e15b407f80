// The Xen console back end over a console page whose indices and bytes come from a hostile
// daemon: reads take only what the input ring holds (a broken one is reset, nothing read), writes
// finish while the daemon moves the output consumer where it likes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/page_types.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

namespace {

alignas(4096) xencons_interface cons_page;
start_info info;
// The daemon's moves of the output consumer, one per yield; then it drains honestly.
const uint8_t *moves;
size_t nr_moves;

void daemon_runs(void)
{
	if (nr_moves >= 4) {
		u32 by;
		memcpy(&by, moves, 4);
		moves += 4;
		nr_moves -= 4;
		cons_page.out_cons += by;
	} else {
		cons_page.out_cons = cons_page.out_prod;
	}
}

u32 word(const uint8_t *p)
{
	u32 v;
	memcpy(&v, p, 4);
	return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Indices (in_cons, in_prod, out_cons, out_prod), the reader's room, the text's length.
	if (size < 18)
		return 0;
	static bool started = [] {
		host_reset();
		xen_features[XENFEAT_auto_translated_physmap] = 1;
		info.console.mfn = __pa(&cons_page) >> PAGE_SHIFT;
		info.console.evtchn = xensim::open_port(xensim::port_kind::interdomain);
		xen_start_info = &info;
		xen_domain_type = XEN_PV_DOMAIN;
		xensim::sim().on_yield = daemon_runs;
		return true;
	}();
	(void)started;
	host_log_reset();
	xensim::sim().sends.clear();
	memset(&cons_page, 0, sizeof(cons_page));
	cons_page.in_cons = word(data);
	cons_page.in_prod = word(data + 4);
	cons_page.out_cons = word(data + 8);
	cons_page.out_prod = word(data + 12);
	int room = data[16];
	size_t text_len = data[17] * 16u;
	data += 18;
	size -= 18;
	size_t in_len = size < sizeof(cons_page.in) ? size : sizeof(cons_page.in);
	memcpy(cons_page.in, data, in_len);
	data += in_len;
	size -= in_len;
	if (text_len > size)
		text_len = size;
	moves = data + text_len;
	nr_moves = size - text_len;

	u32 cons = cons_page.in_cons, prod = cons_page.in_prod;
	char buf[256];
	int got = read_console(0, buf, room);
	if (prod - cons > sizeof(cons_page.in)) {
		// A broken ring is reset to empty, nothing read from it.
		if (got != 0 || cons_page.in_cons != prod)
			__builtin_trap();
	} else {
		u32 want = prod - cons < (u32)room ? prod - cons : (u32)room;
		if (got != (int)want || cons_page.in_cons != cons + want)
			__builtin_trap();
		for (u32 i = 0; i < want; i++)
			if (buf[i] != cons_page.in[(cons + i) & (sizeof(cons_page.in) - 1)])
				__builtin_trap();
	}

	if (write_console(0, (const char *)data, (int)text_len) != (int)text_len)
		__builtin_trap();
	return 0;
}
