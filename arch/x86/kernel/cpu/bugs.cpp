// Processor bug checks (placeholder: they wait for the timer, which does not tick yet).
#include <asm/bugs.h>

extern "C" {
void check_bugs(void) {}
}
