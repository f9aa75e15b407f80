// PCI Express port services: a port split into one device per service on the "pci_express"
// bus, and the service drivers that bind to them.
#pragma once

#include <quorv/device.h>
#include <quorv/pci.h>
#include <quorv/types.h>

// Services, by bit; at most PCIE_PORT_DEVICE_MAXSERVICES per port.
#define PCIE_PORT_SERVICE_PME_SHIFT 0
#define PCIE_PORT_SERVICE_PME (1 << PCIE_PORT_SERVICE_PME_SHIFT)
#define PCIE_PORT_SERVICE_AER_SHIFT 1
#define PCIE_PORT_SERVICE_AER (1 << PCIE_PORT_SERVICE_AER_SHIFT)
#define PCIE_PORT_SERVICE_HP_SHIFT 2
#define PCIE_PORT_SERVICE_HP (1 << PCIE_PORT_SERVICE_HP_SHIFT)
#define PCIE_PORT_SERVICE_VC_SHIFT 3
#define PCIE_PORT_SERVICE_VC (1 << PCIE_PORT_SERVICE_VC_SHIFT)
#define PCIE_PORT_DEVICE_MAXSERVICES 4

// Port types as service drivers name them; PCIE_ANY_PORT matches each.
#define PCIE_RC_PORT 4
#define PCIE_SW_UPSTREAM_PORT 5
#define PCIE_SW_DOWNSTREAM_PORT 6
#define PCIE_ANY_PORT 7

// How the port's services are interrupted.
#define PCIE_PORT_NO_IRQ (-1)
#define PCIE_PORT_INTx_MODE 0
#define PCIE_PORT_MSI_MODE 1
#define PCIE_PORT_MSIX_MODE 2

extern "C" {

struct pcie_port_data {
	int port_type;
	int port_irq_mode;
};

struct pcie_device {
	int irq;  // this service's vector, -1 for none
	pci_dev *port;
	u32 service;
	void *priv_data;
	device device;
};

static inline pcie_device *to_pcie_device(device *d)
{
	return reinterpret_cast<pcie_device *>(reinterpret_cast<char *>(d) - offsetof(pcie_device, device));
}
static inline void set_service_data(pcie_device *dev, void *data) { dev->priv_data = data; }
static inline void *get_service_data(pcie_device *dev) { return dev->priv_data; }

struct pcie_port_service_driver {
	const char *name;
	int (*probe)(pcie_device *dev);
	void (*remove)(pcie_device *dev);
	int (*suspend)(pcie_device *dev);
	int (*resume)(pcie_device *dev);
	const pci_error_handlers *err_handler;
	pci_ers_result_t (*reset_link)(pci_dev *dev);  // the link reset error recovery uses
	int port_type;
	u32 service;
	device_driver driver;
};

static inline pcie_port_service_driver *to_service_driver(device_driver *drv)
{
	return reinterpret_cast<pcie_port_service_driver *>(
		reinterpret_cast<char *>(drv) - offsetof(pcie_port_service_driver, driver));
}

extern bus_type pcie_port_bus_type;
extern pci_driver pcie_portdriver;

int pcie_port_service_register(pcie_port_service_driver *drv);
void pcie_port_service_unregister(pcie_port_service_driver *drv);
int pcie_port_bus_match(device *dev, device_driver *drv);

int pcie_port_device_register(pci_dev *dev);
void pcie_port_device_remove(pci_dev *dev);
int pcie_port_device_suspend(device *dev);
int pcie_port_device_resume(device *dev);
// The services the port offers (PCIE_PORT_SERVICE_ bits).
int get_port_device_capability(pci_dev *dev);
// MSI-X entries for the services in mask: entry[] gives each service's table entry (-1: it
// needs none); the distinct entries in order of first use go to picked[], each service's
// index into picked[] to slot[]. The count picked, or -EIO for an entry beyond nr_entries.
int pcie_port_msix_pick(const int entry[PCIE_PORT_DEVICE_MAXSERVICES], int mask, int nr_entries,
	u16 picked[PCIE_PORT_DEVICE_MAXSERVICES], int slot[PCIE_PORT_DEVICE_MAXSERVICES]);
// One service driver's answer merged into the answer so far.
pci_ers_result_t pcie_port_merge_result(pci_ers_result_t orig, pci_ers_result_t new_result);
int pcie_portdrv_init(void);
void pcie_portdrv_exit(void);
}
