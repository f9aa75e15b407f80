// The test board module: finds QEMU's ISA board at 0x300, line 9, and registers it as an
// Ethernet device of the ringlan core. Line 9 is no ISA line in the firmware's MP table (it is
// a PCI line there, level-triggered, active high, shared with the chipset's power
// management), so the module routes it as such before asking for it.
#include "board.h"

#include <quorv/acpi.h>
#include <quorv/err.h>
#include <quorv/interrupt.h>
#include <quorv/module.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/ringlan.h>

namespace {
constexpr unsigned long BOARD_IO = 0x300;
constexpr unsigned int BOARD_IRQ = 9;

net_device *board_dev;

int ringlan_board_init(void)
{
	net_device *dev = ringlan_board_probe(BOARD_IO, BOARD_IRQ);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);
	int err = register_netdev(dev);
	if (err) {
		ringlan_board_release(dev);
		return err;
	}
	acpi_register_gsi(nullptr, BOARD_IRQ, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_HIGH);
	err = request_irq(BOARD_IRQ, ei_interrupt, IRQF_SHARED, dev->name, dev);
	if (err) {
		unregister_netdev(dev);
		ringlan_board_release(dev);
		return err;
	}
	printk(KERN_INFO "%s: ringlan board at %#lx, IRQ %u, %pM\n", dev->name, dev->base_addr,
	       dev->irq, dev->dev_addr);
	board_dev = dev;
	return 0;
}

void ringlan_board_exit(void)
{
	net_device *dev = board_dev;
	unregister_netdev(dev);
	free_irq(dev->irq, dev);
	ringlan_board_release(dev);
}
}  // namespace

module_init(ringlan_board_init);
module_exit(ringlan_board_exit);
MODULE_LICENSE("GPL");
