// The periodic tick (placeholder until the clock-event layer exists).
#include <quorv/tick.h>

extern "C" {
void tick_init(void) {}
}
