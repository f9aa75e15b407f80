// The ACPI driver "pci_link" for PCI interrupt link devices (PNP0C0F): the possible (_PRS) and
// current (_CRS) interrupts, the choice of an interrupt by penalty when the first device behind
// a link is enabled (_SRS), links kept off (_DIS) until then, and the resume hook. Interrupt
// numbers above 255 from firmware are refused: the penalty table and the link state hold
// 8-bit numbers.
#include <asm/irqflags.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi_pci.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>

#include "internal.h"

extern "C" {

// Chooses and programs the interrupt behind each PCI interrupt link. acpi_pci_link_add reads a
// link's possible and current interrupts when the driver binds; the choice itself waits until
// acpi_pci_link_allocate_irq is called for a device, when acpi_irq_balance_choice compares
// penalties and acpi_pci_link_set writes the result to firmware. The global penalty table steers
// all links away from busy interrupts, and boot options, ISA users and earlier choices add to it.
// On resume, links in use are programmed again with the interrupt they had.
#define ACPI_PCI_LINK_MAX_POSSIBLE 16
#define ACPI_MAX_IRQS 256
// Penalties rise in steps of 16, apart from the zero here: 256, 4096, 65536, 1048576 and 16777216.
// The sums are compared, so a few lighter uses still weigh less than one use of the next kind.
#define PIRQ_PENALTY_PCI_AVAILABLE 0
#define PIRQ_PENALTY_PCI_POSSIBLE (16 * 16)
#define PIRQ_PENALTY_PCI_USING (16 * 16 * 16)
#define PIRQ_PENALTY_ISA_TYPICAL (16 * 16 * 16 * 16)
#define PIRQ_PENALTY_ISA_USED (16 * 16 * 16 * 16 * 16)
#define PIRQ_PENALTY_ISA_ALWAYS (16 * 16 * 16 * 16 * 16 * 16)

struct acpi_pci_link_irq {
	// The interrupt in use or reported by _CRS; 0 means none.
	u8 active;
	u8 triggering;
	u8 polarity;
	// The kind of descriptor _PRS used, which acpi_pci_link_set repeats when it builds the _SRS
	// argument. It stays 0 if no usable interrupt descriptor was seen.
	u8 resource_type;
	u8 possible_count;
	u8 possible[ACPI_PCI_LINK_MAX_POSSIBLE];
	// Set once an interrupt has been chosen and programmed; from then on the choice is not made
	// again.
	u8 initialized : 1;
	u8 reserved : 7;
};

struct acpi_pci_link {
	list_head list;
	acpi_device *device;
	acpi_pci_link_irq irq;
	// Counts successful allocations. A nonzero count makes the resume hook restore the link and
	// keeps acpi_pci_link_free_irq from disabling it.
	int refcnt;
};

static LIST_HEAD(acpi_link_list);
// Held while links are added or removed and while an interrupt is chosen, so that two devices
// behind the same link cannot both make the first choice.
static DEFINE_MUTEX(acpi_link_lock);
// -1 means that no boot option has decided; acpi_pci_link_init then replaces it. With 0 a valid
// current interrupt is kept, with 1 the cheapest possible one is taken.
int acpi_irq_balance = -1;

// Starting values: 0 to 2 are practically ruled out, 3 to 8 are typical ISA interrupts, 9 to 11
// are free for PCI and 12 to 15 count as used by ISA. Numbers from 16 upwards start at zero.
int acpi_irq_penalty[ACPI_MAX_IRQS] = {
	PIRQ_PENALTY_ISA_ALWAYS, PIRQ_PENALTY_ISA_ALWAYS, PIRQ_PENALTY_ISA_ALWAYS, PIRQ_PENALTY_ISA_TYPICAL,
	PIRQ_PENALTY_ISA_TYPICAL, PIRQ_PENALTY_ISA_TYPICAL, PIRQ_PENALTY_ISA_TYPICAL, PIRQ_PENALTY_ISA_TYPICAL,
	PIRQ_PENALTY_ISA_TYPICAL, PIRQ_PENALTY_PCI_AVAILABLE, PIRQ_PENALTY_PCI_AVAILABLE, PIRQ_PENALTY_PCI_AVAILABLE,
	PIRQ_PENALTY_ISA_USED, PIRQ_PENALTY_ISA_USED, PIRQ_PENALTY_ISA_USED, PIRQ_PENALTY_ISA_USED,
};

static int acpi_pci_link_add(acpi_device *device);
static int acpi_pci_link_remove(acpi_device *device, int type);

static const acpi_device_id link_device_ids[] = {{"PNP0C0F", 0}, {"", 0}};

acpi_driver acpi_pci_link_driver = {
	.name = "pci_link",
	.class_ = "pci_irq_routing",
	.ids = link_device_ids,
	.ops = {.add = acpi_pci_link_add, .remove = acpi_pci_link_remove},
};

// Appends one interrupt to the possible list; firmware values above 255 and 0 are refused.
static void add_possible(acpi_pci_link *link, u32 irq)
{
	if (!irq || irq >= ACPI_MAX_IRQS) {
		printk(KERN_WARNING "ACPI: Invalid _PRS IRQ %d\n", irq);
		return;
	}
	// There is no bounds test here. Both callers offer at most 16 numbers and then end the walk,
	// so the array of 16 cannot overflow.
	link->irq.possible[link->irq.possible_count++] = (u8)irq;
}

// Called by the resource walk for each descriptor in _PRS. AE_OK asks for the next one, and
// AE_CTRL_TERMINATE ends the walk without an error, so only the first descriptor that lists
// interrupts is used.
static acpi_status acpi_pci_link_check_possible(acpi_resource *resource, void *context)
{
	acpi_pci_link *link = static_cast<acpi_pci_link *>(context);
	switch (resource->type) {
	case ACPI_RESOURCE_TYPE_START_DEPENDENT:
	case ACPI_RESOURCE_TYPE_END_TAG:
		return AE_OK;
	case ACPI_RESOURCE_TYPE_IRQ: {
		acpi_resource_irq *p = &resource->data.irq;
		if (!p->interrupt_count)
			return AE_OK;
		for (u32 i = 0; i < p->interrupt_count && i < ACPI_PCI_LINK_MAX_POSSIBLE; i++)
			add_possible(link, p->interrupts[i]);
		link->irq.triggering = p->triggering;
		link->irq.polarity = p->polarity;
		link->irq.resource_type = ACPI_RESOURCE_TYPE_IRQ;
		return AE_CTRL_TERMINATE;
	}
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ: {
		acpi_resource_extended_irq *p = &resource->data.extended_irq;
		if (!p->interrupt_count) {
			printk(KERN_WARNING "ACPI: Blank _PRS EXT IRQ resource\n");
			return AE_OK;
		}
		for (u32 i = 0; i < p->interrupt_count && i < ACPI_PCI_LINK_MAX_POSSIBLE; i++)
			add_possible(link, p->interrupts[i]);
		link->irq.triggering = p->triggering;
		link->irq.polarity = p->polarity;
		link->irq.resource_type = ACPI_RESOURCE_TYPE_EXTENDED_IRQ;
		return AE_CTRL_TERMINATE;
	}
	default:
		printk(KERN_ERR "ACPI: _PRS resource type 0x%x isn't an IRQ\n", resource->type);
		return AE_OK;
	}
}

static int acpi_pci_link_get_possible(acpi_pci_link *link)
{
	acpi_status status = acpi_walk_resources(link->device->handle, "_PRS", acpi_pci_link_check_possible, link);
	if (status != AE_OK) {
		acpi_exception("pci_link", __LINE__, status, "Evaluating _PRS");
		return -ENODEV;
	}
	return 0;
}

// The first interrupt of the first interrupt descriptor; values above 255 read as none.
static acpi_status acpi_pci_link_check_current(acpi_resource *resource, void *context)
{
	int *irq = static_cast<int *>(context);
	switch (resource->type) {
	case ACPI_RESOURCE_TYPE_START_DEPENDENT:
	case ACPI_RESOURCE_TYPE_END_TAG:
		return AE_OK;
	case ACPI_RESOURCE_TYPE_IRQ:
		// An empty descriptor also ends the walk and leaves the caller's value at 0, meaning no
		// current interrupt.
		if (resource->data.irq.interrupt_count)
			*irq = resource->data.irq.interrupts[0];
		return AE_CTRL_TERMINATE;
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ:
		if (!resource->data.extended_irq.interrupt_count) {
			printk(KERN_WARNING "ACPI: Blank _CRS EXT IRQ resource\n");
			return AE_OK;
		}
		if (resource->data.extended_irq.interrupts[0] >= ACPI_MAX_IRQS) {
			printk(KERN_WARNING "ACPI: Invalid _CRS IRQ %u\n", resource->data.extended_irq.interrupts[0]);
			return AE_CTRL_TERMINATE;
		}
		*irq = (int)resource->data.extended_irq.interrupts[0];
		return AE_CTRL_TERMINATE;
	default:
		printk(KERN_ERR "ACPI: _CRS resource type 0x%x isn't an IRQ\n", resource->type);
		return AE_OK;
	}
}

static int acpi_pci_link_get_current(acpi_pci_link *link)
{
	// Cleared first, so that any failure below leaves the link with no current interrupt rather
	// than an old one.
	link->irq.active = 0;
	if (acpi_strict) {
		if (acpi_bus_get_status(link->device)) {
			printk(KERN_ERR "ACPI: Unable to read status\n");
			return -ENODEV;
		}
		// In strict mode the _CRS of a disabled link is not read; the link simply has no active
		// interrupt.
		if (!link->device->status.enabled)
			return 0;
	}
	int irq = 0;
	acpi_status status = acpi_walk_resources(link->device->handle, "_CRS", acpi_pci_link_check_current, &irq);
	if (status != AE_OK) {
		acpi_exception("pci_link", __LINE__, status, "Evaluating _CRS");
		return -ENODEV;
	}
	if (acpi_strict && !irq) {
		printk(KERN_ERR "ACPI: _CRS returned 0\n");
		return -ENODEV;
	}
	link->irq.active = (u8)irq;
	return 0;
}

static int acpi_pci_link_set(acpi_pci_link *link, int irq)
{
	// 0 stands for no interrupt throughout, so it can never be programmed. This is also how a link
	// without any candidate fails.
	if (!irq)
		return -EINVAL;
	// Room for two resources, the interrupt and the end tag. The resume path may run with
	// interrupts off, where sleeping for memory is not allowed.
	acpi_resource *resource = static_cast<acpi_resource *>(
		kzalloc(sizeof(acpi_resource) * 2 + 1, irqs_disabled() ? GFP_ATOMIC : GFP_KERNEL));
	if (!resource)
		return -ENOMEM;
	acpi_buffer buffer = {sizeof(acpi_resource) * 2 + 1, resource};
	switch (link->irq.resource_type) {
	case ACPI_RESOURCE_TYPE_IRQ:
		resource[0].type = ACPI_RESOURCE_TYPE_IRQ;
		resource[0].length = sizeof(acpi_resource);
		resource[0].data.irq.triggering = link->irq.triggering;
		resource[0].data.irq.polarity = link->irq.polarity;
		// Edge-triggered interrupts are marked exclusive and level-triggered ones shared.
		resource[0].data.irq.sharable =
			link->irq.triggering == ACPI_EDGE_SENSITIVE ? ACPI_EXCLUSIVE : ACPI_SHARED;
		resource[0].data.irq.interrupt_count = 1;
		resource[0].data.irq.interrupts[0] = (u8)irq;
		break;
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ:
		resource[0].type = ACPI_RESOURCE_TYPE_EXTENDED_IRQ;
		resource[0].length = sizeof(acpi_resource);
		resource[0].data.extended_irq.producer_consumer = ACPI_CONSUMER;
		resource[0].data.extended_irq.triggering = link->irq.triggering;
		resource[0].data.extended_irq.polarity = link->irq.polarity;
		resource[0].data.extended_irq.sharable =
			link->irq.triggering == ACPI_EDGE_SENSITIVE ? ACPI_EXCLUSIVE : ACPI_SHARED;
		resource[0].data.extended_irq.interrupt_count = 1;
		resource[0].data.extended_irq.interrupts[0] = (u32)irq;
		break;
	default:
		printk(KERN_ERR "ACPI: Invalid Resource_type %d\n", link->irq.resource_type);
		kfree(resource);
		return -EINVAL;
	}
	// The end tag closes the list; the kit relies on it to know where the resources stop.
	resource[1].type = ACPI_RESOURCE_TYPE_END_TAG;
	int result = 0;
	acpi_status status = acpi_set_current_resources(link->device->handle, &buffer);
	if (status != AE_OK) {
		acpi_exception("pci_link", __LINE__, status, "Evaluating _SRS");
		result = -ENODEV;
		goto end;
	}
	result = acpi_bus_get_status(link->device);
	if (result) {
		printk(KERN_ERR "ACPI: Unable to read status\n");
		goto end;
	}
	if (!link->device->status.enabled)
		printk(KERN_WARNING "ACPI: %s [%s] disabled and referenced, BIOS bug\n", acpi_device_name(link->device),
			acpi_device_bid(link->device));
	// Reads _CRS back to see what the firmware made of the request; this overwrites irq.active.
	result = acpi_pci_link_get_current(link);
	if (result)
		goto end;
	// If the firmware reports something else, the requested number is trusted and stored, so after
	// success irq.active always equals irq.
	if (link->irq.active != irq) {
		printk(KERN_WARNING "ACPI: %s [%s] BIOS reported IRQ %d, using IRQ %d\n", acpi_device_name(link->device),
			acpi_device_bid(link->device), link->irq.active, irq);
		link->irq.active = (u8)irq;
	}
end:
	kfree(resource);
	return result;
}

int acpi_irq_penalty_init(void)
{
	acpi_pci_link *link;
	list_for_each_entry(link, &acpi_link_list, list) {
		if (link->irq.possible_count) {
			// A link spreads 256 points over its candidates: with four of them each gets 64, with
			// one it gets all 256. Links with little choice thus weigh more on the interrupts they
			// need. Only numbers below 16 are charged here.
			int penalty = PIRQ_PENALTY_PCI_POSSIBLE / link->irq.possible_count;
			for (int i = 0; i < link->irq.possible_count; i++)
				if (link->irq.possible[i] < 16)
					acpi_irq_penalty[link->irq.possible[i]] += penalty;
		} else if (link->irq.active) {
			acpi_irq_penalty[link->irq.active] += PIRQ_PENALTY_PCI_POSSIBLE;
		}
	}
	// The SCI is level-triggered and in constant use, so its interrupt is charged like one a PCI
	// link already uses.
	if (acpi_gbl_FADT.sci_interrupt < ACPI_MAX_IRQS)
		acpi_irq_penalty[acpi_gbl_FADT.sci_interrupt] += PIRQ_PENALTY_PCI_USING;
	return 0;
}

static bool possible_has(acpi_pci_link *link, int irq)
{
	for (int i = 0; i < link->irq.possible_count; i++)
		if (link->irq.possible[i] == irq)
			return true;
	return false;
}

// Picks and programs the interrupt for a link, once. The caller holds acpi_link_lock. Returns 0
// with irq.active set, or -ENODEV if the firmware could not be programmed.
static int acpi_irq_balance_choice(acpi_pci_link *link)
{
	if (link->irq.initialized) {
		if (!link->refcnt)
			acpi_pci_link_set(link, link->irq.active);
		return 0;
	}
	// A current interrupt missing from the possible list is not acceptable as a choice, so it is
	// dropped and the link is treated as having none.
	if (link->irq.active && !possible_has(link, link->irq.active)) {
		if (acpi_strict)
			printk(KERN_WARNING "ACPI: _CRS %d not found in _PRS\n", link->irq.active);
		link->irq.active = 0;
	}
	// The starting candidate is the current interrupt, or else the last possible one; with neither
	// it is 0, which acpi_pci_link_set refuses.
	int irq = link->irq.active ? link->irq.active
		  : link->irq.possible_count ? link->irq.possible[link->irq.possible_count - 1] : 0;
	// With candidates 5, 10 and 11, no current interrupt and the starting penalties, 11 is kept
	// because 10 only ties with it and 5 costs 65536. Once 11 carries 4096 from another link, the
	// same search moves to 10.
	if (acpi_irq_balance || !link->irq.active) {
		// Ties keep the later entry: firmware lists the high interrupts last.
		for (int i = link->irq.possible_count - 1; i >= 0; i--)
			if (acpi_irq_penalty[irq] > acpi_irq_penalty[link->irq.possible[i]])
				irq = link->irq.possible[i];
	}
	if (acpi_pci_link_set(link, irq)) {
		printk(KERN_ERR "ACPI: Unable to set IRQ for %s [%s]. Try pci=noacpi or acpi=off\n",
			acpi_device_name(link->device), acpi_device_bid(link->device));
		return -ENODEV;
	}
	// Charged only after the link is programmed, so a failed attempt does not make the interrupt
	// look busy to later links.
	acpi_irq_penalty[link->irq.active] += PIRQ_PENALTY_PCI_USING;
	printk(KERN_WARNING "ACPI: %s [%s] enabled at IRQ %d\n", acpi_device_name(link->device),
		acpi_device_bid(link->device), link->irq.active);
	link->irq.initialized = 1;
	return 0;
}

static acpi_pci_link *link_of(acpi_handle handle)
{
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device)) {
		printk(KERN_ERR "ACPI: Invalid link device\n");
		return nullptr;
	}
	// driver_data is set by acpi_pci_link_add and cleared on failure or removal, so null means the
	// device has no working link.
	acpi_pci_link *link = static_cast<acpi_pci_link *>(device->driver_data);
	if (!link)
		printk(KERN_ERR "ACPI: Invalid link context\n");
	return link;
}

// Returns the link's interrupt number, or -1 on failure, choosing the interrupt on the first call.
// Later callers get the same number and only raise the count. The three output pointers may be
// null and are written on success only.
int acpi_pci_link_allocate_irq(acpi_handle handle, int index, int *triggering, int *polarity, char **name)
{
	acpi_pci_link *link = link_of(handle);
	if (!link)
		return -1;
	// A link is programmed with exactly one interrupt, so index 0 is the only one that exists.
	if (index) {
		printk(KERN_ERR "ACPI: Invalid index %d\n", index);
		return -1;
	}
	mutex_lock(&acpi_link_lock);
	if (acpi_irq_balance_choice(link)) {
		mutex_unlock(&acpi_link_lock);
		return -1;
	}
	if (!link->irq.active) {
		mutex_unlock(&acpi_link_lock);
		printk(KERN_ERR "ACPI: Link active IRQ is 0!\n");
		return -1;
	}
	link->refcnt++;
	mutex_unlock(&acpi_link_lock);
	if (triggering)
		*triggering = link->irq.triggering;
	if (polarity)
		*polarity = link->irq.polarity;
	if (name)
		*name = acpi_device_bid(link->device);
	return link->irq.active;
}

int acpi_pci_link_free_irq(acpi_handle handle)
{
	acpi_pci_link *link = link_of(handle);
	if (!link)
		return -1;
	mutex_lock(&acpi_link_lock);
	if (!link->irq.initialized) {
		mutex_unlock(&acpi_link_lock);
		printk(KERN_ERR "ACPI: Link isn't initialized\n");
		return -1;
	}
	// The count is never lowered: a link, once enabled for a device, stays enabled.
	if (!link->refcnt)
		acpi_evaluate_object(link->device->handle, "_DIS", nullptr, nullptr);
	mutex_unlock(&acpi_link_lock);
	// Returns the interrupt number the link keeps, not a status; -1 marks failure.
	return link->irq.active;
}

static int acpi_pci_link_add(acpi_device *device)
{
	acpi_pci_link *link = static_cast<acpi_pci_link *>(kzalloc(sizeof(*link), GFP_KERNEL));
	if (!link)
		return -ENOMEM;
	link->device = device;
	strcpy(acpi_device_name(device), "PCI Interrupt Link");
	strcpy(acpi_device_class(device), "pci_irq_routing");
	device->driver_data = link;
	mutex_lock(&acpi_link_lock);
	int result = acpi_pci_link_get_possible(link);
	if (!result) {
		// The result is ignored on purpose of the flow here: a link whose _CRS cannot be read is
		// still registered with active 0, and a choice is made when a device needs it.
		acpi_pci_link_get_current(link);
		char line[160];
		int pos = snprintf(line, sizeof(line), "ACPI: %s [%s] (IRQs", acpi_device_name(device),
			acpi_device_bid(device));
		bool found = false;
		for (int i = 0; i < link->irq.possible_count; i++) {
			// The current interrupt is starred in its place, as in (IRQs 3 4 *5 7). If it is not
			// among the possible ones it follows the bracket instead, so a link with none shows
			// *0.
			bool active = link->irq.active == link->irq.possible[i];
			found |= active;
			pos += snprintf(line + pos, sizeof(line) - pos, active ? " *%d" : " %d", link->irq.possible[i]);
		}
		pos += snprintf(line + pos, sizeof(line) - pos, ")");
		if (!found)
			pos += snprintf(line + pos, sizeof(line) - pos, " *%d", link->irq.active);
		if (!link->device->status.enabled)
			pos += snprintf(line + pos, sizeof(line) - pos, ", disabled.");
		printk(KERN_INFO "%s\n", line);
		list_add_tail(&link->list, &acpi_link_list);
	}
	mutex_unlock(&acpi_link_lock);
	// Every link stays off until a device needs it.
	acpi_evaluate_object(device->handle, "_DIS", nullptr, nullptr);
	if (result) {
		// The link was not put on the list in this case. Clearing the pointer before the free lets
		// link_of report a missing context instead of returning freed memory.
		device->driver_data = nullptr;
		kfree(link);
	}
	return result;
}

static int acpi_pci_link_remove(acpi_device *device, int)
{
	acpi_pci_link *link = static_cast<acpi_pci_link *>(device->driver_data);
	mutex_lock(&acpi_link_lock);
	// Unlinked under the lock before the free, so that a later walk of the list does not meet
	// freed memory.
	list_del(&link->list);
	mutex_unlock(&acpi_link_lock);
	kfree(link);
	device->driver_data = nullptr;
	return 0;
}

static int irqrouter_resume(sys_device *)
{
	acpi_pci_link *link;
	// Only links that a device has claimed are restored, with the same interrupt as before,
	// because drivers still hold that number.
	list_for_each_entry(link, &acpi_link_list, list)
		if (link->refcnt && link->irq.active && link->irq.initialized)
			acpi_pci_link_set(link, link->irq.active);
	return 0;
}

void acpi_penalize_isa_irq(int irq, int active)
{
	// An interrupt in active ISA use costs 1048576 points and one merely claimed 4096. Numbers
	// outside the table are ignored.
	if (irq >= 0 && irq < ACPI_MAX_IRQS)
		acpi_irq_penalty[irq] += active ? PIRQ_PENALTY_ISA_USED : PIRQ_PENALTY_PCI_USING;
}

// "acpi_irq_isa=" and "acpi_irq_pci=": up to 16 numbers separated by commas.
static void acpi_irq_penalty_update(char *str, int used)
{
	for (int i = 0; i < 16; i++) {
		int irq;
		// get_option returns 0 when no number is found, 1 for a number without a comma after it
		// and 2 when a comma follows. For "5,7" it returns 2 with 5, then 1 with 7, which ends the
		// loop.
		int retval = get_option(&str, &irq);
		if (!retval)
			break;
		if (irq < 0 || irq >= ACPI_MAX_IRQS)
			continue;
		// The ISA option adds to what is there, while the PCI option wipes the penalty to 0,
		// including any charge already made.
		if (used)
			acpi_irq_penalty[irq] += PIRQ_PENALTY_ISA_USED;
		else
			acpi_irq_penalty[irq] = PIRQ_PENALTY_PCI_AVAILABLE;
		if (retval != 2)
			break;
	}
}

static int acpi_irq_isa(char *str)
{
	acpi_irq_penalty_update(str, 1);
	return 1;
}
__setup("acpi_irq_isa=", acpi_irq_isa);

static int acpi_irq_pci(char *str)
{
	acpi_irq_penalty_update(str, 0);
	return 1;
}
__setup("acpi_irq_pci=", acpi_irq_pci);

static int acpi_irq_nobalance_set(char *)
{
	acpi_irq_balance = 0;
	return 1;
}
__setup("acpi_irq_nobalance", acpi_irq_nobalance_set);

static int acpi_irq_balance_set(char *)
{
	acpi_irq_balance = 1;
	return 1;
}
__setup("acpi_irq_balance", acpi_irq_balance_set);

// Exists for its resume callback, which reaches irqrouter_resume through the one device registered
// below.
static sysdev_class irqrouter_sysdev_class = {
	.name = "irqrouter",
	.resume = irqrouter_resume,
};

static sys_device device_irqrouter = {
	.id = 0,
	.cls = &irqrouter_sysdev_class,
};

static int irqrouter_init_sysfs(void)
{
	if (acpi_disabled || acpi_noirq)
		return 0;
	// The class has to be registered before the device that refers to it; if that fails, the
	// device is not attempted.
	int error = sysdev_class_register(&irqrouter_sysdev_class);
	if (!error)
		error = sysdev_register(&device_irqrouter);
	return error;
}
device_initcall(irqrouter_init_sysfs);

int acpi_pci_link_init(void)
{
	if (acpi_noirq)
		return 0;
	// Boot options are parsed before this initcall, so -1 here means neither balance option was
	// given. Balancing is then on only when acpi_irq_model is 1.
	if (acpi_irq_balance == -1)
		acpi_irq_balance = acpi_irq_model == 1 ? 1 : 0;
	// Registration leads to acpi_pci_link_add for matching devices, so the balance mode is settled
	// first.
	if (acpi_bus_register_driver(&acpi_pci_link_driver) < 0)
		return -ENODEV;
	return 0;
}

subsys_initcall(acpi_pci_link_init);

}  // extern "C"
