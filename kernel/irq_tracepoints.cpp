// The interrupt tracepoints, apart from the interrupt code so that its host stand-ins leave
// them.
#include <trace/irq.h>

DEFINE_TRACE(irq_handler_entry)
DEFINE_TRACE(irq_handler_exit)
DEFINE_TRACE(softirq_entry)
DEFINE_TRACE(softirq_exit)
