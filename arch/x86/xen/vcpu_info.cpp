// Vcpu-info placement: each CPU's vcpu record moves from the shared-info page (which has room
// for a few vcpus only) into the CPU's own per-CPU data, where Xen writes it from then on.
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/printk.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

extern "C" {
DEFINE_PER_CPU(vcpu_info, xen_vcpu_info) __attribute__((aligned(64)));
int have_vcpu_info_placement = 1;
}

namespace {

struct vcpu_register_vcpu_info {
	u64 mfn;
	u32 offset;
	u32 rsvd;
};
static_assert(sizeof(vcpu_register_vcpu_info) == 16);

}  // namespace

extern "C" {

void xen_vcpu_setup(int cpu)
{
	BUG_ON(HYPERVISOR_shared_info == &xen_dummy_shared_info);
	per_cpu(xen_vcpu, cpu) = &HYPERVISOR_shared_info->vcpu_info[cpu];
	if (!have_vcpu_info_placement)
		return;

	vcpu_info *v = &per_cpu(xen_vcpu_info, cpu);
	vcpu_register_vcpu_info info = {arbitrary_virt_to_machine(v) >> PAGE_SHIFT, (u32)((unsigned long)v & ~PAGE_MASK), 0};
	printk(KERN_DEBUG "trying to map vcpu_info %d at %p, mfn %llx, offset %d\n", cpu, v,
	       (unsigned long long)info.mfn, info.offset);
	int err = HYPERVISOR_vcpu_op(VCPUOP_register_vcpu_info, cpu, &info);
	if (err) {
		printk(KERN_DEBUG "register_vcpu_info failed: err=%d\n", err);
		have_vcpu_info_placement = 0;
		return;
	}
	per_cpu(xen_vcpu, cpu) = v;
	printk(KERN_DEBUG "cpu %d using vcpu_info at %p\n", cpu, v);
}

void xen_setup_vcpu_info_placement(void)
{
	int cpu;
	for_each_possible_cpu(cpu)
		xen_vcpu_setup(cpu);
	if (have_vcpu_info_placement) {
		printk(KERN_INFO "Xen: using vcpu_info placement\n");
		xen_install_direct_irq_ops();
	}
}
}
