// Placeholder for the latency-timer limit of resource placement: the chipset fix-ups lower it,
// and until bus-master set-up reads it, it only holds their value.
#include <quorv/pci_x86.h>

extern "C" {
__attribute__((weak)) unsigned int pcibios_max_latency = 255;
}
