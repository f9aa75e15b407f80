// Socket buffers: the packet record and its linear-data operations. Only what the netlink
// attribute builders use is declared so far; the networking core completes the record.
#pragma once

#include <quorv/types.h>

extern "C" {
struct sk_buff {
	unsigned int len;       // linear plus paged bytes
	unsigned int data_len;  // paged bytes
	unsigned char *tail;    // end of the linear data
	unsigned char *end;     // end of the data area
	unsigned char *head;    // start of the data area
	unsigned char *data;    // start of the linear data
	char cb[48] __attribute__((aligned(8)));  // private to the layer holding the buffer
};

// Appends len bytes at the tail (the caller has checked the tailroom); the old tail.
unsigned char *skb_put(sk_buff *skb, unsigned int len);
}

inline bool skb_is_nonlinear(const sk_buff *skb) { return skb->data_len != 0; }

// Room after the linear data; a buffer with paged data has none.
inline int skb_tailroom(const sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}
