// The architecture's steps around a suspend: machine frames in the start-of-day page turned
// into pseudo-physical ones (the machine frames change on restore), the shared-info page let
// go of and mapped again, the other vcpus and the clock events brought back afterwards.
// A new domain holds contexts only for the vcpus that were up at the save, and knows nothing
// of where their records were moved: both are given again.
#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/smp.h>
#include <quorv/xen/events.h>
#include <quorv/xen/manage.h>
#include <quorv/xen/xen.h>

namespace {

void xen_vcpu_notify_restore(void *)
{
	// The timekeeping code resumes CPU 0's device itself.
	if (smp_processor_id() == 0)
		return;
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
}

}  // namespace

extern "C" {

void xen_pre_suspend(void)
{
	xen_start_info->store_mfn = mfn_to_pfn(xen_start_info->store_mfn);
	xen_start_info->console.mfn = mfn_to_pfn(xen_start_info->console.mfn);
	BUG_ON(!irqs_disabled());
	HYPERVISOR_shared_info = &xen_dummy_shared_info;
	if (HYPERVISOR_update_va_mapping(fix_to_virt(FIX_PARAVIRT_BOOTMAP), 0, 0))
		BUG();
}

void xen_post_suspend(int suspend_cancelled)
{
	xen_build_mfn_list_list();
	xen_setup_shared_info();
	if (suspend_cancelled) {
		xen_start_info->store_mfn = pfn_to_mfn(xen_start_info->store_mfn);
		xen_start_info->console.mfn = pfn_to_mfn(xen_start_info->console.mfn);
		return;
	}
	cpumask_copy(&xen_cpu_initialized_map, cpu_online_mask);
	xen_vcpu_restore();
}

void xen_hvm_post_suspend(int suspend_cancelled)
{
	hvm_map_shared_info();
	xen_callback_vector();
	if (xen_feature(XENFEAT_hvm_safe_pvclock)) {
		unsigned int cpu;
		for_each_online_cpu(cpu)
			xen_setup_runstate_info((int)cpu);
	}
}

void xen_vcpu_restore(void)
{
	unsigned int cpu, self = smp_processor_id();
	for_each_online_cpu(cpu) {
		if (cpu != self && HYPERVISOR_vcpu_op(VCPUOP_down, (int)cpu, nullptr))
			BUG();
		xen_setup_runstate_info((int)cpu);
		if (have_vcpu_info_placement)
			xen_vcpu_setup((int)cpu);
	}
	for_each_online_cpu(cpu)
		if (cpu != self && HYPERVISOR_vcpu_op(VCPUOP_up, (int)cpu, nullptr))
			BUG();
}

void xen_arch_resume(void) { on_each_cpu(xen_vcpu_notify_restore, nullptr, 1); }

}  // extern "C"
