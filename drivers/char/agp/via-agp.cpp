// VIA host bridges: the generic one-level table with VIA's size, table-base and flush
// registers, in 2.x form or in the AGP 3.0 register layout.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"

namespace {

// Handles VIA host bridges with two sets of callbacks, one for the 2.x registers and one for the
// AGP 3.0 layout. agp_via_probe starts with the 2.x set, changes to the other if the bridge's
// version and its mode register call for it, and then passes the bridge to agp_add_bridge. The
// callbacks reach the device through the global agp_bridge. The size tables of the two sets have
// different entry types, so a callback must be used only with the table of its own set.
#define VIA_GARTCTRL 0x80
#define VIA_APSIZE 0x84
#define VIA_ATTBASE 0x88
#define VIA_AGP3_GARTCTRL 0x90
#define VIA_AGP3_APSIZE 0x94
#define VIA_AGP3_ATTBASE 0x98
#define VIA_AGPSEL 0xfd

// Each halving of the aperture sets one more bit from the top of the code: 256 MB is 0x00, 128 MB
// 0x80, 64 MB 0xc0, and so on to 1 MB at 0xff.
const aper_size_info_8 via_generic_sizes[9] = {{256, 65536, 6, 0x00}, {128, 32768, 5, 0x80},
	{64, 16384, 4, 0xc0}, {32, 8192, 3, 0xe0}, {16, 4096, 2, 0xf0}, {8, 2048, 1, 0xf8},
	{4, 1024, 0, 0xfc}, {2, 512, 0, 0xfe}, {1, 256, 0, 0xff}};

pci_dev *dev() { return agp_bridge->dev; }

void via_aperture_base(void)
{
	u32 temp;
	pci_read_config_dword(dev(), 0x10, &temp);
	// Drops the four flag bits of the PCI base register and keeps the address for the core.
	agp_bridge->gart_bus_addr = temp & ~0xfUL;
}

int via_fetch_size(void)
{
	u8 temp;
	pci_read_config_byte(dev(), VIA_APSIZE, &temp);
	int size = agp_fetch_size_by_code(temp);
	// An unknown code is logged, and the zero is still returned so the caller can see the failure.
	if (!size)
		printk(KERN_ERR "agpgart: Unknown aperture size from AGP bridge (0x%x)\n", temp);
	return size;
}

int via_configure(void)
{
	pci_write_config_byte(dev(), VIA_APSIZE, agp_size<aper_size_info_8>(agp_bridge->current_size)->size_value);
	via_aperture_base();
	pci_write_config_dword(dev(), VIA_GARTCTRL, 0x0000000f);
	// The table is page-aligned, so the low 12 bits are free for control: a table at 0x01234000 is
	// written as 0x01234003.
	pci_write_config_dword(dev(), VIA_ATTBASE, ((u32)agp_bridge->gatt_bus_addr & 0xfffff000) | 3);
	return 0;
}

void via_cleanup(void)
{
	// Puts back the size code the bridge had before it was configured.
	pci_write_config_byte(dev(), VIA_APSIZE, agp_size<aper_size_info_8>(agp_bridge->previous_size)->size_value);
}

void via_tlbflush(agp_memory *)
{
	u32 temp;
	pci_read_config_dword(dev(), VIA_GARTCTRL, &temp);
	// The flush is a pulse on bit 7, set and then cleared. Both writes start from the same read,
	// so the other control bits keep their values, and bit 7 ends up clear.
	pci_write_config_dword(dev(), VIA_GARTCTRL, temp | (1 << 7));
	pci_write_config_dword(dev(), VIA_GARTCTRL, temp & ~(1u << 7));
}

int via_fetch_size_agp3(void)
{
	u16 temp;
	pci_read_config_word(dev(), VIA_AGP3_APSIZE, &temp);
	// Only the low 12 bits hold the size code; a reading of 0x1f20 is looked up as 0xf20.
	return agp_fetch_size_by_code(temp & 0xfff);
}

int via_configure_agp3(void)
{
	// Unlike via_configure, this leaves the size register alone, so the aperture keeps the size
	// the bridge already has.
	via_aperture_base();
	pci_write_config_dword(dev(), VIA_AGP3_ATTBASE, (u32)agp_bridge->gatt_bus_addr & 0xfffff000);
	u32 temp;
	pci_read_config_dword(dev(), VIA_AGP3_GARTCTRL, &temp);
	// Sets bits 7 and 8 and keeps the rest. via_tlbflush_agp3 counts on bit 7 being set from here
	// on.
	pci_write_config_dword(dev(), VIA_AGP3_GARTCTRL, temp | (3 << 7));
	return 0;
}

void via_cleanup_agp3(void)
{
	pci_write_config_byte(dev(), VIA_APSIZE, (u8)agp_size<aper_size_info_16>(agp_bridge->previous_size)->size_value);
}

void via_tlbflush_agp3(agp_memory *)
{
	u32 temp;
	pci_read_config_dword(dev(), VIA_AGP3_GARTCTRL, &temp);
	// The pulse runs opposite to the 2.x one: bit 7 is cleared, then the value read at the start
	// is written back, which sets it again.
	pci_write_config_dword(dev(), VIA_AGP3_GARTCTRL, temp & ~(1u << 7));
	pci_write_config_dword(dev(), VIA_AGP3_GARTCTRL, temp);
}

struct via_row {
	u16 device;
	const char *name;
};
// Gives the probe its name for the log. agp_via_pci_table lists the same IDs in the same order,
// and a new bridge needs an entry in both: there to be probed, here to be named.
const via_row via_rows[] = {{0x0597, "Apollo VP3"}, {0x0598, "Apollo MVP3"}, {0x0501, "Apollo MVP4"},
	{0x0601, "Apollo ProMedia/PLE133Ta"}, {0x0691, "Apollo Pro 133"}, {0x0391, "KX133"},
	{0x3091, "Pro 266"}, {0x3156, "Apollo Pro266"}, {0x3112, "KLE133"},
	{0x0305, "Twister-K/KT133x/KM133"}, {0x3128, "P4X266"}, {0x3099, "KT266/KY266x/KT333"},
	{0x3101, "Pro266T"}, {0x3116, "PM266/KM266"}, {0x3123, "CLE266"},
	{0x3189, "KT400/KT400A/KT600"}, {0x0605, "ProSavage PM133/PL133/PN133"},
	{0x3148, "P4M266x/P4N266"}, {0x3168, "PT800"}, {0x0198, "P4X600"},
	{0x3205, "KM400/KM400A"}, {0x0258, "PT880"}, {0x0308, "PT880 Ultra"}, {0x3208, "PT890"},
	{0x0259, "PM800/PN800/PM880/PN880"}, {0x0269, "KT880"}, {0xb198, "VT83xx/VT87xx/KTxxx/Px8xx"},
	{0x0296, "P4M800"}, {0x0314, "VT3314"}, {0x0324, "CX700"}, {0x0327, "P4M890"},
	{0x0364, "P4M900"}};

#define VIA_ID(x) AGP_HOST_BRIDGE(0x1106, (x))
const pci_device_id agp_via_pci_table[] = {VIA_ID(0x0597), VIA_ID(0x0598), VIA_ID(0x0501), VIA_ID(0x0601),
	VIA_ID(0x0691), VIA_ID(0x0391), VIA_ID(0x3091), VIA_ID(0x3156), VIA_ID(0x3112), VIA_ID(0x0305), VIA_ID(0x3128),
	VIA_ID(0x3099), VIA_ID(0x3101), VIA_ID(0x3116), VIA_ID(0x3123), VIA_ID(0x3189), VIA_ID(0x0605), VIA_ID(0x3148),
	VIA_ID(0x3168), VIA_ID(0x0198), VIA_ID(0x3205), VIA_ID(0x0258), VIA_ID(0x0308), VIA_ID(0x3208), VIA_ID(0x0259),
	VIA_ID(0x0269), VIA_ID(0xb198), VIA_ID(0x0296), VIA_ID(0x0314), VIA_ID(0x0324), VIA_ID(0x0327), VIA_ID(0x0364),
	{0, 0, 0, 0, 0, 0, 0}};

bool agp3_select(pci_dev *pdev)
{
	u8 reg;
	pci_read_config_byte(pdev, VIA_AGPSEL, &reg);
	// A clear bit 1 means the bridge uses the AGP 3.0 registers: 0x00 gives true and 0x02 false,
	// whatever the other bits hold.
	return (reg & (1 << 1)) == 0;
}

}  // namespace

extern "C" {

const agp_bridge_driver via_driver = agp_single_table(via_generic_sizes, 9, U8_APER_SIZE, nullptr,
	via_fetch_size, via_configure, via_cleanup, via_tlbflush);
// Takes the first 10 entries of the shared 16-bit size table; the SiS driver uses 11.
const agp_bridge_driver via_agp3_driver = agp_single_table(agp3_generic_sizes, 10, U16_APER_SIZE,
	nullptr, via_fetch_size_agp3, via_configure_agp3, via_cleanup_agp3, via_tlbflush_agp3);

int agp_via_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	const char *name = "";
	for (const via_row &r : via_rows)
		if (r.device == pdev->device)
			name = r.name;
	printk(KERN_INFO "agpgart: Detected VIA %s chipset\n", name);
	agp_bridge_data *bridge = agp_bridge_for(pdev, &via_driver, cap_ptr);
	if (!bridge)
		return -ENOMEM;
	// A KT400 can report the KT266's device ID, and its subsystem ID, equal to the KT400's own
	// device ID, gives it away. For this one the mode register alone decides, without the version
	// test below.
	if (pdev->device == 0x3099 && pdev->subsystem_device == 0x3189) {
		printk(KERN_INFO "agpgart: Found KT400 in disguise as a KT266.\n");
		if (agp3_select(pdev))
			bridge->driver = &via_agp3_driver;
	}
	get_agp_version(bridge);
	// A version of 3 or more is not enough, since such a bridge may be set to the 2.x registers.
	// The driver must be settled before agp_add_bridge gets the bridge.
	if (bridge->major_version >= 3 && agp3_select(pdev))
		bridge->driver = &via_agp3_driver;
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

int agp_via_suspend(pci_dev *pdev, pm_message_t)
{
	// The requested power state is ignored, and every suspend goes to D3hot.
	return agp_pci_suspend(pdev, PCI_D3hot);
}

pci_driver agp_via_pci_driver = {
	.node = {}, .name = "agpgart-via", .id_table = agp_via_pci_table, .probe = agp_via_probe,
	.remove = agp_remove_pci_bridge, .suspend = agp_via_suspend, .suspend_late = nullptr,
	.resume_early = nullptr, .resume = agp_pci_resume, .shutdown = nullptr,
	.err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_via_init(void)
{
	// Only registers the driver; agp_via_probe then runs for each device matching the ID table.
	return agp_register_pci_driver(&agp_via_pci_driver);
}
device_initcall(agp_via_init);
}
