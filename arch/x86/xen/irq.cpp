// The interrupt flag of a Xen guest: the upcall mask of this CPU's vcpu slot. Enabling with an
// event pending makes the cheapest hypercall so that Xen delivers the upcall on its return.
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/x86_init.h>
#include <asm/xen/callee_save.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/smp.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

extern "C" {

void xen_force_evtchn_callback(void) { (void)HYPERVISOR_xen_version(XENVER_version, nullptr); }

unsigned long __regparm3 xen_save_fl(void)
{
	return __get_cpu_var(xen_vcpu)->evtchn_upcall_mask ? 0 : X86_EFLAGS_IF;
}

void __regparm3 xen_restore_fl(unsigned long flags)
{
	vcpu_info *v = __get_cpu_var(xen_vcpu);
	v->evtchn_upcall_mask = (flags & X86_EFLAGS_IF) ? 0 : 1;
	barrier();
	if (!v->evtchn_upcall_mask && unlikely(v->evtchn_upcall_pending))
		xen_force_evtchn_callback();
}

void __regparm3 xen_irq_disable(void)
{
	__get_cpu_var(xen_vcpu)->evtchn_upcall_mask = 1;
	barrier();
}

void __regparm3 xen_irq_enable(void)
{
	vcpu_info *v = __get_cpu_var(xen_vcpu);
	v->evtchn_upcall_mask = 0;
	barrier();
	if (unlikely(v->evtchn_upcall_pending))
		xen_force_evtchn_callback();
}

void __regparm3 xen_safe_halt(void)
{
	if (HYPERVISOR_sched_op(SCHEDOP_block, nullptr) != 0)
		BUG();
}

void __regparm3 xen_halt(void)
{
	if (irqs_disabled())
		HYPERVISOR_vcpu_op(VCPUOP_down, (int)smp_processor_id(), nullptr);
	else
		xen_safe_halt();
}
}

#ifdef QUORV_IMAGE
__asm__(".pushsection .text\n"
	XEN_THUNK_KEEP_ECX(xen_save_fl)
	XEN_THUNK_KEEP_ECX_EDX(xen_restore_fl)
	XEN_THUNK_KEEP_ECX_EDX(xen_irq_disable)
	XEN_THUNK_KEEP_ECX_EDX(xen_irq_enable)
	".popsection");
extern "C" void __callee_save_xen_save_fl(void);
extern "C" void __callee_save_xen_restore_fl(void);
extern "C" void __callee_save_xen_irq_disable(void);
extern "C" void __callee_save_xen_irq_enable(void);
#endif

extern "C" void xen_init_irq_ops(void)
{
	pv_irq_ops.save_fl = XEN_CALLEE_SAVE(xen_save_fl);
	pv_irq_ops.restore_fl = XEN_CALLEE_SAVE(xen_restore_fl);
	pv_irq_ops.irq_disable = XEN_CALLEE_SAVE(xen_irq_disable);
	pv_irq_ops.irq_enable = XEN_CALLEE_SAVE(xen_irq_enable);
	pv_irq_ops.safe_halt = xen_safe_halt;
	pv_irq_ops.halt = xen_halt;
	x86_init.irqs.intr_init = xen_init_IRQ;
}
