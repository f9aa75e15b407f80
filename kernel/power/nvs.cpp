// The firmware's NVS memory: ranges the firmware expects unchanged after a hibernation, copied
// before the image is made and put back after it is restored.
#include <asm/io.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/suspend.h>

extern "C" {

// A chunk of the firmware's NVS memory within one page, and its copy while hibernating.
struct nvs_page {
	unsigned long phys_start;
	unsigned int size;
	void *kaddr;
	void *data;
	list_head node;
};

static LIST_HEAD(nvs_list);

int hibernate_nvs_register(unsigned long start, unsigned long size)
{
	LIST_HEAD(chunks);
	while (size > 0) {
		nvs_page *entry = static_cast<nvs_page *>(kzalloc(sizeof(*entry), GFP_KERNEL));
		if (!entry)
			goto error;
		unsigned long in_page = PAGE_SIZE - (start & ~PAGE_MASK);
		entry->phys_start = start;
		entry->size = (unsigned int)(size < in_page ? size : in_page);
		list_add_tail(&entry->node, &chunks);
		start += entry->size;
		size -= entry->size;
	}
	while (!list_empty(&chunks))
		list_move_tail(chunks.next, &nvs_list);
	return 0;
error:
	// Only this range's chunks go: the ranges recorded before are still the firmware's.
	while (!list_empty(&chunks)) {
		nvs_page *entry = list_first_entry(&chunks, nvs_page, node);
		list_del(&entry->node);
		kfree(entry);
	}
	return -ENOMEM;
}

void hibernate_nvs_free(void)
{
	nvs_page *entry;
	list_for_each_entry (entry, &nvs_list, node) {
		if (entry->data) {
			free_page((unsigned long)entry->data);
			entry->data = nullptr;
		}
		if (entry->kaddr) {
			iounmap(entry->kaddr);
			entry->kaddr = nullptr;
		}
	}
}

int hibernate_nvs_alloc(void)
{
	nvs_page *entry;
	list_for_each_entry (entry, &nvs_list, node) {
		entry->data = (void *)__get_free_page(GFP_KERNEL);
		if (!entry->data) {
			hibernate_nvs_free();
			return -ENOMEM;
		}
	}
	return 0;
}

void hibernate_nvs_save(void)
{
	printk(KERN_INFO "PM: Saving platform NVS memory\n");
	nvs_page *entry;
	list_for_each_entry (entry, &nvs_list, node) {
		if (!entry->data)
			continue;
		entry->kaddr = ioremap_nocache(entry->phys_start, entry->size);
		if (entry->kaddr)
			memcpy(entry->data, entry->kaddr, entry->size);
	}
}

void hibernate_nvs_restore(void)
{
	printk(KERN_INFO "PM: Restoring platform NVS memory\n");
	nvs_page *entry;
	list_for_each_entry (entry, &nvs_list, node)
		if (entry->data && entry->kaddr)
			memcpy(entry->kaddr, entry->data, entry->size);
}

}  // extern "C"
