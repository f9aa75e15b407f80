// Delay accounting (placeholder until tracing).
#include <quorv/delayacct.h>

extern "C" {
void delayacct_init(void) {}
}
