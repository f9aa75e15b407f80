// Chipset registers the waking firmware of some machines leaves at their reset values (q35's):
// the host bridge's configuration window and the LPC bridge's ACPI I/O block (the PM1 event and
// control registers, the PM timer, the GPE blocks). They are read as the machine goes to sleep
// and written back first thing after the wake, before ACPI touches its registers and before any
// PCI function resumes.
#include <asm/pci-direct.h>
#include <quorv/suspend.h>

namespace {

struct chipset_reg {
	u16 vendor, device;
	u8 slot, func;
	u8 offset;
	u8 width;  // 1 or 4
	u32 saved;
	bool valid;
};

// In the order they are written back: a base before the bit that enables its decoding.
chipset_reg chipset_regs[] = {
	{0x8086, 0x29c0, 0, 0, 0x64, 4, 0, false},   // q35 host bridge: window, high half
	{0x8086, 0x29c0, 0, 0, 0x60, 4, 0, false},   // low half, bit 0 enables
	{0x8086, 0x2918, 31, 0, 0x40, 4, 0, false},  // ICH9 LPC: ACPI I/O base
	{0x8086, 0x2918, 31, 0, 0x44, 1, 0, false},  // ACPI control, bit 7 enables
};

u32 read_reg(const chipset_reg &r)
{
	return r.width == 1 ? read_pci_config_byte(0, r.slot, r.func, r.offset)
			    : read_pci_config(0, r.slot, r.func, r.offset);
}

} // namespace

void acpi_save_chipset_state(void)
{
	for (chipset_reg &r : chipset_regs) {
		r.valid = read_pci_config(0, r.slot, r.func, 0) == ((u32)r.device << 16 | r.vendor);
		if (r.valid)
			r.saved = read_reg(r);
	}
}

void acpi_restore_chipset_state(void)
{
	for (chipset_reg &r : chipset_regs) {
		if (!r.valid || read_reg(r) == r.saved)
			continue;
		if (r.width == 1)
			write_pci_config_byte(0, r.slot, r.func, r.offset, (u8)r.saved);
		else
			write_pci_config(0, r.slot, r.func, r.offset, r.saved);
	}
}
