// Start-up of disk quota: the messages, the fs.quota settings, the record cache and its
// shrinker, and the warnings' netlink family.
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/shrinker.h>
#include <quorv/sysctl.h>

#include "dquot_internal.h"

extern "C" {

// Ties the quota core into the rest of the kernel once, when fs_initcall runs dquot_init. The
// sysctl table points straight at the dqstats counters and flag_print_warnings, so reading
// fs.quota shows live values and writing warnings affects the next terminal message. Memory
// pressure arrives through the shrinker and is passed on to shrink_dqcache_memory, which is why
// the cache is set up before the shrinker is registered.
static int shrink_dqcache(int nr, gfp_t) { return shrink_dqcache_memory(nr); }

static shrinker dqcache_shrinker = {.shrink = shrink_dqcache, .seeks = 2};

#define DQSTAT(name, field)                                                                         \
	{.ctl_name = 0, .procname = name, .data = &dqstats.field, .maxlen = sizeof(int), .mode = 0444,   \
	 .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec, .strategy = nullptr,         \
	 .extra1 = nullptr, .extra2 = nullptr}

// The counters are read-only (0444) and warnings is writable by its owner (0644); the empty last
// entry ends the table.
static ctl_table fs_dqstats_table[] = {
	DQSTAT("lookups", lookups),
	DQSTAT("drops", drops),
	DQSTAT("reads", reads),
	DQSTAT("writes", writes),
	DQSTAT("cache_hits", cache_hits),
	DQSTAT("allocated_dquots", allocated_dquots),
	DQSTAT("free_dquots", free_dquots),
	DQSTAT("syncs", syncs),
	{.ctl_name = 0, .procname = "warnings", .data = &flag_print_warnings, .maxlen = sizeof(int),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec,
	 .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};

static const ctl_path fs_quota_path[] = {{"fs", CTL_FS}, {"quota", 0}, {nullptr, 0}};

int dquot_init(void)
{
	printk(KERN_NOTICE "VFS: Disk quotas %s\n", "dquot_6.5.2");
	register_sysctl_paths(fs_quota_path, fs_dqstats_table);
	dquot_cache_init();
	printk("Dquot-cache hash table entries: %ld (order %ld, %ld bytes)\n", 1024L, 0L, 4096L);
	register_shrinker(&dqcache_shrinker);
	quota_netlink_init();
	return 0;
}

}

fs_initcall(dquot_init);
