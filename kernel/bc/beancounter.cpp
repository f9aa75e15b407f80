// Beancounters (placeholder until the beancounter engine exists).
#include <quorv/beancounter.h>

extern "C" {
void ub_init_early(void) {}
void ub_init_late(void) {}
void ub_init_pbc(void) {}
}
