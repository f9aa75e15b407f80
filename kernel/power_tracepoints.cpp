// The power tracepoints: the idle routines fire two; nothing built in fires power_frequency.
#include <trace/power.h>
#include <quorv/export.h>

DEFINE_TRACE(power_start)
DEFINE_TRACE(power_end)
DEFINE_TRACE(power_frequency)

EXPORT_SYMBOL(__tracepoint_power_start);
EXPORT_SYMBOL(__tracepoint_power_end);
EXPORT_SYMBOL(__tracepoint_power_frequency);
