// The packet buffers' tracepoints: a buffer dropped (with the code that dropped it) and a
// datagram's data copied to a user buffer.
#pragma once

#include <quorv/tracepoint.h>

extern "C" {
struct sk_buff;
}

DECLARE_TRACE(kfree_skb, TP_PROTO(sk_buff *skb, void *location), TP_ARGS(skb, location))
DECLARE_TRACE(skb_copy_datagram_iovec, TP_PROTO(const sk_buff *skb, int len), TP_ARGS(skb, len))
