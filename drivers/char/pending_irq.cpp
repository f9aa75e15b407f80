// The entropy pool's interrupt-timing hooks, until the pool takes samples from interrupts:
// a line's timing state is not kept and no sample is mixed in.
#include <quorv/random.h>

extern "C" {
void rand_initialize_irq(int) {}
void add_interrupt_randomness(int) {}
}
