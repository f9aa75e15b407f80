// The kernel-thread daemon (placeholder until processes exist).
#include <quorv/kthread.h>

extern "C" {
int kthreadd(void *) { return 0; }
}
