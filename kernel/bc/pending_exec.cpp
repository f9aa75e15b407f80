// Charging of address-space memory to beancounters, until that accounting exists: nothing
// is charged and every charge succeeds.
#include <quorv/beancounter.h>

extern "C" {
int ub_memory_charge(mm_struct *, unsigned long, unsigned, file *, int) { return 0; }
void ub_memory_uncharge(mm_struct *, unsigned long, unsigned, file *) {}
}
