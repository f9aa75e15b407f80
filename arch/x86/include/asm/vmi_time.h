// The VMI timer: time and timer interrupts from the ROM's cycle counters and alarm.
#pragma once

#include <quorv/types.h>

// The alarm arrives on the local APIC timer vector, mapped to interrupt 0 on every CPU.
#define VMI_TIMER_VECTOR 0x41
#define VMI_ALARM_WIRED_LVTT 0x10000
#define VMI_ALARM_IS_PERIODIC 0x100
#define VMI_CYCLES_REAL 0
#define VMI_CYCLES_AVAILABLE 1

struct clock_event_device;

extern "C" {
// Puts the timer hooks in place of the platform's (at VMI activation).
void vmi_time_install(void);
void vmi_time_init(void);
void vmi_time_bsp_init(void);
void vmi_time_ap_init(void);
unsigned long vmi_tsc_khz(void);
int init_vmi_clocksource(void);
extern u32 vmi_wiring;
}
