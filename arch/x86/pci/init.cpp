// Choosing the configuration access method at start-up, after the machines known to need bus
// renumbering, breadth-first device order or no ISA alignment have said so.
#include <quorv/dmi.h>
#include <quorv/init.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

namespace {
// A nonzero pci_bf_sort is a choice already made, so it stays as it is and nothing is printed. The
// first matching row sets 3, and later matches find it set.
int set_bf_sort(const dmi_system_id *d)
{
	if (pci_bf_sort == 0) {
		pci_bf_sort = 3;
		printk(KERN_INFO "PCI: %s detected, enabling pci=bfsort.\n", d->ident);
	}
	return 0;
}

// The option is ORed into pci_probe, which keeps the other probe options intact. d->ident is the
// name given in the matching row.
int assign_all_busses(const dmi_system_id *d)
{
	pci_probe |= PCI_OPT_ASSIGN_BUSSES;
	printk(KERN_INFO "%s detected: enabling PCI bus# renumbering (pci=assign-busses)\n", d->ident);
	return 0;
}

// Vendor and product fill two of the four match slots, and the other two stay empty.
#define PCIPROBE_ROW(cb, name, vendor, product) \
	{(cb), (name), {DMI_MATCH(DMI_SYS_VENDOR, vendor), DMI_MATCH(DMI_PRODUCT_NAME, product), {}, {}}, nullptr}

// The null row ends the table, because dmi_check_system gets a pointer and no length. New rows
// belong above it.
const dmi_system_id pciprobe_dmi_table[] = {
	PCIPROBE_ROW(assign_all_busses, "Samsung X20 Laptop", "Samsung Electronics", "SX20S"),
	PCIPROBE_ROW(set_bf_sort, "Dell PowerEdge 1950", "Dell", "PowerEdge 1950"),
	PCIPROBE_ROW(set_bf_sort, "Dell PowerEdge 1955", "Dell", "PowerEdge 1955"),
	PCIPROBE_ROW(set_bf_sort, "Dell PowerEdge 2900", "Dell", "PowerEdge 2900"),
	PCIPROBE_ROW(set_bf_sort, "Dell PowerEdge 2950", "Dell", "PowerEdge 2950"),
	PCIPROBE_ROW(set_bf_sort, "Dell PowerEdge R900", "Dell", "PowerEdge R900"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL20p G3", "HP", "ProLiant BL20p G3"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL20p G4", "HP", "ProLiant BL20p G4"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL30p G1", "HP", "ProLiant BL30p G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL25p G1", "HP", "ProLiant BL25p G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL35p G1", "HP", "ProLiant BL35p G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL45p G1", "HP", "ProLiant BL45p G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL45p G2", "HP", "ProLiant BL45p G2"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL460c G1", "HP", "ProLiant BL460c G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL465c G1", "HP", "ProLiant BL465c G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL480c G1", "HP", "ProLiant BL480c G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant BL685c G1", "HP", "ProLiant BL685c G1"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant DL360", "HP", "ProLiant DL360"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant DL380", "HP", "ProLiant DL380"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant DL385 G2", "HP", "ProLiant DL385 G2"),
	PCIPROBE_ROW(set_bf_sort, "HP ProLiant DL585 G2", "HP", "ProLiant DL585 G2"),
	PCIPROBE_ROW(assign_all_busses, "Compaq EVO N800c", "Compaq", "EVO N800c"),
	{nullptr, nullptr, {{}, {}, {}, {}}, nullptr},
};

// Servers whose I/O decoding needs no room kept for ISA aliases.
int can_skip_isa_align(const dmi_system_id *d)
{
	// This sets its own bit, so it can combine with the renumbering option from the first table.
	pci_probe |= PCI_OPT_SKIP_ISA_ALIGN;
	printk(KERN_INFO "PCI: %s detected, can skip ISA alignment\n", d->ident);
	return 0;
}

const dmi_system_id can_skip_pciprobe_dmi_table[] = {
	PCIPROBE_ROW(can_skip_isa_align, "IBM System x3800", "IBM", "x3800"),
	PCIPROBE_ROW(can_skip_isa_align, "IBM System x3850", "IBM", "x3850"),
	PCIPROBE_ROW(can_skip_isa_align, "IBM System x3950", "IBM", "x3950"),
	{nullptr, nullptr, {{}, {}, {}, {}}, nullptr},
};
}

// The DMI tables come first because their callbacks change pci_probe and pci_bf_sort. The BIOS
// method is set up before the direct one, so that pci_direct_init has the last word on the
// accessors. pcibios_irq_init gives up when raw_pci_ops is null, so it depends on this having run.
extern "C" int pci_arch_init(void)
{
	// Zero tells pci_direct_init that no direct probe ran, which is the case when both CONF1 and
	// CONF2 are masked out.
	int type = 0;
	dmi_check_system(pciprobe_dmi_table);
	dmi_check_system(can_skip_pciprobe_dmi_table);
	if (pci_probe & (PCI_OPT_CONF1 | PCI_OPT_CONF2))
		type = pci_direct_probe();
	if (!(pci_probe & PCI_OPT_NOEARLY))
		pci_mmcfg_early_init();
	if (pci_probe & PCI_OPT_BIOS)
		pci_pcbios_init();
	// A working direct method wins over the BIOS.
	pci_direct_init(type);
	// One of the two accessors is enough. With neither, the error is logged and the function still
	// returns 0.
	if (!raw_pci_ops && !raw_pci_ext_ops)
		printk(KERN_ERR "PCI: Fatal: No config space access function found\n");
	return 0;
}
arch_initcall(pci_arch_init);
