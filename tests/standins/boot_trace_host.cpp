// The boot tracer's hooks on the host: each initcall runs, nothing is recorded. Keeps the
// tracing core out of the programs that run initcalls.
#include <quorv/ftrace.h>

void start_boot_trace(void) {}
void trace_boot_call(boot_trace_call *, initcall_t) {}
void trace_boot_ret(boot_trace_ret *, initcall_t) {}
void enable_boot_trace(void) {}
void disable_boot_trace(void) {}
