// The PC clocks: their start-up, the timer interrupt and the CMOS wall clock.
#pragma once

#include <quorv/clockchips.h>
#include <quorv/interrupt.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>

struct pt_regs;

extern "C" {
// The device whose handler IRQ 0 runs.
extern clock_event_device *global_clock_event;
// The timer interrupt must be acknowledged at the 8259A by hand.
extern int timer_ack;
extern irqaction irq0;
extern void (*late_time_init)(void);

void time_init(void);
void x86_late_time_init(void);
void hpet_time_init(void);
void setup_default_timer_irq(void);
irqreturn_t timer_interrupt(int irq, void *dev_id);
unsigned long profile_pc(pt_regs *regs);

// CMOS clock: one register access under cmos_lock, and the wall clock under rtc_lock.
extern volatile unsigned long cmos_lock;
extern spinlock_t rtc_lock;
// The index port's lock word, for the NMI handler too: taken by spinning (reg is the index the
// holder selects), whether this CPU holds it, and the index it holds it for.
void lock_cmos(unsigned char reg);
void unlock_cmos(void);
bool cmos_lock_held_here(void);
unsigned char cmos_lock_index(void);
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
unsigned long mach_get_cmos_time(void);
int mach_set_rtc_mmss(unsigned long nowtime);
// The shutdown status byte the BIOS reads on a restart, written with NMI off under rtc_lock if
// the lock comes free within about 10 ms, and without it otherwise.
void cmos_write_restart_status(unsigned char status);
// Registers the CMOS clock as the platform device "rtc_cmos" (a device initcall).
int add_rtc_cmos(void);
// The persistent (CMOS) clock, in whole seconds.
void read_persistent_clock(timespec *ts);
int update_persistent_clock(timespec now);
}
