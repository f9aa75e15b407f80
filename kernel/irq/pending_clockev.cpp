// Interrupt affinity, not built yet: no chip can steer a line to another CPU.
#include <quorv/errno.h>
#include <quorv/interrupt.h>

extern "C" {
int irq_can_set_affinity(unsigned int) { return 0; }
int irq_set_affinity(unsigned int, const cpumask *) { return -EINVAL; }
}
