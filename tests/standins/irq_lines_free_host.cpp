// Host twin of the interrupt-line check for tests of PCI interrupt routing: no handler is on
// any line, so every line can be requested.
#include <quorv/interrupt.h>

extern "C" int can_request_irq(unsigned int, unsigned long) { return 1; }
