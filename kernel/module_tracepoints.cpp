// The module tracepoints, apart from the loader so that its host stand-ins leave them.
#include <trace/module.h>

DEFINE_TRACE(module_load)
DEFINE_TRACE(module_free)
DEFINE_TRACE(module_get)
DEFINE_TRACE(module_put)
DEFINE_TRACE(module_request)
