// Start-up of the name caches: the dentry and inode hashes sized by memory or by the boot
// options, then the caches and the subsystems that build on them.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/cdev.h>
#include <quorv/dcache.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/mount.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

namespace {

unsigned long dhash_entries;
unsigned long ihash_entries;

int __init set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}

int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}

void __init dcache_init_early(void)
{
	dentry_hashtable = static_cast<hlist_head *>(alloc_large_system_hash(
		"Dentry cache", sizeof(hlist_head), dhash_entries, 13, HASH_EARLY, &d_hash_shift,
		&d_hash_mask, 0));
	for (unsigned i = 0; i < (1U << d_hash_shift); i++)
		dentry_hashtable[i].first = nullptr;
}

}  // namespace

__setup("dhash_entries=", set_dhash_entries);
__setup("ihash_entries=", set_ihash_entries);

extern "C" {

void __init inode_init_early(void)
{
	inode_hashtable = static_cast<hlist_head *>(alloc_large_system_hash(
		"Inode-cache", sizeof(hlist_head), ihash_entries, 14, HASH_EARLY, &i_hash_shift,
		&i_hash_mask, 0));
	for (unsigned i = 0; i < (1U << i_hash_shift); i++)
		inode_hashtable[i].first = nullptr;
}

void __init vfs_caches_init_early(void)
{
	dcache_init_early();
	inode_init_early();
}

void __init vfs_caches_init(unsigned long mempages)
{
	unsigned long free = nr_free_pages();
	unsigned long used = mempages > free ? mempages - free : 0;
	unsigned long reserve = min_t(unsigned long, used * 3 / 2, mempages - 1);
	mempages -= reserve;
	names_cachep = kmem_cache_create("names_cache", 4096, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	dcache_init();
	inode_init();
	files_init(mempages);
	mnt_init();
	bdev_cache_init();
	chrdev_init();
}

}  // extern "C"
