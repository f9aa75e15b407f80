// The system-call tracepoints: every call's entry and exit on the threads that carry the
// system-call trace-event flag (set on every thread while a probe is attached).
#pragma once

#include <quorv/tracepoint.h>

extern "C" {
struct pt_regs;
}

DECLARE_TRACE(sys_enter, TP_PROTO(pt_regs *regs, long id), TP_ARGS(regs, id))
DECLARE_TRACE(sys_exit, TP_PROTO(pt_regs *regs, long ret), TP_ARGS(regs, ret))
