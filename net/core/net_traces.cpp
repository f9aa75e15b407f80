// The network stack's tracepoints, apart from the code that fires them so that host
// stand-ins of that code leave them.
#include <trace/napi.h>
#include <trace/skb.h>

DEFINE_TRACE(kfree_skb)
DEFINE_TRACE(skb_copy_datagram_iovec)
DEFINE_TRACE(napi_poll)
