// The Xen platform PCI device of an HVM domain: its interrupt carries the event-channel upcall
// when Xen has no callback vector for us, its memory window holds the grant table, and finding
// it starts the store's devices and the tool stack's control watches.
#include <asm/page_types.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/xen/events.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/manage.h>
#include <quorv/xen/platform.h>
#include <quorv/xen/xenbus.h>

#define DRV_NAME "xen-platform-pci"
#define PCI_VENDOR_ID_XEN 0x5853
#define PCI_DEVICE_ID_XEN_PLATFORM 0x0001
// The callback descriptor's type for a PCI INTx line.
#define CALLBACK_VIA_TYPE_PCI_INTX 1ULL

extern "C" {
unsigned long platform_mmio;
unsigned long platform_mmiolen;
unsigned long platform_mmio_alloc;
}

namespace {

u64 callback_via;

// The interrupt itself when it is one of the legacy lines, else the line of our PCI slot.
u64 get_callback_via(pci_dev *pdev)
{
	unsigned int irq = pdev->irq;
	if (irq < 16)
		return irq;
	return (CALLBACK_VIA_TYPE_PCI_INTX << 56) | ((u64)(u32)pci_domain_nr(pdev->bus) << 32) |
	       ((u64)pdev->bus->number << 16) | ((u64)(pdev->devfn & 0xff) << 8) | (u64)((pdev->pin - 1) & 3);
}

const pci_device_id platform_pci_tbl[] = {
	{PCI_VENDOR_ID_XEN, PCI_DEVICE_ID_XEN_PLATFORM, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

extern "C" {

// Handed out once and never given back: the grant table is the one user.
unsigned long alloc_xen_mmio(unsigned long len)
{
	unsigned long addr = platform_mmio + platform_mmio_alloc;
	platform_mmio_alloc += len;
	BUG_ON(platform_mmio_alloc > platform_mmiolen);
	return addr;
}

irqreturn_t do_hvm_evtchn_intr(int, void *)
{
	xen_hvm_evtchn_do_upcall();
	return IRQ_HANDLED;
}

int platform_pci_init(pci_dev *pdev, const pci_device_id *)
{
	int ret = pci_enable_device(pdev);
	if (ret)
		return ret;

	unsigned long ioaddr = pci_resource_start(pdev, 0);
	unsigned long iolen = pci_resource_len(pdev, 0);
	unsigned long mmio_addr = pci_resource_start(pdev, 1);
	unsigned long mmio_len = pci_resource_len(pdev, 1);
	bool irq_held = false;

	if (mmio_addr == 0 || ioaddr == 0) {
		dev_err(&pdev->dev, "no resources found\n");
		ret = -ENOENT;
		goto pci_out;
	}
	if (!__request_region(&iomem_resource, mmio_addr, mmio_len, DRV_NAME, 0)) {
		dev_err(&pdev->dev, "MEM I/O resource 0x%lx @ 0x%lx busy\n", mmio_addr, mmio_len);
		ret = -EBUSY;
		goto pci_out;
	}
	if (!request_region(ioaddr, iolen, DRV_NAME)) {
		dev_err(&pdev->dev, "I/O resource 0x%lx @ 0x%lx busy\n", iolen, ioaddr);
		ret = -EBUSY;
		goto mem_out;
	}
	platform_mmio = mmio_addr;
	platform_mmiolen = mmio_len;

	if (!xen_have_vector_callback) {
		ret = request_irq(pdev->irq, do_hvm_evtchn_intr,
				  IRQF_DISABLED | IRQF_NOBALANCING | IRQF_TRIGGER_RISING, DRV_NAME, pdev);
		if (ret) {
			dev_warn(&pdev->dev, "request_irq failed err=%d\n", ret);
			goto out;
		}
		irq_held = true;
		callback_via = get_callback_via(pdev);
		ret = xen_set_callback_via(callback_via);
		if (ret) {
			dev_warn(&pdev->dev, "Unable to set the evtchn callback err=%d\n", ret);
			goto out;
		}
	}

	{
		// A window too small for the grant table is the device's fault: refuse it.
		unsigned long grant_len = PAGE_SIZE * gnttab_max_grant_frames();
		if (grant_len > platform_mmiolen - platform_mmio_alloc) {
			dev_err(&pdev->dev, "grant table needs 0x%lx bytes, window has 0x%lx\n", grant_len,
				platform_mmiolen - platform_mmio_alloc);
			ret = -ENOSPC;
			goto out;
		}
		xen_hvm_resume_frames = alloc_xen_mmio(grant_len);
	}
	ret = gnttab_init();
	if (ret)
		goto out;
	xenbus_probe(nullptr);
	ret = xen_setup_shutdown_event();
	if (ret)
		goto out;
	return 0;

out:
	// A failed probe leaves no handler behind for a device without a driver.
	if (irq_held)
		free_irq(pdev->irq, pdev);
	release_region(ioaddr, iolen);
mem_out:
	__release_region(&iomem_resource, mmio_addr, mmio_len);
pci_out:
	pci_disable_device(pdev);
	return ret;
}

int platform_pci_resume(pci_dev *pdev)
{
	if (xen_have_vector_callback)
		return 0;
	int err = xen_set_callback_via(callback_via);
	if (err)
		dev_err(&pdev->dev, "platform_pci_resume failure!\n");
	return err;
}

}  // extern "C"

namespace {

pci_driver platform_driver = {
	.node = {},
	.name = DRV_NAME,
	.id_table = platform_pci_tbl,
	.probe = platform_pci_init,
	.remove = nullptr,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = platform_pci_resume,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

}  // namespace

extern "C" {

// Only where the emulated devices went: otherwise the emulated ones are in use.
int platform_pci_module_init(void)
{
	if (!xen_platform_pci_unplug)
		return -ENODEV;
	return __pci_register_driver(&platform_driver, nullptr, "platform_pci");
}
device_initcall(platform_pci_module_init);

}  // extern "C"
