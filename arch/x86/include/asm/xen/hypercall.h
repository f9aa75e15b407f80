// The hypercall rule: hypercall N is a call to hypercall_page + 32 * N with up to five
// arguments in EBX, ECX, EDX, ESI and EDI and the result in EAX (0 or a negative error).
// 64-bit arguments travel as two words, low half first.
#pragma once

#include <quorv/xen/interface.h>

extern "C" {
extern u8 hypercall_page[4096];
#ifndef QUORV_IMAGE
// Host builds have no hypervisor to call: the stub page's stand-in takes the call.
long xen_hypercall_host(unsigned int op, unsigned long a1, unsigned long a2, unsigned long a3,
			unsigned long a4, unsigned long a5);
#endif
// The two operations that fall back to their older numbers when the newer ones are missing.
int HYPERVISOR_event_channel_op(int cmd, void *arg);
int HYPERVISOR_physdev_op(int cmd, void *arg);
}

template <unsigned int op>
inline long _hypercall(unsigned long a1 = 0, unsigned long a2 = 0, unsigned long a3 = 0,
		       unsigned long a4 = 0, unsigned long a5 = 0)
{
	static_assert(op < XEN_HYPERCALL_STUBS);
#ifdef QUORV_IMAGE
	long res;
	__asm__ __volatile__("call hypercall_page + %c[off]"
			     : "=a"(res), "+b"(a1), "+c"(a2), "+d"(a3), "+S"(a4), "+D"(a5)
			     : [off] "i"(op * XEN_HYPERCALL_STUB_SIZE)
			     : "memory");
	return res;
#else
	return xen_hypercall_host(op, a1, a2, a3, a4, a5);
#endif
}

inline unsigned long xen_lo(u64 v) { return (unsigned long)v; }
inline unsigned long xen_hi(u64 v) { return (unsigned long)(v >> 32); }
inline unsigned long xen_ptr(const void *p) { return (unsigned long)p; }

inline int HYPERVISOR_set_trap_table(const void *table)
{
	return (int)_hypercall<__HYPERVISOR_set_trap_table>(xen_ptr(table));
}
inline int HYPERVISOR_mmu_update(const void *req, int count, int *success_count, u16 domid)
{
	return (int)_hypercall<__HYPERVISOR_mmu_update>(xen_ptr(req), count, xen_ptr(success_count), domid);
}
inline int HYPERVISOR_mmuext_op(const void *op, int count, int *success_count, u16 domid)
{
	return (int)_hypercall<__HYPERVISOR_mmuext_op>(xen_ptr(op), count, xen_ptr(success_count), domid);
}
inline int HYPERVISOR_set_gdt(const unsigned long *frames, int entries)
{
	return (int)_hypercall<__HYPERVISOR_set_gdt>(xen_ptr(frames), entries);
}
inline int HYPERVISOR_stack_switch(unsigned long ss, unsigned long esp)
{
	return (int)_hypercall<__HYPERVISOR_stack_switch>(ss, esp);
}
inline int HYPERVISOR_fpu_taskswitch(int set)
{
	return (int)_hypercall<__HYPERVISOR_fpu_taskswitch>(set);
}
inline int HYPERVISOR_sched_op_compat(int cmd, unsigned long arg)
{
	return (int)_hypercall<__HYPERVISOR_sched_op_compat>(cmd, arg);
}
inline int HYPERVISOR_sched_op(int cmd, void *arg)
{
	return (int)_hypercall<__HYPERVISOR_sched_op>(cmd, xen_ptr(arg));
}
inline int HYPERVISOR_set_debugreg(int reg, unsigned long value)
{
	return (int)_hypercall<__HYPERVISOR_set_debugreg>(reg, value);
}
inline unsigned long HYPERVISOR_get_debugreg(int reg)
{
	return (unsigned long)_hypercall<__HYPERVISOR_get_debugreg>(reg);
}
inline int HYPERVISOR_update_descriptor(u64 maddr, u64 desc)
{
	return (int)_hypercall<__HYPERVISOR_update_descriptor>(xen_lo(maddr), xen_hi(maddr), xen_lo(desc),
								xen_hi(desc));
}
inline int HYPERVISOR_memory_op(unsigned int cmd, void *arg)
{
	return (int)_hypercall<__HYPERVISOR_memory_op>(cmd, xen_ptr(arg));
}
inline int HYPERVISOR_multicall(multicall_entry *calls, unsigned int nr)
{
	return (int)_hypercall<__HYPERVISOR_multicall>(xen_ptr(calls), nr);
}
inline int HYPERVISOR_update_va_mapping(unsigned long va, u64 pte, unsigned long flags)
{
	return (int)_hypercall<__HYPERVISOR_update_va_mapping>(va, xen_lo(pte), xen_hi(pte), flags);
}
inline long HYPERVISOR_set_timer_op(u64 timeout)
{
	return _hypercall<__HYPERVISOR_set_timer_op>(xen_lo(timeout), xen_hi(timeout));
}
inline int HYPERVISOR_event_channel_op_compat(evtchn_op *op)
{
	return (int)_hypercall<__HYPERVISOR_event_channel_op_compat>(xen_ptr(op));
}
inline int HYPERVISOR_physdev_op_compat(physdev_op *op)
{
	return (int)_hypercall<__HYPERVISOR_physdev_op_compat>(xen_ptr(op));
}
inline int HYPERVISOR_xen_version(int cmd, void *arg)
{
	return (int)_hypercall<__HYPERVISOR_xen_version>(cmd, xen_ptr(arg));
}
inline int HYPERVISOR_console_io(int cmd, int count, const char *str)
{
	return (int)_hypercall<__HYPERVISOR_console_io>(cmd, count, xen_ptr(str));
}
inline int HYPERVISOR_grant_table_op(unsigned int cmd, void *uop, unsigned int count)
{
	return (int)_hypercall<__HYPERVISOR_grant_table_op>(cmd, xen_ptr(uop), count);
}
inline int HYPERVISOR_vm_assist(unsigned int cmd, unsigned int type)
{
	return (int)_hypercall<__HYPERVISOR_vm_assist>(cmd, type);
}
inline int HYPERVISOR_vcpu_op(int cmd, int vcpuid, void *extra_args)
{
	return (int)_hypercall<__HYPERVISOR_vcpu_op>(cmd, vcpuid, xen_ptr(extra_args));
}
inline int HYPERVISOR_callback_op(int cmd, void *arg)
{
	return (int)_hypercall<__HYPERVISOR_callback_op>(cmd, xen_ptr(arg));
}
inline long HYPERVISOR_hvm_op(int op, void *arg)
{
	return _hypercall<__HYPERVISOR_hvm_op>(op, xen_ptr(arg));
}
