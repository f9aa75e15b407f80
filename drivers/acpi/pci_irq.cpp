// PCI interrupt routing from _PRT: one list of every routing entry of every bus, the lookup
// of a device's pin (swizzled through bridges without a table of their own), link or
// hard-wired GSI, and the interrupt number the GSI registers as.
#include <quorv/acpi.h>
#include <quorv/acpi_pci.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {

// Turns a PCI device's interrupt pin into a working IRQ number. acpi_pci_irq_add_prt copies a
// bridge's routing table into the global list, correcting known firmware mistakes on the way, and
// acpi_pci_irq_del_prt removes a bus's entries again. When a device is enabled,
// acpi_pci_irq_lookup searches the list, climbing through parent bridges if needed; the entry
// gives a GSI directly or through an interrupt link, and registering that GSI yields the number
// stored in dev->irq. acpi_prt_lock guards the list while it is changed or searched.
struct acpi_prt_entry {
	list_head list;
	acpi_pci_id id;
	// Counted from 1 (A) to 4 (D), as in pci_dev; _PRT counts from 0, so acpi_pci_irq_add_entry
	// adds one.
	u8 pin;
	acpi_handle link;
	// With a link this is the index of the interrupt within it; without one it is the GSI itself.
	u32 index;
};

static LIST_HEAD(acpi_prt_list);
static DEFINE_SPINLOCK(acpi_prt_lock);

static const char *pin_name(int pin)
{
	static const char names[][2] = {"A", "B", "C", "D"};
	return pin >= 1 && pin <= 4 ? names[pin - 1] : "?";
}

// One known firmware error: on a machine matching system, the given device and pin are reported as
// wired to source but really use actual_source.
struct prt_quirk {
	const dmi_system_id *system;
	unsigned int segment, bus, device;
	unsigned char pin;
	const char *source;
	const char *actual_source;
};

static const dmi_system_id medion_md9580[] = {
	{nullptr, "Medion MD9580-F laptop",
		{DMI_MATCH(DMI_SYS_VENDOR, "MEDIONNB"), DMI_MATCH(DMI_PRODUCT_NAME, "A555")}},
	{}};
static const dmi_system_id dell_optiplex[] = {
	{nullptr, "Dell Optiplex GX1",
		{DMI_MATCH(DMI_SYS_VENDOR, "Dell Computer Corporation"),
			DMI_MATCH(DMI_PRODUCT_NAME, "OptiPlex GX1 600S+")}},
	{}};
static const dmi_system_id hp_t5710[] = {
	{nullptr, "HP t5710",
		{DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"), DMI_MATCH(DMI_PRODUCT_NAME, "hp t5000 series"),
			DMI_MATCH(DMI_BOARD_NAME, "098Ch")}},
	{}};

static const prt_quirk prt_quirks[] = {
	{medion_md9580, 0, 0, 9, 'A', "\\_SB_.PCI0.ISA_.LNKA", "\\_SB_.PCI0.ISA_.LNKB"},
	{dell_optiplex, 0, 0, 13, 'A', "\\_SB_.LNKB", "\\_SB_.LNKA"},
	{hp_t5710, 0, 0, 1, 'A', "\\_SB_.PCI0.LNK1", "\\_SB_.PCI0.LNK3"},
};

static void do_prt_fixups(acpi_prt_entry *entry, acpi_pci_routing_table *prt)
{
	// The entry first: matching the machine's DMI strings costs far more, for every entry.
	for (const prt_quirk &q : prt_quirks) {
		// The stored pin 1 becomes 'A' for the comparison. The length test makes sure the
		// replacement fits in the space of the string it overwrites, because strcpy below does not
		// check.
		if (entry->id.segment == q.segment && entry->id.bus == q.bus && entry->id.device == q.device &&
		    entry->pin + 'A' - 1 == q.pin && !strcmp(prt->source, q.source) &&
		    strlen(prt->source) >= strlen(q.actual_source) && dmi_check_system(q.system)) {
			printk(KERN_WARNING "ACPI: firmware reports %04x:%02x:%02x PCI INT %c connected to %s; changing to "
					    "%s\n",
				q.segment, q.bus, q.device, q.pin, prt->source, q.actual_source);
			strcpy(prt->source, q.actual_source);
		}
	}
}

static void acpi_pci_irq_add_entry(acpi_handle handle, int segment, int bus, acpi_pci_routing_table *prt)
{
	acpi_prt_entry *entry = static_cast<acpi_prt_entry *>(kzalloc(sizeof(*entry), GFP_KERNEL));
	if (!entry)
		return;
	entry->id.segment = (u16)segment;
	entry->id.bus = (u16)bus;
	// The high half of the address is the device number and the low half the function, which is
	// dropped, since routing is per device: 0x0009ffff gives device 9.
	entry->id.device = (u16)((prt->address >> 16) & 0xffff);
	entry->pin = (u8)(prt->pin + 1);
	// Must come before the source name is resolved, so that the link handle is that of the
	// corrected name.
	do_prt_fixups(entry, prt);
	entry->index = prt->source_index;
	// An empty source name means the pin is hard-wired, and link stays null from kzalloc.
	// Otherwise the name is looked up relative to the bridge's handle.
	if (prt->source[0])
		acpi_get_handle(handle, prt->source, &entry->link);
	spin_lock(&acpi_prt_lock);
	list_add_tail(&entry->list, &acpi_prt_list);
	spin_unlock(&acpi_prt_lock);
}

int acpi_pci_irq_add_prt(acpi_handle handle, pci_bus *bus)
{
	// ACPI_ALLOCATE_BUFFER has the kit allocate the result, and this function must free it on each
	// way out.
	acpi_buffer path = {ACPI_ALLOCATE_BUFFER, nullptr};
	if (acpi_get_name(handle, ACPI_FULL_PATHNAME, &path) != AE_OK)
		return -ENODEV;
	printk(KERN_DEBUG "ACPI: PCI Interrupt Routing Table [%s._PRT]\n", static_cast<char *>(path.pointer));
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_get_irq_routing_table(handle, &buffer);
	if (status != AE_OK) {
		char text[96];
		snprintf(text, sizeof(text), "Evaluating _PRT [%s]", static_cast<char *>(path.pointer));
		acpi_exception("pci_irq", __LINE__, status, text);
		kfree(path.pointer);
		return -ENODEV;
	}
	kfree(path.pointer);
	u8 *pos = static_cast<u8 *>(buffer.pointer);
	for (;;) {
		acpi_pci_routing_table *prt = reinterpret_cast<acpi_pci_routing_table *>(pos);
		// Entries vary in size, so each one's length leads to the next; an entry of length zero
		// ends the table.
		if (!prt->length)
			break;
		acpi_pci_irq_add_entry(handle, pci_domain_nr(bus), bus->number, prt);
		pos += prt->length;
	}
	kfree(buffer.pointer);
	return 0;
}

void acpi_pci_irq_del_prt(pci_bus *bus)
{
	int segment = pci_domain_nr(bus);
	printk(KERN_DEBUG "ACPI: Delete PCI Interrupt Routing Table for %04x:%02x\n", segment, bus->number);
	spin_lock(&acpi_prt_lock);
	acpi_prt_entry *entry, *tmp;
	// The safe form of the loop remembers the next entry beforehand, because the current one may
	// be freed in the body.
	list_for_each_entry_safe(entry, tmp, &acpi_prt_list, list) {
		if (entry->id.segment == segment && entry->id.bus == bus->number) {
			list_del(&entry->list);
			kfree(entry);
		}
	}
	spin_unlock(&acpi_prt_lock);
}

static acpi_prt_entry *acpi_pci_irq_find_prt_entry(pci_dev *dev, int pin)
{
	int segment = pci_domain_nr(dev->bus);
	int bus = dev->bus->number;
	int device = PCI_SLOT(dev->devfn);
	acpi_prt_entry *entry, *found = nullptr;
	spin_lock(&acpi_prt_lock);
	list_for_each_entry(entry, &acpi_prt_list, list) {
		// The function number is not compared: all functions of a device that use the same pin
		// share an entry.
		if (segment == entry->id.segment && bus == entry->id.bus && device == entry->id.device &&
		    pin == entry->pin) {
			found = entry;
			break;
		}
	}
	spin_unlock(&acpi_prt_lock);
	return found;
}

static acpi_prt_entry *acpi_pci_irq_lookup(pci_dev *dev, int pin)
{
	acpi_prt_entry *entry = acpi_pci_irq_find_prt_entry(dev, pin);
	if (entry)
		return entry;
	int bridge_pin = pin;
	pci_dev *at = dev;
	while (at->bus->self) {
		pci_dev *bridge = at->bus->self;
		// Each bridge rotates the pins by the slot number of the device below it: pin A (1) in
		// slot 5 becomes (0 + 5) % 4 + 1 = 2, pin B, on the bridge. The loop repeats this upwards
		// and ends at the root bus, which has no bridge above it.
		bridge_pin = pci_swizzle_interrupt_pin(at, (u8)bridge_pin);
		if ((bridge->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS) {
			// A card behind a CardBus bridge uses the bridge's own pin.
			bridge_pin = bridge->pin;
			if (!bridge_pin)
				return nullptr;
		}
		entry = acpi_pci_irq_find_prt_entry(bridge, bridge_pin);
		if (entry)
			return entry;
		at = bridge;
	}
	dev_warn(&dev->dev, "can't derive routing for PCI INT %s\n", pin_name(pin));
	return nullptr;
}

int acpi_pci_irq_enable(pci_dev *dev)
{
	int pin = dev->pin;
	// Pin 0 means that the device uses no interrupt pin, so there is nothing to route and this is
	// not an error.
	if (!pin)
		return 0;
	acpi_prt_entry *entry = acpi_pci_irq_lookup(dev, pin);
	// Programming-interface bits 0 and 2 both clear mean that neither IDE channel is in native PCI
	// mode.
	if (!entry && (dev->class_ >> 8) == 0x0101 && !(dev->class_ & 0x5))
		return 0;  // legacy-mode IDE: fixed interrupts
	// The PCI defaults, level and active low, hold for hard-wired entries; a link replaces them
	// with the settings from its own resources.
	int gsi = -1, triggering = ACPI_LEVEL_SENSITIVE, polarity = ACPI_ACTIVE_LOW;
	char *link = nullptr;
	if (entry) {
		if (entry->link)
			gsi = acpi_pci_link_allocate_irq(entry->link, (int)entry->index, &triggering, &polarity, &link);
		else
			gsi = (int)entry->index;
	}
	if (gsi < 0) {
		// Without a route, an interrupt number from 1 to 15 already in dev->irq is kept and
		// registered as it stands. Either way the result is 0, so a missing route does not stop
		// the device from being enabled.
		if (dev->irq > 0 && dev->irq < 16) {
			dev_warn(&dev->dev, "PCI INT %s: no GSI - using IRQ %d\n", pin_name(pin), dev->irq);
			acpi_register_gsi(&dev->dev, dev->irq, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW);
		} else {
			dev_warn(&dev->dev, "PCI INT %s: no GSI\n", pin_name(pin));
		}
		return 0;
	}
	int rc = acpi_register_gsi(&dev->dev, (u32)gsi, triggering, polarity);
	if (rc < 0) {
		dev_warn(&dev->dev, "PCI INT %s: failed to register GSI\n", pin_name(pin));
		return rc;
	}
	// The registered number may differ from the GSI; drivers must request dev->irq.
	dev->irq = (unsigned int)rc;
	char link_desc[32] = "";
	if (link)
		snprintf(link_desc, sizeof(link_desc), " -> Link[%.15s]", link);
	dev_info(&dev->dev, "PCI INT %s%s -> GSI %u (%s, %s) -> IRQ %d\n", pin_name(pin), link_desc, gsi,
		triggering == ACPI_LEVEL_SENSITIVE ? "level" : "edge", polarity == ACPI_ACTIVE_LOW ? "low" : "high",
		dev->irq);
	return 0;
}

void acpi_pci_irq_disable(pci_dev *dev)
{
	int pin = dev->pin;
	if (!pin)
		return;
	// Repeats the search made when enabling, as the chosen entry is not remembered in the device.
	// Only linked entries have anything to release.
	acpi_prt_entry *entry = acpi_pci_irq_lookup(dev, pin);
	if (!entry)
		return;
	if (entry->link)
		acpi_pci_link_free_irq(entry->link);
	dev_info(&dev->dev, "PCI INT %s disabled\n", pin_name(pin));
}

void acpi_unregister_gsi(u32) {}

}  // extern "C"
