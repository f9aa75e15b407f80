// Records and numbers shared with the Xen hypervisor: the start-of-day page, the shared-info
// page with its per-vcpu slots, multicall entries and the hypercall and command numbers.
// Little-endian layouts at fixed offsets, as the hypervisor reads them.
#pragma once

#include <quorv/pvclock.h>
#include <quorv/types.h>
#include <stddef.h>

// Hypercall numbers (hypercall N lives at hypercall_page + 32 * N).
#define __HYPERVISOR_set_trap_table 0
#define __HYPERVISOR_mmu_update 1
#define __HYPERVISOR_set_gdt 2
#define __HYPERVISOR_stack_switch 3
#define __HYPERVISOR_fpu_taskswitch 5
#define __HYPERVISOR_sched_op_compat 6
#define __HYPERVISOR_set_debugreg 8
#define __HYPERVISOR_get_debugreg 9
#define __HYPERVISOR_update_descriptor 10
#define __HYPERVISOR_memory_op 12
#define __HYPERVISOR_multicall 13
#define __HYPERVISOR_update_va_mapping 14
#define __HYPERVISOR_set_timer_op 15
#define __HYPERVISOR_event_channel_op_compat 16
#define __HYPERVISOR_xen_version 17
#define __HYPERVISOR_console_io 18
#define __HYPERVISOR_physdev_op_compat 19
#define __HYPERVISOR_grant_table_op 20
#define __HYPERVISOR_vm_assist 21
#define __HYPERVISOR_iret 23
#define __HYPERVISOR_vcpu_op 24
#define __HYPERVISOR_mmuext_op 26
#define __HYPERVISOR_sched_op 29
#define __HYPERVISOR_callback_op 30
#define __HYPERVISOR_event_channel_op 32
#define __HYPERVISOR_physdev_op 33
#define __HYPERVISOR_hvm_op 34
#define XEN_HYPERCALL_STUBS 128
#define XEN_HYPERCALL_STUB_SIZE 32

// xen_version commands.
#define XENVER_version 0
#define XENVER_extraversion 1
#define XENVER_platform_parameters 5
#define XENVER_get_features 6
#define XEN_EXTRAVERSION_LEN 16

// console_io commands.
#define CONSOLEIO_write 0

// sched_op commands and shutdown reasons.
#define SCHEDOP_yield 0
#define SCHEDOP_block 1
#define SCHEDOP_shutdown 2
#define SHUTDOWN_poweroff 0
#define SHUTDOWN_reboot 1
#define SHUTDOWN_suspend 2
#define SHUTDOWN_crash 3

// vm_assist.
#define VMASST_CMD_enable 0
#define VMASST_TYPE_4gb_segments 0
#define VMASST_TYPE_writable_pagetables 2
#define VMASST_TYPE_pae_extended_cr3 3

// callback_op.
#define CALLBACKOP_register 0
#define CALLBACKTYPE_event 0
#define CALLBACKTYPE_failsafe 1
#define CALLBACKTYPE_sysenter 5
#define CALLBACKF_mask_events 1
#define FLAT_KERNEL_CS 0x60

// physdev_op.
#define PHYSDEVOP_set_iopl 6

// memory_op.
#define XENMEM_add_to_physmap 7
#define XENMAPSPACE_shared_info 0
#define XENMAPSPACE_grant_table 1
#define DOMID_SELF 0x7ff0

// Feature bits of xen_version(XENVER_get_features).
#define XENFEAT_auto_translated_physmap 2
#define XENFEAT_supervisor_mode_kernel 3
#define XENFEAT_pae_pgdir_above_4gb 4
#define XENFEAT_mmu_pt_update_preserve_ad 5
#define XENFEAT_hvm_callback_vector 8
#define XENFEAT_hvm_safe_pvclock 9
#define XENFEAT_NR_SUBMAPS 1

#define SIF_INITDOMAIN (1 << 1)
#define XEN_MAX_VIRT_CPUS 32
#define MAX_GUEST_CMDLINE 1024

extern "C" {

struct start_info {
	char magic[32];
	unsigned long nr_pages;
	unsigned long shared_info;
	u32 flags;
	unsigned long store_mfn;
	u32 store_evtchn;
	struct {
		unsigned long mfn;
		u32 evtchn;
	} console;
	unsigned long pt_base;
	unsigned long nr_pt_frames;
	unsigned long mfn_list;
	unsigned long mod_start;
	unsigned long mod_len;
	s8 cmd_line[MAX_GUEST_CMDLINE];
};
static_assert(offsetof(start_info, nr_pages) == 32 && offsetof(start_info, shared_info) == 36);
static_assert(offsetof(start_info, flags) == 40 && offsetof(start_info, store_mfn) == 44);
static_assert(offsetof(start_info, store_evtchn) == 48 && offsetof(start_info, console) == 52);
static_assert(offsetof(start_info, pt_base) == 60 && offsetof(start_info, nr_pt_frames) == 64);
static_assert(offsetof(start_info, mfn_list) == 68 && offsetof(start_info, mod_start) == 72);
static_assert(offsetof(start_info, mod_len) == 76 && offsetof(start_info, cmd_line) == 80);

struct arch_vcpu_info {
	unsigned long cr2;
	unsigned long pad[5];
};

struct vcpu_info {
	u8 evtchn_upcall_pending;
	u8 evtchn_upcall_mask;
	unsigned long evtchn_pending_sel;
	arch_vcpu_info arch;
	pvclock_vcpu_time_info time;
};
static_assert(sizeof(vcpu_info) == 64);
static_assert(offsetof(vcpu_info, evtchn_pending_sel) == 4 && offsetof(vcpu_info, arch) == 8);
static_assert(offsetof(vcpu_info, time) == 32);

struct arch_shared_info {
	unsigned long max_pfn;
	unsigned long pfn_to_mfn_frame_list_list;
	unsigned long nmi_reason;
};

struct shared_info {
	vcpu_info vcpu_info[XEN_MAX_VIRT_CPUS];
	unsigned long evtchn_pending[32];
	unsigned long evtchn_mask[32];
	u32 wc_version;
	u32 wc_sec;
	u32 wc_nsec;
	arch_shared_info arch;
};
static_assert(offsetof(shared_info, evtchn_pending) == 2048);
static_assert(offsetof(shared_info, evtchn_mask) == 2176);
static_assert(offsetof(shared_info, wc_version) == 2304 && offsetof(shared_info, arch) == 2316);
static_assert(sizeof(shared_info) == 2328);

struct multicall_entry {
	unsigned long op;
	long result;
	unsigned long args[6];
};
static_assert(sizeof(multicall_entry) == 32);

struct callback_register {
	u16 type;
	u16 flags;
	u32 cs;
	unsigned long address;
};
static_assert(sizeof(callback_register) == 12 && offsetof(callback_register, address) == 8);

// hvm_op: parameters of an HVM domain, set by the guest or left for it by the domain builder.
#define HVMOP_set_param 0
#define HVMOP_get_param 1
#define HVM_PARAM_CALLBACK_IRQ 0
#define HVM_PARAM_STORE_PFN 1
#define HVM_PARAM_STORE_EVTCHN 2
struct xen_hvm_param {
	u16 domid;
	u32 index;
	u64 value;
};
static_assert(sizeof(xen_hvm_param) == 16 && offsetof(xen_hvm_param, value) == 8);

struct xen_platform_parameters {
	unsigned long virt_start;  // the lowest address Xen keeps for itself
};

struct physdev_set_iopl {
	u32 iopl;
};

struct xen_add_to_physmap {
	u16 domid;
	u16 pad;
	u32 space;
	unsigned long idx;
	unsigned long gpfn;
};
static_assert(sizeof(xen_add_to_physmap) == 16);

struct xen_feature_info {
	u32 submap_idx;
	u32 submap;
};

struct sched_shutdown {
	u32 reason;
};

// The compat event and physdev records: the command word, then the argument union.
#define EVTCHNOP_ARG_SIZE 24
#define PHYSDEVOP_ARG_SIZE 12
struct evtchn_op {
	u32 cmd;
	u8 u[EVTCHNOP_ARG_SIZE];
};
static_assert(sizeof(evtchn_op) == 28);

struct physdev_op {
	u32 cmd;
	u8 u[PHYSDEVOP_ARG_SIZE];
};
static_assert(sizeof(physdev_op) == 16);
}

// Per-vcpu timers and run-state accounting (vcpu_op).
#define VCPUOP_register_runstate_memory_area 5
#define VCPUOP_stop_periodic_timer 7
#define VCPUOP_set_singleshot_timer 8
#define VCPUOP_stop_singleshot_timer 9
#define VCPU_SSHOTTMR_future 1  // fail with -ETIME when the deadline has passed

#define RUNSTATE_running 0
#define RUNSTATE_runnable 1
#define RUNSTATE_blocked 2
#define RUNSTATE_offline 3

extern "C" {
struct vcpu_set_singleshot_timer {
	u64 timeout_abs_ns;
	u32 flags;
};

// Rewritten by Xen while the guest reads it: state_entry_time changes with every update.
struct vcpu_runstate_info {
	s32 state;
	u64 state_entry_time;
	u64 time[4];  // nanoseconds spent in each state
} __attribute__((packed));
static_assert(sizeof(vcpu_runstate_info) == 44 && offsetof(vcpu_runstate_info, time) == 12);

struct vcpu_register_runstate_memory_area {
	vcpu_runstate_info *addr;
};
}
