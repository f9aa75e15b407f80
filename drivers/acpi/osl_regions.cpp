// The firmware's operation-region ranges (SystemMemory and SystemIO) as the interpreter meets
// them, and the check native drivers make against them before claiming the same ranges.
#include <quorv/acpi/kit_namespace.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/list.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {

// Keeps a list of the address ranges that firmware declares and answers whether a driver's range
// overlaps one. The interpreter adds ranges through acpi_os_validate_address and drops them
// through acpi_os_invalidate_address; identical ranges share one counted entry. Drivers come in
// through the two region helpers or acpi_check_resource_conflict. acpi_res_lock guards the list
// and the counts, and acpi_enforce_resources decides whether ranges are recorded and whether an
// overlap is refused or only reported.
struct acpi_res_list {
	resource_size_t start;
	resource_size_t end;
	u8 resource_type;
	// Four characters, the length of an ACPI name segment, and the terminating zero; longer names
	// are cut by strlcpy.
	char name[5];
	list_head resource_list;
	int count;
};

static LIST_HEAD(resource_list_head);
static DEFINE_SPINLOCK(acpi_res_lock);

#define ENFORCEMENT_NO 0
#define ENFORCEMENT_LAX 1
#define ENFORCEMENT_STRICT 2
int acpi_enforce_resources = ENFORCEMENT_STRICT;

static bool tracked_space(u8 space)
{
	return acpi_enforce_resources != ENFORCEMENT_NO &&
	       (space == ACPI_ADR_SPACE_SYSTEM_MEMORY || space == ACPI_ADR_SPACE_SYSTEM_IO);
}

acpi_status acpi_os_validate_address(u8 space_id, acpi_physical_address address, acpi_size length, char *name)
{
	if (!tracked_space(space_id) || !length)
		return AE_OK;
	// Allocated before the lock is taken, since GFP_KERNEL may sleep and a spinlock holder may
	// not. Running out of memory is reported as success: the region stays usable but is not
	// tracked.
	acpi_res_list *res = static_cast<acpi_res_list *>(kzalloc(sizeof(*res), GFP_KERNEL));
	if (!res)
		return AE_OK;
	strlcpy(res->name, name ? name : "", sizeof(res->name));
	res->start = (resource_size_t)address;
	// The end is inclusive: address 0x400 with length 0x10 is stored as 0x400 to 0x40f. A zero
	// length has already been turned away above, so the subtraction cannot put the end before the
	// start.
	res->end = (resource_size_t)(address + length - 1);
	res->resource_type = space_id;
	res->count = 1;
	spin_lock(&acpi_res_lock);
	acpi_res_list *pos;
	list_for_each_entry(pos, &resource_list_head, resource_list) {
		if (pos->resource_type == space_id && pos->start == res->start && pos->end == res->end) {
			pos->count++;
			spin_unlock(&acpi_res_lock);
			kfree(res);
			return AE_OK;
		}
	}
	list_add_tail(&res->resource_list, &resource_list_head);
	spin_unlock(&acpi_res_lock);
	return AE_OK;
}

acpi_status acpi_os_invalidate_address(u8 space_id, acpi_physical_address address, acpi_size length)
{
	if (!tracked_space(space_id))
		return AE_OK;
	acpi_res_list *pos, *found = nullptr;
	spin_lock(&acpi_res_lock);
	list_for_each_entry(pos, &resource_list_head, resource_list) {
		// Only an exact match of space, start and end counts; a range that merely overlaps an
		// entry leaves it alone.
		if (pos->resource_type == space_id && pos->start == address && pos->end + 1 == address + length) {
			if (--pos->count == 0) {
				list_del(&pos->resource_list);
				// Unlinked under the lock but freed after it. When nothing was found or users
				// remain, found is null and kfree does nothing.
				found = pos;
			}
			break;
		}
	}
	spin_unlock(&acpi_res_lock);
	kfree(found);
	return AE_OK;
}

int acpi_check_resource_conflict(const resource *res)
{
	if (acpi_enforce_resources == ENFORCEMENT_NO)
		return 0;
	bool io = res->flags & RES_TYPE_IO;
	if (!io && !(res->flags & RES_TYPE_MEM))
		return 0;
	u8 space = io ? ACPI_ADR_SPACE_SYSTEM_IO : ACPI_ADR_SPACE_SYSTEM_MEMORY;
	acpi_res_list clash = {};
	bool clashed = false;
	acpi_res_list *pos;
	spin_lock(&acpi_res_lock);
	list_for_each_entry(pos, &resource_list_head, resource_list) {
		if (pos->resource_type != space)
			continue;
		// Both ends are inclusive, so sharing one address is a conflict: 0x40f-0x41e clashes with
		// 0x400-0x40f, while 0x410-0x41f does not.
		if (res->end >= pos->start && pos->end >= res->start) {
			// Copied because the entry may be freed by acpi_os_invalidate_address once the lock is
			// dropped, and the message below still needs its fields.
			clash = *pos;
			clashed = true;
			break;
		}
	}
	spin_unlock(&acpi_res_lock);
	if (!clashed)
		return 0;
	bool lax = acpi_enforce_resources == ENFORCEMENT_LAX;
	printk("%sACPI: %s resource %s [0x%llx-0x%llx] conflicts with ACPI region %s [0x%llx-0x%llx]\n",
		lax ? KERN_WARNING : KERN_ERR, io ? "I/O" : "Memory", res->name, (unsigned long long)res->start,
		(unsigned long long)res->end, clash.name, (unsigned long long)clash.start, (unsigned long long)clash.end);
	if (lax)
		printk(KERN_NOTICE "ACPI: This conflict may cause random problems and system instability\n");
	printk(KERN_INFO "ACPI: If an ACPI driver is available for this device, you should use it instead of "
			 "the native driver\n");
	// In lax mode the driver is warned but may go ahead; in strict mode it gets -EBUSY.
	return lax ? 0 : -EBUSY;
}

int acpi_check_region(resource_size_t start, resource_size_t n, const char *name)
{
	resource res = {start, start + n - 1, name, RES_TYPE_IO, nullptr, nullptr, nullptr};
	return acpi_check_resource_conflict(&res);
}

int acpi_check_mem_region(resource_size_t start, resource_size_t n, const char *name)
{
	resource res = {start, start + n - 1, name, RES_TYPE_MEM, nullptr, nullptr, nullptr};
	return acpi_check_resource_conflict(&res);
}

static int acpi_enforce_resources_setup(char *str)
{
	if (!str || !*str)
		return 0;
	if (!strcmp("strict", str))
		acpi_enforce_resources = ENFORCEMENT_STRICT;
	else if (!strcmp("lax", str))
		acpi_enforce_resources = ENFORCEMENT_LAX;
	else if (!strcmp("no", str))
		acpi_enforce_resources = ENFORCEMENT_NO;
	// An unknown word is accepted and leaves the mode unchanged.
	return 1;
}
__setup("acpi_enforce_resources=", acpi_enforce_resources_setup);

}  // extern "C"
