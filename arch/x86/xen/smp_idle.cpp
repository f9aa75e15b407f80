// Where a vcpu's own code starts and where it parks: the idle loop after bring-up, and the
// down call that leaves the vcpu with Xen until it is brought up again.
#include <asm/smp.h>
#include <asm/xen/hypercall.h>
#include <quorv/xen/events.h>
#include <asm/xen/smp.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

extern "C" {

void cpu_bringup_and_idle(void)
{
	cpu_bringup();
	cpu_idle();
}

// Xen resumes a vcpu brought up again right after the down call, with its context kept.
void xen_play_dead(void)
{
	play_dead_common();
	HYPERVISOR_vcpu_op(VCPUOP_down, smp_processor_id(), nullptr);
	cpu_bringup();
}
}
