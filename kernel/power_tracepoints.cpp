// The power tracepoints: the idle routines fire two; nothing built in fires power_frequency.
#include <trace/power.h>

DEFINE_TRACE(power_start)
DEFINE_TRACE(power_end)
DEFINE_TRACE(power_frequency)
