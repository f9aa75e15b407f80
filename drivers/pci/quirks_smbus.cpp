// Boards that hide their I/O hub's SMBus controller or AC'97 functions from the system: the
// host bridge's subsystem ids name them, and the LPC bridge's hiding bits are cleared.
#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "quirks.h"

extern "C" {
// Makes SMBus and AC'97 functions visible again by clearing hiding bits in south-bridge registers.
// For the Intel hubs this takes two steps: a host-bridge handler compares the board's ids with a
// table and sets asus_hides_smbus, and the LPC handlers do nothing until it is set, so the host
// bridge has to be handled first. The ICH6 handlers also share asus_rcba_base, a register mapping
// that lives from suspend to resume. The SiS and AC'97 handlers use neither global. Clearing is
// repeated in the early resume phase.
int asus_hides_smbus;
// Set by the ICH6 suspend handler and reset to null by the resume handler. Null means nothing is
// mapped, and the resume handlers then do nothing.
void *asus_rcba_base;
}

namespace {
// Host bridges (subsystem vendor, device, subsystem device) of boards known to hide the SMBus.
struct hidden_smbus_board {
	// device is the host bridge's own id; the two subsystem ids name the board. The bridge's own
	// vendor is not stored, since the fix-up entries already fix it.
	u16 subsystem_vendor, device, subsystem_device;
};

// A row takes effect only if its device id also has an asus_hides_smbus_hostbridge entry in the
// header table below; a new bridge id needs both.
const hidden_smbus_board hidden_smbus_boards[] = {
	{0x1043, 0x1a30, 0x8025}, {0x1043, 0x1a30, 0x8070}, {0x1043, 0x1a30, 0x8088},
	{0x1043, 0x1a30, 0x1626}, {0x1043, 0x2560, 0x8093}, {0x1043, 0x2560, 0x80b1},
	{0x1043, 0x2560, 0x80b2}, {0x1043, 0x2530, 0x8030}, {0x1043, 0x255d, 0x8070},
	{0x1043, 0x254c, 0x80c9}, {0x1043, 0x3580, 0x1821}, {0x1043, 0x3580, 0x1897},
	{0x1043, 0x3580, 0x1751}, {0x1043, 0x3340, 0x184b}, {0x1043, 0x3340, 0x186a},
	{0x1043, 0x2570, 0x80f2}, {0x1043, 0x2590, 0x1882}, {0x1043, 0x2590, 0x1977},
	{0x103c, 0x3340, 0x088c}, {0x103c, 0x3340, 0x0890}, {0x103c, 0x2570, 0x006a},
	{0x103c, 0x2570, 0x12bc}, {0x103c, 0x2570, 0x12bd}, {0x103c, 0x2578, 0x12bf},
	{0x144d, 0x3340, 0xc00c},
	{0x0e11, 0x3340, 0x0058}, {0x0e11, 0x7123, 0xb16c}, {0x0e11, 0x24c2, 0x00b8},
	{0x0e11, 0x24c2, 0x00b9}, {0x0e11, 0x24c2, 0x00ba}, {0x0e11, 0x1132, 0x001a},
};

// The ICH6 function-disable register in the root-complex block; bit 3 hides the SMBus.
constexpr unsigned int rcba_size = 0x4000;
constexpr unsigned int ich6_fd_reg = 0x3418;

// Callers must have checked that the block is mapped. The read-modify-write leaves the other
// function-disable bits as they are, and volatile keeps both accesses in place.
void ich6_unhide_smbus()
{
	volatile u32 *fd = (volatile u32 *)((char *)asus_rcba_base + ich6_fd_reg);
	*fd = *fd & ~8u;
}
}  // namespace

extern "C" {

void asus_hides_smbus_hostbridge(pci_dev *dev)
{
	for (const hidden_smbus_board &b : hidden_smbus_boards)
		if (dev->subsystem_vendor == b.subsystem_vendor && dev->device == b.device &&
		    dev->subsystem_device == b.subsystem_device) {
			// Never cleared again here, so the handlers that run on resume still know the board
			// without looking at the host bridge once more.
			asus_hides_smbus = 1;
			return;
		}
}

void asus_hides_smbus_lpc(pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	u16 val;
	pci_read_config_word(dev, 0xf2, &val);
	// Bit 3 clear means the SMBus is already visible, and nothing is written.
	if (!(val & 8))
		return;
	pci_write_config_word(dev, 0xf2, (u16)(val & ~8));
	// Read back because the bit may not stay cleared; the value found decides which message is
	// logged.
	pci_read_config_word(dev, 0xf2, &val);
	if (val & 8)
		dev_info(&dev->dev, "i801 SMBus device continues to play 'hide and seek'! 0x%x\n", val);
	else
		dev_info(&dev->dev, "Enabled i801 SMBus device\n");
}

// The ICH6 hides the SMBus in its root-complex block: mapped from suspend to resume.
void asus_hides_smbus_lpc_ich6_suspend(pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	// A mapping still held is kept rather than lost.
	if (WARN_ON(asus_rcba_base))
		return;
	u32 rcba;
	pci_read_config_dword(dev, 0xf0, &rcba);
	// The size is a power of two, so the mask strips the flag bits below the 16 KB boundary:
	// 0xfed1c001 maps 0xfed1c000. Mapping before sleep leaves early resume with just a register
	// access. If it fails, the pointer stays null and the later handlers return.
	asus_rcba_base = ioremap_nocache(rcba & ~(rcba_size - 1), rcba_size);
}

void asus_hides_smbus_lpc_ich6_resume_early(pci_dev *)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	// The mapping is kept here; the normal resume handler removes it.
	ich6_unhide_smbus();
}

void asus_hides_smbus_lpc_ich6_resume(pci_dev *dev)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	iounmap(asus_rcba_base);
	// Must be null again, or the next suspend would warn and return without mapping, and later
	// handlers would use an address no longer mapped.
	asus_rcba_base = nullptr;
	dev_info(&dev->dev, "Enabled ICH6/i801 SMBus device\n");
}

// At header time the three phases run back to back: map, clear the bit, unmap. The order matters,
// since the later two rely on the pointer set by the first, and no mapping is left behind for the
// first real suspend to trip over.
void asus_hides_smbus_lpc_ich6(pci_dev *dev)
{
	asus_hides_smbus_lpc_ich6_suspend(dev);
	asus_hides_smbus_lpc_ich6_resume_early(dev);
	asus_hides_smbus_lpc_ich6_resume(dev);
}

void quirk_sis_96x_smbus(pci_dev *dev)
{
	u8 val;
	pci_read_config_byte(dev, 0x77, &val);
	if (val & 0x10) {
		dev_info(&dev->dev, "Enabling SiS 96x SMBus\n");
		pci_write_config_byte(dev, 0x77, (u8)(val & ~0x10));
	}
}

// The SiS 96x south bridges show the id of the 503 until bit 6 of register 0x40 is set.
void quirk_sis_503(pci_dev *dev)
{
	u8 reg;
	pci_read_config_byte(dev, 0x40, &reg);
	// The old value stays in reg so that it can be put back if the chip proves to be a real 503.
	pci_write_config_byte(dev, 0x40, (u8)(reg | (1 << 6)));
	u16 devid;
	pci_read_config_word(dev, PCI_DEVICE_ID, &devid);
	// Ids 0x0960 to 0x096f pass the mask, and 0x0018 is accepted by itself. Any other id gets the
	// register restored and the device is left as found.
	if ((devid & 0xfff0) != 0x0960 && devid != 0x0018) {
		pci_write_config_byte(dev, 0x40, reg);
		return;
	}
	// The device was matched under the 503's id, so the new id is recorded and the 96x handler is
	// called directly rather than left to a table match.
	dev->device = devid;
	quirk_sis_96x_smbus(dev);
}

void asus_hides_ac97_lpc(pci_dev *dev)
{
	// The table entry matches this bridge on boards of any maker, so the board's vendor is tested
	// here.
	if (dev->subsystem_vendor != 0x1043 || dev->device != 0x3227)
		return;
	u8 val;
	pci_read_config_byte(dev, 0x50, &val);
	// Either of bits 6 and 7 is enough to act, and both are cleared together.
	if (!(val & 0xc0))
		return;
	pci_write_config_byte(dev, 0x50, (u8)(val & ~0xc0));
	pci_read_config_byte(dev, 0x50, &val);
	if (val & 0xc0)
		dev_info(&dev->dev, "Onboard AC97/MC97 devices continue to play 'hide and seek'! 0x%x\n", val);
	else
		dev_info(&dev->dev, "Enabled onboard AC97/MC97 devices\n");
}

}  // extern "C"

// This file's entries, run by run, in table order.
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, asus_hides_ac97_lpc);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0008, quirk_sis_503);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0018, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0963, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0962, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0961, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2641, asus_hides_smbus_lpc_ich6);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24d0, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24cc, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x248c, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2480, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2440, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c0, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2410, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1132, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c2, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x7123, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2590, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3580, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3340, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x254c, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x255d, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2578, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2570, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2530, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2560, asus_hides_smbus_hostbridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1a30, asus_hides_smbus_hostbridge);

// The ICH6 needs its entries in all three power phases: suspend maps, early resume clears the bit,
// and resume unmaps. Without this one the mapping would stay and the next suspend would warn.
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x2641, asus_hides_smbus_lpc_ich6_resume);

// Hiding bits that come back during sleep are cleared again by the same handlers as at boot. Host
// bridges need no entry, as asus_hides_smbus keeps its value.
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1106, 0x3227, asus_hides_ac97_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0008, quirk_sis_503);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0018, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0963, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0962, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0961, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2641, asus_hides_smbus_lpc_ich6_resume_early);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x24d0, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x24cc, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x248c, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2480, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2440, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x24c0, asus_hides_smbus_lpc);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2410, asus_hides_smbus_lpc);

DECLARE_PCI_FIXUP_SUSPEND(0x8086, 0x2641, asus_hides_smbus_lpc_ich6_suspend);
