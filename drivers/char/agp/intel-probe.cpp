// The Intel host bridges the AGP support knows: each row names the chipset, its integrated
// graphics function if it has one, and the operation tables for the AGP port and for the
// graphics function. The probe picks the row and registers the bridge.
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "intel-agp.h"

extern "C" {

// Matches an Intel host bridge to a row of this table, chooses the operation table that will run
// it and hands the result to the AGP core. A graphics function that is present and has a driver
// wins over the AGP port. It is kept with its reference in _intel_private, which the bridge
// reaches through dev_private_data, until agp_intel_release_gmch drops it. Remove and resume get
// the bridge back from the driver data the probe stored. Rows are looked up by host bridge id
// alone, so several may share a graphics id, as three do with 0x0046.
const intel_driver_description intel_agp_chipsets[50] = {
	{0x7180, 0, 0, "440LX", &intel_generic_driver, nullptr},
	{0x7190, 0, 0, "440BX", &intel_generic_driver, nullptr},
	{0x71a0, 0, 0, "440GX", &intel_generic_driver, nullptr},
	{0x7120, 0x7121, 0, "i810", nullptr, &intel_810_driver},
	{0x7122, 0x7123, 0, "i810", nullptr, &intel_810_driver},
	{0x7124, 0x7125, 0, "i810", nullptr, &intel_810_driver},
	{0x1130, 0x1132, 0, "i815", &intel_815_driver, &intel_810_driver},
	{0x2500, 0, 0, "i820", &intel_820_driver, nullptr},
	{0x2501, 0, 0, "i820", &intel_820_driver, nullptr},
	{0x3575, 0x3577, 0, "830M", &intel_830mp_driver, &intel_830_driver},
	{0x1a21, 0, 0, "i840", &intel_840_driver, nullptr},
	{0x1a30, 0, 0, "845G", &intel_845_driver, nullptr},
	{0x2560, 0x2562, 0, "830M", &intel_845_driver, &intel_830_driver},
	{0x2530, 0, 0, "i850", &intel_850_driver, nullptr},
	{0x358c, 0x358e, 0, "854", &intel_845_driver, &intel_830_driver},
	{0x3340, 0, 0, "855PM", &intel_845_driver, nullptr},
	{0x3580, 0x3582, 0, "855GM", &intel_845_driver, &intel_830_driver},
	{0x2531, 0, 0, "i860", &intel_860_driver, nullptr},
	{0x2570, 0x2572, 0, "865", &intel_845_driver, &intel_830_driver},
	{0x2578, 0, 0, "i875", &intel_845_driver, nullptr},
	{0x2588, 0x258a, 0, "E7221 (i915)", nullptr, &intel_915_driver},
	{0x2580, 0x2582, 0, "915G", nullptr, &intel_915_driver},
	{0x2590, 0x2592, 0, "915GM", nullptr, &intel_915_driver},
	{0x2770, 0x2772, 0, "945G", nullptr, &intel_915_driver},
	{0x27a0, 0x27a2, 0, "945GM", nullptr, &intel_915_driver},
	{0x27ac, 0x27ae, 0, "945GME", nullptr, &intel_915_driver},
	{0x2970, 0x2972, 0, "946GZ", nullptr, &intel_i965_driver},
	{0x2980, 0x2982, 0, "G35", nullptr, &intel_i965_driver},
	{0x2990, 0x2992, 0, "965Q", nullptr, &intel_i965_driver},
	{0x29a0, 0x29a2, 0, "965G", nullptr, &intel_i965_driver},
	{0x2a00, 0x2a02, 0, "965GM", nullptr, &intel_i965_driver},
	{0x2a10, 0x2a12, 0, "965GME/GLE", nullptr, &intel_i965_driver},
	{0x2550, 0, 0, "E7505", &intel_7505_driver, nullptr},
	{0x255d, 0, 0, "E7205", &intel_7505_driver, nullptr},
	{0x29c0, 0x29c2, 0, "G33", nullptr, &intel_g33_driver},
	{0x29b0, 0x29b2, 0, "Q35", nullptr, &intel_g33_driver},
	{0x29d0, 0x29d2, 0, "Q33", nullptr, &intel_g33_driver},
	{0xa010, 0xa011, 0, "IGD", nullptr, &intel_g33_driver},
	{0xa000, 0xa001, 0, "IGD", nullptr, &intel_g33_driver},
	{0x2a40, 0x2a42, 0, "Mobile Intel\u00ae GM45 Express", nullptr, &intel_i965_driver},
	{0x2e00, 0x2e02, 0, "Intel Integrated Graphics Device", nullptr, &intel_i965_driver},
	{0x2e10, 0x2e12, 0, "Q45/Q43", nullptr, &intel_i965_driver},
	{0x2e20, 0x2e22, 0, "G45/G43", nullptr, &intel_i965_driver},
	{0x2e40, 0x2e42, 0, "B43", nullptr, &intel_i965_driver},
	{0x2e90, 0x2e92, 0, "B43", nullptr, &intel_i965_driver},
	{0x2e30, 0x2e32, 0, "G41", nullptr, &intel_i965_driver},
	{0x0040, 0x0042, 0, "IGDNG/D", nullptr, &intel_i965_driver},
	{0x0044, 0x0046, 0, "IGDNG/M", nullptr, &intel_i965_driver},
	{0x0062, 0x0046, 0, "IGDNG/MA", nullptr, &intel_i965_driver},
	{0x006a, 0x0046, 0, "IGDNG/MC2", nullptr, &intel_i965_driver},
};

}  // extern "C"

namespace {

#define INTEL_ID(x) AGP_HOST_BRIDGE(0x8086, (x))

// These ids and the chip_id column above are kept in step by hand: a row whose id is missing here
// is not matched through this table, and an id without a row ends the probe with -ENODEV. The
// all-zero entry ends the list.
const pci_device_id agp_intel_pci_table[] = {
	INTEL_ID(0x7180), INTEL_ID(0x7190), INTEL_ID(0x71a0), INTEL_ID(0x7120), INTEL_ID(0x7122), INTEL_ID(0x7124), INTEL_ID(0x1130),
	INTEL_ID(0x2500), INTEL_ID(0x2501), INTEL_ID(0x3575), INTEL_ID(0x1a21), INTEL_ID(0x1a30), INTEL_ID(0x2560), INTEL_ID(0x2530),
	INTEL_ID(0x358c), INTEL_ID(0x3340), INTEL_ID(0x3580), INTEL_ID(0x2531), INTEL_ID(0x2570), INTEL_ID(0x2578), INTEL_ID(0x2588),
	INTEL_ID(0x2580), INTEL_ID(0x2590), INTEL_ID(0x2770), INTEL_ID(0x27a0), INTEL_ID(0x27ac), INTEL_ID(0x2970), INTEL_ID(0x2980),
	INTEL_ID(0x2990), INTEL_ID(0x29a0), INTEL_ID(0x2a00), INTEL_ID(0x2a10), INTEL_ID(0x2550), INTEL_ID(0x255d), INTEL_ID(0x29c0),
	INTEL_ID(0x29b0), INTEL_ID(0x29d0), INTEL_ID(0xa010), INTEL_ID(0xa000), INTEL_ID(0x2a40), INTEL_ID(0x2e00), INTEL_ID(0x2e10),
	INTEL_ID(0x2e20), INTEL_ID(0x2e40), INTEL_ID(0x2e90), INTEL_ID(0x2e30), INTEL_ID(0x0040), INTEL_ID(0x0044), INTEL_ID(0x0062),
	INTEL_ID(0x006a), {0, 0, 0, 0, 0, 0, 0}};

// The graphics function of the row: the first Intel device with that id, or the next one
// when the first is not function 0.
pci_dev *find_gmch(unsigned int device)
{
	pci_dev *gmch = pci_get_device(0x8086, device, nullptr);
	// Passing the first match back in resumes the search after it and drops its reference, so
	// exactly one reference is left for the caller. If the id turns up first at function 1, the
	// next device with that id is taken, or null if there is none.
	if (gmch && PCI_FUNC(gmch->devfn) != 0)
		gmch = pci_get_device(0x8086, device, gmch);
	return gmch;
}

}  // namespace

extern "C" {

// Everything that can fail before agp_add_bridge is undone here: each exit puts the bridge, and
// the exits after the driver is chosen also release the graphics function.
int agp_intel_probe(pci_dev *pdev, const pci_device_id *)
{
	// Zero means the host bridge has no AGP capability. That is not an error by itself, because a
	// bridge run through its graphics function can do without one; the value also decides whether
	// the warnings below are printed.
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	agp_bridge_data *bridge = agp_alloc_bridge();
	if (!bridge)
		return -ENOMEM;

	const intel_driver_description *row = nullptr;
	for (const intel_driver_description &d : intel_agp_chipsets) {
		if (d.chip_id == pdev->device) {
			row = &d;
			break;
		}
	}
	if (row) {
		bridge->driver = nullptr;
		// The graphics function is tried first and the AGP port is the fallback. For 0x2560 a
		// graphics function 0x2562 selects intel_830_driver, and without it the row's
		// intel_845_driver is used. For 0x7120 there is no port driver, so a missing 0x7121 leaves
		// the driver null.
		if (row->gmch_chip_id) {
			pci_dev *gmch = find_gmch(row->gmch_chip_id);
			if (gmch && row->gmch_driver) {
				// The reference taken by find_gmch moves into _intel_private here and is no longer
				// the probe's own.
				_intel_private.pcidev = gmch;
				bridge->driver = row->gmch_driver;
			} else {
				pci_dev_put(gmch);
			}
		}
		if (!bridge->driver)
			bridge->driver = row->driver;
	}
	if (!row) {
		if (cap_ptr)
			dev_warn(&pdev->dev, "unsupported Intel chipset [%04x/%04x]\n", pdev->vendor,
				 pdev->device);
		agp_put_bridge(bridge);
		return -ENODEV;
	}
	// No graphics function is held on this path: storing one in _intel_private also sets a
	// non-null driver. Putting the bridge is therefore the whole cleanup.
	if (!bridge->driver) {
		if (cap_ptr)
			dev_warn(&pdev->dev, "can't find bridge device (chip_id: %04x)\n", row->gmch_chip_id);
		agp_put_bridge(bridge);
		return -ENODEV;
	}

	bridge->dev = pdev;
	bridge->capndx = cap_ptr;
	bridge->dev_private_data = &_intel_private;
	dev_info(&pdev->dev, "Intel %s Chipset\n", row->name);

	resource *r = &pdev->resource[0];
	// A start of zero with a non-zero end is a region that has a size but no address yet. It has
	// to be given one before the device is enabled below.
	if (!r->start && r->end) {
		if (pci_assign_resource(pdev, 0)) {
			dev_err(&pdev->dev, "can't assign resource 0\n");
			agp_intel_release_gmch();
			agp_put_bridge(bridge);
			return -ENODEV;
		}
	}
	if (pci_enable_device(pdev)) {
		dev_err(&pdev->dev, "can't enable PCI device\n");
		agp_intel_release_gmch();
		agp_put_bridge(bridge);
		return -ENODEV;
	}
	// The status word is cached in mode, whose 3.0 bit later selects the AGP 2 or AGP 3 rules
	// during mode negotiation. Without a capability there is no such register to read.
	if (cap_ptr)
		pci_read_config_dword(pdev, bridge->capndx + PCI_AGP_STATUS, &bridge->mode);
	// The mask goes on the graphics function, not on the host bridge. It allows addresses below 64
	// GiB; a failure is logged and the probe carries on.
	if (intel_gmch_uses_36bit(bridge->driver) &&
	    pci_set_dma_mask(_intel_private.pcidev, DMA_BIT_MASK(36)))
		dev_err(&_intel_private.pcidev->dev, "set gfx device dma mask 36bit failed!\n");

	// Stored before the bridge is added, since remove and resume have no other way to find it.
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

// Clearing the pointer makes a second call harmless, and the null test lets the probe's error
// paths call this for chipsets that have only an AGP port.
void agp_intel_release_gmch(void)
{
	if (_intel_private.pcidev)
		pci_dev_put(_intel_private.pcidev);
	_intel_private.pcidev = nullptr;
}

void agp_intel_remove(pci_dev *pdev)
{
	auto *bridge = static_cast<agp_bridge_data *>(dev_get_drvdata(&pdev->dev));
	// The bridge leaves the AGP core first, while its graphics function and its own structure
	// still exist; only then are both given up.
	agp_remove_bridge(bridge);
	agp_intel_release_gmch();
	agp_put_bridge(bridge);
}

int agp_intel_resume(pci_dev *pdev)
{
	auto *bridge = static_cast<agp_bridge_data *>(dev_get_drvdata(&pdev->dev));
	const agp_bridge_driver *drv = bridge->driver;
	// Operation tables are told apart by address. For those listed, configure() runs before the
	// memory is bound again.
	if (drv == &intel_generic_driver || drv == &intel_850_driver || drv == &intel_845_driver ||
	    drv == &intel_830mp_driver || drv == &intel_915_driver || drv == &intel_i965_driver ||
	    drv == &intel_830_driver || drv == &intel_810_driver)
		drv->configure();
	return agp_rebind_memory();
}

pci_driver agp_intel_pci_driver = {
	.node = {},
	.name = "agpgart-intel",
	.id_table = agp_intel_pci_table,
	.probe = agp_intel_probe,
	.remove = agp_intel_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = agp_intel_resume,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

}  // extern "C"

namespace {

int agp_intel_init(void)
{
	return agp_register_pci_driver(&agp_intel_pci_driver);
}
device_initcall(agp_intel_init);

}  // namespace
