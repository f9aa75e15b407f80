// /proc/irq (placeholder until /proc can hold directories of its own).
#include <quorv/irq.h>

extern "C" void init_irq_proc(void) {}
