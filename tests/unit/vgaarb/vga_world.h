// Three VGA devices on a simulated PCI bus scanned by the real PCI core, with the arbiter
// started over them: A (00:02.0) decoding the legacy resources, B (00:03.0) decoding nothing,
// C (01:00.0) decoding behind a bridge (00:04.0) that forwards VGA. Made once for a program:
// the arbiter keeps its devices for good.
#pragma once

#include "../pci/fake_config.h"
#include "host_kernel.h"

#include <string>

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/miscdevice.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/vgaarb.h>

#include "../../../drivers/gpu/vga/vgaarb_internal.h"

struct vga_world {
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	const file_operations *ops = nullptr;  // /dev/vga_arbiter's
	std::string start_log;                 // what the kernel printed while it was made

	static constexpr int A = PCI_DEVFN(2, 0), B = PCI_DEVFN(3, 0), BRIDGE = PCI_DEVFN(4, 0);
	static constexpr int C = PCI_DEVFN(0, 0);  // on bus 1

	vga_world()
	{
		host_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		pcibus_class_init();
		pci_driver_init();
		devices_init();
		classes_init();
		idr_init_cache();
		chrdev_init();
		misc_init();
		space.add(0, A, 0x1234, 0x1111, 0x03000000).set16(PCI_COMMAND, 3);
		space.add(0, B, 0x1013, 0x00b8, 0x03000000);
		fake_function &bridge = space.add(0, BRIDGE, 0x8086, 0x244e, 0x06040000, 1);
		bridge.set8(PCI_PRIMARY_BUS, 0);
		bridge.set8(PCI_SECONDARY_BUS, 1);
		bridge.set8(PCI_SUBORDINATE_BUS, 1);
		bridge.set16(PCI_BRIDGE_CONTROL, PCI_BRIDGE_CTL_VGA);
		bridge.writable32(0x18, 0x00ffffff);
		bridge.writable32(0x3c, 0xffff0000);
		space.add(1, C, 0x1af4, 0x1050, 0x03000000).set16(PCI_COMMAND, 3);
		pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		pci_bus_add_devices(bus);
		vga_arb_device_init();
		for (list_head *p = misc_list.next; p != &misc_list; p = p->next) {
			miscdevice *m = container_of(p, miscdevice, list);
			if (!strcmp(m->name, "vga_arbiter"))
				ops = m->fops;
		}
		start_log = host_log();
	}
	pci_dev *dev(int bus, int devfn)
	{
		pci_dev *d = pci_get_bus_and_slot((unsigned)bus, (unsigned)devfn);
		pci_dev_put(d);
		return d;
	}
	u16 command(int bus, int devfn) { return (u16)space.fns[{bus, devfn}].get32(PCI_COMMAND); }
	bool bridge_forwards()
	{
		return (space.fns[{0, BRIDGE}].get32(PCI_BRIDGE_CONTROL & ~3) >> 16) & PCI_BRIDGE_CTL_VGA;
	}
};

// Whether any device holds a lock.
inline bool vga_any_locks()
{
	for (vga_device *v : list_entries(&vga_list, &vga_device::list))
		if (v->locks || v->io_lock_cnt || v->mem_lock_cnt)
			return true;
	return false;
}
