// A test driver for QEMU's virtio RNG as a PCI Express function (1af4:1044): it binds by id and
// maps one page for the device, which gives it a remapping domain; with a unit that keeps device
// translation caches the function's address translation services come on then. It reports
// whether they did and unmaps the page; the script reads the control register with lspci.
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {
namespace {

const pci_device_id ats_ids[] = {
	{0x1af4, 0x1044, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

int ats_probe(pci_dev *dev, const pci_device_id *id)
{
	int rc = pci_enable_device(dev);
	if (rc)
		return rc;
	pci_set_master(dev);
	const dma_map_ops *ops = get_dma_ops(&dev->dev);
	void *buf = reinterpret_cast<void *>(__get_free_page(GFP_KERNEL));
	if (!buf || !ops || !ops->map_page || pci_set_dma_mask(dev, DMA_BIT_MASK(32))) {
		free_page((unsigned long)buf);
		pci_disable_device(dev);
		return -ENOMEM;
	}
	dma_addr_t bus = ops->map_page(&dev->dev, virt_to_page(buf), 0, PAGE_SIZE, DMA_TO_DEVICE, nullptr);
	if (dma_mapping_error(&dev->dev, bus))
		dev_info(&dev->dev, "mapping for DMA failed\n");
	else {
		dev_info(&dev->dev, "mapped for DMA, address translation services %s\n", dev->ats ? "on" : "off");
		if (ops->unmap_page)
			ops->unmap_page(&dev->dev, bus, PAGE_SIZE, DMA_TO_DEVICE, nullptr);
	}
	free_page((unsigned long)buf);
	return 0;
}

void ats_remove(pci_dev *dev) { pci_disable_device(dev); }

pci_driver ats_driver = {
	.node = {nullptr, nullptr},
	.name = "pcitest_ats",
	.id_table = ats_ids,
	.probe = ats_probe,
	.remove = ats_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

int __init ats_init(void) { return __pci_register_driver(&ats_driver, THIS_MODULE, "pcitest_ats"); }
void __exit ats_exit(void) { pci_unregister_driver(&ats_driver); }
}  // namespace
}

module_init(ats_init);
module_exit(ats_exit);
MODULE_LICENSE("GPL");
