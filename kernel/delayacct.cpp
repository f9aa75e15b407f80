// Delay accounting (placeholder until tracing).
#include <quorv/delayacct.h>

extern "C" {
int delayacct_on = 1;
void delayacct_init(void) {}
}
