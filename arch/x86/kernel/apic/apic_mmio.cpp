// The register windows of the local APIC and the IO-APICs: uncached loads and stores at their
// fixed kernel pages.
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/io_apic.h>

namespace {
struct io_apic_window {
	unsigned int index;
	unsigned int unused[3];
	unsigned int data;
};

volatile io_apic_window *io_apic_base(unsigned int idx)
{
	return (volatile io_apic_window *)(fix_to_virt(FIX_IO_APIC_BASE_0 + idx) +
					   (mp_ioapics[idx].apicaddr & ~PAGE_MASK));
}
}

extern "C" {
u32 native_apic_mem_read(u32 reg) { return *(volatile u32 *)(fix_to_virt(FIX_APIC_BASE) + reg); }

void native_apic_mem_write(u32 reg, u32 v) { *(volatile u32 *)(fix_to_virt(FIX_APIC_BASE) + reg) = v; }

unsigned int io_apic_read(unsigned int apic, unsigned int reg)
{
	volatile io_apic_window *w = io_apic_base(apic);
	w->index = reg;
	return w->data;
}

void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	volatile io_apic_window *w = io_apic_base(apic);
	w->index = reg;
	w->data = value;
}

void io_apic_modify(unsigned int apic, unsigned int reg, unsigned int value)
{
	volatile io_apic_window *w = io_apic_base(apic);
	if (sis_apic_bug > 0)
		w->index = reg;
	w->data = value;
}

// Reading the data register flushes posted writes to the IO-APIC.
void io_apic_sync(irq_pin_list *entry) { (void)io_apic_base(entry->apic)->data; }
}
