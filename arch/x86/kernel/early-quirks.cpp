// Early PCI quirks on bus 0, run before ACPI reads its interrupt tables: chipsets whose BIOS
// override of the timer interrupt is wrong, and AMD K8 bridges that need extended APIC ids
// broadcast.
#include <asm/pci-direct.h>
#include <asm/io.h>
#include <asm/setup.h>
#include <quorv/acpi.h>
#include <quorv/acpi/tables.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

namespace {

constexpr u32 QFLAG_APPLY_ONCE = 1;
constexpr u32 QFLAG_APPLIED = 2;
constexpr u32 QFLAG_DONE = QFLAG_APPLY_ONCE | QFLAG_APPLIED;

int acpi_hpet_present(acpi_table_header *) { return 0; }

void skip_timer_override_hint(void) { printk(KERN_INFO "If you got timer trouble try acpi_use_timer_override\n"); }

void nvidia_bugs(int, int, int)
{
	if (acpi_use_timer_override)
		return;
	// Boards with an HPET table have the override right.
	if (acpi_table_parse(ACPI_SIG_HPET, acpi_hpet_present) == 0)
		return;
	acpi_skip_timer_override = 1;
	printk(KERN_INFO "Nvidia board detected. Ignoring ACPI timer override.\n");
	skip_timer_override_hint();
}

void via_bugs(int, int, int) {}

void ati_bugs(int num, int slot, int func)
{
	if (acpi_use_timer_override)
		return;
	u8 b = read_pci_config_byte((u8)num, (u8)slot, (u8)func, 0xac);
	write_pci_config_byte((u8)num, (u8)slot, (u8)func, 0xac, (u8)(b & ~(1 << 5)));
	u32 d = read_pci_config((u8)num, (u8)slot, (u8)func, 0x70);
	write_pci_config((u8)num, (u8)slot, (u8)func, 0x70, d | (1 << 8));
	u8 rev = read_pci_config_byte((u8)num, (u8)slot, (u8)func, 0x08);
	bool skip = rev < 0x82;
	if (!skip) {
		outb(0x72, 0xcd6);
		skip = !(inb(0xcd7) & (1 << 1));
	}
	if (skip) {
		acpi_skip_timer_override = 1;
		printk(KERN_INFO "SB4X0 revision 0x%x\n", rev);
		printk(KERN_INFO "Ignoring ACPI timer override.\n");
		skip_timer_override_hint();
	}
}

void ati_bugs_contd(int num, int slot, int func)
{
	if (acpi_use_timer_override)
		return;
	u32 d = read_pci_config((u8)num, (u8)slot, (u8)func, 0x70);
	write_pci_config((u8)num, (u8)slot, (u8)func, 0x70, d & ~(1u << 8));
	u8 rev = read_pci_config_byte((u8)num, (u8)slot, (u8)func, 0x08);
	write_pci_config((u8)num, (u8)slot, (u8)func, 0x70, d);
	if (rev > 0x13)
		return;
	if (!(read_pci_config((u8)num, (u8)slot, (u8)func, 0x64) & (1 << 14))) {
		acpi_skip_timer_override = 1;
		printk(KERN_INFO "SB600 revision 0x%x\n", rev);
		printk(KERN_INFO "Ignoring ACPI timer override.\n");
		skip_timer_override_hint();
	}
}

void fix_hypertransport_config(int num, int slot, int func)
{
	u32 htcfg = read_pci_config((u8)num, (u8)slot, (u8)func, 0x68);
	if (!(htcfg & (1 << 18)))
		return;
	printk(KERN_INFO "Detected use of extended apic ids on hypertransport bus\n");
	if (!(htcfg & (1 << 17))) {
		printk(KERN_INFO "Enabling hypertransport extended apic interrupt broadcast\n");
		printk(KERN_INFO "Note this is a bios bug, please contact your hw vendor\n");
		write_pci_config((u8)num, (u8)slot, (u8)func, 0x68, htcfg | (1 << 17));
	}
}

struct chipset {
	u32 vendor;
	u32 device;
	u32 class_;
	u32 class_mask;
	u32 flags;
	void (*f)(int num, int slot, int func);
};

chipset early_qrk[] = {
	{0x10de, PCI_ANY_ID, 0x0604, PCI_ANY_ID, QFLAG_APPLY_ONCE, nvidia_bugs},
	{0x1106, PCI_ANY_ID, 0x0604, PCI_ANY_ID, QFLAG_APPLY_ONCE, via_bugs},
	{0x1022, 0x1100, 0x0600, PCI_ANY_ID, 0, fix_hypertransport_config},
	{0x1002, 0x4372, 0x0c05, PCI_ANY_ID, 0, ati_bugs},
	{0x1002, 0x4385, 0x0c05, PCI_ANY_ID, 0, ati_bugs_contd},
	{},
};

// Applies the matching rows to one function; false when the slot has no further functions.
bool check_dev_quirk(int num, int slot, int func)
{
	u16 class_ = read_pci_config_16((u8)num, (u8)slot, (u8)func, 0x0a);
	if (class_ == 0xffff)
		return false;
	u16 vendor = read_pci_config_16((u8)num, (u8)slot, (u8)func, 0x00);
	u16 device = read_pci_config_16((u8)num, (u8)slot, (u8)func, 0x02);
	for (chipset *q = early_qrk; q->f; q++) {
		if ((q->vendor == PCI_ANY_ID || q->vendor == vendor) &&
		    (q->device == PCI_ANY_ID || q->device == device) && !((q->class_ ^ class_) & q->class_mask)) {
			if ((q->flags & QFLAG_DONE) != QFLAG_DONE)
				q->f(num, slot, func);
			q->flags |= QFLAG_APPLIED;
		}
	}
	u8 type = read_pci_config_byte((u8)num, (u8)slot, (u8)func, 0x0e);
	return (type & 0x80) != 0;
}

}  // namespace

extern "C" void early_quirks(void)
{
	if (!early_pci_allowed())
		return;
	for (int slot = 0; slot < 32; slot++)
		for (int func = 0; func < 8; func++)
			if (!check_dev_quirk(0, slot, func))
				break;
}
