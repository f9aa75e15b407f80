// The system-call tracepoints: attaching the first probe flags every thread, so that the
// entry path takes the slow way that fires them; detaching the last clears the flags.
#include <trace/syscall.h>

DEFINE_TRACE_FN(sys_enter, syscall_regfunc, syscall_unregfunc)
DEFINE_TRACE_FN(sys_exit, syscall_regfunc, syscall_unregfunc)
