// Host stand-ins of the scheduler services the locks use: the need-reschedule flag (per
// thread, settable) and owner spinning (never spins).
#include "sched_wake_host.h"

#include <quorv/wait.h>

namespace {
thread_local bool host_need_resched;
}

void host_set_need_resched(bool on) { host_need_resched = on; }

extern "C" {
int need_resched(void) { return host_need_resched; }
int mutex_spin_on_owner(mutex *, thread_info *) { return 0; }
void __put_task_struct(task_struct *) {}
}
