// A test driver for QEMU's e1000e (8086:10d3), a function with a power management capability:
// it binds by id and enables the device, and its power management callbacks only report, so
// the PCI core saves the function's state and chooses its sleep state itself. Each callback
// prints the power state the core has recorded for the function.
#include <quorv/device.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {
namespace {

const pci_device_id pm_ids[] = {
	{0x8086, 0x10d3, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

int pm_report(device *dev, const char *step)
{
	dev_info(dev, "%s in D%d\n", step, (int)to_pci_dev(dev)->current_state);
	return 0;
}

int pm_suspend(device *dev) { return pm_report(dev, "suspend"); }
int pm_resume(device *dev) { return pm_report(dev, "resume"); }

const dev_pm_ops pm_ops = {
	.prepare = nullptr,
	.complete = nullptr,
	.suspend = pm_suspend,
	.resume = pm_resume,
	.freeze = nullptr,
	.thaw = nullptr,
	.poweroff = nullptr,
	.restore = nullptr,
	.suspend_noirq = nullptr,
	.resume_noirq = nullptr,
	.freeze_noirq = nullptr,
	.thaw_noirq = nullptr,
	.poweroff_noirq = nullptr,
	.restore_noirq = nullptr,
	.runtime_suspend = nullptr,
	.runtime_resume = nullptr,
	.runtime_idle = nullptr,
};

int pm_probe(pci_dev *dev, const pci_device_id *id)
{
	(void)id;
	int rc = pci_enable_device(dev);
	if (rc)
		return rc;
	dev_info(&dev->dev, "bound, power management capability at 0x%x\n", dev->pm_cap);
	return 0;
}

void pm_remove(pci_dev *dev) { pci_disable_device(dev); }

pci_driver pm_driver = {
	.node = {nullptr, nullptr},
	.name = "pcitest_pm",
	.id_table = pm_ids,
	.probe = pm_probe,
	.remove = pm_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {.pm = &pm_ops},
	.dynids = {},
};

int __init pm_init(void) { return __pci_register_driver(&pm_driver, THIS_MODULE, "pcitest_pm"); }
void __exit pm_exit(void) { pci_unregister_driver(&pm_driver); }

}  // namespace
}

module_init(pm_init);
module_exit(pm_exit);
MODULE_LICENSE("GPL");
