/*
 * Builds a simulated machine whose PCI functions live in an in-memory configuration space, lets
 * the PCI core enumerate it and a driver probe it. start() comes first, because it resets the host
 * state and points fake_space at this object's space. Functions are then added, scan() finds them,
 * and register_driver() hooks in the driver. The destructor undoes this, and does nothing if
 * start() did not run.
 */
#include "sim_chipset.h"

#include "fake_machine.h"

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/idr.h>
#include <quorv/miscdevice.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

void agp_sim::start()
{
	started = true;
	host_reset();
	fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	fake_space = &space;
	pcibus_class_init();
	pci_driver_init();
	// The device model and the misc class /dev/agpgart joins, once for the program.
	static bool model_ready;
	if (!model_ready) {
		model_ready = true;
		devices_init();
		classes_init();
		idr_init_cache();
		chrdev_init();
		misc_init();
	}
}

agp_sim::~agp_sim()
{
	if (!started)
		return;
	// The driver goes before the buses, so that it lets go of its devices while they still exist.
	if (driver)
		pci_unregister_driver(driver);
	remove_pci_buses();
	fake_space = nullptr;
}

namespace {
void agp_capability(fake_function &f, u32 status, u8 major, u8 minor)
{
	f.set16(0x06, PCI_STATUS_CAP_LIST);
	f.set8(0x34, SIM_AGP_CAP);
	// The header holds capability ID 2, a zero next pointer that ends the list, and the version:
	// 2.0 gives 0x00200002.
	f.set32(SIM_AGP_CAP, 0x02u | ((u32)minor << 16) | ((u32)major << 20));
	f.set32(SIM_AGP_CAP + 0x04, status);
	f.writable32(SIM_AGP_CAP + 0x08, 0xffffffff);
	f.writable32(SIM_AGP_CAP + 0x10, 0xffffffff);
	f.writable32(SIM_AGP_CAP + 0x14, 0x0000ffff);
	f.writable32(SIM_AGP_CAP + 0x18, 0xffffffff);
	f.writable32(SIM_AGP_CAP + 0x20, 0x0000ffff);
}
}

fake_function &agp_sim::host_bridge(u16 device, u32 agp_status, u16 apsize, int devfn, u8 agp_major,
				    u8 agp_minor)
{
	fake_function &f = space.add(0, devfn, 0x8086, device, 0x06000000);
	f.bar(0x10, SIM_APERTURE, 256u << 20, 0x8);
	if (agp_status)
		agp_capability(f, agp_status, agp_major, agp_minor);
	for (int where : {0x50, 0x70, 0x74, 0x90, 0xb0, 0xb8, 0xc8})
		f.writable32(where, 0xffffffff);
	f.set16(0xb4, apsize);
	f.writable32(0xb4, 0x0000ffff);
	return f;
}

fake_function &agp_sim::card(int devfn, u32 agp_status, u16 vendor, u16 device, u32 class_code, u8 agp_major)
{
	fake_function &f = space.add(0, devfn, vendor, device, class_code << 8);
	if (agp_status)
		agp_capability(f, agp_status, agp_major, 0);
	return f;
}

void agp_sim::scan()
{
	bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
	// Where the boot survey puts the firmware's BARs: a device enables only with them placed.
	pci_dev *d;
	list_for_each_entry(d, &bus->devices, bus_list)
		for (int i = 0; i < 6; i++)
			if (d->resource[i].start)
				pci_claim_resource(d, i);
	pci_bus_add_devices(bus);
}

int agp_sim::register_driver(pci_driver *drv)
{
	driver = drv;
	return __pci_register_driver(drv, nullptr, drv->name);
}

pci_dev *agp_sim::dev(int devfn)
{
	pci_dev *d = pci_get_bus_and_slot(0, devfn);
	// The reference is dropped before returning, so the caller borrows the pointer and must not
	// put it again.
	pci_dev_put(d);
	return d;
}
