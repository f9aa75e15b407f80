// Host twin of memory-failure handling: a reported or injected failure leaves the page as it
// is, so programs that do not test it keep the reverse map and signals out.
#include <quorv/mm.h>

extern "C" {
int sysctl_memory_failure_early_kill;
int sysctl_memory_failure_recovery = 1;
int __memory_failure(unsigned long, int, int) { return 0; }
void memory_failure(unsigned long, int) {}
}
