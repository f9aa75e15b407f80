// Host twin of the trace-event profile bridge: no trace event can be counted, so a tracepoint
// performance event is refused, and the tracing core stays out of the program.
#include <quorv/errno.h>
#include <quorv/ftrace_event.h>

extern "C" {
int ftrace_profile_enable(int) { return -EINVAL; }
void ftrace_profile_disable(int) {}
}
