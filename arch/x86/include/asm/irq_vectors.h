// The vector plan: exceptions below 0x20, legacy irqs on 0x30-0x3f, device vectors handed out
// from 0x41, system vectors at the top.
#pragma once

#define NR_VECTORS 256
#define FIRST_EXTERNAL_VECTOR 0x20
#define IRQ_MOVE_CLEANUP_VECTOR FIRST_EXTERNAL_VECTOR
#define IRQ0_VECTOR (FIRST_EXTERNAL_VECTOR + 0x10)
#define FIRST_DEVICE_VECTOR (IRQ0_VECTOR + 0x11)
#define SYSCALL_VECTOR 0x80
#define NR_IRQS_LEGACY 16

#define LOCAL_TIMER_VECTOR 0xef
#define REBOOT_VECTOR 0xf8
#define CALL_FUNCTION_SINGLE_VECTOR 0xfb
#define CALL_FUNCTION_VECTOR 0xfc
#define RESCHEDULE_VECTOR 0xfd
#define ERROR_APIC_VECTOR 0xfe
#define SPURIOUS_APIC_VECTOR 0xff
#define NMI_VECTOR 0x02

static_assert(FIRST_DEVICE_VECTOR == 0x41);
