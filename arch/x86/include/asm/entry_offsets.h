/* Offsets into C++ records and constants that the entry assembly uses; checked by
 * static_asserts where the records are declared or, for the entry code, in traps.cpp. */
#pragma once

/* cpuinfo_x86 */
#define CPUINFO_x86 0
#define CPUINFO_x86_vendor 1
#define CPUINFO_x86_model 2
#define CPUINFO_x86_mask 3
#define CPUINFO_hard_math 6
#define CPUINFO_cpuid_level 20
#define CPUINFO_x86_capability 24
#define CPUINFO_x86_vendor_id 60

/* boot_params */
#define BP_loadflags 0x211
#define BP_version 0x206
#define BP_cmd_line_ptr 0x228
#define BP_hardware_subarch 0x23c

/* pt_regs: the saved register frame */
#define PT_EBX 0
#define PT_ECX 4
#define PT_EDX 8
#define PT_ESI 12
#define PT_EDI 16
#define PT_EBP 20
#define PT_EAX 24
#define PT_DS 28
#define PT_ES 32
#define PT_FS 36
#define PT_GS 40
#define PT_ORIG_EAX 44
#define PT_EIP 48
#define PT_CS 52
#define PT_EFLAGS 56
#define PT_OLDESP 60
#define PT_OLDSS 64

/* thread_info */
#define TI_flags 8
#define TI_status 12
#define TI_cpu 16
#define TI_preempt_count 20
#define TI_addr_limit 24
#define TI_sysenter_return 56
#define TI_previous_esp 60
#define TI_uaccess_err 64

/* Offsets into the paravirt tables and records. */
#define PV_IRQ_irq_disable 8
#define PV_IRQ_irq_enable 12
#define PV_CPU_irq_enable_sysexit 132
#define PV_CPU_iret 144
#define PV_INFO_paravirt_enabled 8
/* Patch types of the entry code's sites and the clobber sets they allow. */
#define PV_TYPE_irq_enable_sysexit 36
#define PV_TYPE_iret 39
#define PV_TYPE_irq_disable 45
#define PV_TYPE_irq_enable 46
#define PV_CLBR_NONE 0
#define PV_CLBR_EAX 1

/* tss_struct: sp0, from the end of the record (where the sysenter entry's stack starts). */
#define TSS_sysenter_sp0 (4 - 8576)

/* The system-call table. */
#define NR_syscalls 518
