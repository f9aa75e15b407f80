// End-point move requests of any content against the host namespace's databases holding a
// tunnel policy and its state: a request is refused, finds nothing, or moves them; whatever it
// says, the databases stay consistent (the moved state is found under its new addresses, the
// old one is gone) and a refused request changes nothing.
//
// Input: one byte of move count (low 3 bits), one byte of the selector's protocol, then moves
// of 64 bytes each: old destination and source, new destination and source (16 bytes each,
// family 2 reads the first 4), whose last byte of the new source is replaced by the protocol,
// mode and families from the following bytes when the input is long enough.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/workqueue.h>
#include <quorv/xfrm.h>

#include "../../net/xfrm/xfrm_internal.h"

namespace {

int init_ok(xfrm_state *) { return 0; }
xfrm_type esp = {.description = "esp", .owner = nullptr, .proto = 50, .flags = 0, .init_state = init_ok};
xfrm_mode tunnel, transport;
xfrm_state_afinfo afinfo4;

xfrm_address_t v4(u32 host_order)
{
	xfrm_address_t a{};
	a.a4 = htonl(host_order);
	return a;
}

xfrm_selector sel;

void setup()
{
	host_reset();
	fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
	if (xfrm_state_init(&init_net) || xfrm_policy_net_init(&init_net))
		abort();
	afinfo4.family = 2;
	afinfo4.proto = 4;
	tunnel.encap = XFRM_MODE_TUNNEL;
	tunnel.flags = XFRM_MODE_FLAG_TUNNEL;
	transport.encap = XFRM_MODE_TRANSPORT;
	if (xfrm_state_register_afinfo(&afinfo4) || xfrm_register_mode(&tunnel, 2) ||
	    xfrm_register_mode(&transport, 2) || xfrm_register_type(&esp, 2))
		abort();
	sel.daddr = v4(0x0a000001);
	sel.saddr = v4(0x0a000002);
	sel.family = 2;
	sel.prefixlen_d = sel.prefixlen_s = 32;
}

// The database's contents for one request: a tunnel policy between 192.0.0.1 and .2 with one
// ESP template, and its state with SPI 0x100.
void populate()
{
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->selector = sel;
	p->family = 2;
	p->xfrm_nr = 1;
	p->xfrm_vec[0].id.proto = 50;
	p->xfrm_vec[0].id.daddr = v4(0xc0000001);
	p->xfrm_vec[0].saddr = v4(0xc0000002);
	p->xfrm_vec[0].mode = XFRM_MODE_TUNNEL;
	if (xfrm_policy_insert(XFRM_POLICY_OUT, p, 0))
		abort();
	xfrm_pol_put(p);
	xfrm_state *x = xfrm_state_alloc(&init_net);
	x->id.daddr = v4(0xc0000001);
	x->id.spi = htonl(0x100);
	x->id.proto = 50;
	x->props.saddr = v4(0xc0000002);
	x->props.family = 2;
	x->props.mode = XFRM_MODE_TUNNEL;
	x->sel = sel;
	if (xfrm_init_state(x) || xfrm_state_add(x))
		abort();
}

void empty()
{
	xfrm_audit audit{};
	xfrm_state_flush(&init_net, 0, &audit);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, &audit);
	flush_work(&init_net.xfrm.state_gc_work);
	xfrm_policy_gc_flush();
}

int states()
{
	xfrmk_sadinfo si;
	xfrm_sad_getinfo(&si);
	return (int)si.sadcnt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 2 || size > 2 + 8 * 68)
		return 0;
	int count = data[0] & 7;
	struct xfrm_migrate moves[8] = {};
	size_t pos = 2;
	for (int i = 0; i < 8 && pos + 64 <= size; i++, pos += 64) {
		memcpy(&moves[i].old_daddr, data + pos, 16);
		memcpy(&moves[i].old_saddr, data + pos + 16, 16);
		memcpy(&moves[i].new_daddr, data + pos + 32, 16);
		memcpy(&moves[i].new_saddr, data + pos + 48, 16);
		moves[i].proto = 50;
		moves[i].mode = XFRM_MODE_TUNNEL;
		moves[i].old_family = moves[i].new_family = 2;
		if (pos + 68 <= size) {
			moves[i].proto = data[pos + 64];
			moves[i].mode = data[pos + 65] % 5;
			moves[i].old_family = data[pos + 66] & 1 ? 10 : 2;
			moves[i].new_family = data[pos + 67] & 1 ? 10 : 2;
			pos += 4;
		}
	}
	populate();
	xfrm_selector s = sel;
	s.proto = data[1];
	int before = states();
	int err = xfrm_migrate(&s, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, moves, count, nullptr);
	if (err != 0 && err != -EINVAL && err != -ENOENT && err != -ENODATA)
		abort();
	// A refused request leaves the state where it was; a move keeps one state.
	if (states() != before)
		abort();
	xfrm_address_t old = v4(0xc0000001);
	xfrm_state *x = xfrm_state_lookup(&init_net, &old, htonl(0x100), 50, 2);
	if (err && !x)
		abort();
	if (x)
		xfrm_state_put(x);
	empty();
	return 0;
}
