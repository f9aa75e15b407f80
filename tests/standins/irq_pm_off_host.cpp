// Host twin of device interrupts across a system sleep: programs without the interrupt core
// have no lines to hold back, so the sleep phases' late suspend and early resume reach nothing
// here.
#include <quorv/irq.h>

extern "C" {
void suspend_device_irqs(void) {}
void resume_device_irqs(void) {}
int check_wakeup_irqs(void) { return 0; }
}
