// Services the scheduler core calls that are not built yet, each in its simplest sound form:
// no signal sets, one CPU to run on, and no address-space or register switch.
#include "sched_internal.h"

#include <asm/mmu_context.h>
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/panic.h>

extern "C" {

// One CPU: there is never another one to interrupt.
void smp_send_reschedule(int) {}

}
