// ServerWorks bridges: a two-level table whose unused directory entries point at a scratch
// directory, the AGP port itself in function 1 of the bridge's slot, translation-cache flushes
// that poll their register.
#include <asm/io.h>
#include <asm/system.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"
#include "two_level.h"

extern "C" {
// Runs ServerWorks host bridges, whose settings are spread over the host bridge, function 1 of
// slot 0 and a mapped register page. The probe finds the second function and the register offsets;
// after that the AGP core works through the callbacks in sworks_driver. The translation tables
// come from the two-level helpers, and this code adds the scratch directory and the flushes. All
// of it shares this one structure, so it can serve only one bridge at a time.
// serverworks_configure must map the registers before a flush, insert or remove can run.
serverworks_private _serverworks_private;
}

namespace {

#define SVWRKS_COMMAND 0x04
#define SVWRKS_GATTBASE 0x04
#define SVWRKS_POSTFLUSH 0x14
#define SVWRKS_DIRFLUSH 0x0c
#define SVWRKS_AGP_ENABLE 0x60
#define SVWRKS_CACHING 0x4b
#define SVWRKS_FEATURE 0x68

// The last column is what the aperture's base register reads back when sized: the bits above the
// aperture's own span. For 32 MB, or 0x02000000 bytes, that is 0xfe000000.
const aper_size_info_lvl2 serverworks_sizes[7] = {{2048, 524288, 0x80000000}, {1024, 262144, 0xc0000000},
	{512, 131072, 0xe0000000}, {256, 65536, 0xf0000000}, {128, 32768, 0xf8000000},
	{64, 16384, 0xfc000000}, {32, 8192, 0xfe000000}};
const gatt_mask serverworks_masks[1] = {{1, 0}};
// All four options are off: no read-back, tables from directory entry 0, no page descriptor
// change, and block type 0 only.
const agp_two_level_kind sworks_kind = {false, false, false, false};
// The shared two-level page map under the chipset's own name.
using serverworks_page_map = agp_page_map;
serverworks_page_map sworks_directory;

serverworks_private &priv() { return _serverworks_private; }
pci_dev *dev() { return agp_bridge->dev; }
agp_two_level tables() { return {priv().gatt_pages, priv().num_tables}; }
// Valid only between serverworks_configure and serverworks_cleanup, while the register page is
// mapped.
volatile u8 *reg(unsigned int offset) { return priv().registers + offset; }

int serverworks_fetch_size(void)
{
	u32 saved, temp;
	pci_read_config_dword(dev(), priv().gart_addr_ofs, &saved);
	// Usual PCI sizing: address bits the aperture covers read back as zero, so 256 MB gives
	// 0xf0000000. The base is wrong until the saved value is written back, so nothing may use the
	// aperture in between.
	pci_write_config_dword(dev(), priv().gart_addr_ofs, 0xfe000000);
	pci_read_config_dword(dev(), priv().gart_addr_ofs, &temp);
	pci_write_config_dword(dev(), priv().gart_addr_ofs, saved);
	return agp_fetch_size_by_code(temp & 0xfe000000);
}

int serverworks_create_gatt_table(agp_bridge_data *bridge)
{
	// Each entry of this page holds the scratch page, so a directory entry pointing here leads a
	// stray access through a valid table to harmless memory.
	if (agp_page_map_alloc(&priv().scratch_dir, &sworks_kind))
		return -ENOMEM;
	agp_two_level tl = {nullptr, 0};
	// On failure the helper has already freed its directory and tables, which leaves just the
	// scratch directory to release.
	if (agp_two_level_create(bridge, &tl, &sworks_directory, &sworks_kind, priv().gart_addr_ofs)) {
		agp_page_map_free(&priv().scratch_dir, &sworks_kind);
		return -ENOMEM;
	}
	// Every directory entry first points at the scratch directory, then the tables take theirs.
	for (int i = 0; i < 1024; i++)
		sworks_directory.remapped[i] = (u32)__pa(priv().scratch_dir.real) | 1;
	// The loop above also overwrote the entries agp_two_level_create had set, so they are written
	// again. With a 64 MB aperture, entries 0 to 15 lead to the tables and 16 to 1023 to the
	// scratch directory.
	for (int i = 0; i < tl.num_tables; i++)
		sworks_directory.remapped[i] = (u32)__pa(tl.gatt_pages[i]->real) | 1;
	// Stored only after everything has succeeded, so a failed create does not touch the shared
	// table fields.
	priv().gatt_pages = tl.gatt_pages;
	priv().num_tables = tl.num_tables;
	return 0;
}

int serverworks_free_gatt_table(agp_bridge_data *bridge)
{
	// tables() returns a copy, and the helper clears only that copy; the shared fields are
	// therefore reset by hand below.
	agp_two_level tl = tables();
	agp_two_level_free(bridge, &tl, &sworks_directory, &sworks_kind);
	agp_page_map_free(&priv().scratch_dir, &sworks_kind);
	priv().gatt_pages = nullptr;
	priv().num_tables = 0;
	bridge->gatt_table = bridge->gatt_table_real = nullptr;
	return 0;
}

// Writes value and polls until the register reads something else, for at most 3 seconds.
template <typename T> void flush_and_wait(unsigned int offset, T value, const char *what)
{
	// T sets the width of the bus access as well as the value's type: one byte for the post flush,
	// four for the directory flush.
	volatile T *r = reinterpret_cast<volatile T *>(reg(offset));
	*r = value;
	unsigned long timeout = jiffies + 3 * HZ;
	while (*r == value) {
		cpu_relax();
		// time_after still compares correctly when jiffies wraps. A timeout is only logged, and
		// the caller goes on as if the flush had finished.
		if (time_after(jiffies, timeout)) {
			dev_err(&priv().svrwrks_dev->dev, "%s took more than 3 seconds\n", what);
			break;
		}
	}
}

void serverworks_tlbflush(agp_memory *)
{
	// Both flushes are needed after a table change, and each is waited for before the next step.
	flush_and_wait<u8>(SVWRKS_POSTFLUSH, 1, "TLB post flush");
	flush_and_wait<u32>(SVWRKS_DIRFLUSH, 1, "TLB Dir flush");
}

int serverworks_configure(void)
{
	u32 temp;
	pci_read_config_dword(dev(), priv().mm_addr_ofs, &temp);
	unsigned long addr = temp & ~0xfUL;
	priv().registers = static_cast<volatile u8 *>(ioremap_nocache(addr, 4096));
	// Failing here leaves the chip's registers unwritten.
	if (!priv().registers) {
		dev_err(&dev()->dev, "can't ioremap(%#lx)\n", addr);
		return -ENOMEM;
	}
	*reg(0x02) = 0x0a;
	*reinterpret_cast<volatile u32 *>(reg(SVWRKS_GATTBASE)) = (u32)agp_bridge->gatt_bus_addr;
	volatile u16 *cmd = reinterpret_cast<volatile u16 *>(reg(SVWRKS_COMMAND));
	*cmd = (u16)((*cmd & ~7) | 4);
	u8 enable;
	pci_read_config_byte(priv().svrwrks_dev, SVWRKS_AGP_ENABLE, &enable);
	pci_write_config_byte(priv().svrwrks_dev, SVWRKS_AGP_ENABLE, (u8)(enable | 1));
	// Drops translations cached before the new directory address was written; it needs the mapping
	// made above.
	serverworks_tlbflush(nullptr);

	// From here on capndx is the capability offset in function 1, not in the host bridge.
	// serverworks_agp_enable relies on that when it adds capndx to svrwrks_dev's registers.
	agp_bridge->capndx = pci_find_capability(priv().svrwrks_dev, PCI_CAP_ID_AGP);
	pci_read_config_dword(priv().svrwrks_dev, agp_bridge->capndx + PCI_AGP_STATUS, &agp_bridge->mode);
	u8 caching, feature;
	pci_read_config_byte(dev(), SVWRKS_CACHING, &caching);
	pci_write_config_byte(dev(), SVWRKS_CACHING, (u8)(caching & ~3));
	pci_read_config_byte(dev(), SVWRKS_FEATURE, &feature);
	// Only bit 6 is added and the other bits are kept: 0x01 becomes 0x41.
	pci_write_config_byte(dev(), SVWRKS_FEATURE, (u8)(feature | (1 << 6)));
	return 0;
}

void serverworks_cleanup(void)
{
	// The test and the reset to null make a second call, or one after a failed mapping, do
	// nothing.
	if (priv().registers)
		iounmap((void *)priv().registers);
	priv().registers = nullptr;
}

int serverworks_insert_memory(agp_memory *mem, long pg_start, int type)
{
	agp_two_level tl = tables();
	int ret = agp_two_level_insert(&tl, mem, pg_start, type, &sworks_kind);
	// A refused insert or an empty block changed no entry, so the wait for the flushes is skipped.
	if (!ret && mem->page_count)
		serverworks_tlbflush(mem);
	return ret;
}

int serverworks_remove_memory(agp_memory *mem, long pg_start, int type)
{
	// Tested before the flushes so that a refused request costs none; the helper tests the type
	// again.
	if (type != 0 || mem->type != 0)
		return -EINVAL;
	global_cache_flush();
	serverworks_tlbflush(mem);
	agp_two_level tl = tables();
	int ret = agp_two_level_remove(&tl, mem, pg_start, type, &sworks_kind);
	// The second flush drops translations the chipset may have cached before the entries were
	// cleared; without it the chipset could still reach the removed pages.
	serverworks_tlbflush(mem);
	return ret;
}

void serverworks_agp_enable(agp_bridge_data *bridge, u32 mode)
{
	u32 command;
	pci_read_config_dword(priv().svrwrks_dev, bridge->capndx + PCI_AGP_STATUS, &command);
	command = agp_collect_device_status(bridge, mode, command);
	// Clears bits 3 and 4 and sets bit 8, so a low part of 0x217 becomes 0x307.
	command &= ~0x18u;
	command |= 0x100;
	pci_write_config_dword(priv().svrwrks_dev, bridge->capndx + PCI_AGP_COMMAND, command);
	// The bridge's port gets the command first, then the AGP devices get the same value.
	agp_device_command(command, false);
}

constexpr agp_bridge_driver sworks_table()
{
	agp_bridge_driver d = agp_single_table(serverworks_sizes, 7, LVL2_APER_SIZE, serverworks_masks,
					       serverworks_fetch_size, serverworks_configure,
					       serverworks_cleanup, serverworks_tlbflush);
	d.agp_enable = serverworks_agp_enable;
	// agp_single_table fills in one-level methods; the four table callbacks must be replaced
	// together, since they share the directory and the tables in _serverworks_private.
	d.create_gatt_table = serverworks_create_gatt_table;
	d.free_gatt_table = serverworks_free_gatt_table;
	d.insert_memory = serverworks_insert_memory;
	d.remove_memory = serverworks_remove_memory;
	return d;
}

// Matches every host bridge of this vendor, which is why the probe sorts by device ID itself.
const pci_device_id agp_serverworks_pci_table[] = {
	{0x1166, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_BRIDGE_HOST << 8, ~0u, 0},
	{0, 0, 0, 0, 0, 0, 0}};

// A 64-bit memory window at offset whose upper half is set lies above 4 GB.
bool window_above_4g(pci_dev *pdev, int offset, bool *wide)
{
	u32 temp, upper;
	pci_read_config_dword(pdev, offset, &temp);
	*wide = (temp & 0x6) == 0x4;
	// A 32-bit window has no upper half, and the register at offset + 4 then belongs to something
	// else. wide is already set, because the probe uses it to find the next window.
	if (!*wide)
		return false;
	pci_read_config_dword(pdev, offset + 4, &upper);
	return upper != 0;
}

}  // namespace

extern "C" {

const agp_bridge_driver sworks_driver = sworks_table();

int agp_serverworks_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	switch (pdev->device) {
	case 0x0006:
		dev_err(&pdev->dev, "ServerWorks CNB20HE is unsupported due to lack of documentation\n");
		return -ENODEV;
	case 0x0007:
	case 0x0008:
	case 0x0009:
		break;
	default:
		// Bridges without an AGP capability are passed over without a message.
		if (cap_ptr)
			dev_err(&pdev->dev, "unsupported Serverworks chipset [%04x/%04x]\n", pdev->vendor,
				pdev->device);
		return -ENODEV;
	}
	// Takes a reference, which the failure paths below or agp_serverworks_remove must drop.
	pci_dev *bridge_dev = pci_get_bus_and_slot((unsigned)pdev->bus->number, PCI_DEVFN(0, 1));
	if (!bridge_dev) {
		dev_info(&pdev->dev, "can't find secondary device\n");
		return -ENODEV;
	}
	priv().svrwrks_dev = bridge_dev;
	priv().gart_addr_ofs = 0x10;
	bool wide;
	if (window_above_4g(pdev, 0x10, &wide)) {
		dev_info(&pdev->dev, "64 bit aperture address, but top bits are not zero; disabling AGP\n");
		goto refuse;
	}
	// A 64-bit aperture window fills 0x10 and 0x14, pushing the register window to 0x18; a 32-bit
	// one leaves it at 0x14.
	priv().mm_addr_ofs = wide ? 0x18 : 0x14;
	bool mm_wide;
	if (window_above_4g(pdev, priv().mm_addr_ofs, &mm_wide)) {
		dev_info(&pdev->dev, "64 bit MMIO address, but top bits are not zero; disabling AGP\n");
		goto refuse;
	}
	{
		// The inner block keeps the jumps to refuse from crossing these initialized variables,
		// which C++ does not allow.
		agp_bridge_data *bridge = agp_alloc_bridge();
		if (!bridge)
			goto refuse;
		bridge->driver = &sworks_driver;
		bridge->dev_private_data = &_serverworks_private;
		bridge->dev = pci_dev_get(pdev);
		dev_set_drvdata(&pdev->dev, bridge);
		int ret = agp_add_bridge(bridge);
		if (ret) {
			pci_dev_put(pdev);
			pci_dev_put(bridge_dev);
			priv().svrwrks_dev = nullptr;
		}
		return ret;
	}
refuse:
	pci_dev_put(bridge_dev);
	priv().svrwrks_dev = nullptr;
	return -ENODEV;
}

void agp_serverworks_remove(pci_dev *pdev)
{
	auto *bridge = static_cast<agp_bridge_data *>(dev_get_drvdata(&pdev->dev));
	pci_dev_put(bridge->dev);
	agp_remove_bridge(bridge);
	agp_put_bridge(bridge);
	// Dropped after the bridge is removed, because the callbacks, including the flush timeout
	// message, use this device.
	pci_dev_put(priv().svrwrks_dev);
	priv().svrwrks_dev = nullptr;
}

pci_driver agp_serverworks_pci_driver = {
	.node = {}, .name = "agpgart-serverworks", .id_table = agp_serverworks_pci_table,
	.probe = agp_serverworks_probe, .remove = agp_serverworks_remove, .suspend = nullptr,
	.suspend_late = nullptr, .resume_early = nullptr, .resume = nullptr, .shutdown = nullptr,
	.err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_serverworks_init(void)
{
	return agp_register_pci_driver(&agp_serverworks_pci_driver);
}
device_initcall(agp_serverworks_init);
}
