// The OS services the ACPI interpreter calls back (placeholder until the ACPI OS services layer
// exists): port, memory and PCI configuration access, delays and the clock, deferred work on
// the shared queue, and the SCI as a shared interrupt named "acpi" with its counters.
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/osl.h>
#include <quorv/delay.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/pci_x86.h>
#include <quorv/slab.h>
#include <quorv/workqueue.h>

extern "C" {

// Gives the interpreter thin wrappers over kernel primitives, with results turned into
// acpi_status. Deferred calls travel in an osl_work that acpi_os_execute allocates and osl_run
// frees, while the interrupt passes through acpi_irq to the one handler held in sci_handler.
u32 acpi_irq_handled;
u32 acpi_irq_not_handled;

struct osl_work {
	work_struct work;
	acpi_osd_exec_callback function;
	void *context;
};

// Runs in process context, so the callback may sleep; the item is freed only after it returns.
static void osl_run(work_struct *work)
{
	osl_work *w = container_of(work, osl_work, work);
	w->function(w->context);
	kfree(w);
}

acpi_status acpi_os_execute(acpi_execute_type, acpi_osd_exec_callback function, void *context)
{
	// Atomic allocation, so that interrupt handlers can defer work too. On failure the callback is
	// not run, and the caller learns it from AE_NO_MEMORY.
	osl_work *w = static_cast<osl_work *>(kzalloc(sizeof(*w), GFP_ATOMIC));
	if (!w)
		return AE_NO_MEMORY;
	INIT_WORK(&w->work, osl_run);
	w->function = function;
	w->context = context;
	schedule_work(&w->work);
	return AE_OK;
}

acpi_status acpi_os_hotplug_execute(acpi_osd_exec_callback function, void *context)
{
	return acpi_os_execute(OSL_NOTIFY_HANDLER, function, context);
}

// Waits for the shared queue, so calling it from work on that same queue would deadlock.
void acpi_os_wait_events_complete(void *) { flush_scheduled_work(); }
acpi_status acpi_os_initialize1(void) { return AE_OK; }

// In 100 ns units, as the firmware's Timer operator counts.
u64 acpi_os_get_timer(void) { return get_jiffies_64() * (10000000 / HZ); }
// Gives up the processor and needs process context, whereas acpi_os_stall busy-waits.
void acpi_os_sleep(acpi_integer ms) { msleep((unsigned int)ms); }
void acpi_os_stall(u32 us) { udelay(us); }

// Width is in bits; a value other than 8 or 16 is taken as 32.
acpi_status acpi_os_read_port(acpi_io_address port, u32 *value, u32 width)
{
	*value = width == 8 ? inb((int)port) : width == 16 ? inw((int)port) : inl((int)port);
	return AE_OK;
}

acpi_status acpi_os_write_port(acpi_io_address port, u32 value, u32 width)
{
	if (width == 8)
		outb((u8)value, (int)port);
	else if (width == 16)
		outw((u16)value, (int)port);
	else
		outl(value, (int)port);
	return AE_OK;
}

// Maps 4 bytes whatever the width, but the access itself has the requested size, which matters for
// device registers.
acpi_status acpi_os_read_memory(acpi_physical_address phys, u32 *value, u32 width)
{
	void *virt = ioremap((resource_size_t)phys, 4);
	if (!virt)
		return AE_ERROR;
	*value = width == 8 ? *static_cast<volatile u8 *>(virt) : width == 16 ? *static_cast<volatile u16 *>(virt)
									     : *static_cast<volatile u32 *>(virt);
	iounmap(virt);
	return AE_OK;
}

acpi_status acpi_os_write_memory(acpi_physical_address phys, u32 value, u32 width)
{
	void *virt = ioremap((resource_size_t)phys, 4);
	if (!virt)
		return AE_ERROR;
	if (width == 8)
		*static_cast<volatile u8 *>(virt) = (u8)value;
	else if (width == 16)
		*static_cast<volatile u16 *>(virt) = (u16)value;
	else
		*static_cast<volatile u32 *>(virt) = value;
	iounmap(virt);
	return AE_OK;
}

acpi_status acpi_os_read_pci_configuration(acpi_pci_id *id, u32 reg, u32 *value, u32 width)
{
	// Device and function are packed as devfn, so 0x1f and 3 give 0xfb; the width goes from bits
	// to bytes, 32 becoming 4.
	return raw_pci_read(id->segment, id->bus, (unsigned int)(id->device << 3 | id->function), (int)reg,
		       (int)width / 8, value) ? AE_ERROR : AE_OK;
}

acpi_status acpi_os_write_pci_configuration(acpi_pci_id *id, u32 reg, acpi_integer value, u32 width)
{
	return raw_pci_write(id->segment, id->bus, (unsigned int)(id->device << 3 | id->function), (int)reg,
		       (int)width / 8, (u32)value) ? AE_ERROR : AE_OK;
}

static acpi_osd_handler sci_handler;
static void *sci_context;

static irqreturn_t acpi_irq(int, void *)
{
	if (sci_handler(sci_context)) {
		acpi_irq_handled++;
		return IRQ_HANDLED;
	}
	acpi_irq_not_handled++;
	// On a shared line this tells the kernel that the interrupt came from another device.
	return IRQ_NONE;
}

acpi_status acpi_os_install_interrupt_handler(u32 gsi, acpi_osd_handler handler, void *context)
{
	if (sci_handler)
		return AE_ALREADY_ACQUIRED;
	// Set before request_irq, because the interrupt can arrive as soon as the line is requested
	// and acpi_irq calls through this pointer unchecked.
	sci_handler = handler;
	sci_context = context;
	acpi_irq_stats_init();
	if (request_irq(gsi, acpi_irq, IRQF_SHARED, "acpi", &sci_handler)) {
		// A null pointer means no handler is installed, so a later attempt is possible.
		sci_handler = nullptr;
		return AE_NOT_ACQUIRED;
	}
	return AE_OK;
}

}  // extern "C"
