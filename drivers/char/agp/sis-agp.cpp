// SiS host bridges: the generic one-level table with SiS's size and flush registers, or the
// AGP 3.0 register layout; some bridges need time after their own command is written.
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"

#undef MODULE_PARAM_PREFIX
// Plugs SiS host bridges into the shared AGP core. Registration leads to agp_sis_probe, which
// picks one of four constant driver tables, by register layout and by whether a pause follows the
// bridge's command, and passes the bridge to agp_add_bridge. The SiS size, configure, cleanup and
// flush callbacks reach the device through the global agp_bridge, so it must point at the right
// bridge when they run. sis_fetch_size has to come before sis_configure and sis_cleanup, because
// it records the sizes those two write to the chip.
#define MODULE_PARAM_PREFIX "sis_agp."

extern "C" {
int agp_sis_force_delay;
int agp_sis_agp_spec = -1;
}
// The prefix defined above becomes part of the parameter's name, so it must be defined before
// these two lines.
module_param_named(agp_sis_force_delay, agp_sis_force_delay, bool, 0);
module_param_named(agp_sis_agp_spec, agp_sis_agp_spec, int, 0);

namespace {

#define SIS_ATTBASE 0x90
#define SIS_APSIZE 0x94
#define SIS_TLBCNTRL 0x97
#define SIS_TLBFLUSH 0x98

const aper_size_info_8 sis_generic_sizes[7] = {{256, 65536, 6, 0x63}, {128, 32768, 5, 0x53},
	{64, 16384, 4, 0x43}, {32, 8192, 3, 0x33}, {16, 4096, 2, 0x23}, {8, 2048, 1, 0x13},
	{4, 1024, 0, 0x03}};

pci_dev *dev() { return agp_bridge->dev; }

int sis_fetch_size(void)
{
	u8 temp;
	pci_read_config_byte(dev(), SIS_APSIZE, &temp);
	for (int i = 0; i < (int)ARRAY_SIZE(sis_generic_sizes); i++) {
		u8 code = sis_generic_sizes[i].size_value;
		// The low three bits are ignored, so a register reading 0x50 or 0x57 still matches code
		// 0x53 and gives 128 MB.
		if (temp == code || (temp & ~7) == (code & ~7)) {
			// previous_size keeps the size found here, so sis_cleanup can put it back after
			// current_size has changed.
			agp_bridge->previous_size = agp_bridge->current_size = sis_generic_sizes + i;
			agp_bridge->aperture_size_idx = i;
			return sis_generic_sizes[i].size;
		}
	}
	// Zero tells the caller that no listed size matches; the size fields are then left as they
	// were.
	return 0;
}

int sis_configure(void)
{
	pci_write_config_byte(dev(), SIS_TLBCNTRL, 0x05);
	u32 temp;
	pci_read_config_dword(dev(), 0x10, &temp);
	// The low four bits of a PCI memory base register are flags, not address, so they are masked
	// off.
	agp_bridge->gart_bus_addr = temp & ~0xfUL;
	pci_write_config_dword(dev(), SIS_ATTBASE, (u32)agp_bridge->gatt_bus_addr);
	pci_write_config_byte(dev(), SIS_APSIZE, agp_size<aper_size_info_8>(agp_bridge->current_size)->size_value);
	return 0;
}

void sis_cleanup(void)
{
	// Each code in the table ends in binary 11, and these two bits are cleared on the way out:
	// 0x53 is written as 0x50, which sis_fetch_size still recognizes as 128 MB.
	pci_write_config_byte(dev(), SIS_APSIZE,
			      (u8)(agp_size<aper_size_info_8>(agp_bridge->previous_size)->size_value & ~0x03));
}

void sis_tlbflush(agp_memory *) { pci_write_config_byte(dev(), SIS_TLBFLUSH, 0x02); }

// The command as the generic enable writes it, with a pause after the bridge's own.
void sis_delayed_enable(agp_bridge_data *bridge, u32 mode)
{
	dev_info(&bridge->dev->dev, "AGP %d.%d bridge\n", bridge->major_version, bridge->minor_version);
	u32 command;
	pci_read_config_dword(bridge->dev, bridge->capndx + PCI_AGP_STATUS, &command);
	command = agp_collect_device_status(bridge, mode, command);
	command |= AGPSTAT_AGP_ENABLE;
	pci_dev *device = nullptr;
	// pci_get_device drops the reference on the device passed in and takes one on the next, so
	// running the loop to its end leaves none held.
	while ((device = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, device)) != nullptr) {
		int agp = pci_find_capability(device, PCI_CAP_ID_AGP);
		if (!agp)
			continue;
		// In AGP 3.0 the rate bits count in steps of four: 1 prints as 4x and 2 as 8x.
		dev_info(&bridge->dev->dev, "putting AGP V3 device at %s into %dx mode\n", pci_name(device),
			 (int)(command & 7) * 4);
		pci_write_config_dword(device, agp + PCI_AGP_COMMAND, command);
		// The match is on the device ID, and the sleep falls before the next device gets its
		// command. Because of msleep this method may only run where sleeping is allowed.
		if (device->device == bridge->dev->device) {
			dev_info(&bridge->dev->dev, "SiS delay workaround: giving bridge time to recover\n");
			msleep(10);
		}
	}
}

constexpr agp_bridge_driver sis_table(bool agp3, bool delayed)
{
	agp_bridge_driver d = agp3 ? agp_single_table(agp3_generic_sizes, 11, U16_APER_SIZE, nullptr,
						      agp3_generic_fetch_size, agp3_generic_configure,
						      agp3_generic_cleanup, agp3_generic_tlbflush)
				   : agp_single_table(sis_generic_sizes, 7, U8_APER_SIZE, nullptr,
						      sis_fetch_size, sis_configure, sis_cleanup, sis_tlbflush);
	// Without the delay, the enable callback that agp_single_table put in stays.
	if (delayed)
		d.agp_enable = sis_delayed_enable;
	return d;
}

// The four forms the probe chooses from (the table is constant, so the choice picks one).
const agp_bridge_driver sis_tables[2][2] = {{sis_table(false, false), sis_table(false, true)},
					    {sis_table(true, false), sis_table(true, true)}};

#define SIS_ID(x) AGP_HOST_BRIDGE(0x1039, (x))
const pci_device_id agp_sis_pci_table[] = {SIS_ID(0x5591), SIS_ID(0x0530), SIS_ID(0x0540), SIS_ID(0x0550),
	SIS_ID(0x0620), SIS_ID(0x0630), SIS_ID(0x0635), SIS_ID(0x0645), SIS_ID(0x0646), SIS_ID(0x0648), SIS_ID(0x0650),
	SIS_ID(0x0651), SIS_ID(0x0655), SIS_ID(0x0661), SIS_ID(0x0662), SIS_ID(0x0671), SIS_ID(0x0730), SIS_ID(0x0735),
	SIS_ID(0x0740), SIS_ID(0x0741), SIS_ID(0x0745), SIS_ID(0x0746), {0, 0, 0, 0, 0, 0, 0}};

}  // namespace

extern "C" {

// Points at the form with the SiS registers and no pause.
const agp_bridge_driver *sis_driver = &sis_tables[0][0];

int agp_sis_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	dev_info(&pdev->dev, "SiS chipset [%04x/%04x]\n", pdev->vendor, pdev->device);
	// The first table only fills the driver field until the choice below replaces it, which must
	// happen before agp_add_bridge.
	agp_bridge_data *bridge = agp_bridge_for(pdev, &sis_tables[0][0], cap_ptr);
	if (!bridge)
		return -ENOMEM;
	get_agp_version(bridge);
	bool delayed = pdev->device == 0x0648 || pdev->device == 0x0746 || agp_sis_force_delay;
	// A spec parameter of 1 forces the AGP 3.0 layout and 0 rules it out; another value, such as
	// the default -1, leaves it to the version test, which wants major 3 and minor 5 or more.
	bool agp3 = (agp_bridge->major_version == 3 && agp_bridge->minor_version >= 5 && agp_sis_agp_spec != 0) ||
		    agp_sis_agp_spec == 1;
	// The two flags index the table as 0 or 1, so the order of sis_tables must stay
	// [agp3][delayed].
	bridge->driver = &sis_tables[agp3][delayed];
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

int agp_sis_suspend(pci_dev *pdev, pm_message_t state)
{
	return agp_pci_suspend(pdev, pci_choose_state(pdev, state));
}

pci_driver agp_sis_pci_driver = {
	.node = {}, .name = "agpgart-sis", .id_table = agp_sis_pci_table, .probe = agp_sis_probe,
	.remove = agp_remove_pci_bridge, .suspend = agp_sis_suspend, .suspend_late = nullptr,
	.resume_early = nullptr, .resume = agp_pci_resume, .shutdown = nullptr,
	.err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_sis_init(void)
{
	return agp_register_pci_driver(&agp_sis_pci_driver);
}
device_initcall(agp_sis_init);
}
