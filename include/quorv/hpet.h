// /dev/hpet: the HPET comparators the kernel leaves free, handed one per open file to
// programs that want a periodic interrupt count.
#pragma once

#include <quorv/types.h>

#define HPET_MAX_TIMERS 32

// Ioctls of /dev/hpet.
#define HPET_IOC_IRQ_ON 0x6801
#define HPET_IOC_IRQ_OFF 0x6802
#define HPET_IOC_INFO 0x800C6803
#define HPET_IOC_PERIODIC_ON 0x6804
#define HPET_IOC_PERIODIC_OFF 0x6805
#define HPET_IOC_SET_FREQUENCY 0x40046806

// hi_flags: the comparator can run periodically.
#define HPET_INFO_PERIODIC 0x10

// The /dev/hpet misc minor.
#define HPET_MINOR 228

extern "C" {
struct hpet_info {
	unsigned long hi_ireqfreq;  // interrupts per second, 0 when none is set
	unsigned long hi_flags;
	unsigned short hi_hpet;     // block number
	unsigned short hi_timer;    // comparator in the block
};
static_assert(sizeof(hpet_info) == 12, "the record user space reads");

// A timer block as the platform describes it to hpet_alloc.
struct hpet_data {
	unsigned long hd_phys_address;
	volatile u8 *hd_address;       // mapped registers
	unsigned short hd_nirqs;       // comparators
	unsigned int hd_state;         // bit i: comparator i belongs to the platform
	unsigned int hd_irq[HPET_MAX_TIMERS];
};

// Registers /dev/hpet and its max-user-freq setting (a device initcall); -ENODEV without
// the misc minor.
int hpet_init(void);
// 0 (also for a block already known), -ENOMEM or -ENODEV.
int hpet_alloc(hpet_data *hdp);
}
