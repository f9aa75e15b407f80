// The /proc/sys/kernel/sched_domain tree that a domain rebuild makes, for tests that do not link
// the sysctl tables: nothing is registered.
#include "../../kernel/sched_internal.h"

extern "C" {
void register_sched_domain_sysctl(void) {}
void unregister_sched_domain_sysctl(void) {}
}
