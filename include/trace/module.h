// The module tracepoints: a module loaded, freed, held and let go, and a module asked for.
#pragma once

#include <quorv/tracepoint.h>

extern "C" {
struct module;
}

DECLARE_TRACE(module_load, TP_PROTO(module *mod), TP_ARGS(mod))
DECLARE_TRACE(module_free, TP_PROTO(module *mod), TP_ARGS(mod))
// REFCNT is this CPU's counter of the module after the change; IP the caller.
DECLARE_TRACE(module_get, TP_PROTO(module *mod, unsigned long ip, int refcnt), TP_ARGS(mod, ip, refcnt))
DECLARE_TRACE(module_put, TP_PROTO(module *mod, unsigned long ip, int refcnt), TP_ARGS(mod, ip, refcnt))
DECLARE_TRACE(module_request, TP_PROTO(char *name, bool wait, unsigned long ip), TP_ARGS(name, wait, ip))
