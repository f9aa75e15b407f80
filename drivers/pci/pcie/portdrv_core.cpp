// A PCI Express port split into service devices: which services it offers, the interrupt each
// one uses, and the devices' registration and removal with the port.
#include <quorv/errno.h>
#include <quorv/msi.h>
#include <quorv/pcieport_if.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

// Turns a PCI Express port into one child device per service on the pci_express bus, and supplies
// the glue that binds service drivers to those children. Registration reads the port's services,
// settles on MSI-X, MSI or the pin before any child exists, and then registers the children;
// removal undoes this in reverse. A record in the port's driver data holds the port type and
// interrupt mode, and it must outlive the children because bus matching reads it. Child records
// are reference counted, and a registered one is freed by its release callback.
static void release_pcie_device(device *dev)
{
	kfree(to_pcie_device(dev));
}

// Each distinct entry is stored once in picked, and slot[i] becomes its index there, or -1 if
// service i is outside mask or has no entry. If the first three services name entries 4, 4 and 2,
// picked starts 4, 2, their slots are 0, 0 and 1, and the result is 2. An entry at or past
// nr_entries returns -EIO with both arrays only partly filled.
int pcie_port_msix_pick(const int entry[PCIE_PORT_DEVICE_MAXSERVICES], int mask, int nr_entries,
	u16 picked[PCIE_PORT_DEVICE_MAXSERVICES], int slot[PCIE_PORT_DEVICE_MAXSERVICES])
{
	int nvec = 0;
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++) {
		slot[i] = -1;
		if (!(mask & (1 << i)) || entry[i] < 0)
			continue;
		if (entry[i] >= nr_entries)
			return -EIO;
		int j = 0;
		while (j < nvec && picked[j] != entry[i])
			j++;
		if (j == nvec)
			picked[nvec++] = (u16)entry[i];
		slot[i] = j;
	}
	return nvec;
}

// The table entries the services name: power management and hot-plug share the one of the
// capability's message number, error reporting the one of the root error status register.
static void msix_entries_of(pci_dev *dev, int mask, int entry[PCIE_PORT_DEVICE_MAXSERVICES])
{
	// -1 means that no entry is named; the virtual channel service keeps it.
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++)
		entry[i] = -1;
	if (mask & (PCIE_PORT_SERVICE_PME | PCIE_PORT_SERVICE_HP)) {
		u16 reg16 = 0;
		pci_read_config_word(dev, pci_find_capability(dev, PCI_CAP_ID_EXP) + PCI_EXP_FLAGS, &reg16);
		// The message number starts at bit 9, so a flags word of 0x0442 gives 2. Both slots are
		// filled even if only one service is offered, since the picker filters by mask.
		int e = (reg16 & PCI_EXP_FLAGS_IRQ) >> 9;
		entry[PCIE_PORT_SERVICE_PME_SHIFT] = entry[PCIE_PORT_SERVICE_HP_SHIFT] = e;
	}
	if (mask & PCIE_PORT_SERVICE_AER) {
		u32 reg32 = 0;
		int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
		pci_read_config_dword(dev, pos + PCI_ERR_ROOT_STATUS, &reg32);
		// The top five bits hold the number: 0x08000000 gives entry 1, and no value can exceed 31.
		entry[PCIE_PORT_SERVICE_AER_SHIFT] = (int)(reg32 >> 27);
	}
}

static int pcie_port_enable_msix(pci_dev *dev, int *vectors, int mask)
{
	int nr_entries = pci_msix_table_size(dev);
	if (nr_entries <= 0)
		return -EINVAL;
	// The registers name entries with five bits, so entries past 31 could not be asked for.
	if (nr_entries > 32)
		nr_entries = 32;
	auto *msix_entries = static_cast<msix_entry *>(kzalloc(nr_entries * sizeof(msix_entry), GFP_KERNEL));
	if (!msix_entries)
		return -ENOMEM;
	for (int i = 0; i < nr_entries; i++)
		msix_entries[i].entry = (u16)i;
	int status = pci_enable_msix(dev, msix_entries, nr_entries);
	if (status) {
		kfree(msix_entries);
		return status;
	}
	int entry[PCIE_PORT_DEVICE_MAXSERVICES], slot[PCIE_PORT_DEVICE_MAXSERVICES];
	u16 picked[PCIE_PORT_DEVICE_MAXSERVICES];
	// Read while MSI-X is enabled, because a port may report different message numbers for MSI and
	// for MSI-X.
	msix_entries_of(dev, mask, entry);
	int nvec = pcie_port_msix_pick(entry, mask, nr_entries, picked, slot);
	if (nvec < 0) {
		// MSI-X must be off again here, as the caller goes on to try MSI.
		pci_disable_msix(dev);
		kfree(msix_entries);
		return -EIO;
	}
	if (nvec < nr_entries) {
		// Only the entries the services use stay enabled.
		pci_disable_msix(dev);
		for (int i = 0; i < nvec; i++)
			msix_entries[i].entry = picked[i];
		status = pci_enable_msix(dev, msix_entries, nvec);
		if (status) {
			kfree(msix_entries);
			return status;
		}
	}
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++)
		vectors[i] = slot[i] >= 0 ? (int)msix_entries[slot[i]].vector : -1;
	kfree(msix_entries);
	return 0;
}

// Tries MSI-X, then a single MSI, then the pin. In the last two modes the services share dev->irq;
// entries left at -1 have no interrupt.
static int assign_interrupt_mode(pci_dev *dev, int *vectors, int mask)
{
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++)
		vectors[i] = -1;
	if (!pcie_port_enable_msix(dev, vectors, mask))
		return PCIE_PORT_MSIX_MODE;
	int interrupt_mode = PCIE_PORT_NO_IRQ;
	if (!pci_enable_msi_block(dev, 1))
		interrupt_mode = PCIE_PORT_MSI_MODE;
	else if (dev->pin)
		interrupt_mode = PCIE_PORT_INTx_MODE;
	if (interrupt_mode == PCIE_PORT_NO_IRQ)
		return interrupt_mode;
	// The virtual channel service takes no interrupt.
	for (int i = 0; i < PCIE_PORT_SERVICE_VC_SHIFT; i++)
		vectors[i] = (int)dev->irq;
	return interrupt_mode;
}

// Hot-plug needs both a slot on the port and a hot-plug capable slot, while power management
// events are offered by root ports only. A device without the PCI Express capability offers
// nothing.
int get_port_device_capability(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return 0;
	int services = 0;
	u16 reg16 = 0;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &reg16);
	if (reg16 & PCI_EXP_FLAGS_SLOT) {
		u32 reg32 = 0;
		pci_read_config_dword(dev, pos + PCI_EXP_SLTCAP, &reg32);
		if (reg32 & PCI_EXP_SLTCAP_HPC)
			services |= PCIE_PORT_SERVICE_HP;
	}
	if (pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR))
		services |= PCIE_PORT_SERVICE_AER;
	if (pci_find_ext_capability(dev, PCI_EXT_CAP_ID_VC))
		services |= PCIE_PORT_SERVICE_VC;
	if (((reg16 & PCI_EXP_FLAGS_TYPE) >> 4) == PCI_EXP_TYPE_ROOT_PORT)
		services |= PCIE_PORT_SERVICE_PME;
	return services;
}

static int pcie_device_init(pci_dev *parent, int service_bit, int irq)
{
	auto *port_data = static_cast<pcie_port_data *>(dev_get_drvdata(&parent->dev));
	auto *pcie = static_cast<pcie_device *>(kzalloc(sizeof(pcie_device), GFP_KERNEL));
	if (!pcie)
		return -ENOMEM;
	pcie->port = parent;
	pcie->irq = irq;
	pcie->service = (u32)(1 << service_bit);
	device *dev = &pcie->device;
	dev->bus = &pcie_port_bus_type;
	dev->release = release_pcie_device;
	dev->parent = &parent->dev;
	// The name joins port type and service bit: a type one above PCIE_RC_PORT with service_bit 1
	// gives (1 << 4) | 2, so the suffix is pcie12.
	int retval = dev_set_name(dev, "%s:pcie%02x", pci_name(parent),
		((port_data->port_type - PCIE_RC_PORT) << 4) | (1 << service_bit));
	if (retval) {
		kfree(pcie);
		return retval;
	}
	retval = device_register(dev);
	if (retval) {
		put_device(dev);  // frees the record through release
		return retval;
	}
	// This second reference keeps the record alive until remove_iter drops it.
	get_device(dev);
	return 0;
}

// The caller must already have found the PCI Express capability, because pos is used here
// unchecked. On failure the interrupt mode and the driver data are rolled back.
int pcie_port_device_register(pci_dev *dev)
{
	auto *port_data = static_cast<pcie_port_data *>(kzalloc(sizeof(pcie_port_data), GFP_KERNEL));
	if (!port_data)
		return -ENOMEM;
	dev_set_drvdata(&dev->dev, port_data);
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	u16 reg16 = 0;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &reg16);
	port_data->port_type = (reg16 & PCI_EXP_FLAGS_TYPE) >> 4;

	int capabilities = get_port_device_capability(dev);
	int vectors[PCIE_PORT_DEVICE_MAXSERVICES];
	int irq_mode = assign_interrupt_mode(dev, vectors, capabilities);
	int status;
	if (irq_mode == PCIE_PORT_NO_IRQ) {
		// Only the virtual channel service works without an interrupt.
		if (!(capabilities & PCIE_PORT_SERVICE_VC)) {
			status = -ENODEV;
			goto error;
		}
		capabilities = PCIE_PORT_SERVICE_VC;
	}
	// Kept so that removal knows which interrupt mode to switch off.
	port_data->port_irq_mode = irq_mode;

	status = pci_enable_device(dev);
	if (status)
		goto error;
	pci_set_master(dev);
	{
		// The enclosing block is required: C++ does not let the earlier gotos jump past this
		// initialisation into the scope of error.
		int nr_serv = 0;
		for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++) {
			if (!(capabilities & (1 << i)))
				continue;
			// One failed service does not fail the port; only a port left with no service at all
			// is given up.
			if (!pcie_device_init(dev, i, vectors[i]))
				nr_serv++;
		}
		if (!nr_serv) {
			pci_disable_device(dev);
			status = -ENODEV;
			goto error;
		}
	}
	return 0;
error:
	if (irq_mode == PCIE_PORT_MSIX_MODE)
		pci_disable_msix(dev);
	else if (irq_mode == PCIE_PORT_MSI_MODE)
		pci_disable_msi(dev);
	dev_set_drvdata(&dev->dev, nullptr);
	kfree(port_data);
	return status;
}

static int remove_iter(device *dev, void *data)
{
	if (dev->bus == &pcie_port_bus_type) {
		// Drops the extra reference from pcie_device_init; device_unregister then drops the
		// registration's own, so the device must not be touched afterwards.
		put_device(dev);
		device_unregister(dev);
	}
	return 0;
}

void pcie_port_device_remove(pci_dev *dev)
{
	auto *port_data = static_cast<pcie_port_data *>(dev_get_drvdata(&dev->dev));
	// Children go first, while port_data and the interrupts they use still exist.
	device_for_each_child(&dev->dev, nullptr, remove_iter);
	pci_disable_device(dev);
	if (port_data->port_irq_mode == PCIE_PORT_MSIX_MODE)
		pci_disable_msix(dev);
	else if (port_data->port_irq_mode == PCIE_PORT_MSI_MODE)
		pci_disable_msi(dev);
	dev_set_drvdata(&dev->dev, nullptr);
	kfree(port_data);
}

// Runs one power operation of each child's service driver; the answers are not used.
static int pm_iter(device *dev, void *data)
{
	// A pointer to member cannot be converted to void *, so the callers pass the address of a
	// variable holding it.
	auto step = *static_cast<int (*pcie_port_service_driver::**)(pcie_device *)>(data);
	if (dev->bus == &pcie_port_bus_type && dev->driver) {
		pcie_port_service_driver *service_driver = to_service_driver(dev->driver);
		if (service_driver->*step)
			(service_driver->*step)(to_pcie_device(dev));
	}
	// Always 0, so one driver's failure neither stops the walk nor fails the port's suspend.
	return 0;
}

int pcie_port_device_suspend(device *dev)
{
	int (*pcie_port_service_driver::*step)(pcie_device *) = &pcie_port_service_driver::suspend;
	return device_for_each_child(dev, &step, pm_iter);
}

int pcie_port_device_resume(device *dev)
{
	int (*pcie_port_service_driver::*step)(pcie_device *) = &pcie_port_service_driver::resume;
	return device_for_each_child(dev, &step, pm_iter);
}

static int pcie_port_probe_service(device *dev)
{
	if (!dev || !dev->driver)
		return -ENODEV;
	pcie_port_service_driver *driver = to_service_driver(dev->driver);
	if (!driver->probe)
		return -ENODEV;
	int status = driver->probe(to_pcie_device(dev));
	if (!status) {
		dev_dbg(dev, "service driver %s loaded\n", driver->name);
		get_device(dev);
	}
	return status;
}

static int pcie_port_remove_service(device *dev)
{
	if (!dev || !dev->driver)
		return 0;
	pcie_port_service_driver *driver = to_service_driver(dev->driver);
	if (driver->remove) {
		dev_dbg(dev, "unloading service driver %s\n", driver->name);
		driver->remove(to_pcie_device(dev));
		put_device(dev);
	}
	return 0;
}

static void pcie_port_shutdown_service(device *dev) {}

// The caller fills in name, service, port type and callbacks first, since registering can match
// and probe existing children at once. Setting the bus is what lets pcie_port_bus_match accept the
// driver.
int pcie_port_service_register(pcie_port_service_driver *drv)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pcie_port_bus_type;
	drv->driver.probe = pcie_port_probe_service;
	drv->driver.remove = pcie_port_remove_service;
	drv->driver.shutdown = pcie_port_shutdown_service;
	return driver_register(&drv->driver);
}

void pcie_port_service_unregister(pcie_port_service_driver *drv)
{
	driver_unregister(&drv->driver);
}

}  // extern "C"
