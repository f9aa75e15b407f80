// The memory map exactly as the firmware reported it, one directory per range under
// /sys/firmware/memmap, before the kernel trimmed or merged anything.
#include <asm/page_types.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/firmware-map.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

// Records firmware memory ranges during boot and publishes them later. Both add functions allocate
// a zeroed entry and pass it to firmware_map_add_entry, which initialises its kobject and appends
// it to map_entries. memmap_init then walks that list once and gives each entry a numbered
// directory, so a range must be recorded before that to be shown.
struct firmware_map_entry {
	u64 start;
	u64 end;  // inclusive
	// Only the pointer is kept, so the string must outlive the entry.
	const char *type;
	list_head list;
	kobject kobj;
};

struct memmap_attribute {
	// Must stay first, as memmap_attr_show casts the attribute pointer to memmap_attribute.
	attribute attr;
	ssize_t (*show)(firmware_map_entry *entry, char *buf);
};

LIST_HEAD(map_entries);

ssize_t start_show(firmware_map_entry *entry, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "0x%llx\n", entry->start);
}

ssize_t end_show(firmware_map_entry *entry, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "0x%llx\n", entry->end);
}

ssize_t type_show(firmware_map_entry *entry, char *buf) { return snprintf(buf, PAGE_SIZE, "%s\n", entry->type); }

memmap_attribute memmap_start_attr = {{"start", nullptr, 0444}, start_show};
memmap_attribute memmap_end_attr = {{"end", nullptr, 0444}, end_show};
memmap_attribute memmap_type_attr = {{"type", nullptr, 0444}, type_show};

// Installed through the ktype, so the three files appear with each directory when its kobject is
// added.
attribute *def_attrs[] = {&memmap_start_attr.attr, &memmap_end_attr.attr, &memmap_type_attr.attr, nullptr};

ssize_t memmap_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	auto *entry = (firmware_map_entry *)((char *)kobj - __builtin_offsetof(firmware_map_entry, kobj));
	return ((memmap_attribute *)attr)->show(entry, buf);
}

const sysfs_ops memmap_attr_ops = {memmap_attr_show, nullptr};

// Entries are never freed.
kobj_type memmap_ktype = {nullptr, &memmap_attr_ops, def_attrs};

int firmware_map_add_entry(u64 start, u64 end, const char *type, firmware_map_entry *entry)
{
	// end is inclusive, so start equal to end is a valid range of one byte.
	BUG_ON(start > end);
	entry->start = start;
	entry->end = end;
	entry->type = type;
	INIT_LIST_HEAD(&entry->list);
	// Only initialised here; adding it to sysfs has to wait for the kset that memmap_init creates.
	kobject_init(&entry->kobj, &memmap_ktype);
	list_add_tail(&entry->list, &map_entries);
	return 0;
}

int memmap_init(void)
{
	kset *memmap_kset = kset_create_and_add("memmap", nullptr, firmware_kobj);
	if (WARN_ON(!memmap_kset))
		return -ENOMEM;
	int i = 0;
	for (list_head *l = map_entries.next; l != &map_entries; l = l->next) {
		auto *entry = (firmware_map_entry *)((char *)l - __builtin_offsetof(firmware_map_entry, list));
		entry->kobj.kset = memmap_kset;
		// Directories are numbered in the order the ranges were recorded. A failure costs that
		// range its directory, and the walk goes on.
		if (kobject_add(&entry->kobj, nullptr, "%d", i++))
			kobject_put(&entry->kobj);
	}
	return 0;
}
late_initcall(memmap_init);

}  // namespace

extern "C" {

int firmware_map_add(u64 start, u64 end, const char *type)
{
	// Zeroed: the kobject must not look initialised already.
	auto *entry = (firmware_map_entry *)kzalloc(sizeof(firmware_map_entry), GFP_ATOMIC);
	if (!entry)
		return -ENOMEM;
	return firmware_map_add_entry(start, end, type, entry);
}

int firmware_map_add_early(u64 start, u64 end, const char *type)
{
	// For use before the slab allocator is up: 32-byte alignment, preferably from 16 MB upwards.
	auto *entry = (firmware_map_entry *)__alloc_bootmem(sizeof(firmware_map_entry), 32, 0x1000000);
	if (WARN_ON(!entry))
		return -ENOMEM;
	memset(entry, 0, sizeof(*entry));
	return firmware_map_add_entry(start, end, type, entry);
}

}  // extern "C"
