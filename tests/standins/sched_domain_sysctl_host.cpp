// The /proc/sys/kernel/sched_domain tree that a domain rebuild makes, for tests that do not link
// the sysctl tables: nothing is registered. Weak, so that a test linking them gets the real one.
#include "../../kernel/sched_internal.h"

extern "C" {
__attribute__((weak)) void register_sched_domain_sysctl(void) {}
__attribute__((weak)) void unregister_sched_domain_sysctl(void) {}
}
