// The Xen guest's processors: vcpus started with a register context the guest builds, IPIs
// over per-CPU event channels, and vcpus taken down and brought back by the tool stack.
#pragma once

#include <asm/xen/cpu_ops.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/types.h>
#include <stddef.h>

#define VCPUOP_initialise 0
#define VCPUOP_up 1
#define VCPUOP_is_up 3

// Context flags: the vcpu starts in kernel mode.
#define VGCF_in_kernel 4

extern "C" {

// The registers a vcpu starts with; each segment is a 16-bit selector in a 32-bit slot.
struct cpu_user_regs {
	u32 ebx, ecx, edx, esi, edi, ebp, eax;
	u16 error_code, entry_vector;
	u32 eip;
	u16 cs;
	u8 saved_upcall_mask, _pad0;
	u32 eflags, esp;
	u16 ss, _pad1, es, _pad2, ds, _pad3, fs, _pad4, gs, _pad5;
};
static_assert(sizeof(cpu_user_regs) == 68 && offsetof(cpu_user_regs, eip) == 32 &&
	      offsetof(cpu_user_regs, eflags) == 40 && offsetof(cpu_user_regs, gs) == 64);

struct vcpu_guest_context {
	u8 fpu_ctxt[512];
	u32 flags;
	cpu_user_regs user_regs;
	trap_info trap_ctxt[256];
	u32 ldt_base, ldt_ents;
	u32 gdt_frames[16];
	u32 gdt_ents;
	u32 kernel_ss, kernel_sp;
	u32 ctrlreg[8];
	u32 debugreg[8];
	u32 event_callback_cs, event_callback_eip;
	u32 failsafe_callback_cs, failsafe_callback_eip;
	u32 vm_assist;
};
static_assert(sizeof(vcpu_guest_context) == 2800 && offsetof(vcpu_guest_context, user_regs) == 516 &&
	      offsetof(vcpu_guest_context, trap_ctxt) == 584 && offsetof(vcpu_guest_context, ldt_base) == 2632 &&
	      offsetof(vcpu_guest_context, gdt_frames) == 2640 && offsetof(vcpu_guest_context, gdt_ents) == 2704 &&
	      offsetof(vcpu_guest_context, ctrlreg) == 2716 && offsetof(vcpu_guest_context, debugreg) == 2748 &&
	      offsetof(vcpu_guest_context, event_callback_cs) == 2780 && offsetof(vcpu_guest_context, vm_assist) == 2796);

// Xen's CR3 layout: the frame shifted up, its bits above 20 folded into the low 12.
inline u32 xen_pfn_to_cr3(u32 mfn) { return mfn << 12 | mfn >> 20; }

// The entry stubs Xen calls: events, a failed segment load or return, sysenter.
void xen_hypervisor_callback(void);
void xen_failsafe_callback(void);
void xen_sysenter_target(void);

// Interrupt numbers of each CPU's three IPIs and debug VIRQ (-1: not bound).
DECLARE_PER_CPU(int, resched_irq);
DECLARE_PER_CPU(int, callfunc_irq);
DECLARE_PER_CPU(int, debug_irq);
DECLARE_PER_CPU(int, callfuncsingle_irq);
// CPUs whose context Xen has; a vcpu is initialised once, then only brought up and down,
// until a restore into a new domain leaves only the running ones.
extern cpumask xen_cpu_initialized_map;
// The boot CPU's early GDT page, made writable again once the per-CPU GDT is in use.
extern void *xen_initial_gdt;

void xen_smp_init(void);
void xen_smp_prepare_boot_cpu(void);
void xen_smp_prepare_cpus(unsigned int max_cpus);
void xen_smp_cpus_done(unsigned int max_cpus);
void xen_stop_other_cpus(int wait);
void xen_smp_send_reschedule(int cpu);
int xen_cpu_up(unsigned int cpu);
int xen_cpu_disable(void);
void xen_cpu_die(unsigned int cpu);
void xen_play_dead(void);
void xen_smp_send_call_function_ipi(const cpumask *mask);
void xen_smp_send_call_function_single_ipi(int cpu);
int xen_smp_intr_init(unsigned int cpu);
// The first code of a started vcpu: its per-CPU set-up, then (in the image) the idle loop.
void cpu_bringup(void);
void cpu_bringup_and_idle(void);
// Registers the sysenter entry with Xen, or hides SEP when Xen refuses it.
void xen_enable_sysenter(void);
// Registers the syscall-instruction entry: nothing to do on a 32-bit kernel.
void xen_enable_syscall(void);

// The tool stack's vcpu availability: "cpu/N/availability" in the store.
int vcpu_online(unsigned int cpu);
struct xenbus_watch;
// The watch on "cpu" that setup_cpu_watcher registers.
extern xenbus_watch cpu_watch;
void handle_vcpu_hotplug_event(xenbus_watch *watch, const char **vec, unsigned int len);
// Run once the store is up: watches "cpu" and takes down the vcpus the store says are offline.
void setup_cpu_watcher(void);
}
