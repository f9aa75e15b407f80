// The record cache and the hash table of the page shares, sized at boot from the memory.
#include <quorv/beancounter.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

extern "C" {
void ub_init_pbc(void)
{
	pb_cachep = kmem_cache_create("page_beancounter", sizeof(page_beancounter), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	unsigned long quarter = num_physpages / 4;
	unsigned long entries = 2;
	while (entries <= quarter)
		entries <<= 1;
	printk(KERN_INFO "Page beancounter hash is %lu entries.\n", entries);
	unsigned long size = entries * sizeof(page_beancounter *);
	pb_hash_table = static_cast<page_beancounter **>(vmalloc(size));
	if (!pb_hash_table)
		panic("Can't allocate page beancounter hash\n");
	memset(pb_hash_table, 0, size);
	pb_hash_mask = entries - 1;
	ub_init_io(pb_cachep);
}
}
