// The workqueue tracepoints, apart from the workqueues so that their host stand-ins leave them.
#include <trace/workqueue.h>

DEFINE_TRACE(workqueue_insertion)
DEFINE_TRACE(workqueue_execution)
DEFINE_TRACE(workqueue_creation)
DEFINE_TRACE(workqueue_destruction)
