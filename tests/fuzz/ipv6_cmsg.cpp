// Arbitrary bytes as the control data of an IPv6 datagram send: record lengths, levels, types
// and contents are the sender's own. Whatever they hold, the walk reads nothing outside the
// given bytes, and the option set it returns points only at whole headers inside them, with
// its two lengths the sums of the headers it holds.
//
// Input: one control byte (bit 0: the sender may send raw options, bits 1-2: the output
// interface already chosen, none, the loopback device or one that does not exist), then the
// control data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/flow.h>
#include <quorv/idr.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

void setup()
{
	host_reset();
	fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
	idr_init_cache();
	init_timers();
	skb_init();
	if (devices_init() || classes_init() || net_ns_init() || net_dev_init())
		abort();
}

int hdr_len(const void *h) { return (((const uint8_t *)h)[1] + 1) * 8; }

// A header the set points at lies wholly inside the control data.
void check_inside(const void *h, const std::vector<uint8_t> &bytes)
{
	if (!h)
		return;
	auto *p = (const uint8_t *)h;
	if (p < bytes.data() || p + hdr_len(h) > bytes.data() + bytes.size())
		abort();
}

int len_of(const void *h) { return h ? hdr_len(h) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 1 || size > 4096)
		return 0;
	host_set_capable(data[0] & 1);
	static const int oifs[] = {0, 1, 4711, 0};
	// An exact-size copy, so that the sanitizer sees any read past the end.
	std::vector<uint8_t> bytes(data + 1, data + size);
	msghdr msg = {};
	msg.msg_control = bytes.data();
	msg.msg_controllen = bytes.size();
	flowi fl = {};
	fl.oif = oifs[(data[0] >> 1) & 3];
	ipv6_txoptions opt = {};
	int hlimit = -2, tclass = -2;
	if (datagram_send_ctl(&init_net, &msg, &fl, &opt, &hlimit, &tclass) == 0) {
		check_inside(opt.hopopt, bytes);
		check_inside(opt.dst0opt, bytes);
		check_inside(opt.srcrt, bytes);
		check_inside(opt.dst1opt, bytes);
		if (opt.opt_flen != len_of(opt.dst1opt) ||
		    opt.opt_nflen != len_of(opt.hopopt) + len_of(opt.dst0opt) + len_of(opt.srcrt))
			abort();
		if (hlimit < -2 || hlimit > 255 || tclass < -2 || tclass > 255)
			abort();
	}
	return 0;
}
