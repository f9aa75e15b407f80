// The board module: finds QEMU's ISA board at 0x300, line 9, and registers it as an
// Ethernet device of the ringlan core. Line 9 is no ISA line in the firmware's MP table (it is
// a PCI line there, level-triggered, active high, shared with the chipset's power
// management), so the module routes it as such before asking for it. A platform device of the
// same name carries the board through system sleep.
#include "board.h"

#include <quorv/acpi.h>
#include <quorv/err.h>
#include <quorv/interrupt.h>
#include <quorv/module.h>
#include <quorv/netdevice.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/ringlan.h>

namespace {
constexpr unsigned long BOARD_IO = 0x300;
constexpr unsigned int BOARD_IRQ = 9;

net_device *board_dev;
platform_device *board_pdev;

// From the last device step of a sleep to the first one back the board's line is off while
// timers run (with several processors, they go offline and return in between): a frame sent
// just before would look timed out to the transmit watchdog. The device is detached for the
// sleep; its send-done interrupt is taken once the line is on again.
int board_suspend(platform_device *, pm_message_t)
{
	if (netif_running(board_dev))
		netif_device_detach(board_dev);
	return 0;
}

int board_resume(platform_device *)
{
	if (netif_running(board_dev))
		netif_device_attach(board_dev);
	return 0;
}

int board_probe(platform_device *) { return 0; }

platform_driver board_driver = {
	.probe = board_probe,
	.suspend = board_suspend,
	.resume = board_resume,
	.driver = {.name = "ringlan_board"},
};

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
	board_pdev = platform_device_register_simple("ringlan_board", -1, nullptr, 0);
	if (IS_ERR(board_pdev))
		board_pdev = nullptr;
	else if (platform_driver_register(&board_driver)) {
		platform_device_unregister(board_pdev);
		board_pdev = nullptr;
	}
	if (!board_pdev)
		printk(KERN_WARNING "%s: no platform device, the board is not detached for sleep\n", dev->name);
	return 0;
}

void ringlan_board_exit(void)
{
	net_device *dev = board_dev;
	if (board_pdev) {
		platform_driver_unregister(&board_driver);
		platform_device_unregister(board_pdev);
	}
	unregister_netdev(dev);
	free_irq(dev->irq, dev);
	ringlan_board_release(dev);
}
}  // namespace

module_init(ringlan_board_init);
module_exit(ringlan_board_exit);
MODULE_LICENSE("GPL");
