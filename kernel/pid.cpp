// Process identifiers (placeholder until processes exist).
#include <quorv/pid.h>

extern "C" {
void pidhash_init(void) {}
void pidmap_init(void) {}
}
