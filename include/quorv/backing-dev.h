// Backing devices: where a mapping's pages go, how their dirty pages are counted and written
// back, the device's congestion state and its flusher threads.
#pragma once

#include <asm/irqflags.h>
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/fs_inode.h>
#include <quorv/list.h>
#include <quorv/percpu_counter.h>
#include <quorv/proportions.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/wait.h>

#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

// backing_dev_info state bits.
enum bdi_state {
	BDI_pending = 0,        // a flusher thread is being started
	BDI_wb_alloc = 1,
	BDI_async_congested = 2,
	BDI_sync_congested = 3,
	BDI_registered = 4,
	BDI_unused = 5,
};

enum bdi_stat_item {
	BDI_RECLAIMABLE,
	BDI_WRITEBACK,
	NR_BDI_STAT_ITEMS
};

// backing_dev_info capabilities.
#define BDI_CAP_NO_ACCT_DIRTY 0x00000001
#define BDI_CAP_NO_WRITEBACK 0x00000002
#define BDI_CAP_MAP_COPY 0x00000004
#define BDI_CAP_MAP_DIRECT 0x00000008
#define BDI_CAP_READ_MAP 0x00000010
#define BDI_CAP_WRITE_MAP 0x00000020
#define BDI_CAP_EXEC_MAP 0x00000040
#define BDI_CAP_NO_ACCT_WB 0x00000080
#define BDI_CAP_SWAP_BACKED 0x00000100
#define BDI_CAP_VMFLAGS (BDI_CAP_READ_MAP | BDI_CAP_WRITE_MAP | BDI_CAP_EXEC_MAP)
#define BDI_CAP_NO_ACCT_AND_WRITEBACK \
	(BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB)

// A counter may be off by this much per CPU before it is folded.
#define BDI_STAT_BATCH bdi_stat_batch()

extern "C" {
struct address_space;
struct backing_dev_info;
struct dentry;
struct device;
struct page;
struct task_struct;

// One flusher thread's state.
struct bdi_writeback {
	list_head list;               // in the device's wb_list
	backing_dev_info *bdi;
	unsigned int nr;              // its bit in wb_mask
	unsigned long last_old_flush; // jiffies of the last periodic flush
	task_struct *task;            // the flusher thread, or none
	list_head b_dirty;            // dirty inodes, newest at the head
	list_head b_io;               // inodes of this pass, taken from the tail
	list_head b_more_io;          // inodes to retry after this pass
};

struct backing_dev_info {
	list_head bdi_list;
	rcu_head rcu_head;
	unsigned long ra_pages;   // readahead window in pages
	unsigned long state;      // enum bdi_state bits
	unsigned int capabilities;
	int (*congested_fn)(void *, int);
	void *congested_data;
	void (*unplug_io_fn)(backing_dev_info *, page *);
	void *unplug_io_data;
	const char *name;
	percpu_counter bdi_stat[NR_BDI_STAT_ITEMS];
	prop_local_percpu completions;
	int dirty_exceeded;
	unsigned int min_ratio;
	unsigned int max_ratio, max_prop_frac;
	bdi_writeback wb;
	spinlock_t wb_lock;       // guards wb_list
	list_head wb_list;        // flusher states with a running thread
	unsigned long wb_mask;
	unsigned int wb_cnt;
	list_head work_list;      // queued write-out requests
	device *dev;              // the "bdi" class device; none until registered
	dentry *debug_dir;
	dentry *debug_stats;
};

extern backing_dev_info default_backing_dev_info;

// The debugfs directory "bdi" (made once), and each registered device's directory in it
// with its "stats" file.
void bdi_debug_init(void);
void bdi_debug_register(backing_dev_info *bdi, const char *name);
void bdi_debug_unregister(backing_dev_info *bdi);
// For instances with nothing to write back (no accounting, no writeback).
extern backing_dev_info noop_backing_dev_info;
extern spinlock_t bdi_lock;
extern list_head bdi_list;
extern list_head bdi_pending_list;
extern wait_queue_head_t congestion_wqh[2];

[[nodiscard]] int bdi_init(backing_dev_info *bdi);
void bdi_destroy(backing_dev_info *bdi);
[[nodiscard]] int bdi_register(backing_dev_info *bdi, device *parent, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
[[nodiscard]] int bdi_register_dev(backing_dev_info *bdi, u32 dev);
void bdi_unregister(backing_dev_info *bdi);
int bdi_has_dirty_io(backing_dev_info *bdi);
void default_unplug_io_fn(backing_dev_info *bdi, page *page);

void set_bdi_congested(backing_dev_info *bdi, int sync);
void clear_bdi_congested(backing_dev_info *bdi, int sync);
// Waits up to timeout jiffies for a congested queue of the kind to clear; the time left.
long congestion_wait(int sync, long timeout);

// Start-up: the class (level 2), then "sync_supers" and the default device (level 4).
int bdi_class_init(void);
int default_bdi_init(void);

// What memory-mapped character devices are backed by (set up with the character devices).
extern backing_dev_info directly_mappable_cdev_bdi;

// The flusher thread side, in fs/fs-writeback.cpp.
int bdi_writeback_task(bdi_writeback *wb);
long wb_do_writeback(bdi_writeback *wb, int force_wait);
int writeback_in_progress(backing_dev_info *bdi);
void bdi_start_writeback(backing_dev_info *bdi, struct super_block *sb, long nr_pages);
}

inline s32 bdi_stat_batch(void)
{
	int log = 0;
	while ((1 << (log + 1)) <= nr_cpu_ids)
		log++;
	return 8 * (1 + log);
}

inline void __add_bdi_stat(backing_dev_info *bdi, bdi_stat_item item, s64 amount)
{
	__percpu_counter_add(&bdi->bdi_stat[item], amount, BDI_STAT_BATCH);
}
inline void __inc_bdi_stat(backing_dev_info *bdi, bdi_stat_item item) { __add_bdi_stat(bdi, item, 1); }
inline void __dec_bdi_stat(backing_dev_info *bdi, bdi_stat_item item) { __add_bdi_stat(bdi, item, -1); }
inline void inc_bdi_stat(backing_dev_info *bdi, bdi_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__inc_bdi_stat(bdi, item);
	local_irq_restore(flags);
}
inline void dec_bdi_stat(backing_dev_info *bdi, bdi_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__dec_bdi_stat(bdi, item);
	local_irq_restore(flags);
}
inline s64 bdi_stat(backing_dev_info *bdi, bdi_stat_item item)
{
	return percpu_counter_read_positive(&bdi->bdi_stat[item]);
}
inline s64 __bdi_stat_sum(backing_dev_info *bdi, bdi_stat_item item)
{
	return percpu_counter_sum_positive(&bdi->bdi_stat[item]);
}
inline s64 bdi_stat_sum(backing_dev_info *bdi, bdi_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	s64 sum = __bdi_stat_sum(bdi, item);
	local_irq_restore(flags);
	return sum;
}
// The most a read of one counter can be off by.
inline unsigned long bdi_stat_error(backing_dev_info *) { return (unsigned long)BDI_STAT_BATCH * nr_cpu_ids; }

inline int bdi_congested(backing_dev_info *bdi, int bdi_bits)
{
	if (bdi->congested_fn)
		return bdi->congested_fn(bdi->congested_data, bdi_bits);
	return (bdi->state & bdi_bits);
}
inline int bdi_read_congested(backing_dev_info *bdi) { return bdi_congested(bdi, 1 << BDI_sync_congested); }
inline int bdi_write_congested(backing_dev_info *bdi) { return bdi_congested(bdi, 1 << BDI_async_congested); }
inline int bdi_rw_congested(backing_dev_info *bdi)
{
	return bdi_congested(bdi, (1 << BDI_sync_congested) | (1 << BDI_async_congested));
}

inline bool bdi_cap_writeback_dirty(const backing_dev_info *bdi)
{
	return !(bdi->capabilities & BDI_CAP_NO_WRITEBACK);
}
inline bool bdi_cap_account_dirty(const backing_dev_info *bdi)
{
	return !(bdi->capabilities & BDI_CAP_NO_ACCT_DIRTY);
}
inline bool bdi_cap_account_writeback(const backing_dev_info *bdi)
{
	// Only devices that account dirty pages account pages under write-back.
	return !(bdi->capabilities & (BDI_CAP_NO_ACCT_WB | BDI_CAP_NO_WRITEBACK));
}
inline bool bdi_cap_swap_backed(const backing_dev_info *bdi)
{
	return bdi->capabilities & BDI_CAP_SWAP_BACKED;
}
// The default device has no flusher of its own: its forker writes its inodes.
inline bool bdi_cap_flush_forker(const backing_dev_info *bdi)
{
	return bdi == &default_backing_dev_info;
}

inline bool mapping_cap_writeback_dirty(const address_space *mapping)
{
	return bdi_cap_writeback_dirty(mapping->backing_dev_info);
}
inline bool mapping_cap_account_dirty(const address_space *mapping)
{
	return bdi_cap_account_dirty(mapping->backing_dev_info);
}
