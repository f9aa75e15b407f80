// The "pcieport" PCI driver: binds every PCI Express port, splits it into service devices, and
// fans suspend, resume and error recovery out to the service drivers.
#include <quorv/aer.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/pcieport_if.h>
#include <quorv/printk.h>

extern "C" {

// Drives PCI Express root, upstream and downstream ports, rejecting other bridges before anything
// is allocated. A successful probe splits the port into service devices and then saves its
// configuration space, which slot reset relies on later. Error recovery walks the port's children,
// passes each step to their service drivers and folds the answers into one result. Power
// transitions go straight to the shared suspend and resume walks. The service bus has to be
// registered before the driver, since probing creates devices on it.
static int pcie_port_device_probe(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return -ENODEV;
	u16 reg = 0;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &reg);
	int type = (reg >> 4) & 0xf;
	if (type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_UPSTREAM || type == PCI_EXP_TYPE_DOWNSTREAM)
		return 0;
	return -ENODEV;
}

static int pcie_portdrv_probe(pci_dev *dev, const pci_device_id *id)
{
	int status = pcie_port_device_probe(dev);
	if (status)
		return status;
	// A pin without an interrupt line only earns a warning, because MSI-X or MSI may still serve
	// the port.
	if (dev->pin && !dev->irq)
		dev_warn(&dev->dev, "device [%04x:%04x] has invalid IRQ; check vendor BIOS\n", dev->vendor,
			dev->device);
	status = pcie_port_device_register(dev);
	if (status)
		return status;
	// Saved after registration, so the copy already has the device enabled and bus mastering on.
	pci_save_state(dev);
	return 0;
}

static void pcie_portdrv_remove(pci_dev *dev)
{
	pcie_port_device_remove(dev);
}

// Folds one more answer into the running result. NONE changes nothing, CAN_RECOVER and RECOVERED
// give way to any other answer, and NEED_RESET sticks, even replacing an earlier DISCONNECT.
// Answers RECOVERED, DISCONNECT, NEED_RESET starting from CAN_RECOVER therefore end as NEED_RESET.
// A running result of NONE would never change, so callers start from a real value.
pci_ers_result_t pcie_port_merge_result(pci_ers_result_t orig, pci_ers_result_t new_result)
{
	if (new_result == PCI_ERS_RESULT_NONE)
		return orig;
	switch (orig) {
	case PCI_ERS_RESULT_CAN_RECOVER:
	case PCI_ERS_RESULT_RECOVERED:
		return new_result;
	case PCI_ERS_RESULT_DISCONNECT:
		return new_result == PCI_ERS_RESULT_NEED_RESET ? new_result : orig;
	default:
		return orig;
	}
}

// The handlers of a port-bus child's service driver, or null.
static const pci_error_handlers *child_handlers(device *dev)
{
	if (dev->bus != &pcie_port_bus_type || !dev->driver)
		return nullptr;
	return to_service_driver(dev->driver)->err_handler;
}

// Carries the running result and the channel state through the child walk's single data pointer.
struct error_vote {
	pci_ers_result_t result;
	pci_channel_state_t state;
};

static int error_detected_iter(device *dev, void *data)
{
	auto *vote = static_cast<error_vote *>(data);
	const pci_error_handlers *h = child_handlers(dev);
	// Service drivers receive the port, not their own service device.
	if (h && h->error_detected)
		vote->result = pcie_port_merge_result(vote->result,
			h->error_detected(to_pcie_device(dev)->port, vote->state));
	return 0;
}

static pci_ers_result_t pcie_portdrv_error_detected(pci_dev *dev, pci_channel_state_t error)
{
	// With no handler among the children, the port itself answers that it can recover.
	error_vote vote = {PCI_ERS_RESULT_CAN_RECOVER, error};
	device_for_each_child(&dev->dev, &vote, error_detected_iter);
	return vote.result;
}

// The vote of each child's service driver for one step that takes only the port.
struct step_vote {
	pci_ers_result_t result;
	// Selects the handler to call, which lets mmio_enabled and slot_reset share one walk.
	pci_ers_result_t (*pci_error_handlers::*step)(pci_dev *dev);
};

static int step_iter(device *dev, void *data)
{
	auto *vote = static_cast<step_vote *>(data);
	const pci_error_handlers *h = child_handlers(dev);
	if (h && h->*vote->step)
		vote->result = pcie_port_merge_result(vote->result, (h->*vote->step)(to_pcie_device(dev)->port));
	return 0;
}

static pci_ers_result_t pcie_portdrv_mmio_enabled(pci_dev *dev)
{
	step_vote vote = {PCI_ERS_RESULT_RECOVERED, &pci_error_handlers::mmio_enabled};
	device_for_each_child(&dev->dev, &vote, step_iter);
	return vote.result;
}

static pci_ers_result_t pcie_portdrv_slot_reset(pci_dev *dev)
{
	// A frozen channel means the port itself was cut off and may have lost its configuration, so
	// it is restored and enabled before any service driver touches the hardware.
	if (dev->error_state == pci_channel_io_frozen) {
		dev->state_saved = 1;
		pci_restore_state(dev);
		// If enabling fails, bus mastering stays off but the children are still asked for their
		// vote.
		if (!pci_enable_device(dev))
			pci_set_master(dev);
		pci_enable_pcie_error_reporting(dev);
	}
	step_vote vote = {PCI_ERS_RESULT_RECOVERED, &pci_error_handlers::slot_reset};
	device_for_each_child(&dev->dev, &vote, step_iter);
	return vote.result;
}

static int resume_iter(device *dev, void *data)
{
	const pci_error_handlers *h = child_handlers(dev);
	if (h && h->resume)
		h->resume(to_pcie_device(dev)->port);
	return 0;
}

static void pcie_portdrv_err_resume(pci_dev *dev)
{
	// Resume handlers return nothing, so there is no result to merge.
	device_for_each_child(&dev->dev, nullptr, resume_iter);
}

static const pci_error_handlers pcie_portdrv_err_handler = {
	.error_detected = pcie_portdrv_error_detected,
	.mmio_enabled = pcie_portdrv_mmio_enabled,
	.link_reset = nullptr,
	.slot_reset = pcie_portdrv_slot_reset,
	.resume = pcie_portdrv_err_resume,
};

// Hibernation reuses the two sleep walks, so a service driver cannot tell freeze or poweroff from
// an ordinary suspend.
static const dev_pm_ops pcie_portdrv_pm_ops = {
	.suspend = pcie_port_device_suspend,
	.resume = pcie_port_device_resume,
	.freeze = pcie_port_device_suspend,
	.thaw = pcie_port_device_resume,
	.poweroff = pcie_port_device_suspend,
	.restore = pcie_port_device_resume,
};

// PCI-to-PCI bridges with normal decoding; the probe keeps only PCI Express ports.
static const pci_device_id port_pci_ids[] = {
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x060400, 0xffffffff, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

pci_driver pcie_portdriver = {
	.name = "pcieport",
	.id_table = port_pci_ids,
	.probe = pcie_portdrv_probe,
	.remove = pcie_portdrv_remove,
	.err_handler = &pcie_portdrv_err_handler,
	.driver = {.pm = &pcie_portdrv_pm_ops},
};

// Registering the driver can probe ports immediately, and their children need the bus. If it fails
// the bus is taken down again, leaving nothing registered.
int pcie_portdrv_init(void)
{
	int retval = bus_register(&pcie_port_bus_type);
	if (retval) {
		printk(KERN_WARNING "PCIE: bus_register error: %d\n", retval);
		return retval;
	}
	retval = __pci_register_driver(&pcie_portdriver, nullptr, "pcieportdrv");
	if (retval)
		bus_unregister(&pcie_port_bus_type);
	return retval;
}
device_initcall(pcie_portdrv_init);

void pcie_portdrv_exit(void)
{
	// Removing the driver first unregisters the service devices while their bus still exists.
	pci_unregister_driver(&pcie_portdriver);
	bus_unregister(&pcie_port_bus_type);
}

}  // extern "C"
