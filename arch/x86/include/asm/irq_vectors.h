// The interrupt vector plan: exceptions below 0x20, the legacy 8259 lines at 0x30-0x3f,
// device vectors between them and the system vectors, which sit at the top. Shared by the
// entry assembly and C++.
#pragma once

#define NR_VECTORS 256
#define NMI_VECTOR 0x02
#define FIRST_EXTERNAL_VECTOR 0x20
#define NR_EXTERNAL_VECTORS (NR_VECTORS - FIRST_EXTERNAL_VECTOR)

#define IRQ_MOVE_CLEANUP_VECTOR 0x20
#define IRQ0_VECTOR 0x30
#define IRQ15_VECTOR (IRQ0_VECTOR + 15)
#define FIRST_DEVICE_VECTOR 0x41

#define XEN_HVM_EVTCHN_CALLBACK 0xe9
#define MCE_SELF_VECTOR 0xeb
#define LOCAL_PENDING_VECTOR 0xec
#define GENERIC_INTERRUPT_VECTOR 0xed
#define LOCAL_TIMER_VECTOR 0xef
#define INVALIDATE_TLB_VECTOR_START 0xf0
#define INVALIDATE_TLB_VECTOR_END 0xf7
#define NUM_INVALIDATE_TLB_VECTORS 8
#define REBOOT_VECTOR 0xf8
#define THRESHOLD_APIC_VECTOR 0xf9
#define THERMAL_APIC_VECTOR 0xfa
#define CALL_FUNCTION_SINGLE_VECTOR 0xfb
#define CALL_FUNCTION_VECTOR 0xfc
#define RESCHEDULE_VECTOR 0xfd
#define ERROR_APIC_VECTOR 0xfe
#define SPURIOUS_APIC_VECTOR 0xff

// Interrupt numbers: a static descriptor for each; the first 16 are the 8259 lines.
#define NR_IRQS 1280
#define NR_IRQS_LEGACY 16
