// Arbitrary bytes as a packet and a filter program: the checker must refuse or admit without
// reading past the program, and an admitted program must run to a result reading nothing
// outside the packet, its headers or its fragment list. The packets are split between a
// linear part and a fragment list, so loads across the two take the copying path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/filter.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>

namespace {

// An exact-size data area, so that the sanitizer sees any read past the tail; the shared
// information, which the buffer finds at its end pointer, lies apart.
struct area {
	std::vector<uint8_t> bytes;
	skb_shared_info shinfo = {};
	sk_buff skb = {};
	area(const uint8_t *data, size_t n, size_t headroom) : bytes(headroom + n)
	{
		if (n)
			memcpy(bytes.data() + headroom, data, n);
		skb.head = bytes.data();
		skb.data = skb.head + headroom;
		skb.tail = skb.data + n;
		skb.end = (unsigned char *)&shinfo;
		skb.len = (unsigned)n;
	}
};

}  // namespace

// Layout: packet length, bytes in the linear part, network and link header offsets in the
// linear part, then the packet and the program (8 bytes an instruction).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4 || size > 4 + 255 + 8 * 64)
		return 0;
	host_reset();  // the leftover warnings would otherwise pile up in the host log
	size_t len = data[0], head = data[1];
	if (len + 4 > size)
		return 0;
	const uint8_t *packet = data + 4;
	// At least one byte on the fragment list. The attribute searches read linear packets only,
	// and there they read attribute headers at any alignment: the machine allows it, the
	// undefined-behaviour checks do not. The unit tests cover them.
	if (len == 0)
		return 0;
	if (head >= len)
		head = len - 1;
	std::vector<sock_filter> prog((size - 4 - len) / 8);
	if (!prog.empty())
		memcpy(prog.data(), packet + len, prog.size() * 8);
	if (sk_chk_filter(prog.data(), (int)prog.size()) != 0)
		return 0;

	const size_t headroom = 16;
	area first(packet, head, headroom), rest(packet + head, len - head, 0);
	skb_shinfo(&first.skb)->frag_list = &rest.skb;
	first.skb.len += rest.skb.len;
	first.skb.data_len = rest.skb.len;
	first.skb.network_header = first.skb.head + data[2] % (headroom + head + 1);
	first.skb.mac_header = first.skb.head + data[3] % (headroom + head + 1);
	net_device dev = {};
	dev.ifindex = 1;
	first.skb.dev = &dev;
	sk_run_filter(&first.skb, prog.data(), (int)prog.size());
	return 0;
}
