// Which interrupt line a PCI function's pin reaches: the IO-APIC's MP-table entries, or the
// BIOS's $PIR table and the chipset's interrupt router, whose registers are programmed here.
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/page_types.h>
#include <quorv/bug.h>
#include <quorv/dmi.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/acpi.h>
#include <quorv/pci_irq_quirks.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

extern "C" {
// The cost of giving each ISA interrupt to a PCI device, where the lowest wins. IRQs 0 to 2 start
// at 1000000, so the search in pcibios_lookup_irq does not pick them, while 5 and 8 to 11 start
// free. The counts grow as devices take a line. pcibios_fixup_irqs also reads the values as
// classes: from 100 up to 99999 it discards the firmware's setting.
int pirq_penalty[16] = {1000000, 1000000, 1000000, 1000, 1000, 0, 1000, 1000,
	0, 0, 0, 0, 1000, 100000, 100000, 100000};
// One bit for each IRQ that eisa_set_level_irq has already handled, so a repeated call leaves the
// ports alone.
unsigned int eisa_irq_mask;
// Null when no table was found or when the IO-APIC does the routing. pcibios_lookup_irq tests for
// that before pirq_get_info reads the table.
const irq_routing_table *pirq_table;
// get returns the IRQ a PIRQ is routed to, or 0 for none. set returns nonzero once it accepts the
// request. Either may be null, as in the "default" router, so callers test them first.
irq_router pirq_router;
pci_dev *pirq_router_dev;
int broken_hp_bios_irq9;
int acer_tm360_irqrouting;
// pcibios_irq_init installs pirq_enable_irq here only if the hook is still null. A hook set
// earlier makes it leave all routing alone.
int (*pcibios_enable_irq)(pci_dev *dev);
void (*pcibios_acpi_penalize)(int irq, int active);
void (*pcibios_disable_irq)(pci_dev *dev);

}

namespace {
// The range test comes first, since it also keeps the shift count below 16.
bool in_mask(unsigned int irq, unsigned int mask) { return irq < 16 && (mask & (1u << irq)); }

// Nybble nr of the register block at offset: low nibble of the byte for an even nr.
unsigned int read_config_nybble(pci_dev *router, unsigned int offset, unsigned int nr)
{
	u8 x;
	pci_read_config_byte(router, (int)(offset + (nr >> 1)), &x);
	return (nr & 1) ? (x >> 4) : (x & 0xf);
}

// Reads the byte back first, because its other nybble belongs to another PIRQ. With offset 0x55
// and nr 5 the byte is 0x57 and the high nybble changes: 0x3a with val 11 becomes 0xba.
void write_config_nybble(pci_dev *router, unsigned int offset, unsigned int nr, unsigned int val)
{
	u8 x;
	unsigned int reg = offset + (nr >> 1);
	pci_read_config_byte(router, (int)reg, &x);
	x = (nr & 1) ? (u8)((x & 0x0f) | (val << 4)) : (u8)((x & 0xf0) | (val & 0x0f));
	pci_write_config_byte(router, (int)reg, x);
}

// Intel PIIX and ICH: one byte per PIRQ at the PIRQ value itself; bit 7 set means not routed.
int pirq_piix_get(pci_dev *router, pci_dev *, int pirq)
{
	// A value of 16 or more, which includes any with bit 7 set, is reported as 0, so the lookup
	// treats the PIRQ as unrouted.
	u8 x;
	pci_read_config_byte(router, pirq, &x);
	return x < 16 ? x : 0;
}

int pirq_piix_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	pci_write_config_byte(router, pirq, (u8)irq);
	return 1;
}

const u8 ali_irqmap[16] = {0, 9, 3, 10, 4, 5, 7, 6, 1, 11, 0, 12, 0, 14, 0, 15};
// The inverse of ali_irqmap, from IRQ to register code: IRQ 9 gives code 1, and ali_irqmap[1] is 9
// again. IRQs 0, 2, 8 and 13 have no code, and their 0 makes pirq_ali_set refuse them. Both tables
// must change together.
const u8 ali_irqmap_set[16] = {0, 8, 0, 2, 4, 5, 7, 6, 0, 1, 3, 9, 11, 0, 13, 15};

// PIRQs count from 1 and nybbles from 0, so PIRQ 1 is the low nybble of 0x48 and PIRQ 16 the high
// nybble of 0x4f.
int pirq_ali_get(pci_dev *router, pci_dev *, int pirq)
{
	WARN_ON_ONCE(pirq > 16);
	return ali_irqmap[read_config_nybble(router, 0x48, (unsigned int)pirq - 1)];
}

int pirq_ali_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	unsigned int val = ali_irqmap_set[irq & 15];
	WARN_ON_ONCE(pirq > 16);
	if (!val)
		return 0;
	write_config_nybble(router, 0x48, (unsigned int)pirq - 1, val);
	return 1;
}

// The table of nybbles has four (ITE) or five (VIA 586) entries: a larger PIRQ value from the
// firmware's table has no nybble and routes nothing.
const u8 ite_pirqmap[4] = {1, 0, 2, 3};

// The map swaps the first two PIRQs: PIRQ 1 is the high nybble of 0x43 and PIRQ 2 its low one,
// while PIRQs 3 and 4 are the low and high nybbles of 0x44.
int pirq_ite_get(pci_dev *router, pci_dev *, int pirq)
{
	if (WARN_ON_ONCE(pirq > 4))
		return 0;
	return (int)read_config_nybble(router, 0x43, ite_pirqmap[pirq - 1]);
}

int pirq_ite_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	if (WARN_ON_ONCE(pirq > 4))
		return 0;
	write_config_nybble(router, 0x43, ite_pirqmap[pirq - 1], (unsigned int)irq);
	return 1;
}

// PIRQs 1 to 3 use the nybble of their own number. PIRQ 4 skips one and takes nybble 5, the high
// half of register 0x57.
unsigned int via_nybble(int pirq) { return pirq == 4 ? 5 : (unsigned int)pirq; }

int pirq_via_get(pci_dev *router, pci_dev *, int pirq) { return (int)read_config_nybble(router, 0x55, via_nybble(pirq)); }

int pirq_via_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	write_config_nybble(router, 0x55, via_nybble(pirq), (unsigned int)irq);
	return 1;
}

// Indexed by PIRQ minus 1. PIRQs 4 and 5 share nybble 1, the high half of 0x55, so routing one
// also routes the other.
const u8 via586_pirqmap[5] = {3, 2, 5, 1, 1};

int pirq_via586_get(pci_dev *router, pci_dev *, int pirq)
{
	if (WARN_ON_ONCE(pirq > 5))
		return 0;
	return (int)read_config_nybble(router, 0x55, via586_pirqmap[pirq - 1]);
}

int pirq_via586_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	if (WARN_ON_ONCE(pirq > 5))
		return 0;
	write_config_nybble(router, 0x55, via586_pirqmap[pirq - 1], (unsigned int)irq);
	return 1;
}

// The nybble number is in the upper half of the PIRQ value: 0x20 gives nybble 2, the low half of
// register 0xb9.
int pirq_opti_get(pci_dev *router, pci_dev *, int pirq) { return (int)read_config_nybble(router, 0xb8, (unsigned int)pirq >> 4); }

int pirq_opti_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	write_config_nybble(router, 0xb8, (unsigned int)pirq >> 4, (unsigned int)irq);
	return 1;
}

// PIRQ values 1 to 4 stand for registers 0x41 to 0x44. Other values are taken as the register
// number itself.
int sis_reg(int pirq) { return (pirq >= 1 && pirq <= 4) ? pirq + 0x40 : pirq; }

int pirq_sis_get(pci_dev *router, pci_dev *, int pirq)
{
	u8 x;
	pci_read_config_byte(router, sis_reg(pirq), &x);
	return (x & 0x80) ? 0 : (x & 0x0f);
}

int pirq_sis_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	u8 x;
	int reg = sis_reg(pirq);
	pci_read_config_byte(router, reg, &x);
	// Bits 4 to 6 are kept as found. Bit 7 means not routed, so it is set only for IRQ 0: a
	// register of 0x90 given IRQ 11 becomes 0x1b.
	x &= 0x70;
	x |= irq ? (u8)irq : 0x80;
	pci_write_config_byte(router, reg, x);
	return 1;
}

// The XOR swaps the halves of each byte: PIRQ 1 is the high nybble of 0x5c and PIRQ 2 the low one,
// then PIRQs 3 and 4 do the same in 0x5d.
int pirq_cyrix_get(pci_dev *router, pci_dev *, int pirq) { return (int)read_config_nybble(router, 0x5c, (unsigned int)(pirq - 1) ^ 1); }

int pirq_cyrix_set(pci_dev *router, pci_dev *, int pirq, int irq)
{
	write_config_nybble(router, 0x5c, (unsigned int)(pirq - 1) ^ 1, (unsigned int)irq);
	return 1;
}

// The nybble block covers PIRQs up to 8. For a larger value this warns and both callers return 0,
// which the lookup takes as unrouted or refused.
bool vlsi_escape(pci_dev *dev, int pirq)
{
	if (pirq < 9)
		return false;
	WARN_ON_ONCE(1);
	dev_info(&dev->dev, "VLSI router PIRQ escape (%d)\n", pirq);
	return true;
}

int pirq_vlsi_get(pci_dev *router, pci_dev *dev, int pirq)
{
	if (vlsi_escape(dev, pirq))
		return 0;
	return (int)read_config_nybble(router, 0x74, (unsigned int)pirq - 1);
}

int pirq_vlsi_set(pci_dev *router, pci_dev *dev, int pirq, int irq)
{
	if (vlsi_escape(dev, pirq))
		return 0;
	write_config_nybble(router, 0x74, (unsigned int)pirq - 1, (unsigned int)irq);
	return 1;
}

// ServerWorks: an index and a data port.
int pirq_serverworks_get(pci_dev *, pci_dev *, int pirq)
{
	// The index has to be written before the data port is touched, as it selects which PIRQ the
	// data port shows.
	outb((u8)pirq, 0xc00);
	return inb(0xc01) & 0xf;
}

int pirq_serverworks_set(pci_dev *, pci_dev *, int pirq, int irq)
{
	outb((u8)pirq, 0xc00);
	outb((u8)irq, 0xc01);
	return 1;
}

// Four PIRQs have a nybble, starting at register 0x56. For a larger one no register is read and
// the result is 0, meaning unrouted.
int pirq_amd756_get(pci_dev *router, pci_dev *dev, int pirq)
{
	int irq = 0;
	if (pirq <= 4)
		irq = (int)read_config_nybble(router, 0x56, (unsigned int)pirq - 1);
	dev_info(&dev->dev, "AMD756: dev [%04x:%04x], router PIRQ %d get IRQ %d\n", dev->vendor,
		dev->device, pirq, irq);
	return irq;
}

int pirq_amd756_set(pci_dev *router, pci_dev *dev, int pirq, int irq)
{
	dev_info(&dev->dev, "AMD756: dev [%04x:%04x], router PIRQ %d set IRQ %d\n", dev->vendor,
		dev->device, pirq, irq);
	if (pirq <= 4)
		write_config_nybble(router, 0x56, (unsigned int)pirq - 1, (unsigned int)irq);
	return 1;
}

// PicoPower: an index port and a data port holding two PIRQs, odd ones in the high nibble.
int pirq_pico_get(pci_dev *, pci_dev *, int pirq)
{
	outb((u8)(0x10 + ((pirq - 1) >> 1)), 0x24);
	u8 x = inb(0x26);
	return ((pirq - 1) & 1) ? (x >> 4) : (x & 0xf);
}

// The index picks a pair and the zero-based PIRQ picks the half: PIRQ 1 is the low nibble at index
// 0x10, PIRQ 2 the high nibble there, PIRQ 3 the low nibble at 0x11. The data is read first so
// that the neighbour's nibble is written back unchanged.
int pirq_pico_set(pci_dev *, pci_dev *, int pirq, int irq)
{
	outb((u8)(0x10 + ((pirq - 1) >> 1)), 0x24);
	u8 x = inb(0x26);
	x = ((pirq - 1) & 1) ? (u8)((x & 0x0f) | (irq << 4)) : (u8)((x & 0xf0) | irq);
	outb(x, 0x26);
	return 1;
}

void set_router(irq_router *r, const char *name, int (*get)(pci_dev *, pci_dev *, int),
	int (*set)(pci_dev *, pci_dev *, int, int))
{
	r->name = name;
	r->get = get;
	r->set = set;
}

// Both ends are included, so a single id has first equal to last.
struct id_range {
	u16 first, last;
};

const id_range intel_routers[] = {
	{0x122e, 0x122e}, {0x1234, 0x1234}, {0x1c42, 0x1c43}, {0x2410, 0x2410}, {0x2420, 0x2420},
	{0x2440, 0x2440}, {0x244c, 0x244c}, {0x2450, 0x2450}, {0x2480, 0x2480}, {0x248c, 0x248c},
	{0x24c0, 0x24c0}, {0x24d0, 0x24d0}, {0x25a1, 0x25a1}, {0x2640, 0x2641}, {0x2670, 0x2670},
	{0x27b0, 0x27b0}, {0x27b8, 0x27b9}, {0x27bc, 0x27bd}, {0x2810, 0x2812}, {0x2814, 0x2815},
	{0x2910, 0x2910}, {0x2912, 0x2914}, {0x2917, 0x2917}, {0x2919, 0x2919}, {0x3a14, 0x3a14},
	{0x3a16, 0x3a16}, {0x3a18, 0x3a18}, {0x3a1a, 0x3a1a}, {0x3b00, 0x3b1f}, {0x5031, 0x5031},
	{0x7000, 0x7000}, {0x7110, 0x7110}, {0x7198, 0x7198},
};

const pci_device_id pirq_440gx[] = {
	{0x8086, 0x71a0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0x8086, 0x71a2, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

// A probe fills in r only when it returns 1. On 0, r keeps the "default" name and null hooks, and
// pirq_find_router goes on searching.
int intel_router_probe(irq_router *r, pci_dev *, u16 device)
{
	// The 82443GX's own routing is not this logic.
	if (pci_dev_present(pirq_440gx))
		return 0;
	for (const id_range &ids : intel_routers)
		if (device >= ids.first && device <= ids.last) {
			set_router(r, "PIIX/ICH", pirq_piix_get, pirq_piix_set);
			return 1;
		}
	return 0;
}

int ali_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0x1533 && device != 0x1563)
		return 0;
	set_router(r, "ALI", pirq_ali_get, pirq_ali_set);
	return 1;
}

int ite_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0xe886)
		return 0;
	set_router(r, "ITE", pirq_ite_get, pirq_ite_set);
	return 1;
}

int via_router_probe(irq_router *r, pci_dev *router, u16 device)
{
	// A 586 id in the table may stand for a later south bridge: the router device says which.
	if (device == 0x0586 &&
	    (router->device == 0x0686 || router->device == 0x3177 || router->device == 0x3227))
		device = router->device;
	// The 586 has its own PIRQ-to-nybble map, while the other ids share the plain one. Using the
	// wrong pair would program another PIRQ's nybble: PIRQ 1 is nybble 3 on the 586 and nybble 1
	// on the rest.
	switch (device) {
	case 0x0586:
		set_router(r, "VIA", pirq_via586_get, pirq_via586_set);
		return 1;
	case 0x0596:
	case 0x0686:
	case 0x3147:
	case 0x3177:
	case 0x3227:
	case 0x8231:
		set_router(r, "VIA", pirq_via_get, pirq_via_set);
		return 1;
	}
	return 0;
}

int opti_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0xc700)
		return 0;
	set_router(r, "OPTI", pirq_opti_get, pirq_opti_set);
	return 1;
}

int sis_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0x0008)
		return 0;
	set_router(r, "SIS", pirq_sis_get, pirq_sis_set);
	return 1;
}

int cyrix_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0x0002)
		return 0;
	set_router(r, "NatSemi", pirq_cyrix_get, pirq_cyrix_set);
	return 1;
}

int vlsi_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0x0102)
		return 0;
	set_router(r, "VLSI 82C534", pirq_vlsi_get, pirq_vlsi_set);
	return 1;
}

int serverworks_router_probe(irq_router *r, pci_dev *, u16 device)
{
	if (device != 0x0200 && device != 0x0201)
		return 0;
	set_router(r, "ServerWorks", pirq_serverworks_get, pirq_serverworks_set);
	return 1;
}

// The three ids differ in name only and share one pair of accessors. An unknown id returns before
// r is touched.
int amd_router_probe(irq_router *r, pci_dev *, u16 device)
{
	switch (device) {
	case 0x740b:
		r->name = "AMD756";
		break;
	case 0x7413:
		r->name = "AMD766";
		break;
	case 0x7443:
		r->name = "AMD768";
		break;
	default:
		return 0;
	}
	r->get = pirq_amd756_get;
	r->set = pirq_amd756_set;
	return 1;
}

int pico_router_probe(irq_router *r, pci_dev *, u16 device)
{
	switch (device) {
	case 0x0002:
		r->name = "PicoPower PT86C523";
		break;
	case 0x8002:
		r->name = "PicoPower PT86C523 rev. BB+";
		break;
	default:
		return 0;
	}
	r->get = pirq_pico_get;
	r->set = pirq_pico_set;
	return 1;
}

// pirq_find_router walks this list and matches on vendor before it calls the probe, so a probe
// checks device ids only.
const irq_router_handler pirq_routers[] = {
	{0x8086, intel_router_probe},
	{0x10b9, ali_router_probe},
	{0x1283, ite_router_probe},
	{0x1106, via_router_probe},
	{0x1045, opti_router_probe},
	{0x1039, sis_router_probe},
	{0x1078, cyrix_router_probe},
	{0x1004, vlsi_router_probe},
	{0x1166, serverworks_router_probe},
	{0x1022, amd_router_probe},
	{0x1066, pico_router_probe},
};

// The BIOS routes a pin given for the device on the root bus its pin swizzles up to.
int pirq_bios_set(pci_dev *, pci_dev *dev, int, int irq)
{
	u8 pin = dev->pin;
	pci_dev *bridge = dev;
	if (!pin)
		return 0;
	// The pin is numbered from 1 during the climb and becomes zero-based for the BIOS call. The
	// loop ends at the function on the root bus, which is the one named to the BIOS.
	while (!pci_is_root_bus(bridge->bus)) {
		pin = pci_swizzle_interrupt_pin(bridge, pin);
		bridge = bridge->bus->self;
	}
	return pcibios_set_irq_routing(bridge, pin - 1, irq) ? 1 : 0;
}

int fix_broken_hp_bios_irq9(const dmi_system_id *d)
{
	if (!broken_hp_bios_irq9) {
		broken_hp_bios_irq9 = 1;
		printk(KERN_INFO "%s detected - fixing broken IRQ routing\n", d->ident);
	}
	return 0;
}

int fix_acer_tm360_irqrouting(const dmi_system_id *d)
{
	if (!acer_tm360_irqrouting) {
		acer_tm360_irqrouting = 1;
		printk(KERN_INFO "%s detected - fixing broken IRQ routing\n", d->ident);
	}
	return 0;
}

const dmi_system_id pciirq_dmi_table[] = {
	{fix_broken_hp_bios_irq9, "HP Pavilion N5400 Series Laptop",
		{DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"), DMI_MATCH(DMI_BIOS_VERSION, "GE.M1.03"),
			DMI_MATCH(DMI_PRODUCT_VERSION, "HP Pavilion Notebook Model GE"),
			DMI_MATCH(DMI_BOARD_VERSION, "OmniBook N32N-736")},
		nullptr},
	{fix_acer_tm360_irqrouting, "Acer TravelMate 36x Laptop",
		{DMI_MATCH(DMI_SYS_VENDOR, "Acer"), DMI_MATCH(DMI_PRODUCT_NAME, "TravelMate 360"), {}, {}},
		nullptr},
	{nullptr, nullptr, {{}, {}, {}, {}}, nullptr},
};

// The size counts a 32-byte header and 16 bytes per slot, so a size of 128 holds 6 entries.
int table_entries(const irq_routing_table *rt) { return ((int)rt->size - 32) / 16; }

// Matches on bus and slot only, because the functions of a slot share one entry and differ in the
// pin used to index it. A null result means the firmware listed no routing for the slot.
const irq_info *pirq_get_info(pci_dev *dev)
{
	const irq_routing_table *rt = pirq_table;
	for (int i = 0; i < table_entries(rt); i++) {
		const irq_info *info = &rt->slots[i];
		if (info->bus == dev->bus->number && PCI_SLOT(info->devfn) == PCI_SLOT(dev->devfn))
			return info;
	}
	return nullptr;
}

// Buses the table names that no scan has reached are root buses of their own.
void pirq_peer_trick()
{
	// The map folds repeated bus numbers into one scan. Bus 0 is left out, as the second loop
	// starts at 1. This runs before pcibios_fixup_irqs, so devices found here are included in its
	// passes.
	const irq_routing_table *rt = pirq_table;
	u8 busmap[256] = {};
	for (int i = 0; i < table_entries(rt); i++)
		busmap[rt->slots[i].bus] = 1;
	for (int i = 1; i < 256; i++) {
		if (!busmap[i] || pci_find_bus(0, i))
			continue;
		if (pci_scan_bus_on_node(i, &pci_root_ops, 0))
			printk(KERN_INFO "PCI: Discovered primary peer bus %02x [IRQ]\n", i);
	}
	pcibios_last_bus = -1;
}

// The first pass finishes before the second starts, so the penalties reflect the lines firmware
// chose for every device before any routing is looked up. The second pass runs only without the
// IO-APIC and looks up devices that have a pin and no IRQ.
void pcibios_fixup_irqs()
{
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		// What the firmware left in the line register above 15 is no ISA interrupt.
		if (dev->irq >= 16)
			dev->irq = 0;
		// Lines in the middle range are likely to be used by ISA devices, so the firmware's choice
		// is dropped. IRQ 7 at 1000 is cleared, whereas IRQ 14 at 100000 is kept.
		if (dev->irq && pirq_penalty[dev->irq] >= 100 && pirq_penalty[dev->irq] < 100000)
			dev->irq = 0;
		pirq_penalty[dev->irq]++;
	}
	if (io_apic_assign_pci_irqs())
		return;
	dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		u8 pin;
		pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
		// With assign at 0 no new line is chosen: the device gets what the router already holds or
		// a hardwired link. Choosing waits until pirq_enable_irq passes 1.
		if (pin && !dev->irq)
			pcibios_lookup_irq(dev, 0);
	}
}

void route_all_devices()
{
	printk(KERN_INFO "PCI: Routing PCI interrupts for all devices because \"pci=routeirq\" specified\n");
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		pirq_enable_irq(dev);
}

// Whether the MP table has an entry for this very pin. Its lookup otherwise guesses with
// another pin of the slot: a bridge the table lists by its own pin A only would take the
// interrupts of the whole bus behind it on that pin's line, where they never arrive.
bool mp_lists_pin(int bus, int slot, int pin)
{
	// The source field packs slot and zero-based pin, so slot 3 with pin 1 is (3 << 2) | 1 = 13.
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].irqtype == mp_INT && mp_irqs[i].srcbus == bus &&
		    mp_irqs[i].srcbusirq == ((slot << 2) | pin))
			return true;
	return false;
}

// A found vector counts only if the exact pin is listed. Otherwise -1 sends pirq_enable_irq one
// bridge further up.
int mp_pci_irq(int bus, int slot, int pin, io_apic_irq_attr *attr)
{
	int irq = IO_APIC_get_PCI_irq_vector(bus, slot, pin, attr);
	return (irq >= 0 && mp_lists_pin(bus, slot, pin)) ? irq : -1;
}

// The $PIR table the PCI BIOS hands over, or the one in the BIOS segment.
const irq_routing_table *pirq_find_routing_table()
{
	// The BIOS segment is searched first. The PCI BIOS is asked only if that finds nothing and the
	// BIOS-IRQ option is set.
	const irq_routing_table *rt = pirq_find_table_in(static_cast<const u8 *>(__va(PIRQ_WINDOW_START)), pirq_table_addr);
	if (!rt && (pci_probe & PCI_OPT_BIOS_IRQ))
		rt = pcibios_get_irq_routing_table();
	return rt;
}
}  // namespace

extern "C" {

// The three conditions together decide between the two routing schemes. When they hold,
// pcibios_lookup_irq returns 0 at once and pirq_enable_irq uses the MP table.
bool io_apic_assign_pci_irqs(void) { return mp_irq_entries && !skip_ioapic_setup && io_apic_irqs; }

// The order of the tests keeps reads inside the window: 32 bytes must fit before the header is
// read, and the stated size must fit before the checksum runs over it. A candidate 16 bytes before
// the end fails the first test. The bytes must add up to 0 modulo 256.
bool pirq_table_valid(const void *addr, unsigned long phys)
{
	if (phys < PIRQ_WINDOW_START || phys >= PIRQ_WINDOW_END || PIRQ_WINDOW_END - phys < 32)
		return false;
	const irq_routing_table *rt = static_cast<const irq_routing_table *>(addr);
	if (rt->signature != PIRQ_SIGNATURE || rt->version != PIRQ_VERSION || rt->size % 16 || rt->size < 32)
		return false;
	if (rt->size > PIRQ_WINDOW_END - phys)
		return false;
	const u8 *p = static_cast<const u8 *>(addr);
	u8 sum = 0;
	for (unsigned int i = 0; i < rt->size; i++)
		sum = (u8)(sum + p[i]);
	return sum == 0;
}

// A given address is tried first, and if it fails the whole window is still scanned in 16-byte
// steps. The result points into the window, so it is valid only as long as that mapping is.
const irq_routing_table *pirq_find_table_in(const u8 *window, unsigned long addr)
{
	if (addr) {
		// An address outside the BIOS segment is not read at all.
		if (addr >= PIRQ_WINDOW_START && addr < PIRQ_WINDOW_END &&
		    pirq_table_valid(window + (addr - PIRQ_WINDOW_START), addr))
			return reinterpret_cast<const irq_routing_table *>(window + (addr - PIRQ_WINDOW_START));
		printk(KERN_WARNING "PCI: PIRQ table NOT found at pirqaddr\n");
	}
	for (unsigned long phys = PIRQ_WINDOW_START; phys < PIRQ_WINDOW_END; phys += 16)
		if (pirq_table_valid(window + (phys - PIRQ_WINDOW_START), phys))
			return reinterpret_cast<const irq_routing_table *>(window + (phys - PIRQ_WINDOW_START));
	return nullptr;
}

// Returns false only when the table's router device is not found. An unrecognised router still
// returns true, with the name "default" and null hooks, so the lookup can only use hardcoded links
// or a guess.
bool pirq_find_router(irq_router *r)
{
	const irq_routing_table *rt = pirq_table;
	if (!rt->signature) {
		printk(KERN_INFO "PCI: Using BIOS for IRQ routing\n");
		r->name = "BIOS";
		r->get = nullptr;
		r->set = pirq_bios_set;
		return true;
	}
	set_router(r, "default", nullptr, nullptr);
	pci_dev *dev = pci_get_bus_and_slot(rt->rtr_bus, rt->rtr_devfn);
	if (!dev)
		return false;
	// A router is a bridge: a table naming another function (SeaBIOS's on q35 names the
	// VGA device) would have its registers written as routing registers.
	for (const irq_router_handler &h : pirq_routers) {
		if ((dev->class_ >> 16) != PCI_BASE_CLASS_BRIDGE)
			break;
		// For each handler, the id in the table is tried before the device's own id. The second
		// test catches tables that name a different chip from the one present.
		if (rt->rtr_vendor == h.vendor && h.probe(r, dev, rt->rtr_device))
			break;
		if (dev->vendor == h.vendor && h.probe(r, dev, dev->device))
			break;
	}
	dev_info(&dev->dev, "%s IRQ router [%04x:%04x]\n", r->name, dev->vendor, dev->device);
	// Kept for the system's lifetime: the lookups program it.
	pci_dev_put(pirq_router_dev);
	pirq_router_dev = dev;
	return true;
}

void eisa_set_level_irq(unsigned int irq)
{
	if (irq >= 16 || (eisa_irq_mask & (1u << irq)))
		return;
	eisa_irq_mask |= 1u << irq;
	printk(KERN_DEBUG "PCI: setting IRQ %u as level-triggered\n", irq);
	// Two 8-bit ports hold one trigger bit per IRQ. IRQ 11 gives port 0x4d1 and mask 0x08. The
	// port is written only if the bit is still clear.
	int port = 0x4d0 + (int)(irq >> 3);
	u8 mask = (u8)(1u << (irq & 7));
	u8 val = inb(port);
	if (!(val & mask))
		outb((u8)(val | mask), port);
}

// Finds the IRQ for the device's pin and stores it in the functions on the same PIRQ. It returns 1
// on success and 0 when the IO-APIC routes, the table has no entry or no line was settled. The
// sources are tried in order: a hardcoded link, the router's present setting, a newly programmed
// line, then a guess. Only a nonzero assign permits a search for a new line.
int pcibios_lookup_irq(pci_dev *dev, int assign)
{
	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	if (!pin || io_apic_assign_pci_irqs() || !pirq_table)
		return 0;
	// The register counts pins from 1, while the table's irq array and the message below count
	// from 0.
	pin--;
	const irq_info *info = pirq_get_info(dev);
	if (!info)
		return 0;
	int pirq = info->irq[pin].link;
	unsigned int mask = info->irq[pin].bitmap;
	if (!pirq)
		return 0;
	mask &= pcibios_irq_mask;
	irq_router *r = &pirq_router;

	// On this laptop link 0x59 with IRQ 9 is moved to 11 in three places: the device structure,
	// its line register and the router. The router is changed here so that the get further down
	// reads 11.
	if (broken_hp_bios_irq9 && pirq == 0x59 && dev->irq == 9) {
		dev->irq = 11;
		pci_write_config_byte(dev, PCI_INTERRUPT_LINE, 11);
		if (r->set)
			r->set(pirq_router_dev, dev, pirq, 11);
	}
	// The table's link and mask are replaced for this vendor's device: link 0x68, and mask 0x400,
	// which allows IRQ 10 alone. The IRQ is then read back from the router, or is 0 if there is no
	// get.
	if (acer_tm360_irqrouting && dev->irq == 11 && dev->vendor == 0x1217) {
		pirq = 0x68;
		mask = 0x400;
		dev->irq = r->get ? (unsigned int)r->get(pirq_router_dev, dev, pirq) : 0;
		pci_write_config_byte(dev, PCI_INTERRUPT_LINE, (u8)dev->irq);
	}

	unsigned int newirq = dev->irq;
	// An IRQ outside the table's mask is dropped only if the user asked for the mask to be obeyed.
	// Otherwise it remains the candidate and the warning names the option.
	if (newirq && !in_mask(newirq, mask)) {
		if (pci_probe & PCI_OPT_PIRQ_MASK)
			newirq = 0;
		else
			dev_warn(&dev->dev, "IRQ %d doesn't match PIRQ mask %#x; try pci=usepirqmask\n",
				newirq, mask);
	}
	if (!newirq && assign) {
		// newirq starts at 0, whose penalty is at least 1000000, so any cheaper line that can be
		// shared replaces it. The comparison is strict, so the lowest number wins a tie: penalties
		// of 2, 0 and 0 for IRQs 9, 10 and 11 give 10. If none qualifies, newirq stays 0.
		for (unsigned int i = 0; i < 16; i++) {
			if (!in_mask(i, mask))
				continue;
			if (pirq_penalty[i] < pirq_penalty[newirq] && can_request_irq(i, IRQF_SHARED))
				newirq = i;
		}
	}

	const char *msg = nullptr;
	unsigned int irq = 0;
	// Links 0xf0 to 0xff carry the IRQ in their low nibble and need no router: 0xfb means IRQ 11.
	if ((pirq & 0xf0) == 0xf0) {
		irq = (unsigned int)pirq & 0xf;
		msg = "hardcoded";
	} else if (r->get && (irq = (unsigned int)r->get(pirq_router_dev, dev, pirq)) &&
		   (!(pci_probe & PCI_OPT_PIRQ_MASK) || in_mask(irq, mask))) {
		msg = "found";
		eisa_set_level_irq(irq);
	} else {
		// The get above may have returned a line that the mask then rejected, so it is cleared
		// before the candidate is tried.
		irq = 0;
		// Only an ISA interrupt goes into the router.
		if (newirq && newirq < 16 && r->set && (dev->class_ >> 8) != PCI_CLASS_DISPLAY_VGA &&
		    r->set(pirq_router_dev, dev, pirq, (int)newirq)) {
			eisa_set_level_irq(newirq);
			msg = "assigned";
			irq = newirq;
		}
	}
	if (!irq) {
		// The router could not confirm or set the line, so the candidate is accepted only if the
		// mask allows no other: mask 0x800 with IRQ 11 passes, 0xc00 does not.
		if (newirq && newirq < 16 && mask == (1u << newirq)) {
			msg = "guessed";
			irq = newirq;
		} else {
			return 0;
		}
	}
	dev_info(&dev->dev, "%s PCI INT %c -> IRQ %d\n", msg, 'A' + pin, irq);

	// Every function on the same PIRQ shares the line.
	pci_dev *dev2 = nullptr;
	// The loop also reaches dev itself, and this is where dev->irq gets its value, so dev must not
	// be skipped.
	while ((dev2 = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev2)) != nullptr) {
		u8 pin2;
		pci_read_config_byte(dev2, PCI_INTERRUPT_PIN, &pin2);
		if (!pin2)
			continue;
		const irq_info *info2 = pirq_get_info(dev2);
		if (!info2 || info2->irq[pin2 - 1].link != pirq)
			continue;
		// A function that already has a different IRQ keeps it, unless the mask is being obeyed
		// and excludes that IRQ. With mask 0x800 and irq 11, a function on 10 is moved only under
		// that option.
		if (dev2->irq && dev2->irq != irq &&
		    (!(pci_probe & PCI_OPT_PIRQ_MASK) || in_mask(dev2->irq, mask)))
			continue;
		dev2->irq = irq;
		// The count makes a busy line dearer, so later searches spread devices over the allowed
		// lines.
		pirq_penalty[irq]++;
		if (dev2 != dev)
			dev_info(&dev->dev, "sharing IRQ %d with %s\n", irq, pci_name(dev2));
	}
	return 1;
}

// Finds the nearest bridge above dev with the rerouting variant and carries the pin up to it. The
// pin is zero-based on entry and return, hence the +1 and -1 around the swizzle. Without such a
// bridge, dev is returned and *pin is unchanged.
pci_dev *pci_irq_reroute_start(pci_dev *dev, int *pin)
{
	pci_dev *rerouter = nullptr;
	for (pci_dev *d = dev; !pci_is_root_bus(d->bus); d = d->bus->self)
		if (d->bus->self->irq_reroute_variant == INTEL_IRQ_REROUTE_VARIANT) {
			rerouter = d->bus->self;
			break;
		}
	if (!rerouter)
		return dev;
	pci_dev *at = dev;
	while (at != rerouter) {
		*pin = pci_swizzle_interrupt_pin(at, (u8)(*pin + 1)) - 1;
		at = at->bus->self;
	}
	return at;
}

// Returns 0 on every path, so a missing interrupt shows up only as a warning. The table lookup is
// tried first and does nothing under the IO-APIC, where the MP table is searched from the device
// up to the root bus.
int pirq_enable_irq(pci_dev *dev)
{
	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	if (!pin || pcibios_lookup_irq(dev, 1))
		return 0;
	// The lookup failed, but the device still has a line from the firmware, and that is accepted.
	if (!io_apic_assign_pci_irqs() && dev->irq)
		return 0;
	const char *msg = "";
	if (io_apic_assign_pci_irqs()) {
		io_apic_irq_attr attr = {};
		int p = pin - 1;
		pci_dev *at = pci_irq_reroute_start(dev, &p);
		// This first try uses the device itself or, if one was found, the rerouting bridge. The
		// loop below then climbs one bridge at a time and stops at the first listed pin.
		int irq = mp_pci_irq(at->bus->number, PCI_SLOT(at->devfn), p, &attr);
		if (irq >= 0 && at != dev)
			dev_warn(&dev->dev, "using bridge %s INT %c to get IRQ %d\n", pci_name(at), 'A' + p, irq);
		// The MP table may list only the root bus: swizzle up to a bridge it lists.
		while (irq < 0 && !pci_is_root_bus(at->bus)) {
			pci_dev *bridge = at->bus->self;
			p = pci_swizzle_interrupt_pin(at, (u8)(p + 1)) - 1;
			irq = mp_pci_irq(bridge->bus->number, PCI_SLOT(bridge->devfn), p, &attr);
			if (irq >= 0)
				dev_warn(&dev->dev, "using bridge %s INT %c to get IRQ %d\n", pci_name(bridge), 'A' + p, irq);
			at = bridge;
		}
		// Zero is a valid result here, since failure is -1. The IO-APIC entry is programmed before
		// dev->irq is published.
		if (irq >= 0) {
			io_apic_set_pci_routing(&dev->dev, irq, &attr);
			dev->irq = (unsigned int)irq;
			dev_info(&dev->dev, "PCI->APIC IRQ transform: INT %c -> IRQ %d\n", 'A' + p, irq);
			return 0;
		}
		msg = "; probably buggy MP table";
	} else if (!(pci_probe & PCI_OPT_BIOS_IRQ)) {
		msg = "; please try using pci=biosirq";
	}
	// A legacy-mode IDE controller uses the ISA interrupts and needs none.
	if ((dev->class_ >> 8) == PCI_CLASS_STORAGE_IDE && !(dev->class_ & 0x5))
		return 0;
	dev_warn(&dev->dev, "can't find IRQ for PCI INT %c%s\n", 'A' + pin - 1, msg);
	return 0;
}

// Order matters here: the DMI flags are read by the lookups, the peer buses and router must be
// known before devices are routed, and the penalties must be final before pcibios_fixup_irqs
// judges the firmware's lines.
int pcibios_irq_init(void)
{
	// Nothing is done if another routing scheme has already set the hook, or if configuration
	// space cannot be read.
	if (pcibios_enable_irq || !raw_pci_ops)
		return 0;
	dmi_check_system(pciirq_dmi_table);
	pirq_table = pirq_find_routing_table();
	if (pirq_table) {
		pirq_peer_trick();
		pirq_find_router(&pirq_router);
		if (pirq_table->exclusive_irqs) {
			// Lines outside the firmware's exclusive set become dearer without being ruled out. An
			// added 100 also lifts a free line such as IRQ 10 into the range where
			// pcibios_fixup_irqs clears it. An empty set changes nothing.
			for (int i = 0; i < 16; i++)
				if (!(pirq_table->exclusive_irqs & (1 << i)))
					pirq_penalty[i] += 100;
		}
		// The IO-APIC routes: the table's ISA routing is not used.
		if (io_apic_assign_pci_irqs())
			pirq_table = nullptr;
	}
	pcibios_enable_irq = pirq_enable_irq;
	pcibios_fixup_irqs();
	if (io_apic_assign_pci_irqs() && pci_routeirq)
		route_all_devices();
	return 0;
}

// An installed ACPI hook takes over completely and pirq_penalty stays untouched. Otherwise an
// active ISA interrupt costs 1000 and a merely possible one 100, and numbers outside 0 to 15 are
// ignored.
void pcibios_penalize_isa_irq(int irq, int active)
{
	if (pcibios_acpi_penalize) {
		pcibios_acpi_penalize(irq, active);
		return;
	}
	if (irq >= 0 && irq < 16)
		pirq_penalty[irq] += active ? 1000 : 100;
}

// Names the mechanism to turn off next, tested from the most specific: MSI-X, then MSI, then ACPI
// routing. With ACPI or its interrupt routing already off there is nothing left to suggest, so it
// reports no information.
enum pci_lost_interrupt_reason pci_lost_interrupt(pci_dev *dev)
{
	if (dev->msix_enabled) {
		pci_note_irq_problem(dev, "MSIX routing failure");
		return PCI_LOST_IRQ_DISABLE_MSIX;
	}
	if (dev->msi_enabled) {
		pci_note_irq_problem(dev, "MSI routing failure");
		return PCI_LOST_IRQ_DISABLE_MSI;
	}
	if (acpi_disabled || acpi_noirq) {
		pci_note_irq_problem(dev, "unknown cause (not MSI or ACPI)");
		return PCI_LOST_IRQ_NO_INFORMATION;
	}
	pci_note_irq_problem(dev, "Potential ACPI misrouting please reboot with acpi=noirq");
	return PCI_LOST_IRQ_DISABLE_ACPI;
}

void pci_note_irq_problem(pci_dev *dev, const char *reason)
{
	// A device on a root bus has no parent bridge, so the message says "none" with zero ids.
	pci_dev *parent = dev->bus->self;
	if (parent)
		dev_err(&dev->dev, "Potentially misrouted IRQ (Bridge %s %04x:%04x)\n", pci_name(parent),
			parent->vendor, parent->device);
	else
		dev_err(&dev->dev, "Potentially misrouted IRQ (Bridge %s %04x:%04x)\n", "none", 0, 0);
	dev_err(&dev->dev, "%s\n", reason);
	dev_err(&dev->dev, "Please report to the kernel's maintainers.\n");
	WARN_ON(1);
}

}
