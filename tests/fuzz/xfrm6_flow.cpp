// IPv6 packets of any bytes and any length given to the IPsec flow decoding, in both
// directions: the extension-header walk, ports, ICMPv6 type and code and the Mobility Header
// type are read only when the packet holds them (the packet sits at the end of an exactly sized
// copy), and the flow always carries the packet's addresses.
//
// Input: one byte choosing the first next header (0 the input's own byte, then hop-by-hop,
// routing, fragment, destination options, TCP, UDP, ICMPv6, Mobility Header, ESP), then the
// packet's bytes from the IPv6 header on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/ipv6.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm.h>

#include "../../net/ipv6/xfrm6.h"

namespace {

const uint8_t first_headers[] = {0, 0, 43, 44, 60, 6, 17, 58, 135, 50};

void setup()
{
	host_reset();
	fake_machine::build({.dma = 256, .normal = 512, .high = 0});
	skb_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 1 + sizeof(ipv6hdr) || size > 1 + 1500)
		return 0;
	size_t len = size - 1;
	sk_buff *skb = alloc_skb((unsigned)len, GFP_ATOMIC);
	if (!skb)
		return 0;
	memcpy(skb_put(skb, (unsigned)len), data + 1, len);
	skb->network_header = skb->data;
	skb->transport_header = skb->data + sizeof(ipv6hdr);
	IP6CB(skb)->nhoff = offsetof(ipv6hdr, nexthdr);
	auto *hdr = reinterpret_cast<ipv6hdr *>(skb->data);
	uint8_t choice = data[0] % sizeof(first_headers);
	if (choice)
		hdr->nexthdr = first_headers[choice];
	for (int reverse = 0; reverse < 2; reverse++) {
		flowi fl;
		_decode_session6(skb, &fl, reverse);
		hdr = ipv6_hdr(skb);
		const in6_addr *d = reverse ? &hdr->saddr : &hdr->daddr;
		if (memcmp(fl.nl_u.ip6_u.daddr, d, 16))
			abort();
	}
	kfree_skb(skb);
	return 0;
}
