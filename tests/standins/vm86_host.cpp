// Host twin of the vm86 interrupt-line release at task release: fork tests never claim a line,
// and the real one would drag the interrupt core into their link.
#include <asm/vm86.h>

extern "C" void release_vm86_irqs(task_struct *) {}
