// A polling context was polled: a hook for the drop monitor, with no trace event.
#pragma once

#include <quorv/tracepoint.h>

extern "C" {
struct napi_struct;
}

DECLARE_TRACE(napi_poll, TP_PROTO(napi_struct *napi), TP_ARGS(napi))
