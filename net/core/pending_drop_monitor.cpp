// Placeholder of the drop monitor and the network trace events: a dropped buffer is reported
// to nobody.
#include <quorv/skbuff.h>

extern "C" void trace_kfree_skb(sk_buff *, void *)
{
}
