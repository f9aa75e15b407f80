// A kernel started by a boot loader inside a Xen HVM domain: found through the hypervisor's
// CPUID leaves, it installs the hypercall page, maps the shared-info page and switches to event
// channels; on any other machine it finds nothing and changes nothing.
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/x86_init.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

#define XEN_CPUID_FIRST_LEAF 0x40000000u
#define XEN_CPUID_LEAF_LIMIT 0x40010000u
#define XEN_CPUID_LEAF_STEP 0x100u
#define SHARED_INFO_GOAL (16UL << 20)

namespace {
shared_info *hvm_shared_info;
}  // namespace

// Also after a suspend: the new domain has no shared-info page mapped.
extern "C" void hvm_map_shared_info(void)
{
	if (!hvm_shared_info)
		hvm_shared_info = (shared_info *)__alloc_bootmem(PAGE_SIZE, PAGE_SIZE, SHARED_INFO_GOAL);
	xen_add_to_physmap xatp = {DOMID_SELF, 0, XENMAPSPACE_shared_info, 0, __pa(hvm_shared_info) >> PAGE_SHIFT};
	if (HYPERVISOR_memory_op(XENMEM_add_to_physmap, &xatp))
		BUG();
	HYPERVISOR_shared_info = hvm_shared_info;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu_online(cpu))
			per_cpu(xen_vcpu, cpu) = &HYPERVISOR_shared_info->vcpu_info[cpu];
}

namespace {

int xen_hvm_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned int)(unsigned long)hcpu;
	if (action == CPU_UP_PREPARE && cpu < XEN_MAX_VIRT_CPUS)
		per_cpu(xen_vcpu, cpu) = &HYPERVISOR_shared_info->vcpu_info[cpu];
	return NOTIFY_OK;
}

notifier_block xen_hvm_cpu_notifier = {.notifier_call = xen_hvm_cpu_notify};

void init_hvm_pv_info(unsigned int base)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(base + 1, &eax, &ebx, &ecx, &edx);
	printk(KERN_INFO "Xen version %d.%d.\n", eax >> 16, eax & 0xffff);
	cpuid(base + 2, &eax, &ebx, &ecx, &edx);
	wrmsr(ebx, (u32)__pa(hypercall_page), 0);
	xen_setup_features();
	pv_info.kernel_rpl = 0;
	pv_info.shared_kernel_pmd = 0;
	pv_info.paravirt_enabled = 1;
	pv_info.name = "Xen";
	xen_domain_type = XEN_HVM_DOMAIN;
}

}  // namespace

extern "C" {

// The leaf base at which Xen answers "XenVMMXenVMM" with at least two more leaves; 0 for none.
unsigned int xen_cpuid_base(void)
{
	for (unsigned int base = XEN_CPUID_FIRST_LEAF; base < XEN_CPUID_LEAF_LIMIT; base += XEN_CPUID_LEAF_STEP) {
		unsigned int eax, sig[3];
		cpuid(base, &eax, &sig[0], &sig[1], &sig[2]);
		if (memcmp(sig, "XenVMMXenVMM", 12) == 0 && eax - base >= 2)
			return base;
	}
	return 0;
}

void xen_hvm_guest_init(void)
{
	if (xen_pv_domain())
		return;
	unsigned int base = xen_cpuid_base();
	if (!base)
		return;
	init_hvm_pv_info(base);
	hvm_map_shared_info();
	if (xen_feature(XENFEAT_hvm_callback_vector))
		xen_have_vector_callback = 1;
	register_cpu_notifier(&xen_hvm_cpu_notifier);
	xen_unplug_emulated_devices();
	// Xen fills each vcpu's slot in the shared page; the records never move.
	have_vcpu_info_placement = 0;
	x86_init.irqs.intr_init = xen_init_IRQ;
	xen_hvm_init_time_ops();
	xen_hvm_init_mmu_ops();
}
}
