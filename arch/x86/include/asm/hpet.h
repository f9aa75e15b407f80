// The HPET as the rest of the kernel sees it: the boot set-up, its register reads and the
// switch back to the PIT.
#pragma once

#include <quorv/irqreturn.h>
#include <quorv/types.h>

// Registers of the block (32-bit accesses).
#define HPET_ID 0x000
#define HPET_PERIOD 0x004
#define HPET_CFG 0x010
#define HPET_STATUS 0x020
#define HPET_COUNTER 0x0f0
#define HPET_Tn_CFG(n) (0x100 + 0x20 * (n))
#define HPET_Tn_CMP(n) (0x108 + 0x20 * (n))
#define HPET_Tn_ROUTE(n) (0x110 + 0x20 * (n))
#define HPET_T0_CFG HPET_Tn_CFG(0)
#define HPET_T0_CMP HPET_Tn_CMP(0)
#define HPET_T1_CFG HPET_Tn_CFG(1)
#define HPET_T1_CMP HPET_Tn_CMP(1)

#define HPET_ID_NUMBER 0x00001f00
#define HPET_ID_NUMBER_SHIFT 8
#define HPET_ID_LEGSUP 0x00008000

#define HPET_CFG_ENABLE 0x001
#define HPET_CFG_LEGACY 0x002

#define HPET_TN_LEVEL 0x0002
#define HPET_TN_ENABLE 0x0004
#define HPET_TN_PERIODIC 0x0008
#define HPET_TN_PERIODIC_CAP 0x0010
#define HPET_TN_SETVAL 0x0040
#define HPET_TN_32BIT 0x0100
#define HPET_TN_ROUTE 0x3e00
#define HPET_TN_FSB 0x4000
#define HPET_TN_FSB_CAP 0x8000

#define HPET_MIN_PERIOD 100000UL
#define HPET_MAX_PERIOD 100000000UL
#define HPET_MMAP_SIZE 1024

extern "C" {
extern unsigned long hpet_address;
extern unsigned long force_hpet_address;
extern int boot_hpet_disable;
extern int hpet_force_user;
extern u8 hpet_verbose;
extern u8 hpet_msi_disable;
// Timer 0 drives IRQ 0 in legacy replacement mode.
extern int hpet_legacy_int_enabled;

// The register block's mapping (uncached, HPET_MMAP_SIZE bytes at hpet_address).
extern volatile u8 *hpet_virt_address;
bool hpet_set_mapping(void);
void hpet_clear_mapping(void);

int hpet_enable(void);
int hpet_late_init(void);
int is_hpet_enabled(void);
unsigned int hpet_readl(unsigned int a);
void hpet_writel(unsigned int d, unsigned int a);
// Not disabled and with an address.
int hpet_capable(void);
// Stops the HPET's legacy replacement so that the firmware finds the PIT in charge.
void hpet_disable(void);
void hpet_resume_counter(void);
// Which chipset sequence resume repeats for an HPET the quirk table force-enabled (0: none),
// and the repeat itself.
extern int force_hpet_resume_type;
void force_hpet_resume(void) __attribute__((weak));
// The legacy tick device's ticks per nanosecond in 32.32 fixed point (0 before the set-up).
u64 hpet_clockevent_mult(void);

// A comparator's message (its route registers) and its delivery enable, for the HPET's
// message-interrupt chip.
struct msi_msg;
void hpet_msi_write(unsigned int irq, msi_msg *msg);
void hpet_msi_read(unsigned int irq, msi_msg *msg);
void hpet_msi_mask(unsigned int irq);
void hpet_msi_unmask(unsigned int irq);
// Gives an interrupt the HPET's message chip and programs its comparator: 0 or an error.
int arch_setup_hpet_msi(unsigned int irq);

// The per-CPU message timers. The comparators from start on that deliver by message become
// tick devices; they are marked as the platform's in what /dev/hpet is given; each online CPU,
// and each CPU that comes online, claims one; a resume restores one's routing and affinity.
struct hpet_data;
struct clock_event_device;
void hpet_msi_capability_lookup(unsigned int start);
void hpet_reserve_msi_timers(hpet_data *hd);
void hpet_msi_late_init(void);
void hpet_msi_resume(clock_event_device *evt);

// The CMOS clock's interrupts emulated on timer 1 while the HPET owns IRQ 8; each call does
// nothing (and gives 0) unless is_hpet_enabled. The handler gets the report bits (RTC_*F with
// RTC_IRQF) and 0x100 per interrupt as its first argument.
typedef irqreturn_t (*rtc_irq_handler)(int interrupt, void *cookie);
int hpet_register_irq_handler(rtc_irq_handler handler);
void hpet_unregister_irq_handler(rtc_irq_handler handler);
int hpet_set_rtc_irq_bit(unsigned long bit_mask);
int hpet_mask_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec);
int hpet_set_periodic_freq(unsigned long freq);
int hpet_rtc_dropped_irq(void);
int hpet_rtc_timer_init(void);
irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id);
}
