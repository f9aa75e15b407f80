// Reverse mapping (placeholder until user address spaces exist).
#include <quorv/mm.h>

extern "C" {
void anon_vma_init(void) {}
}
