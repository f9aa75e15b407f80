// A test driver for QEMU's edu device (1234:11e8): it binds by id, enables the device,
// claims and maps BAR 0, and reports the identification register and whether the liveness
// register answers with the complement of what was written.
#include <asm/io.h>
#include <quorv/device.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

namespace {
constexpr unsigned int EDU_ID = 0x00;
constexpr unsigned int EDU_LIVENESS = 0x04;

const pci_device_id edu_ids[] = {
	{0x1234, 0x11e8, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

u32 reg_read(void *base, unsigned int off) { return *(volatile u32 *)((char *)base + off); }
void reg_write(void *base, unsigned int off, u32 v) { *(volatile u32 *)((char *)base + off) = v; }

int edu_probe(pci_dev *dev, const pci_device_id *)
{
	int err = pci_enable_device(dev);
	if (err)
		return err;
	err = pci_request_regions(dev, "pcitest_edu");
	if (err)
		goto disable;
	{
		void *regs = ioremap_nocache(pci_resource_start(dev, 0), 4096);
		if (!regs) {
			err = -12;
			goto release;
		}
		reg_write(regs, EDU_LIVENESS, 0x12345678);
		dev_info(&dev->dev, "edu identification %08x, liveness %s\n", reg_read(regs, EDU_ID),
			reg_read(regs, EDU_LIVENESS) == ~0x12345678u ? "ok" : "wrong");
		dev_set_drvdata(&dev->dev, regs);
	}
	return 0;
release:
	pci_release_regions(dev);
disable:
	pci_disable_device(dev);
	return err;
}

void edu_remove(pci_dev *dev)
{
	iounmap(dev_get_drvdata(&dev->dev));
	pci_release_regions(dev);
	pci_disable_device(dev);
	dev_info(&dev->dev, "edu released\n");
}

pci_driver edu_driver = {
	.node = {nullptr, nullptr},
	.name = "pcitest_edu",
	.id_table = edu_ids,
	.probe = edu_probe,
	.remove = edu_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

int __init edu_init(void) { return __pci_register_driver(&edu_driver, THIS_MODULE, "pcitest_edu"); }
void __exit edu_exit(void) { pci_unregister_driver(&edu_driver); }
}  // namespace

module_init(edu_init);
module_exit(edu_exit);
MODULE_LICENSE("GPL");
