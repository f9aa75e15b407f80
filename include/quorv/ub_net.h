// Socket-buffer charges to beancounters.
#pragma once

struct sk_buff;

extern "C" {
// Returns the charge recorded in a buffer, then clears the record.
void ub_skb_uncharge(sk_buff *skb);
}
