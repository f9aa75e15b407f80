// Signals (placeholder until processes exist).
#include <quorv/signal.h>

extern "C" {
void signals_init(void) {}
}
