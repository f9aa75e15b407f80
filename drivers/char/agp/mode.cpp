// AGP mode negotiation: the bridge's and the graphics card's status and the requested mode
// become one command word every party can honour, with the bridge's errata applied, written
// into every AGP device.
#include <quorv/device.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/sched.h>

#include <quorv/agp.h>

namespace {

// Settles on a transfer mode and turns it on. agp_generic_enable reads the bridge's status,
// agp_collect_device_status narrows that word by what the card and the request allow, and
// agp_device_command writes the outcome to the AGP devices. The bridge's status word is edited in
// place throughout, so fields nobody touches go into the command as the bridge reported them. The
// 3.0 bit in the cached mode decides whether the rate bits are read by AGP 2 or AGP 3 rules, since
// the same three bits mean different speeds in each.
#define PCI_ANY_AGP_CLASS (PCI_CLASS_DISPLAY_VGA << 8)

// Runs on the negotiated word, so a quirk overrides what the parties agreed. The 1x case also sets
// the 1x bit, so that a rate remains after the faster ones are removed.
void agp_apply_errata(u32 *bridge_agpstat)
{
	if (agp_bridge->flags & AGP_ERRATA_FASTWRITES)
		*bridge_agpstat &= ~AGPSTAT_FW;
	if (agp_bridge->flags & AGP_ERRATA_SBA)
		*bridge_agpstat &= ~AGPSTAT_SBA;
	if (agp_bridge->flags & AGP_ERRATA_1X) {
		*bridge_agpstat &= ~(AGPSTAT2_2X | AGPSTAT2_4X);
		*bridge_agpstat |= AGPSTAT2_1X;
	}
}

void agp_fix_reserved(u32 *requested_mode, u32 reserved)
{
	if (*requested_mode & reserved) {
		printk(KERN_INFO "agpgart: reserved bits set (%x) in mode 0x%x. Fixed.\n",
		       *requested_mode & reserved, *requested_mode);
		*requested_mode &= ~reserved;
	}
}

// Reduces the request to a single rate, then keeps a rate or sideband bit only where the bridge,
// the card and the request all have it. With 7 from all three, the request becomes 4 and the
// result is 4x.
void agp_v2_parse_one(u32 *requested_mode, u32 *bridge_agpstat, u32 *vga_agpstat)
{
	u32 tmp;
	agp_fix_reserved(requested_mode, AGP2_RESERVED_MASK);

	// The rate bits are 1, 2 and 4 for 1x, 2x and 4x. A bridge reporting only the fastest is taken
	// to support the slower ones too: 4 becomes 7, and 2 becomes 3.
	tmp = *bridge_agpstat & 7;
	if (tmp == 4) {
		*bridge_agpstat |= AGPSTAT2_2X | AGPSTAT2_1X;
		printk(KERN_INFO "agpgart: BIOS bug. AGP bridge claims to only support x4 rate"
				 "Fixing up support for x2 & x1\n");
	}
	if (tmp == 2) {
		*bridge_agpstat |= AGPSTAT2_1X;
		printk(KERN_INFO "agpgart: BIOS bug. AGP bridge claims to only support x2 rate"
				 "Fixing up support for x1\n");
	}

	tmp = *requested_mode & 7;
	// Where several rates are requested the fastest is kept, so 3 becomes 2 and 5, 6 or 7 becomes
	// 4. The values 1, 2 and 4 already name one rate.
	switch (tmp) {
	case 0:
		printk(KERN_INFO "agpgart: %s tried to set rate=x0. Setting to x1 mode.\n", current->comm);
		*requested_mode |= AGPSTAT2_1X;
		break;
	case 3:
		*requested_mode &= ~AGPSTAT2_1X;
		break;
	case 5:
	case 6:
	case 7:
		*requested_mode &= ~(AGPSTAT2_1X | AGPSTAT2_2X);
		break;
	default:
		break;
	}

	const u32 shared_bits[] = {AGPSTAT_SBA, AGPSTAT2_4X, AGPSTAT2_2X, AGPSTAT2_1X};
	for (u32 bit : shared_bits)
		if (!((*bridge_agpstat & bit) && (*vga_agpstat & bit) && (*requested_mode & bit)))
			*bridge_agpstat &= ~bit;

	if (*bridge_agpstat & AGPSTAT2_4X)
		*bridge_agpstat &= ~(AGPSTAT2_1X | AGPSTAT2_2X);
	if (*bridge_agpstat & AGPSTAT2_2X)
		*bridge_agpstat &= ~(AGPSTAT2_1X | AGPSTAT2_4X);
	if (*bridge_agpstat & AGPSTAT2_1X)
		*bridge_agpstat &= ~(AGPSTAT2_2X | AGPSTAT2_4X);

	agp_apply_errata(bridge_agpstat);
	// Comes after the errata, because they may have just forced 1x, and fast writes are not used
	// at that rate.
	if (*bridge_agpstat & AGPSTAT2_1X)
		*bridge_agpstat &= ~AGPSTAT_FW;
}

void agp_v3_parse_one(u32 *requested_mode, u32 *bridge_agpstat, u32 *vga_agpstat)
{
	agp_fix_reserved(requested_mode, AGP3_RESERVED_MASK);

	// In AGP 3 mode bit 0 stands for 4x and bit 1 for 8x, so 1 and 2 are single rates. The copy is
	// taken before any repair, which keeps the two tests below from both applying.
	u32 rate = *requested_mode & 7;
	if (rate == 0) {
		printk(KERN_INFO "agpgart: %s tried to set rate=x0. Setting to AGP3 x4 mode.\n",
		       current->comm);
		*requested_mode |= AGPSTAT3_4X;
	}
	if (rate >= 3) {
		printk(KERN_INFO "agpgart: %s tried to set rate=x%d. Setting to AGP3 x8 mode.\n",
		       current->comm, rate * 4);
		*requested_mode = (*requested_mode & ~7) | AGPSTAT3_8X;
	}

	// The larger asynchronous request size, the smaller calibration cycle.
	u32 arqsz = max(*bridge_agpstat & AGPSTAT_ARQSZ, *vga_agpstat & AGPSTAT_ARQSZ);
	*bridge_agpstat = (*bridge_agpstat & ~AGPSTAT_ARQSZ) | arqsz;
	// The fields can be compared without shifting, as they sit at the same bits in both words.
	u32 cal = min(*bridge_agpstat & AGPSTAT_CAL_MASK, *vga_agpstat & AGPSTAT_CAL_MASK);
	*bridge_agpstat = (*bridge_agpstat & ~AGPSTAT_CAL_MASK) | cal;
	*bridge_agpstat |= AGPSTAT_SBA;

	// A request without the 3.0 bit was built by AGP 2 rules, so its rate bits cannot be trusted
	// here and 4x is substituted.
	if (!(*requested_mode & AGPSTAT_MODE_3_0)) {
		printk(KERN_INFO "agpgart: %s passes broken AGP2 flags (%x) in AGP3 mode. Fixed.\n",
		       current->comm, *requested_mode);
		*requested_mode = (*requested_mode & ~7) | AGPSTAT3_4X;
	}

	if (*requested_mode & AGPSTAT3_8X) {
		// 8x needs both the bridge and the card; if either lacks it, the result is 4x.
		if (!(*bridge_agpstat & AGPSTAT3_8X)) {
			*bridge_agpstat &= ~(AGPSTAT3_8X | AGPSTAT3_RSVD);
			*bridge_agpstat |= AGPSTAT3_4X;
			printk(KERN_INFO "agpgart: %s requested AGPx8 but bridge not capable.\n", current->comm);
			return;
		}
		if (!(*vga_agpstat & AGPSTAT3_8X)) {
			*bridge_agpstat &= ~(AGPSTAT3_8X | AGPSTAT3_RSVD);
			*bridge_agpstat |= AGPSTAT3_4X;
			printk(KERN_INFO "agpgart: %s requested AGPx8 but graphic card not capable.\n",
			       current->comm);
			return;
		}
		*bridge_agpstat &= ~(AGPSTAT3_4X | AGPSTAT3_RSVD);
	} else if (*requested_mode & AGPSTAT3_4X) {
		*bridge_agpstat &= ~(AGPSTAT3_8X | AGPSTAT3_RSVD);
		*bridge_agpstat |= AGPSTAT3_4X;
	}
	agp_apply_errata(bridge_agpstat);
}

}  // namespace

extern "C" {

void get_agp_version(agp_bridge_data *bridge)
{
	// A non-zero major version means the register was already read, so later calls keep the stored
	// numbers.
	if (bridge->major_version != 0)
		return;
	u32 ncapid;
	pci_read_config_dword(bridge->dev, bridge->capndx, &ncapid);
	// A capability header of 0x00350002 gives version 3.5.
	bridge->major_version = (ncapid >> 20) & 0xf;
	bridge->minor_version = (ncapid >> 16) & 0xf;
}
EXPORT_SYMBOL(get_agp_version);

// Returns the command word without the enable bit, or 0 if no AGP display device exists. The
// request is a copy, so repairs to it do not reach the caller.
u32 agp_collect_device_status(agp_bridge_data *bridge, u32 requested_mode, u32 bridge_agpstat)
{
	pci_dev *device = nullptr;
	int cap_ptr = 0;
	for (;;) {
		// Continuing from a device drops its reference, so only the one the loop stops at is still
		// held; it is put after the parsing.
		device = pci_get_class(PCI_ANY_AGP_CLASS, device);
		if (!device) {
			printk(KERN_INFO "agpgart: Couldn't find an AGP VGA controller.\n");
			return 0;
		}
		cap_ptr = pci_find_capability(device, PCI_CAP_ID_AGP);
		if (cap_ptr)
			break;
	}
	u32 vga_agpstat;
	pci_read_config_dword(device, cap_ptr + PCI_AGP_STATUS, &vga_agpstat);

	// The smallest queue depth wins. The masked fields are compared in place: 0x1f000000 against
	// 0x0f000000 yields 0x0f000000.
	u32 rq = min(requested_mode & AGPSTAT_RQ_DEPTH,
		     min(bridge_agpstat & AGPSTAT_RQ_DEPTH, vga_agpstat & AGPSTAT_RQ_DEPTH));
	bridge_agpstat = (bridge_agpstat & ~AGPSTAT_RQ_DEPTH) | rq;

	if (!((bridge_agpstat & AGPSTAT_FW) && (vga_agpstat & AGPSTAT_FW) &&
	      (requested_mode & AGPSTAT_FW)))
		bridge_agpstat &= ~AGPSTAT_FW;

	if (agp_bridge->mode & AGPSTAT_MODE_3_0)
		agp_v3_parse_one(&requested_mode, &bridge_agpstat, &vga_agpstat);
	else
		agp_v2_parse_one(&requested_mode, &bridge_agpstat, &vga_agpstat);
	pci_dev_put(device);
	(void)bridge;
	return bridge_agpstat;
}
EXPORT_SYMBOL(agp_collect_device_status);

void agp_device_command(u32 bridge_agpstat, bool agp_v3)
{
	// The multiplier serves only the log message: rate bits of 2 read as 2x under AGP 2 and as 8x
	// under AGP 3. The word itself is written unchanged.
	int mode = (int)(bridge_agpstat & 7);
	if (agp_v3)
		mode *= 4;
	pci_dev *device = nullptr;
	while ((device = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, device)) != nullptr) {
		int agp = pci_find_capability(device, PCI_CAP_ID_AGP);
		if (!agp)
			continue;
		dev_info(&device->dev, "putting AGP V%d device into %dx mode\n", agp_v3 ? 3 : 2, mode);
		pci_write_config_dword(device, agp + PCI_AGP_COMMAND, bridge_agpstat);
	}
}
EXPORT_SYMBOL(agp_device_command);

void agp_generic_enable(agp_bridge_data *bridge, u32 requested_mode)
{
	// The version must be known before the branches below. It is stored in agp_bridge while they
	// test bridge, so the caller has to pass that same bridge.
	get_agp_version(agp_bridge);
	dev_info(&agp_bridge->dev->dev, "AGP %d.%d bridge\n", agp_bridge->major_version,
		 agp_bridge->minor_version);

	u32 bridge_agpstat;
	pci_read_config_dword(agp_bridge->dev, agp_bridge->capndx + PCI_AGP_STATUS, &bridge_agpstat);
	bridge_agpstat = agp_collect_device_status(agp_bridge, requested_mode, bridge_agpstat);
	// Tested before the enable bit is added, which would make the word non-zero.
	if (bridge_agpstat == 0)
		return;
	bridge_agpstat |= AGPSTAT_AGP_ENABLE;

	if (bridge->major_version < 3) {
		agp_device_command(bridge_agpstat, false);
		return;
	}
	if (bridge->mode & AGPSTAT_MODE_3_0) {
		// The 3.5 setup is optional: its result is dropped, and the command is written either way.
		if (bridge->minor_version >= 5)
			agp_3_5_enable(bridge);
		agp_device_command(bridge_agpstat, true);
		return;
	}
	// An AGP 3.0 bridge running in 2.x mode.
	bridge_agpstat &= ~AGPSTAT_CAL_MASK;
	u32 temp;
	pci_read_config_dword(bridge->dev, bridge->capndx + AGPCTRL, &temp);
	// Only bit 9 is added; the other control bits are written back as read.
	pci_write_config_dword(bridge->dev, bridge->capndx + AGPCTRL, temp | (1 << 9));
	dev_info(&bridge->dev->dev, "bridge is in legacy mode, falling back to 2.x\n");
	agp_device_command(bridge_agpstat, false);
}
EXPORT_SYMBOL(agp_generic_enable);

}  // extern "C"
