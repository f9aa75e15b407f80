// The boot-time dump of the interrupt controllers at "apic=verbose": the IO-APICs' registers
// and redirection entries, the irq-to-pin map, each local APIC and the 8259A pair.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/mpspec.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/time.h>
#include <asm/x86_init.h>
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/irq.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "io_apic_internal.h"

extern "C" {

// Prints the state of the interrupt controllers with printk, starting from print_all_ICs, which
// runs once as an fs_initcall and does nothing at APIC_QUIET. The 8259A pair comes first, then
// each online CPU prints its own local APIC through print_local_APIC, and the IO-APICs follow only
// at APIC_VERBOSE or above. The IO-APIC ID, version and related registers are copied to locals
// under ioapic_lock and printed after it is dropped, which keeps slow console output out of the
// locked section.
static void print_APIC_field(int base)
{
	printk(KERN_DEBUG);
	// A field is 256 bits, one per vector, held in eight 32-bit registers 0x10 apart and printed
	// lowest vectors first. Vector 49 is bit 17 of the second word, so alone it shows as 00020000
	// there.
	for (int i = 0; i < 8; i++)
		printk(KERN_CONT "%08x", apic_read(base + i * 0x10));
	printk(KERN_CONT "\n");
}

// Reads the registers of the CPU it runs on, so it has to be called on the CPU of interest; the
// unused argument gives it the signature on_each_cpu expects. Which registers are read depends on
// the APIC's version and on its highest LVT entry, since older parts lack some of them.
void print_local_APIC(void *dummy)
{
	// Tested here as well as in print_all_ICs because this function is not static and can be
	// called directly.
	if (apic_verbosity == APIC_QUIET)
		return;
	printk(KERN_DEBUG "printing local APIC contents on CPU#%d/%d:\n", smp_processor_id(),
	       hard_smp_processor_id());
	unsigned int v = apic_read(APIC_ID);
	printk(KERN_INFO "... APIC ID:      %08x (%01x)\n", v, read_apic_id());
	v = apic_read(APIC_LVR);
	printk(KERN_INFO "... APIC VERSION: %08x\n", v);
	unsigned int ver = GET_APIC_VERSION(v);
	int maxlvt = lapic_get_maxlvt();

	v = apic_read(APIC_TASKPRI);
	printk(KERN_DEBUG "... APIC TASKPRI: %08x (%02x)\n", v, v & APIC_TPRI_MASK);
	if (APIC_INTEGRATED(ver)) {
		// The arbitration priority register is read only on integrated APICs older than the xAPIC.
		if (!APIC_XAPIC(ver)) {
			v = apic_read(APIC_ARBPRI);
			printk(KERN_DEBUG "... APIC ARBPRI: %08x (%02x)\n", v, v & 0xff);
		}
		v = apic_read(APIC_PROCPRI);
		printk(KERN_DEBUG "... APIC PROCPRI: %08x\n", v);
	}
	// Remote read is limited to external APICs and to integrated ones whose last LVT entry is
	// number 3.
	if (!APIC_INTEGRATED(ver) || maxlvt == 3) {
		v = apic_read(APIC_RRR);
		printk(KERN_DEBUG "... APIC RRR: %08x\n", v);
	}
	printk(KERN_DEBUG "... APIC LDR: %08x\n", apic_read(APIC_LDR));
	printk(KERN_DEBUG "... APIC DFR: %08x\n", apic_read(APIC_DFR));
	printk(KERN_DEBUG "... APIC SPIV: %08x\n", apic_read(APIC_SPIV));

	printk(KERN_DEBUG "... APIC ISR field:\n");
	print_APIC_field(APIC_ISR);
	printk(KERN_DEBUG "... APIC TMR field:\n");
	print_APIC_field(APIC_TMR);
	printk(KERN_DEBUG "... APIC IRR field:\n");
	print_APIC_field(APIC_IRR);

	if (APIC_INTEGRATED(ver)) {
		// The ESR latches errors, and a write makes it load what has gathered since the last one.
		// The write is therefore needed before the read, but is left out on parts with maxlvt of 3
		// or less.
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		printk(KERN_DEBUG "... APIC ESR: %08x\n", apic_read(APIC_ESR));
	}
	printk(KERN_DEBUG "... APIC ICR: %08x\n", apic_read(APIC_ICR));
	printk(KERN_DEBUG "... APIC ICR2: %08x\n", apic_read(APIC_ICR2));
	printk(KERN_DEBUG "... APIC LVTT: %08x\n", apic_read(APIC_LVTT));
	// LVT entries are numbered from 0: the performance counter entry is number 4 and the error
	// entry number 3, hence the two different limits on maxlvt.
	if (maxlvt > 3)
		printk(KERN_DEBUG "... APIC LVTPC: %08x\n", apic_read(APIC_LVTPC));
	printk(KERN_DEBUG "... APIC LVT0: %08x\n", apic_read(APIC_LVT0));
	printk(KERN_DEBUG "... APIC LVT1: %08x\n", apic_read(APIC_LVT1));
	if (maxlvt > 2)
		printk(KERN_DEBUG "... APIC LVTERR: %08x\n", apic_read(APIC_LVTERR));
	printk(KERN_DEBUG "... APIC TMICT: %08x\n", apic_read(APIC_TMICT));
	printk(KERN_DEBUG "... APIC TMCCT: %08x\n", apic_read(APIC_TMCCT));
	printk(KERN_DEBUG "... APIC TDCR: %08x\n", apic_read(APIC_TDCR));
	if (boot_cpu_has(X86_FEATURE_EXTAPIC)) {
		v = apic_read(APIC_EFEAT);
		// Bits 16 to 23 give the number of extended LVT entries: 0x00040007 yields 4. The field
		// can hold up to 255, so the loop also needs its bound on the register offset.
		unsigned int count = (v >> 16) & 0xff;
		printk(KERN_DEBUG "... APIC EFEAT: %08x\n", v);
		printk(KERN_DEBUG "... APIC ECTRL: %08x\n", apic_read(APIC_ECTRL));
		// The extended LVTs sit in the page below 0x1000.
		for (unsigned int i = 0; i < count && APIC_EILVTn(i) < 0x1000; i++)
			printk(KERN_DEBUG "... APIC EILVT%d: %08x\n", i, apic_read(APIC_EILVTn(i)));
	}
	printk("\n");
}

static void print_PIC(void)
{
	// Without legacy irqs there is no 8259A to ask, and the ports are left alone.
	if (!nr_legacy_irqs)
		return;
	printk(KERN_DEBUG "\nprinting PIC contents\n");
	unsigned long flags;
	// Interrupts stay off so that no handler on this CPU can use the PIC ports between selecting a
	// register and reading it.
	local_irq_save(flags);
	// The slave's byte goes in the upper half, so bit n stands for irq n: a slave value of 0x01
	// with a master value of 0x00 prints 0100, which is irq 8.
	unsigned int v = inb(0xa1) << 8 | inb(0x21);
	printk(KERN_DEBUG "... PIC  IMR: %04x\n", v);
	v = inb(0xa0) << 8 | inb(0x20);
	printk(KERN_DEBUG "... PIC  IRR: %04x\n", v);
	// Command 0x0b makes the next reads of the command ports return the in-service register.
	// Command 0x0a afterwards selects the request register again, which is what the IRR read above
	// relies on.
	outb(0x0b, 0xa0);
	outb(0x0b, 0x20);
	v = inb(0xa0) << 8 | inb(0x20);
	outb(0x0a, 0xa0);
	outb(0x0a, 0x20);
	local_irq_restore(flags);
	printk(KERN_DEBUG "... PIC  ISR: %04x\n", v);
	v = inb(0x4d1) << 8 | inb(0x4d0);
	printk(KERN_DEBUG "... PIC ELCR: %04x\n", v);
}

static void print_IO_APIC(void)
{
	printk(KERN_DEBUG "number of MP IRQ sources: %d.\n", mp_irq_entries);
	for (int i = 0; i < nr_ioapics; i++)
		printk(KERN_DEBUG "number of IO-APIC #%d registers: %d.\n", mp_ioapics[i].apicid,
		       nr_ioapic_registers[i]);
	printk(KERN_INFO "testing the IO APIC.......................\n");

	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		unsigned long flags;
		unsigned int reg_00, reg_01, reg_02 = 0, reg_03 = 0;
		// Registers are reached through an index and a data window, so another user getting in
		// between the two accesses would make the read return the wrong register.
		spin_lock_irqsave(&ioapic_lock, flags);
		reg_00 = io_apic_read(apic_id, IO_APIC_ID);
		reg_01 = io_apic_read(apic_id, IO_APIC_VERSION);
		unsigned int version = reg_01 & 0xff;
		if (version >= 0x10)
			reg_02 = io_apic_read(apic_id, IO_APIC_ARB);
		if (version >= 0x20)
			reg_03 = io_apic_read(apic_id, IO_APIC_BOOT);
		spin_unlock_irqrestore(&ioapic_lock, flags);

		printk("\n");
		printk(KERN_DEBUG "IO APIC #%d......\n", mp_ioapics[apic_id].apicid);
		printk(KERN_DEBUG ".... register #00: %08X\n", reg_00);
		printk(KERN_DEBUG ".......    : physical APIC id: %02X\n", (reg_00 >> 24) & 0xff);
		printk(KERN_DEBUG ".......    : Delivery Type: %X\n", (reg_00 >> 15) & 1);
		printk(KERN_DEBUG ".......    : LTS          : %X\n", (reg_00 >> 14) & 1);
		printk(KERN_DEBUG ".... register #01: %08X\n", reg_01);
		// This is the index of the last entry, one less than the count: 0x00170011 gives 0x17,
		// meaning 24 pins, with version 0x11.
		printk(KERN_DEBUG ".......     : max redirection entries: %04X\n", (reg_01 >> 16) & 0xff);
		printk(KERN_DEBUG ".......     : PRQ implemented: %X\n", (reg_01 >> 15) & 1);
		printk(KERN_DEBUG ".......     : IO APIC version: %04X\n", version);
		// Some chips without this register answer with the value read just before, so a copy of
		// register 1 is taken as absent. Register 3 is compared with both earlier ones for the
		// same reason.
		if (version >= 0x10 && reg_02 != reg_01) {
			printk(KERN_DEBUG ".... register #02: %08X\n", reg_02);
			printk(KERN_DEBUG ".......     : arbitration: %02X\n", (reg_02 >> 24) & 0xf);
		}
		if (version >= 0x20 && reg_03 != reg_02 && reg_03 != reg_01) {
			printk(KERN_DEBUG ".... register #03: %08X\n", reg_03);
			printk(KERN_DEBUG ".......     : Boot DT    : %X\n", reg_03 & 1);
		}
		printk(KERN_DEBUG ".... IRQ redirection table:\n");
		printk(KERN_DEBUG " NR Dst Mask Trig IRR Pol Stat Dmod Deli Vect:   \n");
		for (int pin = 0; pin < nr_ioapic_registers[apic_id]; pin++) {
			IO_APIC_route_entry e = ioapic_read_entry(apic_id, pin);
			printk(KERN_DEBUG " %02x %03X ", pin, e.dest);
			printk("%1d    %1d    %1d   %1d   %1d    %1d    %1d    %02X\n", e.mask, e.trigger, e.irr,
			       e.polarity, e.delivery_status, e.dest_mode, e.delivery_mode, e.vector);
		}
	}
	printk(KERN_DEBUG "IRQ to pin mappings:\n");
	for (int irq = 0; irq < nr_irqs; irq++) {
		irq_cfg *cfg = &irq_cfgx[irq];
		if (!cfg->irq_2_pin)
			continue;
		printk(KERN_DEBUG "IRQ%d ", irq);
		// One irq can be wired to several pins, and the whole list is printed on its line as
		// IO-APIC index and pin.
		for (irq_pin_list *entry = cfg->irq_2_pin; entry; entry = entry->next)
			printk("-> %d:%d", entry->apic, entry->pin);
		printk("\n");
	}
	printk(KERN_INFO ".................................... done.\n");
}

int print_all_ICs(void)
{
	if (apic_verbosity == APIC_QUIET)
		return 0;
	print_PIC();
	// Each CPU's registers are read by that CPU: every online one prints its own.
	if (cpu_has_apic || (smp_found_config && !disable_apic))
		on_each_cpu(print_local_APIC, nullptr, 1);
	// The call above waits for all CPUs to finish, so their output is complete before the IO-APIC
	// tables begin.
	if (apic_verbosity >= APIC_VERBOSE && nr_ioapics)
		print_IO_APIC();
	return 0;
}

}  // extern "C"

fs_initcall(print_all_ICs);
