// AMD64: the GART in every K8 northbridge, fed by one AGP bridge (AMD 8151 or another
// vendor's). Each northbridge's aperture is checked and, when unusable, taken from the AGP
// bridge's own; NVIDIA and ULi bridges also get the aperture programmed into their secondary
// function.
#include <asm/e820.h>
#include <asm/k8.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"

#undef MODULE_PARAM_PREFIX
// Presents the GARTs of all K8 northbridges as one AGP bridge. The probe allocates the bridge,
// settles a usable aperture for each northbridge, programs a secondary function where the vendor
// needs one, and registers; the configure hook then writes the same table address to each
// northbridge. The hooks depend on the northbridge cache the probe fills. A count of bridges found
// keeps a second one out and tells the init function whether the known ids matched or the wider
// search, made only on request, should be tried.
#define MODULE_PARAM_PREFIX "amd64_agp."

extern "C" {
int agp_try_unsupported;
int agp_bridges_found;
resource *aperture_resource;
}
module_param_named(agp_try_unsupported, agp_try_unsupported, bool, 0);

namespace {

#define AMD64_GARTAPERTURECTL 0x90
#define AMD64_GARTAPERTUREBASE 0x94
#define AMD64_GARTTABLEBASE 0x98
#define AMD64_GARTEN (1 << 0)
#define AMD64_DISGARTCPU (1 << 4)
#define AMD64_DISGARTIO (1 << 5)
#define AMD64_GARTCACHECTL 0x9c
#define AMD64_GART_VALID 1
#define AMD64_GART_COHERENT 2

// The codes are the order shifted left by one, the size being 32 MB shifted by the order: 256 MB
// is order 3, code 0x6.
const aper_size_info_32 amd64_aperture_sizes[7] = {{32, 8192, 3, 0x0}, {64, 16384, 4, 0x2},
	{128, 32768, 5, 0x4}, {256, 65536, 6, 0x6}, {512, 131072, 7, 0x8}, {1024, 262144, 8, 0xa},
	{2048, 524288, 9, 0xc}};
const aper_size_info_32 amd_8151_sizes[7] = {{2048, 524288, 9, 0x000}, {1024, 262144, 8, 0x400},
	{512, 131072, 7, 0x600}, {256, 65536, 6, 0x700}, {128, 32768, 5, 0x720},
	{64, 16384, 4, 0x730}, {32, 8192, 3, 0x738}};

struct size_code {
	int size;
	u32 code;
};
// Covers fewer sizes than the northbridges do. With a 1024 MB aperture the lookup finds nothing
// and the set-up ends in -ENODEV.
const size_code nforce3_sizes[5] = {{512, 0x0}, {256, 0x8}, {128, 0xc}, {64, 0xe}, {32, 0xf}};
const size_code uli_sizes[7] = {{256, 0xa}, {128, 0x9}, {64, 0x8}, {32, 0x7}, {16, 0x6}, {8, 0x4}, {4, 0x3}};

u32 read32(pci_dev *dev, int where)
{
	u32 v;
	pci_read_config_dword(dev, where, &v);
	return v;
}

int amd64_fetch_size(void)
{
	// The first northbridge speaks for all of them. With none cached the result is 0, which the
	// backend takes as an unknown aperture size.
	pci_dev *dev = k8_northbridges ? k8_northbridges[0] : nullptr;
	if (!dev)
		return 0;
	u32 code = read32(dev, AMD64_GARTAPERTURECTL) & 0xe;
	for (int i = 0; i < 7; i++) {
		if (amd64_aperture_sizes[i].size_value == code) {
			agp_bridge->previous_size = agp_bridge->current_size = amd64_aperture_sizes + i;
			agp_bridge->aperture_size_idx = i;
			return amd64_aperture_sizes[i].size;
		}
	}
	return 0;
}

int amd_8151_configure(void)
{
	unsigned long gatt_bus = agp_bridge->gatt_bus_addr;
	for (int i = 0; i < num_k8_northbridges; i++) {
		pci_dev *dev = k8_northbridges[i];
		// The register holds the address from bit 12 upwards, starting at its own bit 4: a table
		// at 0x12345000 is written as 0x123450. It is written before the enable bit, so
		// translation does not start with an old table address.
		pci_write_config_dword(dev, AMD64_GARTTABLEBASE, (u32)((gatt_bus >> 12) << 4));
		u32 ctl = read32(dev, AMD64_GARTAPERTURECTL);
		ctl = (ctl & ~(AMD64_DISGARTCPU | AMD64_DISGARTIO)) | AMD64_GARTEN;
		pci_write_config_dword(dev, AMD64_GARTAPERTURECTL, ctl);
		// The base is kept in units of 32 MB, so a field of 0x40 means 0x80000000. The value from
		// the last northbridge is the one that stays.
		agp_bridge->gart_bus_addr = (read32(dev, AMD64_GARTAPERTUREBASE) & 0x7fff) << 25;
	}
	k8_flush_garts();
	return 0;
}

void amd64_cleanup(void)
{
	for (int i = 0; i < num_k8_northbridges; i++) {
		pci_dev *dev = k8_northbridges[i];
		// Clears the enable bit alone; size and base remain for a later fetch_size to read.
		pci_write_config_dword(dev, AMD64_GARTAPERTURECTL, read32(dev, AMD64_GARTAPERTURECTL) & ~AMD64_GARTEN);
	}
}

void amd64_tlbflush(agp_memory *) { k8_flush_garts(); }

int amd64_insert_memory(agp_memory *mem, long pg_start, int type)
{
	if ((u32)type != mem->type || agp_generic_type_to_mask_type(mem->bridge, type))
		return -EINVAL;
	if (mem->page_count == 0)
		return 0;
	int num_entries = agp_num_entries();
	// The sign is tested before the cast, which would turn a negative start into a huge number.
	// With 8192 entries, 192 pages at 8000 just fit and 193 are refused.
	if (pg_start < 0 || (size_t)pg_start + mem->page_count > (size_t)num_entries)
		return -EINVAL;
	u32 *table = agp_bridge->gatt_table;
	// The whole range is checked before anything is written, so -EBUSY leaves the table unchanged.
	// A zero entry counts as free.
	for (size_t j = 0; j < mem->page_count; j++)
		if (table[pg_start + j])
			return -EBUSY;
	// Done before the GART can reach the pages, and remembered so that inserting the same block
	// again skips the costly flush.
	if (!mem->is_flushed) {
		global_cache_flush();
		mem->is_flushed = true;
	}
	for (size_t i = 0, j = (size_t)pg_start; i < mem->page_count; i++, j++) {
		u64 addr = agp_page_to_phys(mem->pages[i]);
		// Address bits 32 to 39 move into bits 4 to 11, which page alignment leaves free. Page
		// 0x1234567000 becomes 0x34567120, and with the valid and coherent bits 0x34567123.
		u32 pte = (u32)(addr & 0xfffff000) | (u32)(((addr >> 32) & 0xff) << 4);
		table[j] = pte | AMD64_GART_VALID | AMD64_GART_COHERENT;
		(void)*(volatile u32 *)&table[j];
	}
	amd64_tlbflush(mem);
	return 0;
}

constexpr agp_bridge_driver amd64_table()
{
	agp_bridge_driver d = agp_single_table(amd_8151_sizes, 7, U32_APER_SIZE, nullptr,
					       amd64_fetch_size, amd_8151_configure, amd64_cleanup,
					       amd64_tlbflush);
	d.insert_memory = amd64_insert_memory;
	return d;
}

// The sum is made in 64 bits, so an aperture may end exactly at 4 GB: 0xf0000000 with 256 MB
// passes. A true result also means that the address range has been claimed in the resource tree.
bool agp_aperture_valid(u64 aper, u32 size)
{
	if (aper == 0)
		return false;
	if (aper + size > 0x100000000ULL) {
		printk(KERN_INFO "Aperture beyond 4GB. Ignoring.\n");
		return false;
	}
	if (e820_any_mapped(aper, aper + size, E820_RAM)) {
		printk(KERN_INFO "Aperture pointing to e820 RAM. Ignoring.\n");
		return false;
	}
	if (size < 32 * 1024 * 1024) {
		printk(KERN_INFO "Aperture too small (%d MB) than (%d MB)\n", size >> 20, 32);
		return false;
	}
	// Claimed once: the same aperture in every northbridge.
	if (!aperture_resource) {
		// Static because the resource tree keeps a pointer to it after this function returns. Its
		// end is inclusive, hence the minus one.
		static resource aperture = {};
		aperture.name = "aperture";
		aperture.start = aper;
		aperture.end = aper + size - 1;
		aperture.flags = RES_TYPE_MEM | RES_BUSY;
		if (request_resource(&iomem_resource, &aperture)) {
			printk(KERN_ERR "agpgart: Aperture conflicts with PCI mapping.\n");
			return false;
		}
		aperture_resource = &aperture;
	}
	return true;
}

// Keeps the northbridge's aperture if it is valid and at least as large as the AGP bridge's;
// otherwise it copies the AGP bridge's into the northbridge. Returns -1 when neither is usable.
int fix_northbridge(pci_dev *nb, pci_dev *agp, u16 cap)
{
	u32 nb_order = (read32(nb, AMD64_GARTAPERTURECTL) & 0xe) >> 1;
	u32 nb_base = read32(nb, AMD64_GARTAPERTUREBASE);
	u64 nb_aper = (u64)(nb_base & 0x7fff) << 25;

	u16 apsize;
	pci_read_config_word(agp, cap + 0x14, &apsize);
	// All ones is what a PCI read gives when nothing answers, so the northbridge's own setting has
	// to decide.
	if (apsize == 0xffff)
		return agp_aperture_valid(nb_aper, 32u << 20 << nb_order) ? 0 : -1;

	apsize &= 0xfff;
	// Each set bit halves the size, so bits are counted. 0x720 is completed to 0xf20, whose five
	// bits give order 2, or 128 MB. More than seven bits make the order negative, meaning less
	// than 32 MB.
	if (apsize & 0xff)
		apsize |= 0xf00;
	int order = 7 - __builtin_popcount(apsize);
	u64 aper = (read32(agp, 0x10) & ~((1u << 22) - 1)) + ((u64)read32(agp, 0x14) << 32);
	if (order >= 0 && aper + (32ULL << 20 << order) > 0x100000000ULL) {
		dev_info(&agp->dev, "aperture size %u MB is not right, using settings from NB\n", 32u << order);
		// With the orders now equal, the size comparison below holds and the northbridge's
		// aperture is tried first.
		order = (int)nb_order;
	}
	if ((int)nb_order >= order && agp_aperture_valid(nb_aper, 32u << 20 << nb_order))
		return 0;
	dev_info(&agp->dev, "aperture from AGP @ %Lx size %u MB\n", (unsigned long long)aper, 32u << order);
	if (order < 0 || !agp_aperture_valid(aper, 32u << 20 << order))
		return -1;
	// The reverse of the reads above: base 0xc0000000 is stored as 0x60. The whole control
	// register is replaced, which leaves the GART disabled until amd_8151_configure enables it.
	pci_write_config_dword(nb, AMD64_GARTAPERTURECTL, (u32)order << 1);
	pci_write_config_dword(nb, AMD64_GARTAPERTUREBASE, (u32)(aper >> 25));
	return 0;
}

int cache_nbs(pci_dev *pdev, u16 cap)
{
	if (cache_k8_northbridges() < 0)
		return -ENODEV;
	for (int i = 0; i < num_k8_northbridges; i++) {
		if (fix_northbridge(k8_northbridges[i], pdev, cap) < 0) {
			dev_err(&k8_northbridges[i]->dev, "no usable aperture found\n");
			return -ENODEV;
		}
	}
	// With no northbridges the loop checks nothing, so an empty cache needs its own refusal.
	return num_k8_northbridges ? 0 : -ENODEV;
}

const size_code *find_size(const size_code *table, int n, int size)
{
	for (int i = 0; i < n; i++)
		if (table[i].size == size)
			return table + i;
	return nullptr;
}

// The aperture programmed into a secondary function of NVIDIA's or ULi's bridge.
int secondary_setup(pci_dev *pdev, bool nvidia)
{
	// Needs the northbridge cache, so the probe calls cache_nbs first. The call also records the
	// current size in agp_bridge.
	int size = amd64_fetch_size();
	if (nvidia)
		dev_info(&pdev->dev, "setting up Nforce3 AGP\n");
	else
		dev_info(&pdev->dev, "setting up ULi AGP\n");
	// Takes a reference on the device, which is why the later exits go through the put label.
	pci_dev *dev1 = pci_get_slot(pdev->bus, nvidia ? PCI_DEVFN(11, 0) : PCI_DEVFN(0, 0));
	if (!dev1) {
		if (nvidia)
			dev_info(&pdev->dev, "can't find Nforce3 secondary device\n");
		else
			dev_info(&pdev->dev, "can't find ULi secondary device\n");
		return -ENODEV;
	}
	int ret = 0;
	const size_code *code = nvidia ? find_size(nforce3_sizes, 5, size) : find_size(uli_sizes, 7, size);
	if (!code) {
		if (nvidia)
			dev_info(&pdev->dev, "no NForce3 size found for %d\n", size);
		else
			dev_info(&pdev->dev, "no ULi size found for %d\n", size);
		ret = -ENODEV;
		goto put;
	}
	if (nvidia)
		pci_write_config_dword(dev1, 0xa8, (read32(dev1, 0xa8) & ~0xfu) | code->code);
	{
		u32 nb_base = read32(k8_northbridges[0], AMD64_GARTAPERTUREBASE);
		// In 32 MB units 4 GB is 0x80, so any of these bits puts the base at or above 4 GB, beyond
		// the 32-bit registers written below.
		if (nb_base & 0x7f80) {
			if (nvidia)
				dev_info(&pdev->dev, "aperture base > 4G\n");
			ret = -ENODEV;
			goto put;
		}
		u32 base = (nb_base & 0x7fff) << 25;
		pci_write_config_dword(pdev, 0x10, (read32(pdev, 0x10) & 0xf) | base);
		// The limit is inclusive: base 0x80000000 with 256 MB gives 0x8fffffff.
		u32 limit = base + ((u32)size << 20) - 1;
		pci_write_config_dword(dev1, 0x50, base);
		pci_write_config_dword(dev1, 0x54, limit);
		if (nvidia) {
			pci_write_config_dword(dev1, 0xd8, base);
			pci_write_config_dword(dev1, 0xdc, limit);
		}
	}
put:
	pci_dev_put(dev1);
	return ret;
}

const char *amd8151_revision(u8 rev)
{
	switch (rev) {
	case 0x01:
		return "A0";
	case 0x02:
		return "A1";
	case 0x11:
		return "B0";
	case 0x12:
		return "B1";
	case 0x13:
		return "B2";
	case 0x14:
		return "B3";
	}
	return "??";
}

const pci_device_id agp_amd64_pci_table[] = {AGP_HOST_BRIDGE(0x1022, 0x7454), AGP_HOST_BRIDGE(0x10b9, 0x1689),
	AGP_HOST_BRIDGE(0x10b9, 0x1695), AGP_HOST_BRIDGE(0x1106, 0x0282), AGP_HOST_BRIDGE(0x1106, 0x3188),
	AGP_HOST_BRIDGE(0x1106, 0x0204), AGP_HOST_BRIDGE(0x1106, 0x0336), AGP_HOST_BRIDGE(0x1106, 0x0238),
	AGP_HOST_BRIDGE(0x1106, 0xb188), AGP_HOST_BRIDGE(0x10de, 0x00d1), AGP_HOST_BRIDGE(0x10de, 0x00e1),
	AGP_HOST_BRIDGE(0x1039, 0x0755), AGP_HOST_BRIDGE(0x1039, 0x0760), {0, 0, 0, 0, 0, 0, 0}};
const pci_device_id agp_any_host_table[] = {
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_BRIDGE_HOST << 8, ~0u, 0},
	{0, 0, 0, 0, 0, 0, 0}};

}  // namespace

extern "C" {

const agp_bridge_driver amd_8151_driver = amd64_table();

int agp_amd64_probe(pci_dev *pdev, const pci_device_id *)
{
	// One bridge stands for all northbridges, so a second AGP bridge is turned away.
	if (agp_bridges_found)
		return -ENODEV;
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	agp_bridge_data *bridge = agp_bridge_for(pdev, &amd_8151_driver, cap_ptr);
	if (!bridge)
		return -ENOMEM;
	if (pdev->vendor == 0x1022 && pdev->device == 0x7454) {
		dev_info(&pdev->dev, "AMD 8151 AGP Bridge rev %s\n", amd8151_revision(pdev->revision));
		if (pdev->revision < 0x13) {
			dev_info(&pdev->dev, "correcting AGP revision (reports 3.5, is really 3.0)\n");
			bridge->major_version = 3;
			bridge->minor_version = 0;
		}
	} else {
		dev_info(&pdev->dev, "AGP bridge [%04x/%04x]\n", pdev->vendor, pdev->device);
	}
	if (cache_nbs(pdev, (u16)cap_ptr) < 0) {
		agp_put_bridge(bridge);
		return -ENODEV;
	}
	int ret = 0;
	if (pdev->vendor == 0x10de)
		ret = secondary_setup(pdev, true);
	else if (pdev->vendor == 0x10b9)
		ret = secondary_setup(pdev, false);
	if (ret) {
		agp_put_bridge(bridge);
		return ret;
	}
	dev_set_drvdata(&pdev->dev, bridge);
	// Up to here the probe frees the bridge when a step fails; from this call on agp_add_bridge
	// does. The count rises only after success, since the init function reads it as proof of a
	// working bridge.
	ret = agp_add_bridge(bridge);
	if (ret < 0)
		return ret;
	agp_bridges_found++;
	return 0;
}

void agp_amd64_remove(pci_dev *pdev)
{
	agp_remove_pci_bridge(pdev);
	agp_bridges_found--;
}

int agp_amd64_suspend(pci_dev *pdev, pm_message_t state)
{
	return agp_pci_suspend(pdev, pci_choose_state(pdev, state));
}

int agp_amd64_resume(pci_dev *pdev)
{
	pci_set_power_state(pdev, PCI_D0);
	pci_restore_state(pdev);
	// The secondary function is a separate PCI device that the restore above does not cover, so
	// its aperture registers are written again before the GARTs are configured.
	if (pdev->vendor == 0x10de)
		secondary_setup(pdev, true);
	return agp_bridge_configure(static_cast<agp_bridge_data *>(dev_get_drvdata(&pdev->dev)));
}

pci_driver agp_amd64_pci_driver = {
	.node = {}, .name = "agpgart-amd64", .id_table = agp_amd64_pci_table,
	.probe = agp_amd64_probe, .remove = agp_amd64_remove, .suspend = agp_amd64_suspend,
	.suspend_late = nullptr, .resume_early = nullptr, .resume = agp_amd64_resume,
	.shutdown = nullptr, .err_handler = nullptr, .driver = {}, .dynids = {},
};

int agp_amd64_init(void)
{
	// Registering probes the devices already present, so the count can be read straight
	// afterwards.
	int err = agp_register_pci_driver(&agp_amd64_pci_driver);
	if (err < 0)
		return err;
	if (agp_bridges_found)
		return 0;
	// Either the module parameter or the boot option is enough to allow the wider search.
	if (!agp_try_unsupported && !agp_try_unsupported_boot) {
		printk(KERN_INFO "agpgart: No supported AGP bridge found.\n");
		printk(KERN_INFO "agpgart: You can boot with agp=try_unsupported\n");
		pci_unregister_driver(&agp_amd64_pci_driver);
		return -ENODEV;
	}
	// Any host bridge will do, but only on a machine with K8 northbridges.
	if (cache_k8_northbridges() < 0 || num_k8_northbridges == 0) {
		pci_unregister_driver(&agp_amd64_pci_driver);
		return -ENODEV;
	}
	// The driver stays registered; attaching again matches devices against the wider table. The
	// probe still demands an AGP capability and a valid aperture.
	agp_amd64_pci_driver.id_table = agp_any_host_table;
	driver_attach(&agp_amd64_pci_driver.driver);
	// As on the other failing exits after registration, the driver is unregistered before the
	// error is returned.
	if (agp_bridges_found == 0) {
		pci_unregister_driver(&agp_amd64_pci_driver);
		return -ENODEV;
	}
	return 0;
}

}  // extern "C"

namespace {
device_initcall(agp_amd64_init);
}
