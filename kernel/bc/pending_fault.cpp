// Temporary stand-in until virtual-memory page accounting lands: nothing is counted.
#include <quorv/beancounter.h>

extern "C" void ub_unused_privvm_sub(mm_struct *, vm_area_struct *, unsigned long) {}
