// Reverse mapping (placeholder until the memory issue).
#include <quorv/mm.h>

extern "C" {
void anon_vma_init(void) {}
}
