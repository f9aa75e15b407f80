// The "power" ACPI driver: a record per power-resource object, its state read at start and
// after a resume, and /proc/acpi/power_resource/<bus id>/state.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "internal.h"
#include "power.h"

extern "C" {

// Binds to power-resource objects and gives each a record that power.cpp finds through
// driver_data. acpi_power_init creates the proc directory and registers the driver; acpi_power_add
// then fills the record from the object, reads its state and publishes the proc file. Reads of
// that file ask the hardware for the state and count the references under resource_lock.
// acpi_power_remove undoes the add, and acpi_power_resume turns a resource on again if it is off
// while still held.
#define ACPI_POWER_DEVICE_NAME "Power Resource"
#define ACPI_POWER_CLASS "power_resource"

static proc_dir_entry *acpi_power_dir;

// A missing record or a failed _STA gives an empty file rather than a read error.
static int acpi_power_seq_show(seq_file *seq, void *)
{
	auto *resource = static_cast<acpi_power_resource *>(seq->private_);
	if (!resource)
		return 0;
	int state;
	if (acpi_power_get_state(resource->device->handle, &state))
		return 0;
	seq_puts(seq, "state:                   ");
	switch (state) {
	case ACPI_POWER_RESOURCE_STATE_ON:
		seq_puts(seq, "on\n");
		break;
	case ACPI_POWER_RESOURCE_STATE_OFF:
		seq_puts(seq, "off\n");
		break;
	default:
		seq_puts(seq, "unknown\n");
		break;
	}
	int count = 0;
	// Holders come and go through acpi_power_on and acpi_power_off_device, which change the list
	// under this lock.
	mutex_lock(&resource->resource_lock);
	list_head *node;
	list_for_each(node, &resource->reference)
		count++;
	mutex_unlock(&resource->resource_lock);
	seq_printf(seq, "system level:            S%d\norder:                   %d\nreference count:         %d\n",
		(int)resource->system_level, (int)resource->order, count);
	return 0;
}

static int acpi_power_open_fs(inode *inode, file *f)
{
	// The inode data is the driver_data pointer that acpi_power_add_fs gave to proc_create_data,
	// so it must be set before the file is created.
	return single_open(f, acpi_power_seq_show, proc_inode_data(inode));
}

static const file_operations acpi_power_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = acpi_power_open_fs,
	.release = single_release,
};

// On -EIO the directory stays recorded in dir.entry, so the caller's free_resource can take it
// down.
static int acpi_power_add_fs(acpi_device *device)
{
	if (!device->dir.entry) {
		device->dir.entry = proc_mkdir(acpi_device_bid(device), acpi_power_dir);
		if (!device->dir.entry)
			return -ENODEV;
	}
	if (!proc_create_data("state", 0444, static_cast<proc_dir_entry *>(device->dir.entry), &acpi_power_fops,
		    device->driver_data))
		return -EIO;
	return 0;
}

// Does nothing without a directory, so failed adds can call it before any file exists. The file
// goes before the directory that contains it.
static void acpi_power_remove_fs(acpi_device *device)
{
	if (!device->dir.entry)
		return;
	remove_proc_entry("state", static_cast<proc_dir_entry *>(device->dir.entry));
	remove_proc_entry(acpi_device_bid(device), acpi_power_dir);
	device->dir.entry = nullptr;
}

// Shared by the failure paths of acpi_power_add; no references are freed here, as the list is
// still empty then.
static void free_resource(acpi_device *device, acpi_power_resource *resource)
{
	acpi_power_remove_fs(device);
	device->driver_data = nullptr;
	kfree(resource);
}

static int acpi_power_add(acpi_device *device)
{
	if (!device)
		return -EINVAL;
	auto *resource = static_cast<acpi_power_resource *>(kzalloc(sizeof(acpi_power_resource), GFP_KERNEL));
	if (!resource)
		return -ENOMEM;
	resource->device = device;
	// The lock and list must be ready before driver_data makes the record reachable.
	mutex_init(&resource->resource_lock);
	INIT_LIST_HEAD(&resource->reference);
	// name holds four characters and the terminator; strlcpy cuts anything longer.
	strlcpy(resource->name, acpi_device_bid(device), sizeof(resource->name));
	strcpy(acpi_device_name(device), ACPI_POWER_DEVICE_NAME);
	strcpy(acpi_device_class(device), ACPI_POWER_CLASS);
	device->driver_data = resource;

	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	// A null method name evaluates the object itself, which for a power resource yields its system
	// level and order. The interpreter allocates the result, and it must be freed here on each
	// path.
	auto *object = acpi_evaluate_object(device->handle, nullptr, nullptr, &buffer) == AE_OK
			       ? static_cast<acpi_object *>(buffer.pointer)
			       : nullptr;
	if (!object || object->type != ACPI_TYPE_POWER) {
		kfree(object);
		free_resource(device, resource);
		return -ENODEV;
	}
	resource->system_level = object->power_resource.system_level;
	resource->order = object->power_resource.resource_order;
	kfree(object);

	int state;
	int result = acpi_power_get_state(device->handle, &state);
	if (result) {
		free_resource(device, resource);
		return result;
	}
	// A resource has no D-states of its own: on is recorded as D0 and off as D3, as acpi_power_on
	// and acpi_power_off_device also do.
	switch (state) {
	case ACPI_POWER_RESOURCE_STATE_ON:
		device->power.state = ACPI_STATE_D0;
		break;
	case ACPI_POWER_RESOURCE_STATE_OFF:
		device->power.state = ACPI_STATE_D3;
		break;
	default:
		device->power.state = ACPI_STATE_UNKNOWN;
		break;
	}
	result = acpi_power_add_fs(device);
	if (result) {
		free_resource(device, resource);
		return result;
	}
	printk(KERN_INFO "ACPI: %s [%s] (%s)\n", acpi_device_name(device), acpi_device_bid(device),
		state ? "on" : "off");
	return 0;
}

static int acpi_power_remove(acpi_device *device, int)
{
	if (!device || !device->driver_data)
		return -EINVAL;
	auto *resource = static_cast<acpi_power_resource *>(device->driver_data);
	// The proc file carries a pointer to the record, so it goes before the record is freed.
	acpi_power_remove_fs(device);
	mutex_lock(&resource->resource_lock);
	acpi_power_reference *ref, *tmp;
	list_for_each_entry_safe(ref, tmp, &resource->reference, node) {
		list_del(&ref->node);
		kfree(ref);
	}
	mutex_unlock(&resource->resource_lock);
	// Cleared so that later lookups through acpi_power_get_context get -ENODEV instead of freed
	// memory.
	device->driver_data = nullptr;
	kfree(resource);
	return 0;
}

static int acpi_power_resume(acpi_device *device)
{
	if (!device || !device->driver_data)
		return -EINVAL;
	auto *resource = static_cast<acpi_power_resource *>(device->driver_data);
	int state;
	int result = acpi_power_get_state(device->handle, &state);
	if (result)
		return result;
	mutex_lock(&resource->resource_lock);
	acpi_device *holder = nullptr;
	// Any holder will do: it is already on the list, so acpi_power_on adds no reference and just
	// evaluates _ON.
	if (state == ACPI_POWER_RESOURCE_STATE_OFF && !list_empty(&resource->reference))
		holder = list_first_entry(&resource->reference, acpi_power_reference, node)->device;
	// Must be released before acpi_power_on, which takes the same non-recursive lock.
	mutex_unlock(&resource->resource_lock);
	return holder ? acpi_power_on(device->handle, holder) : 0;
}

// acpi_device_set_id gives this id to objects of type ACPI_BUS_TYPE_POWER; the empty id ends the
// table.
static const acpi_device_id power_device_ids[] = {{"QRVPOWER", 0}, {"", 0}};

// Filled by position, so the entries must keep the order of the structure's members.
static acpi_driver acpi_power_driver = {
	"power",
	ACPI_POWER_CLASS,
	power_device_ids,
	0,
	{acpi_power_add, acpi_power_remove, nullptr, nullptr, acpi_power_resume, nullptr, nullptr, nullptr},
	{},
	nullptr,
};

int acpi_power_init(void)
{
	// Comes before the registration, which can call acpi_power_add at once for devices already on
	// the bus, and that needs the parent directory.
	acpi_power_dir = proc_mkdir(ACPI_POWER_CLASS, acpi_root_dir);
	if (!acpi_power_dir)
		return -ENODEV;
	if (acpi_bus_register_driver(&acpi_power_driver) < 0) {
		remove_proc_entry(ACPI_POWER_CLASS, acpi_root_dir);
		acpi_power_dir = nullptr;
		return -ENODEV;
	}
	return 0;
}

}  // extern "C"
