// Arbitrary command lines to /dev/vga_arbiter from two open files, over three VGA devices (two
// on the root bus, one behind a bridge that forwards VGA): a line may name any device, set,
// or nothing at all. A command is taken whole or refused with the protocol's codes, the
// status line stays one line, and once both files are closed no device holds a lock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"

#include "../unit/pci/fake_config.h"

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/miscdevice.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/ve.h>
#include <quorv/vgaarb.h>

#include "../../drivers/gpu/vga/vgaarb_internal.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

const file_operations *ops;

struct World {
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	World()
	{
		host_reset();
		current->ve_task_exec = &ve0;
		fake_space = &space;
		pcibus_class_init();
		pci_driver_init();
		devices_init();
		classes_init();
		idr_init_cache();
		chrdev_init();
		check(misc_init() == 0);
		space.add(0, PCI_DEVFN(2, 0), 0x1234, 0x1111, 0x03000000).set16(PCI_COMMAND, 3);
		space.add(0, PCI_DEVFN(3, 0), 0x1013, 0x00b8, 0x03000000).writable32(PCI_COMMAND, 0xffff);
		fake_function &bridge = space.add(0, PCI_DEVFN(4, 0), 0x8086, 0x244e, 0x06040000, 1);
		bridge.set8(PCI_PRIMARY_BUS, 0);
		bridge.set8(PCI_SECONDARY_BUS, 1);
		bridge.set8(PCI_SUBORDINATE_BUS, 1);
		bridge.set16(PCI_BRIDGE_CONTROL, PCI_BRIDGE_CTL_VGA);
		bridge.writable32(0x18, 0x00ffffff);
		bridge.writable32(0x3c, 0xffff0000);
		space.add(1, PCI_DEVFN(0, 0), 0x1af4, 0x1050, 0x03000000).set16(PCI_COMMAND, 3);
		pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		check(bus != nullptr);
		pci_bus_add_devices(bus);
		vga_arb_device_init();
		check(vga_count == 3);
		for (list_head *p = misc_list.next; p != &misc_list; p = p->next) {
			miscdevice *m = container_of(p, miscdevice, list);
			if (!strcmp(m->name, "vga_arbiter"))
				ops = m->fops;
		}
		check(ops != nullptr);
	}
};

bool any_locks()
{
	for (vga_device *v : list_entries(&vga_list, &vga_device::list))
		if (v->locks || v->io_lock_cnt || v->mem_lock_cnt)
			return true;
	return false;
}

}  // namespace

// Input: lines; a line's first byte picks the file (bit 0), the rest is the command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static World world;
	if (size > 4096)
		return 0;
	// Every device decodes both resources again, as after boot.
	for (vga_device *v : list_entries(&vga_list, &vga_device::list))
		__vga_set_legacy_decoding(v->pdev, VGA_RSRC_LEGACY_MASK, true);
	inode node{};
	file files[2] = {};
	for (file &f : files)
		check(ops->open(&node, &f) == 0);
	std::string input((const char *)data, size);
	size_t at = 0;
	while (at < input.size()) {
		size_t end = input.find('\n', at);
		if (end == std::string::npos)
			end = input.size();
		std::string line = input.substr(at, end - at);
		at = end + 1;
		if (line.empty())
			continue;
		file &f = files[line[0] & 1];
		std::string cmd = line.substr(1);
		// A waiting lock behind another lock would wait for ever in one thread: try instead.
		if (!cmd.compare(0, 5, "lock ") && any_locks())
			cmd = "try" + cmd;
		loff_t pos = 0;
		ssize_t rc = ops->write(&f, cmd.data(), cmd.size(), &pos);
		check(rc == (ssize_t)cmd.size() || rc == -EPROTO || rc == -ENODEV || rc == -EINVAL ||
		      rc == -EBUSY || rc == -ENOMEM);
		char status[128];
		ssize_t n = ops->read(&f, status, sizeof(status), &pos);
		check(n > 0 && n <= (ssize_t)sizeof(status));
		check(memchr(status, '\n', (size_t)n) == nullptr ||
		      memchr(status, '\n', (size_t)n) == status + n - 1);
	}
	for (file &f : files)
		ops->release(&node, &f);
	check(!any_locks());
	return 0;
}
