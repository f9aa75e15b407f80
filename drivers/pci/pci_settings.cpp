// Device settings drivers ask for: HyperTransport capabilities by type,
// memory-write-invalidate, MSI off at start, DMA segment limits, a mapping of a whole memory
// BAR, VGA routing through the bridges, transfer sizes of PCI Express and PCI-X, and ARI.
#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/pci_ht.h>
#include <quorv/printk.h>

namespace {

// Reads and changes single fields in a device's configuration registers on behalf of drivers. The
// setters mostly find a capability, read its register, replace one field and write the word back,
// so neighbouring bits survive. Transfer sizes are powers of two held as small codes, converted by
// shifts in the getters and by ilog2_exact in the setters. VGA routing and ARI also change the
// bridges above the device. The one piece of state kept here is the platform's VGA hook.
constexpr int PCI_CAP_ID_HT_TYPE = 3;
constexpr u16 PCI_EXP_DEVCTL_READRQ = 0x7000;
constexpr int PCI_EXP_DEVCAP2 = 0x24;
constexpr u32 PCI_EXP_DEVCAP2_ARI = 0x20;
constexpr u16 PCI_EXP_DEVCTL2_ARI = 0x20;
constexpr int PCI_EXT_CAP_ID_ARI = 14;
constexpr u16 PCI_X_CMD_MAX_READ = 0x000c;
constexpr u32 PCI_X_STATUS_MAX_READ = 0x00600000;

// Null until a platform registers a hook. pci_set_vga_state calls it first, and a nonzero result
// stops the change.
int (*arch_set_vga_state)(pci_dev *dev, bool decode, unsigned int command_bits, bool change_bridge);

int find_next_ht(pci_dev *dev, int pos, int ht_cap)
{
	// The slave and host types are told apart by fewer bits than the rest, so the mask depends on
	// the type sought.
	u8 mask = (ht_cap == HT_CAPTYPE_SLAVE || ht_cap == HT_CAPTYPE_HOST) ? HT_3BIT_CAP_MASK : HT_5BIT_CAP_MASK;
	// Bounded as every capability walk is: a list that loops ends.
	for (int ttl = PCI_FIND_CAP_TTL; pos && ttl > 0; ttl--) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + PCI_CAP_ID_HT_TYPE, &cap) != PCIBIOS_SUCCESSFUL)
			break;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = pci_find_next_capability(dev, (u8)pos, PCI_CAP_ID_HT);
	}
	return 0;
}

// Puts the device's limit in *code as 0 to 3, meaning 512 to 4096 bytes. On failure *code is left
// unset, so callers must test the result first.
int pcix_max_code(pci_dev *dev, int cap, int *code)
{
	u32 stat;
	if (pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	*code = (int)((stat & PCI_X_STATUS_MAX_READ) >> 21);
	return 0;
}

// Gives the exponent of an exact power of two, otherwise -1: 512 gives 9, while 500 stops at l =
// 9, where 512 differs from 500. Zero and negative values also give -1.
int ilog2_exact(int v)
{
	int l = 0;
	while ((1 << l) < v)
		l++;
	return (1 << l) == v ? l : -1;
}

}  // namespace

extern "C" {

int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap)
{
	// The search starts after pos, so passing the previous result walks through several
	// capabilities of one type.
	return find_next_ht(dev, pci_find_next_capability(dev, (u8)pos, PCI_CAP_ID_HT), ht_cap);
}

int pci_find_ht_capability(pci_dev *dev, int ht_cap)
{
	return find_next_ht(dev, pci_find_capability(dev, PCI_CAP_ID_HT), ht_cap);
}

int pci_set_mwi(pci_dev *dev)
{
	// This check also protects the remainder below from a division by zero.
	if (!pci_cache_line_size)
		return -EINVAL;
	u8 cacheline;
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline);
	// A multiple of the system's line size is good enough. With a system value of 16, a register
	// holding 32 is kept, while 8 or 24 is replaced by 16.
	if (cacheline < pci_cache_line_size || cacheline % pci_cache_line_size) {
		pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, (u8)pci_cache_line_size);
		// Read back because a device may ignore a size it does not support; the write alone proves
		// nothing.
		pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline);
		if (cacheline != pci_cache_line_size) {
			// The register counts 32-bit words, so the shift turns it into bytes: 16 is printed as
			// 64.
			dev_printk(KERN_DEBUG, &dev->dev, "cache line size of %d is not supported\n",
				pci_cache_line_size << 2);
			return -EINVAL;
		}
	}
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_INVALIDATE))
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_INVALIDATE);
	return 0;
}
EXPORT_SYMBOL(pci_set_mwi);

int pci_try_set_mwi(pci_dev *dev) { return pci_set_mwi(dev); }
EXPORT_SYMBOL(pci_try_set_mwi);

void pci_clear_mwi(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_INVALIDATE)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INVALIDATE);
}
EXPORT_SYMBOL(pci_clear_mwi);

void pci_msi_off(pci_dev *dev)
{
	u16 control;
	// Only the enable bit of each capability is cleared. A device may have both MSI and MSI-X, so
	// both are looked for.
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSI)) {
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control & ~PCI_MSI_FLAGS_ENABLE);
	}
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX)) {
		pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
		pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control & ~PCI_MSIX_FLAGS_ENABLE);
	}
}

int pci_set_dma_max_seg_size(pci_dev *dev, unsigned int size)
{
	// The limits live in a separate structure that dma_parms points to; without one there is
	// nowhere to store them, hence -EIO.
	if (!dev->dev.dma_parms)
		return -EIO;
	dev->dev.dma_parms->max_segment_size = size;
	return 0;
}

int pci_set_dma_seg_boundary(pci_dev *dev, unsigned long mask)
{
	if (!dev->dev.dma_parms)
		return -EIO;
	dev->dev.dma_parms->segment_boundary_mask = mask;
	return 0;
}

void *pci_ioremap_bar(pci_dev *pdev, int bar)
{
	// A BAR that is not memory, such as an I/O port range, gives a warning and null, so callers
	// must test the pointer.
	if (WARN_ON(!(pci_resource_flags(pdev, bar) & RES_TYPE_MEM)))
		return nullptr;
	return ioremap_nocache(pci_resource_start(pdev, bar), (unsigned long)pci_resource_len(pdev, bar));
}

void pci_register_set_vga_state(int (*func)(pci_dev *, bool, unsigned int, bool)) { arch_set_vga_state = func; }
EXPORT_SYMBOL(pci_register_set_vga_state);

int pci_set_vga_state(pci_dev *dev, bool decode, unsigned int command_bits, bool change_bridge)
{
	// Other command bits only trigger the warning; they are still applied below.
	WARN_ON(command_bits & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
	if (arch_set_vga_state) {
		int rc = arch_set_vga_state(dev, decode, command_bits, change_bridge);
		if (rc)
			return rc;
	}
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	cmd = decode ? (u16)(cmd | command_bits) : (u16)(cmd & ~command_bits);
	pci_write_config_word(dev, PCI_COMMAND, cmd);
	if (!change_bridge)
		return 0;
	// Goes up from the device's own bus to the root, so every bridge on the way forwards or stops
	// forwarding VGA accesses. A bus without a bridge device, such as a root bus, is passed over.
	for (pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		pci_dev *bridge = bus->self;
		if (!bridge)
			continue;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &cmd);
		cmd = decode ? (u16)(cmd | PCI_BRIDGE_CTL_VGA) : (u16)(cmd & ~PCI_BRIDGE_CTL_VGA);
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, cmd);
	}
	return 0;
}

int pcie_get_readrq(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!cap)
		return -EINVAL;
	u16 ctl;
	int ret = pci_read_config_word(dev, cap + PCI_EXP_DEVCTL, &ctl);
	if (ret)
		return -EINVAL;
	// The size is 128 shifted by the field's code: a field of 0x2000 gives code 2, so 512 bytes.
	return 128 << ((ctl & PCI_EXP_DEVCTL_READRQ) >> 12);
}

int pcie_set_readrq(pci_dev *dev, int rq)
{
	int l = ilog2_exact(rq);
	// The range test also keeps the code within 0 to 5, which fits the three-bit field.
	if (rq < 128 || rq > 4096 || l < 0)
		return -EINVAL;
	int cap = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!cap)
		return -EINVAL;
	u16 ctl;
	int err = pci_read_config_word(dev, cap + PCI_EXP_DEVCTL, &ctl);
	// Returns the accessor's own code here, where pcie_get_readrq turns the same failure into
	// -EINVAL.
	if (err)
		return err;
	// 128 is 2 to the 7th, so 512 gives l = 9, code 2 and a field of 0x2000.
	u16 v = (u16)((l - 7) << 12);
	if ((ctl & PCI_EXP_DEVCTL_READRQ) != v) {
		ctl = (u16)((ctl & ~PCI_EXP_DEVCTL_READRQ) | v);
		err = pci_write_config_word(dev, cap + PCI_EXP_DEVCTL, ctl);
	}
	return err;
}
EXPORT_SYMBOL(pcie_set_readrq);

int pcix_get_max_mmrbc(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	int code;
	// The order matters: without a capability the second call is skipped and code is never read.
	if (!cap || pcix_max_code(dev, cap, &code))
		return -EINVAL;
	return 512 << code;
}

int pcix_get_mmrbc(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!cap)
		return -EINVAL;
	u16 cmd;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	return 512 << ((cmd & PCI_X_CMD_MAX_READ) >> 2);
}

int pcix_set_mmrbc(pci_dev *dev, int mmrbc)
{
	int l = ilog2_exact(mmrbc);
	if (mmrbc < 512 || mmrbc > 4096 || l < 0)
		return -EINVAL;
	// Code 0 stands for 512 bytes, so 2048 gives l = 11 and v = 2. A device whose limit is code 1,
	// or 1024 bytes, then gets -E2BIG.
	int v = l - 9;
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	int max;
	if (!cap || pcix_max_code(dev, cap, &max))
		return -EINVAL;
	if (v > max)
		return -E2BIG;
	u16 cmd;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	int o = (cmd & PCI_X_CMD_MAX_READ) >> 2;
	if (o == v)
		return 0;
	// The bus flag forbids only raising the size; lowering it or keeping it still succeeds.
	if (v > o && dev->bus && (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_MMRBC))
		return -EIO;
	cmd = (u16)((cmd & ~PCI_X_CMD_MAX_READ) | (v << 2));
	if (pci_write_config_word(dev, cap + PCI_X_CMD, cmd))
		return -EIO;
	return 0;
}
EXPORT_SYMBOL(pcix_set_mmrbc);

void pci_enable_ari(pci_dev *dev)
{
	// Only device 0, function 0 goes further, since the setting belongs to the link's bridge and
	// needs making once.
	if (!dev->is_pcie || dev->devfn)
		return;
	if (!pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI))
		return;
	pci_dev *bridge = dev->bus->self;
	if (!bridge || !bridge->is_pcie)
		return;
	int pos = pci_find_capability(bridge, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	u32 cap;
	pci_read_config_dword(bridge, pos + PCI_EXP_DEVCAP2, &cap);
	if (!(cap & PCI_EXP_DEVCAP2_ARI))
		return;
	u16 ctrl;
	pci_read_config_word(bridge, pos + PCI_EXP_DEVCTL2, &ctrl);
	// The bit is set in the bridge above, not in dev. Both ends must support ARI, which is why
	// dev's extended capability and the bridge's capability bit were checked first.
	pci_write_config_word(bridge, pos + PCI_EXP_DEVCTL2, ctrl | PCI_EXP_DEVCTL2_ARI);
	bridge->ari_enabled = 1;
}

// No platform here can drive a PCI Express reset line.
int pci_set_pcie_reset_state(pci_dev *, int) { return -EINVAL; }

void pci_fixup_cardbus(pci_bus *) {}

}  // extern "C"
