// /dev/agpgart's commands from outside: a run of commands from one controller and a client
// process, each with its record taken from the input (keys, page counts, types, offsets,
// segment lists with any count). Every record the kernel reads lies in memory the run owns;
// a segment list may point anywhere. After the files close, the bridge must be free again,
// every block freed and the translation table back to empty.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host_kernel.h"

#include "capable_host.h"
#include "fake_machine.h"

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/kdev_t.h>
#include <quorv/mm.h>
#include <quorv/miscdevice.h>
#include <quorv/pci.h>
#include <quorv/sched.h>

#include <quorv/agp.h>
#include "../../drivers/char/agp/agp_user.h"

namespace {

// A chipset with a 4 MB aperture and a table in system memory, flushes that do nothing.
const aper_size_info_fixed sizes[1] = {{4, 1024, 0}};
int fetch_size(void)
{
	agp_bridge->previous_size = agp_bridge->current_size = sizes;
	agp_bridge->aperture_size_idx = 0;
	return 4;
}
int configure(void) { return 0; }
void no_enable(agp_bridge_data *, u32) {}
void tlb_flush(agp_memory *) {}
void cache_flush(void) {}

agp_bridge_driver make_driver()
{
	agp_bridge_driver d{};
	d.aperture_sizes = sizes;
	d.num_aperture_sizes = 1;
	d.size_type = FIXED_APER_SIZE;
	d.fetch_size = fetch_size;
	d.configure = configure;
	d.agp_enable = no_enable;
	d.tlb_flush = tlb_flush;
	d.mask_memory = agp_generic_mask_memory;
	d.cache_flush = cache_flush;
	d.create_gatt_table = agp_generic_create_gatt_table;
	d.free_gatt_table = agp_generic_free_gatt_table;
	d.insert_memory = agp_generic_insert_memory;
	d.remove_memory = agp_generic_remove_memory;
	d.alloc_by_type = agp_generic_alloc_by_type;
	d.free_by_type = agp_generic_free_by_type;
	d.agp_alloc_page = agp_generic_alloc_page;
	d.agp_alloc_pages = agp_generic_alloc_pages;
	d.agp_destroy_page = agp_generic_destroy_page;
	d.agp_destroy_pages = agp_generic_destroy_pages;
	d.agp_type_to_mask_type = agp_generic_type_to_mask_type;
	return d;
}
const agp_bridge_driver driver = make_driver();
pci_dev host_dev;
inode *node;
const file_operations *ops;

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

struct World {
	World()
	{
		host_reset();
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		totalram_pages = 256 * 256;
		devices_init();
		classes_init();
		idr_init_cache();
		chrdev_init();
		check(misc_init() == 0);
		agp_bridge_data *bridge = agp_alloc_bridge();
		bridge->dev = &host_dev;
		bridge->driver = &driver;
		check(agp_add_bridge(bridge) == 0);
		for (list_head *p = misc_list.next; p != &misc_list; p = p->next)
			if (container_of(p, miscdevice, list)->minor == AGP_MINOR)
				ops = container_of(p, miscdevice, list)->fops;
		check(ops != nullptr);
		static inode dev_node;
		node = &dev_node;
		node->i_rdev = MKDEV(10, AGP_MINOR);
	}
};

const unsigned int commands[] = {AGPIOC_INFO, AGPIOC_ACQUIRE, AGPIOC_RELEASE, AGPIOC_SETUP,
	AGPIOC_RESERVE, AGPIOC_PROTECT, AGPIOC_ALLOCATE, AGPIOC_DEALLOCATE, AGPIOC_BIND,
	AGPIOC_UNBIND, AGPIOC_CHIPSET_FLUSH};

// Records the commands read: room for the largest, with segment lists up to 64 entries.
unsigned char record[16 + 64 * sizeof(agp_segment)];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static World world;
	file files[2] = {};
	const pid_t pids[2] = {100, 200};
	host_set_capable(true);
	for (int i = 0; i < 2; i++) {
		current->pid = pids[i];
		check(ops->open(node, &files[i]) == 0);
	}

	const uint8_t *p = data, *end = data + size;
	while (end - p >= 2) {
		int who = p[0] & 1;
		unsigned int cmd = commands[(p[0] >> 1) % (sizeof(commands) / sizeof(commands[0]))];
		size_t len = p[1] % (sizeof(record) + 1);
		p += 2;
		if ((size_t)(end - p) < len)
			len = (size_t)(end - p);
		memset(record, 0, sizeof(record));
		memcpy(record, p, len);
		p += len;
		unsigned long arg = (unsigned long)record;
		if (cmd == AGPIOC_DEALLOCATE) {
			arg = record[0];
		} else if (cmd == AGPIOC_RESERVE) {
			// The segment list follows the region in the record, or lies in the page
			// that faults when the input asks.
			agp_region region;
			memcpy(&region, record, sizeof(region));
			region.seg_list = (region.seg_list & 1) ? 16 : (u32)(unsigned long)(record + 16);
			if (region.seg_count > 64 && region.seg_count < AGP_MAX_SEGMENTS)
				region.seg_count %= 65;
			region.pid = pids[region.pid & 1];
			memcpy(record, &region, sizeof(region));
		}
		current->pid = pids[who];
		ops->unlocked_ioctl(&files[who], cmd, arg);
	}
	for (int i = 0; i < 2; i++) {
		current->pid = pids[i];
		check(ops->release(node, &files[i]) == 0);
	}
	check(agp_bridge->agp_in_use.counter == 0);
	check(agp_bridge->current_memory_agp.counter == 0);
	for (int i = 0; i < 1024; i++)
		check(agp_bridge->gatt_table[i] == 0);
	return 0;
}
