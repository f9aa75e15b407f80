// IPv4 packets of any bytes and any length given to the IPsec flow decoding, in both
// directions: ports, ICMP type and code, or an SPI or CPI are read only when the packet holds
// them (the packet sits at the end of an exactly sized copy), and a flow is always filled.
//
// Input: one byte of header length in words (low nibble) and protocol choice (high nibble: 0
// the input's own byte, then TCP, UDP, ICMP, ESP, AH, IPComp, DCCP, SCTP, UDP-Lite), then the
// packet's bytes from the IP header on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/ip.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm.h>

#include "../../net/ipv4/xfrm4.h"

namespace {

const uint8_t protocols[] = {0, 6, 17, 1, 50, 51, 108, 33, 132, 136};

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
	if (size < 1 + sizeof(iphdr) || size > 1 + 1500)
		return 0;
	uint8_t control = data[0];
	size_t len = size - 1;
	sk_buff *skb = alloc_skb((unsigned)len, GFP_ATOMIC);
	if (!skb)
		return 0;
	memcpy(skb_put(skb, (unsigned)len), data + 1, len);
	skb->network_header = skb->data;
	auto *iph = reinterpret_cast<iphdr *>(skb->data);
	unsigned int ihl = 5 + (control & 0x0f) % 11;
	iph->ihl = ihl * 4 <= len ? ihl : 5;
	if (uint8_t p = protocols[(control >> 4) % sizeof(protocols)])
		iph->protocol = p;
	for (int reverse = 0; reverse < 2; reverse++) {
		flowi fl;
		_decode_session4(skb, &fl, reverse);
		if (fl.proto != ip_hdr(skb)->protocol)
			abort();
	}
	kfree_skb(skb);
	return 0;
}
