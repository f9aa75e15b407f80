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
#include <quorv/string.h>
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

namespace {

struct direct_form {
	const char *start, *end, *reloc;  // reloc: the call's displacement, or null
};

direct_form direct_form_of(u8 type)
{
	switch (type) {
	case PARAVIRT_PATCH(pv_irq_ops.save_fl):
		return {(const char *)xen_save_fl_direct, xen_save_fl_direct_end, nullptr};
	case PARAVIRT_PATCH(pv_irq_ops.restore_fl):
		return {(const char *)xen_restore_fl_direct, xen_restore_fl_direct_end, xen_restore_fl_direct_reloc};
	case PARAVIRT_PATCH(pv_irq_ops.irq_disable):
		return {(const char *)xen_irq_disable_direct, xen_irq_disable_direct_end, nullptr};
	case PARAVIRT_PATCH(pv_irq_ops.irq_enable):
		return {(const char *)xen_irq_enable_direct, xen_irq_enable_direct_end, xen_irq_enable_direct_reloc};
	default:
		return {nullptr, nullptr, nullptr};
	}
}

}  // namespace

// An interrupt-flag site long enough takes the direct form's body itself; its call to
// check_events is relative, so the copy's displacement is moved by the distance it travelled.
extern "C" unsigned __regparm3 xen_patch(u8 type, u16 clobbers, void *insnbuf, unsigned long addr, unsigned len)
{
	direct_form f = direct_form_of(type);
	unsigned size = (unsigned)(f.end - f.start);
	if (!f.start || !have_vcpu_info_placement || size > len)
		return paravirt_patch_default(type, clobbers, insnbuf, addr, len);
	memcpy(insnbuf, f.start, size);
	if (f.reloc) {
		char *disp = (char *)insnbuf + (f.reloc - f.start);
		s32 d;
		memcpy(&d, disp, 4);
		d += (s32)((unsigned long)f.start - addr);
		memcpy(disp, &d, 4);
	}
	return size;
}

// Once every vcpu record lies in per-CPU data the flag needs no pointer load.
extern "C" void xen_install_direct_irq_ops(void)
{
	pv_irq_ops.save_fl = paravirt_callee_save{(void *)xen_save_fl_direct};
	pv_irq_ops.restore_fl = paravirt_callee_save{(void *)xen_restore_fl_direct};
	pv_irq_ops.irq_disable = paravirt_callee_save{(void *)xen_irq_disable_direct};
	pv_irq_ops.irq_enable = paravirt_callee_save{(void *)xen_irq_enable_direct};
	pv_mmu_ops.read_cr2 = (decltype(pv_mmu_ops.read_cr2))xen_read_cr2_direct;
}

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
