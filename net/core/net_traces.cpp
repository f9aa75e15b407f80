// The network stack's tracepoints, apart from the code that fires them so that host
// stand-ins of that code leave them.
#include <trace/napi.h>
#include <trace/skb.h>
#include <quorv/export.h>

DEFINE_TRACE(kfree_skb)
DEFINE_TRACE(skb_copy_datagram_iovec)
DEFINE_TRACE(napi_poll)

EXPORT_SYMBOL(__tracepoint_kfree_skb);
EXPORT_SYMBOL(__tracepoint_napi_poll);
