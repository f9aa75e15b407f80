// The power tracepoints: a CPU entering and leaving an idle state, and frequency changes.
#pragma once

#include <quorv/tracepoint.h>

// The TYPE of power_start and power_frequency.
enum {
	POWER_NONE = 0,
	POWER_CSTATE = 1,
	POWER_PSTATE = 2,
};

DECLARE_TRACE(power_start, TP_PROTO(unsigned int type, unsigned int state), TP_ARGS(type, state))
DECLARE_TRACE(power_end, TP_PROTO(int dummy), TP_ARGS(dummy))
DECLARE_TRACE(power_frequency, TP_PROTO(unsigned int type, unsigned int state), TP_ARGS(type, state))
