// IPv6 packets as the receive path leaves them, on the IPv6 family started as at boot (its
// route start-up registers the IPsec records).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "ipv6_world.h"
#include "xfrm_internal.h"

#include <quorv/byteorder.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>
#include <quorv/xfrm_dst.h>

inline in6_addr addr6(u8 last)
{
	in6_addr a{};
	a.s6_addr[0] = 0x20;
	a.s6_addr[1] = 0x01;
	a.s6_addr[15] = last;
	return a;
}

// An IPv6 packet as the receive path leaves it: the header parsed, the chain after it as given.
inline sk_buff *packet(u8 nexthdr, const std::vector<u8> &chain, net_device *dev = nullptr)
{
	sk_buff *skb = alloc_skb(40 + (unsigned)chain.size() + 16, GFP_ATOMIC);
	auto *hdr = (ipv6hdr *)skb_put(skb, 40);
	memset(hdr, 0, 40);
	hdr->version = 6;
	hdr->nexthdr = nexthdr;
	hdr->payload_len = htons((u16)chain.size());
	hdr->hop_limit = 64;
	hdr->saddr = addr6(2);
	hdr->daddr = addr6(1);
	if (!chain.empty())
		memcpy(skb_put(skb, (unsigned)chain.size()), chain.data(), chain.size());
	skb->network_header = skb->data;
	skb->transport_header = skb->data + 40;
	IP6CB(skb)->nhoff = 6;
	skb->dev = dev;
	return skb;
}

class Xfrm6 : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		ipv6_world_up();
	}
};

