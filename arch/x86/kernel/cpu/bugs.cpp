// Processor bug checks (placeholder until the processor issue).
#include <asm/bugs.h>

extern "C" {
void check_bugs(void) {}
}
