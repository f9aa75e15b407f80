// The interrupt tracepoints: each handler of a hardware interrupt, and each soft-interrupt
// action, on entry and exit.
#pragma once

#include <quorv/tracepoint.h>

extern "C" {
struct irqaction;
struct softirq_action;
}

DECLARE_TRACE(irq_handler_entry, TP_PROTO(int irq, irqaction *action), TP_ARGS(irq, action))
DECLARE_TRACE(irq_handler_exit, TP_PROTO(int irq, irqaction *action, int ret),
	      TP_ARGS(irq, action, ret))
// VEC is the start of the action table: the record keeps the action's index in it.
DECLARE_TRACE(softirq_entry, TP_PROTO(softirq_action *h, softirq_action *vec), TP_ARGS(h, vec))
DECLARE_TRACE(softirq_exit, TP_PROTO(softirq_action *h, softirq_action *vec), TP_ARGS(h, vec))
