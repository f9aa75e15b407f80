// A test driver for QEMU's NVMe controller as an SR-IOV physical function (1b36:0010): it
// binds the physical function only, enables two virtual functions, reports a second enable's
// answer, and disables them again when it is unbound.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {
namespace {

const pci_device_id sriov_ids[] = {
	{0x1b36, 0x0010, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

int sriov_probe(pci_dev *dev, const pci_device_id *id)
{
	if (dev->is_virtfn)
		return -ENODEV;
	int rc = pci_enable_sriov(dev, 2);
	dev_info(&dev->dev, "sriov enable: %d\n", rc);
	if (rc)
		return rc;
	dev_info(&dev->dev, "sriov second enable: %d\n", pci_enable_sriov(dev, 2));
	return 0;
}

void sriov_remove(pci_dev *dev)
{
	pci_disable_sriov(dev);
	dev_info(&dev->dev, "sriov disabled\n");
}

pci_driver sriov_driver = {
	.node = {nullptr, nullptr},
	.name = "pcitest_sriov",
	.id_table = sriov_ids,
	.probe = sriov_probe,
	.remove = sriov_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

int __init sriov_init(void) { return __pci_register_driver(&sriov_driver, THIS_MODULE, "pcitest_sriov"); }
void __exit sriov_exit(void) { pci_unregister_driver(&sriov_driver); }
}  // namespace
}

module_init(sriov_init);
module_exit(sriov_exit);
MODULE_LICENSE("GPL");
