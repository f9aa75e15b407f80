// The cascaded 8259A pair: programming, the cached mask registers, the "XT-PIC" chip of the
// legacy lines and the detection of the spurious IRQ7 and IRQ15.
#include <asm/delay.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/printk.h>
#include <quorv/device.h>
#include <quorv/spinlock.h>

namespace {
u8 saved_elcr[2];

void write_mask(unsigned int irq)
{
	if (irq & 8)
		outb(cached_slave_mask, PIC_SLAVE_IMR);
	else
		outb(cached_master_mask, PIC_MASTER_IMR);
}

// The in-service bit of irq at its chip: a masked line raised without being in service is
// the chips' own spurious interrupt.
int i8259A_irq_real(unsigned int irq)
{
	int irqmask = 1 << irq;
	int value;
	if (irq < 8) {
		outb(0x0b, PIC_MASTER_CMD);
		value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0a, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0b, PIC_SLAVE_CMD);
	value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0a, PIC_SLAVE_CMD);
	return value;
}

// Each initialisation byte wants a pause of at least 2 microseconds after it. Before the
// delay loop is calibrated udelay is far too short, so two I/O delays (a bus cycle of at
// least a microsecond each) come first.
void pic_out(u8 value, int port)
{
	outb(value, port);
	slow_down_io();
	slow_down_io();
	udelay(2);
}
}  // namespace

extern "C" {
DEFINE_SPINLOCK(i8259A_lock);
unsigned int cached_irq_mask = 0xffff;
unsigned int spurious_irq_mask;
int i8259A_auto_eoi;

irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.disable = disable_8259A_irq,
	.mask = disable_8259A_irq,
	.mask_ack = mask_and_ack_8259A,
	.unmask = enable_8259A_irq,
};

void disable_8259A_irq(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return;
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);
	cached_irq_mask |= 1u << irq;
	write_mask(irq);
	_spin_unlock_irqrestore(&i8259A_lock, flags);
}

void enable_8259A_irq(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return;
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);
	cached_irq_mask &= ~(1u << irq);
	write_mask(irq);
	_spin_unlock_irqrestore(&i8259A_lock, flags);
}

int i8259A_irq_pending(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return 0;
	unsigned int mask = 1u << irq;
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);
	int ret;
	if (irq < 8)
		ret = inb(PIC_MASTER_CMD) & mask;
	else
		ret = inb(PIC_SLAVE_CMD) & (mask >> 8);
	_spin_unlock_irqrestore(&i8259A_lock, flags);
	return ret;
}

void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1UL << irq);
	set_irq_chip_and_handler_name(irq, &i8259A_chip, handle_level_irq, "XT");
	enable_irq(irq);
}

void mask_and_ack_8259A(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return;
	unsigned int irqmask = 1u << irq;
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);
	if (cached_irq_mask & irqmask) {
		// Masked already: real only if the chip has it in service.
		if (!i8259A_irq_real(irq)) {
			if (!(spurious_irq_mask & irqmask)) {
				printk(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
				spurious_irq_mask |= irqmask;
			}
			__atomic_add_fetch(&irq_err_count.counter, 1, __ATOMIC_SEQ_CST);
		}
	} else {
		cached_irq_mask |= irqmask;
	}

	if (irq & 8) {
		inb(PIC_SLAVE_IMR);  // dummy read
		outb(cached_slave_mask, PIC_SLAVE_IMR);
		outb(0x60 + (irq & 7), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);  // dummy read
		outb(cached_master_mask, PIC_MASTER_IMR);
		outb(0x60 + irq, PIC_MASTER_CMD);
	}
	_spin_unlock_irqrestore(&i8259A_lock, flags);
}

void init_8259A(int auto_eoi)
{
	i8259A_auto_eoi = auto_eoi;
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);

	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);

	pic_out(0x11, PIC_MASTER_CMD);             // ICW1: edge, cascade, ICW4 follows
	pic_out(IRQ0_VECTOR, PIC_MASTER_IMR);      // ICW2: irq 0-7 on vectors 0x30-0x37
	pic_out(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);  // ICW3: slave on input 2
	pic_out(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);  // ICW4: 8086 mode

	pic_out(0x11, PIC_SLAVE_CMD);
	pic_out(IRQ0_VECTOR + 8, PIC_SLAVE_IMR);   // irq 8-15 on vectors 0x38-0x3f
	pic_out(PIC_CASCADE_IR, PIC_SLAVE_IMR);    // cascade identity
	pic_out(0x01, PIC_SLAVE_IMR);              // the slave always ends in normal mode

	// With automatic EOI the chips need no acknowledge: masking is all there is to do.
	i8259A_chip.mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;

	udelay(100);
	outb(cached_master_mask, PIC_MASTER_IMR);
	outb(cached_slave_mask, PIC_SLAVE_IMR);
	_spin_unlock_irqrestore(&i8259A_lock, flags);
}

void mask_8259A(void)
{
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
	_spin_unlock_irqrestore(&i8259A_lock, flags);
}

void unmask_8259A(void)
{
	unsigned long flags = _spin_lock_irqsave(&i8259A_lock);
	outb(cached_master_mask, PIC_MASTER_IMR);
	outb(cached_slave_mask, PIC_SLAVE_IMR);
	_spin_unlock_irqrestore(&i8259A_lock, flags);
}

int i8259A_suspend(sys_device *, pm_message)
{
	// Irqs 0, 1, 2, 8 and 13 are always edge-triggered.
	saved_elcr[0] = inb(PIC_ELCR1) & 0xf8;
	saved_elcr[1] = inb(PIC_ELCR2) & 0xde;
	return 0;
}

int i8259A_resume(sys_device *)
{
	init_8259A(i8259A_auto_eoi);
	outb(saved_elcr[0], PIC_ELCR1);
	outb(saved_elcr[1], PIC_ELCR2);
	return 0;
}

int i8259A_shutdown(sys_device *)
{
	// Masked at the chips only: the cache keeps what resume restores.
	mask_8259A();
	return 0;
}

}
