// The boot tracer (placeholder until tracing exists: nothing is recorded).
#include <quorv/ftrace.h>

extern "C" void start_boot_trace(void) {}
