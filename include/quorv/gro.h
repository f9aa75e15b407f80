// Reading the headers of a buffer inside receive merging: from the first page fragment when
// the frame starts there, else from the linear part, pulled into it when needed.
#pragma once

#include <quorv/netdevice.h>
#include <quorv/skbuff.h>

inline unsigned int skb_gro_offset(const sk_buff *skb) { return (unsigned int)NAPI_GRO_CB(skb)->data_offset; }
inline unsigned int skb_gro_len(const sk_buff *skb) { return skb->len - skb_gro_offset(skb); }
inline void skb_gro_pull(sk_buff *skb, unsigned int len) { NAPI_GRO_CB(skb)->data_offset += (int)len; }

// hlen header bytes at the merge offset, or null when the buffer is shorter.
inline void *skb_gro_header(sk_buff *skb, unsigned int hlen)
{
	unsigned int offset = skb_gro_offset(skb);
	napi_gro_cb *cb = NAPI_GRO_CB(skb);
	if (cb->frag0 && cb->frag0_len >= offset + hlen)
		return (u8 *)cb->frag0 + offset;
	// The linear part grows: the fragment's view no longer starts the frame.
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	return pskb_may_pull(skb, offset + hlen) ? skb->data + offset : nullptr;
}

// The network header of a buffer being merged, wherever its bytes are.
inline void *skb_gro_network_header(sk_buff *skb)
{
	napi_gro_cb *cb = NAPI_GRO_CB(skb);
	return cb->frag0 ? (u8 *)cb->frag0 + (skb->network_header - skb->data) : skb->network_header;
}

// The link-layer header of a buffer entering merging, wherever its bytes are.
inline void *skb_gro_mac_header(sk_buff *skb)
{
	napi_gro_cb *cb = NAPI_GRO_CB(skb);
	return cb->frag0 ? cb->frag0 : skb->mac_header;
}

// Marks which held packets share the new buffer's device and link-layer header.
extern "C" void napi_gro_mark_flows(napi_struct *napi, sk_buff *skb);
// Brings a page-fragment frame's Ethernet header into the linear part: false when it is short.
extern "C" bool napi_frags_linear(sk_buff *skb);
