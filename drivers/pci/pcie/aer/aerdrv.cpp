// The error-reporting service of root ports: binds when the firmware hands over control (or
// "aerdriver.forceload"), takes the port's interrupt and queues each error source for the
// work that processes it; resets a root port's link for fatal errors below it.
#include <quorv/acpi.h>
#include <quorv/acpi_pci.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/moduleparam.h>
#include <quorv/msi.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "aerdrv.h"

#undef MODULE_PARAM_PREFIX
// Binds to root ports, turns their error interrupts into queued work and resets the link below a
// port on request. aer_probe builds one aer_rpc per port and stores it as the service data, where
// the interrupt handler and aer_remove find it. The handler only latches the status and source
// registers into the record's queue; aer_isr does the slow part in process context. Reporting is
// enabled last on the way up and disabled before the record is freed on the way down.
#define MODULE_PARAM_PREFIX "aerdriver."

extern "C" {

// With permission 0 the parameter has no sysfs entry, so it is set at load time or on the kernel
// command line.
bool forceload;
module_param(forceload, bool, 0);

int aer_init(pcie_device *dev)
{
	// The firmware is asked even when forceload is set; the flag only overrides a refusal.
	if (aer_osc_setup(dev) && !forceload)
		return -ENXIO;
	return 0;
}

int aer_osc_setup(pcie_device *pciedev)
{
	if (acpi_pci_disabled)
		return -1;
	// The firmware's control method belongs to the host bridge, so the climb goes to the root bus,
	// which has no parent.
	pci_bus *bus = pciedev->port->bus;
	while (bus->parent)
		bus = bus->parent;
	acpi_handle handle = acpi_get_pci_rootbridge_handle((unsigned int)pci_domain_nr(bus), bus->number);
	acpi_status status = handle ? acpi_pci_osc_control_set(handle, 8 | 16) : AE_NOT_FOUND;
	// Anything but AE_OK counts as a refusal. The cases below differ only in the message logged.
	if (status == AE_OK)
		return 0;
	const char *reason = (!handle || status == AE_NOT_FOUND || status == AE_SUPPORT) ? "no _OSC support"
											 : "_OSC failed";
	aer_dbg(&pciedev->device, "AER service couldn't init device: %s\n", reason);
	return -1;
}

// For registers whose bits clear when written as 1: writing back what was read clears those bits
// and spares any set in between.
static void read_and_clear(pci_dev *pdev, int where)
{
	u32 reg32 = 0;
	pci_read_config_dword(pdev, where, &reg32);
	pci_write_config_dword(pdev, where, reg32);
}

static int set_device_error_reporting(pci_dev *dev, void *data)
{
	bool enable = *static_cast<bool *>(data);
	// Only ports are switched here. Endpoints are passed over, leaving the choice to their own
	// drivers.
	if (dev->pcie_type == PCI_EXP_TYPE_ROOT_PORT || dev->pcie_type == PCI_EXP_TYPE_UPSTREAM ||
	    dev->pcie_type == PCI_EXP_TYPE_DOWNSTREAM) {
		if (enable)
			pci_enable_pcie_error_reporting(dev);
		else
			pci_disable_pcie_error_reporting(dev);
	}
	// Zero keeps pci_walk_bus going to the next device.
	return 0;
}

static void set_downstream_devices_error_reporting(pci_dev *dev, bool enable)
{
	// The walk covers only what lies below the port, so the port itself is handled first. The
	// pointer to the local flag holds because the walk finishes before this returns.
	set_device_error_reporting(dev, &enable);
	if (dev->subordinate)
		pci_walk_bus(dev->subordinate, set_device_error_reporting, &enable);
}

// Old errors are cleared before reporting is turned on, and the root command register is written
// last. In another order, stale status could raise an interrupt as soon as the port was enabled.
static void aer_enable_rootport(aer_rpc *rpc)
{
	pci_dev *pdev = rpc->rpd->port;
	int pos = pci_find_capability(pdev, PCI_CAP_ID_EXP);
	u16 reg16 = 0;
	pci_read_config_word(pdev, pos + PCI_EXP_DEVSTA, &reg16);
	pci_write_config_word(pdev, pos + PCI_EXP_DEVSTA, reg16);
	// Errors interrupt through the port, never as system errors.
	pci_read_config_word(pdev, pos + PCI_EXP_RTCTL, &reg16);
	// Clears the three lowest bits and keeps the rest: 0x000f becomes 0x0008.
	pci_write_config_word(pdev, pos + PCI_EXP_RTCTL, (u16)(reg16 & ~7));
	int aer_pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_ERR);
	read_and_clear(pdev, aer_pos + PCI_ERR_ROOT_STATUS);
	read_and_clear(pdev, aer_pos + PCI_ERR_COR_STATUS);
	read_and_clear(pdev, aer_pos + PCI_ERR_UNCOR_STATUS);
	set_downstream_devices_error_reporting(pdev, true);
	pci_write_config_dword(pdev, aer_pos + PCI_ERR_ROOT_COMMAND, ROOT_PORT_ENABLE_ALL);
}

static void aer_delete_rootport(aer_rpc *rpc)
{
	pci_dev *pdev = rpc->rpd->port;
	// Takes the steps of aer_enable_rootport in reverse: the senders go quiet first, then the
	// port's interrupts, then what is left in its status. The record is freed here, so rpc is dead
	// afterwards.
	set_downstream_devices_error_reporting(pdev, false);
	int aer_pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_ERR);
	pci_write_config_dword(pdev, aer_pos + PCI_ERR_ROOT_COMMAND, 0);
	read_and_clear(pdev, aer_pos + PCI_ERR_ROOT_STATUS);
	kfree(rpc);
}

static irqreturn_t aer_irq(int irq, void *context)
{
	auto *pdev = static_cast<pcie_device *>(context);
	auto *rpc = static_cast<aer_rpc *>(get_service_data(pdev));
	int pos = pci_find_ext_capability(pdev->port, PCI_EXT_CAP_ID_ERR);
	u32 status = 0, id = 0;
	pci_read_config_dword(pdev->port, pos + PCI_ERR_ROOT_STATUS, &status);
	// The line is shared, so an interrupt without a received error message belongs to another
	// device.
	if (!(status & ROOT_PORT_INTR_ON_MESG_MASK))
		return IRQ_NONE;
	// The source is read before the status is cleared, since clearing lets the port latch a new
	// source over this one.
	pci_read_config_dword(pdev->port, pos + PCI_ERR_ROOT_ERR_SRC, &id);
	pci_write_config_dword(pdev->port, pos + PCI_ERR_ROOT_STATUS, status);
	// A full queue drops the newest source; the port's status is cleared all the same.
	if (aer_queue_source(rpc, status, id))
		schedule_work(&rpc->dpc_handler);
	return IRQ_HANDLED;
}

static void aer_remove(pcie_device *dev)
{
	auto *rpc = static_cast<aer_rpc *>(get_service_data(dev));
	if (!rpc)
		return;
	// isr tells whether the interrupt was obtained. When aer_probe calls this after a failed
	// request, there is no handler to free.
	if (rpc->isr)
		free_irq((unsigned int)dev->irq, dev);
	wait_event(rpc->wait_release, rpc->prod_idx == rpc->cons_idx);
	aer_delete_rootport(rpc);
	set_service_data(dev, nullptr);
}

static int aer_probe(pcie_device *dev)
{
	int status = aer_init(dev);
	if (status)
		return status;
	// Zeroed memory matters: equal indexes mean an empty queue, and isr starts at 0.
	auto *rpc = static_cast<aer_rpc *>(kzalloc(sizeof(aer_rpc), GFP_KERNEL));
	if (!rpc) {
		aer_dbg(&dev->device, "alloc rpc failed\n");
		return -ENOMEM;
	}
	rpc->rpd = dev;
	INIT_WORK(&rpc->dpc_handler, aer_isr);
	spin_lock_init(&rpc->e_lock);
	mutex_init(&rpc->rpc_mutex);
	init_waitqueue_head(&rpc->wait_release);
	// The record must be complete and attached before the request below, because the handler may
	// run at once on a shared line and uses it without a null test.
	set_service_data(dev, rpc);
	status = request_threaded_irq((unsigned int)dev->irq, aer_irq, nullptr, IRQF_SHARED, "aerdrv", dev);
	if (status) {
		aer_dbg(&dev->device, "request IRQ failed\n");
		aer_remove(dev);
		return status;
	}
	rpc->isr = 1;
	aer_enable_rootport(rpc);
	return 0;
}

// Called through the driver's reset_link when recovering from a fatal error. The port's error
// interrupts stay off during the reset, and errors raised by it are cleared before they are
// enabled again.
pci_ers_result_t aer_root_reset(pci_dev *dev)
{
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
	pci_write_config_dword(dev, pos + PCI_ERR_ROOT_COMMAND, 0);
	u16 p2p_ctrl = 0;
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &p2p_ctrl);
	p2p_ctrl |= PCI_BRIDGE_CTL_BUS_RESET;
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, p2p_ctrl);
	p2p_ctrl &= ~PCI_BRIDGE_CTL_BUS_RESET;
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, p2p_ctrl);
	msleep(200);
	aer_dbg(&dev->dev, "Root Port link has been reset\n");
	read_and_clear(dev, pos + PCI_ERR_ROOT_STATUS);
	pci_write_config_dword(dev, pos + PCI_ERR_ROOT_COMMAND, ROOT_PORT_ENABLE_ALL);
	return PCI_ERS_RESULT_RECOVERED;
}

// Votes that recovery is possible whatever the channel state.
static pci_ers_result_t aer_error_detected(pci_dev *dev, pci_channel_state_t error)
{
	return PCI_ERS_RESULT_CAN_RECOVER;
}

static void aer_error_resume(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	u16 reg16 = 0;
	pci_read_config_word(dev, pos + PCI_EXP_DEVSTA, &reg16);
	pci_write_config_word(dev, pos + PCI_EXP_DEVSTA, reg16);
	pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
	u32 status = 0, mask = 0;
	pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_STATUS, &status);
	pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_SEVER, &mask);
	if (dev->error_state == pci_channel_io_normal)
		status &= ~mask;  // the non-fatal ones
	else
		status &= mask;
	pci_write_config_dword(dev, pos + PCI_ERR_UNCOR_STATUS, status);
}

static const pci_error_handlers aer_error_handlers = {
	.error_detected = aer_error_detected,
	.mmio_enabled = nullptr,
	.link_reset = nullptr,
	.slot_reset = nullptr,
	.resume = aer_error_resume,
};

pcie_port_service_driver aerdriver = {
	.name = "aer",
	.probe = aer_probe,
	.remove = aer_remove,
	.suspend = nullptr,
	.resume = nullptr,
	.err_handler = &aer_error_handlers,
	.reset_link = aer_root_reset,
	.port_type = PCIE_RC_PORT,
	.service = PCIE_PORT_SERVICE_AER,
	.driver = {},
};

int aer_service_init(void)
{
	// Without MSI, or with error reporting disabled, the service is not registered and no port is
	// probed.
	if (pcie_aer_disable || !pci_msi_enabled())
		return -ENXIO;
	return pcie_port_service_register(&aerdriver);
}
late_initcall(aer_service_init);

void aer_service_exit(void)
{
	pcie_port_service_unregister(&aerdriver);
}

}  // extern "C"
