// The state /dev/hpet shares with the block registration: the registered blocks and their
// comparators, and the register access both use.
#pragma once

#include <asm/hpet.h>
#include <quorv/fcntl.h>
#include <quorv/math64.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

namespace hpet_internal {

// hd_flags
constexpr unsigned int HPET_OPEN = 0x1;
constexpr unsigned int HPET_IE = 0x2;
constexpr unsigned int HPET_PERIODIC = 0x4;
constexpr unsigned int HPET_SHARED_IRQ = 0x8;

constexpr u32 HPET_TN_INT_ROUTE_SHIFT = 9;
constexpr u64 FEMTOSECONDS_PER_SECOND = 1000000000000000ULL;
constexpr unsigned int HPET_ID_64BIT = 0x2000;
// Lines a comparator may not take in PIC mode: 0-4, 6-9 and 12-15.
constexpr u32 PIC_RESERVED_LINES = 0xf3df;

struct hpets;

struct hpet_dev {
	hpets *hd_hpets;
	volatile u8 *hd_hpet;
	unsigned int hd_timer;       // comparator number in the block
	unsigned long hd_ireqfreq;   // period in ticks, 0 when unset
	unsigned long hd_irqdata;    // interrupts since the last read
	wait_queue_head_t hd_waitqueue;
	fasync_struct *hd_async_queue;
	unsigned int hd_flags;
	unsigned int hd_irq;         // requested by an open file, 0 when none
	unsigned int hd_hdwirq;      // routed line, 0 when none
	char hd_name[8];
};

struct hpets {
	hpets *hp_next;
	volatile u8 *hp_hpet;
	unsigned long hp_hpet_phys;
	u64 hp_tick_freq;
	unsigned long hp_delta;
	unsigned int hp_ntimer;
	unsigned int hp_which;
	hpet_dev *hp_dev;            // hp_ntimer comparators, allocated with the block
};

// Registered blocks in discovery order; hpet_lock guards the comparators' flags and counts.
extern hpets *hpets_list;
extern spinlock_t hpet_lock;
// The highest frequency a program without CAP_SYS_RESOURCE may set (dev.hpet.max-user-freq).
extern int hpet_max_freq;
// A block at this physical address is registered.
bool block_known(unsigned long phys);
// The ACPI driver that registers the blocks the firmware describes.
int hpet_acpi_register(void);

inline u32 reg_read(volatile u8 *base, unsigned int off) { return *reinterpret_cast<volatile u32 *>(base + off); }
inline void reg_write(volatile u8 *base, unsigned int off, u32 v) { *reinterpret_cast<volatile u32 *>(base + off) = v; }

inline u32 counter(const hpets *hp) { return reg_read(hp->hp_hpet, HPET_COUNTER); }
inline unsigned int cfg_off(const hpet_dev *d) { return HPET_Tn_CFG(d->hd_timer); }
inline unsigned int cmp_off(const hpet_dev *d) { return HPET_Tn_CMP(d->hd_timer); }
inline u32 cfg(const hpet_dev *d) { return reg_read(d->hd_hpet, cfg_off(d)); }
inline void set_cfg(hpet_dev *d, u32 v) { reg_write(d->hd_hpet, cfg_off(d), v); }
inline u32 status_bit(const hpet_dev *d) { return 1u << d->hd_timer; }

// Ticks per period for a frequency, or interrupts per second for a period, rounded.
inline unsigned long hpet_time_div(const hpets *hp, unsigned long x)
{
	return (unsigned long)div_u64(hp->hp_tick_freq + x / 2, x);
}

}  // namespace hpet_internal
