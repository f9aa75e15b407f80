// HPET blocks the firmware describes as ACPI devices "PNP0103": their registers and the
// interrupt lines of their comparators come from the device's current resources.
#include "hpet_dev.h"

#include <asm/io.h>
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_resources.h>
#include <quorv/errno.h>
#include <quorv/hpet.h>
#include <quorv/printk.h>

using namespace hpet_internal;

namespace {

acpi_status map_block(hpet_data *hdp, u64 phys, unsigned long size)
{
	hdp->hd_phys_address = (unsigned long)phys;
	hdp->hd_address = static_cast<volatile u8 *>(ioremap_nocache(phys, size));
	if (block_known(hdp->hd_phys_address)) {
		iounmap(hdp->hd_address);
		hdp->hd_address = nullptr;
		return AE_ALREADY_EXISTS;
	}
	return AE_OK;
}

acpi_status hpet_resources(acpi_resource *res, void *data)
{
	auto *hdp = static_cast<hpet_data *>(data);
	switch (res->type) {
	case ACPI_RESOURCE_TYPE_ADDRESS64:
		return map_block(hdp, res->data.address.minimum, (unsigned long)res->data.address.address_length);
	case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
		return map_block(hdp, res->data.fixed_memory32.address, HPET_MMAP_SIZE);
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ: {
		const acpi_resource_extended_irq &x = res->data.extended_irq;
		for (unsigned i = 0; i < x.interrupt_count; i++) {
			// No block has more comparators than that.
			if (hdp->hd_nirqs >= HPET_MAX_TIMERS)
				return AE_LIMIT;
			int irq = acpi_register_gsi(nullptr, x.interrupts[i], x.triggering, x.polarity);
			if (irq < 0)
				return AE_ERROR;
			hdp->hd_irq[hdp->hd_nirqs++] = (unsigned int)irq;
		}
		return AE_OK;
	}
	default:
		return AE_OK;
	}
}

int hpet_acpi_add(acpi_device *device)
{
	hpet_data data = {};
	acpi_status result = acpi_walk_resources(device->handle, "_CRS", hpet_resources, &data);
	if (ACPI_FAILURE(result) || !data.hd_address || !data.hd_nirqs) {
		if (data.hd_address)
			iounmap(data.hd_address);
		if (ACPI_SUCCESS(result))
			printk("%s: no address or irqs in _CRS\n", "hpet_acpi_add");
		return -ENODEV;
	}
	return hpet_alloc(&data);
}

// Blocks stay registered for good.
int hpet_acpi_remove(acpi_device *, int) { return -EINVAL; }

const acpi_device_id hpet_device_ids[] = {{"PNP0103", 0}, {"", 0}};

acpi_driver hpet_acpi_driver = {
	"hpet",
	"",
	hpet_device_ids,
	0,
	{hpet_acpi_add, hpet_acpi_remove, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
	{},
	nullptr,
};

}  // namespace

int hpet_internal::hpet_acpi_register(void) { return acpi_bus_register_driver(&hpet_acpi_driver); }
