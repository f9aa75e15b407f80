// The cascaded 8259A pair: master at 0x20/0x21, slave at 0xa0/0xa1 on the master's input 2.
#pragma once

#include <quorv/spinlock_types.h>
#include <quorv/types.h>

#define PIC_MASTER_CMD 0x20
#define PIC_MASTER_IMR 0x21
#define PIC_MASTER_ISR PIC_MASTER_CMD
#define PIC_MASTER_POLL PIC_MASTER_ISR
#define PIC_MASTER_OCW3 PIC_MASTER_ISR
#define PIC_SLAVE_CMD 0xa0
#define PIC_SLAVE_IMR 0xa1
#define PIC_CASCADE_IR 2
#define PIC_ELCR1 0x4d0
#define PIC_ELCR2 0x4d1

extern "C" {
struct irq_chip;
struct pm_message;
struct sys_device;
struct sysdev_class;

// Bit n set: irq n masked. Low byte the master's mask register, high byte the slave's.
extern unsigned int cached_irq_mask;
// Lines already reported as spurious: one report per line per boot.
extern unsigned int spurious_irq_mask;
extern spinlock_t i8259A_lock;
extern int i8259A_auto_eoi;
extern irq_chip i8259A_chip;

void init_8259A(int auto_eoi);
void enable_8259A_irq(unsigned int irq);
void disable_8259A_irq(unsigned int irq);
void mask_and_ack_8259A(unsigned int irq);
int i8259A_irq_pending(unsigned int irq);
void mask_8259A(void);
void unmask_8259A(void);
void make_8259A_irq(unsigned int irq);
int i8259A_suspend(sys_device *dev, pm_message state);
int i8259A_resume(sys_device *dev);
int i8259A_shutdown(sys_device *dev);
// The "i8259" system-device class with its one device.
extern sysdev_class i8259_sysdev_class;
extern sys_device device_i8259A;
int i8259A_init_sysfs(void);
}

#define cached_master_mask (cached_irq_mask & 0xff)
#define cached_slave_mask ((cached_irq_mask >> 8) & 0xff)
