// What the tick needs of the interrupt entry, not built yet.
#include <asm/irq_regs.h>

// No interrupt is being handled until the entry code records its frame.
DEFINE_PER_CPU(pt_regs *, irq_regs);
