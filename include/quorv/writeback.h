// Dirty pages and their write-out: the write-out request, the dirty limits and their
// tunables, the dirty and writeback transitions of a page, and the throttling of writers.
#pragma once

#include <quorv/compiler.h>
#include <quorv/kernel.h>
#include <quorv/percpu.h>
#include <quorv/proportions.h>
#include <quorv/timer.h>
#include <quorv/types.h>

#define AOP_WRITEPAGE_ACTIVATE 0x80000

enum writeback_sync_modes {
	WB_SYNC_NONE,  // start write-out, do not wait
	WB_SYNC_ALL,   // write and wait on every page
};

extern "C" {
struct address_space;
struct backing_dev_info;
struct page;
struct super_block;
struct ctl_table;

// One write-out request.
struct writeback_control {
	backing_dev_info *bdi;  // only inodes of this device, or none
	super_block *sb;        // only inodes of this super block, or none
	enum writeback_sync_modes sync_mode;
	unsigned long *older_than_this;  // only inodes dirtied before this jiffies value
	long nr_to_write;    // pages left in the budget
	long pages_skipped;  // pages not written
	loff_t range_start;  // byte range, end inclusive
	loff_t range_end;
	unsigned nonblocking : 1;             // do not block on congested queues
	unsigned encountered_congestion : 1;  // set when a congested queue stopped the walk
	unsigned for_kupdate : 1;             // periodic write-out
	unsigned for_reclaim : 1;             // called from page reclaim
	unsigned range_cyclic : 1;            // from writeback_index, then wrap round
	unsigned more_io : 1;                 // more inodes are waiting
	unsigned no_nrwrite_index_update : 1; // leave nr_to_write and writeback_index alone
};
static_assert(sizeof(writeback_control) == 44 && offsetof(writeback_control, range_start) == 24);

// The vm dirty tunables.
extern int dirty_background_ratio;
extern unsigned long dirty_background_bytes;
extern int vm_dirty_ratio;
extern unsigned long vm_dirty_bytes;
extern unsigned int dirty_writeback_interval;  // centiseconds
extern unsigned int dirty_expire_interval;     // centiseconds
extern int vm_highmem_is_dirtyable;
extern int block_dump;
extern int laptop_mode;  // jiffies
// Pages a CPU may dirty between two throttling checks.
extern unsigned long ratelimit_pages;
// Pages this CPU dirtied since its last throttling check.
DECLARE_PER_CPU(unsigned long, bdp_ratelimits);
// Shares of completed write-out per device and of dirtied pages per task.
extern prop_descriptor vm_completions;
extern prop_descriptor vm_dirties;
// The sum of every device's min_ratio (under bdi_lock); always below 100.
extern unsigned long bdi_min_ratio;
// Fires a full flush "laptop_mode" jiffies after the last disk I/O.
extern timer_list laptop_mode_wb_timer;

int set_page_dirty(page *pg);
int set_page_dirty_lock(page *pg);
void set_page_dirty_balance(page *pg, int page_mkwrite);
int __set_page_dirty_nobuffers(page *pg);
int __set_page_dirty_no_writeback(page *pg);
int redirty_page_for_writepage(writeback_control *wbc, page *pg);
int account_page_dirtied(page *pg, address_space *mapping);
int clear_page_dirty_for_io(page *pg);
int test_set_page_writeback(page *pg);
int test_clear_page_writeback(page *pg);
void bdi_writeout_inc(backing_dev_info *bdi);

void balance_dirty_pages_ratelimited_nr(address_space *mapping, unsigned long nr_pages_dirtied);
void get_dirty_limits(unsigned long *pbackground, unsigned long *pdirty, unsigned long *pbdi_dirty,
		      backing_dev_info *bdi);
unsigned long determine_dirtyable_memory(void);
void throttle_vm_writeout(gfp_t gfp_mask);

// The callback write_cache_pages calls for each page it cleans.
typedef int (*writepage_t)(page *pg, writeback_control *wbc, void *data);
int write_cache_pages(address_space *mapping, writeback_control *wbc, writepage_t writepage,
		      void *data);
int generic_writepages(address_space *mapping, writeback_control *wbc);
int do_writepages(address_space *mapping, writeback_control *wbc);
int write_one_page(page *pg, int wait);
int mapping_tagged(address_space *mapping, int tag);

int bdi_set_min_ratio(backing_dev_info *bdi, unsigned int min_ratio);
int bdi_set_max_ratio(backing_dev_info *bdi, unsigned int max_ratio);
void writeback_set_ratelimit(void);
// Recomputes the period of the dirty proportions from the dirty limit.
void update_completion_period(void);
void laptop_io_completion(void);
void laptop_sync_completion(void);

int dirty_background_ratio_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				   loff_t *ppos);
int dirty_background_bytes_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				   loff_t *ppos);
int dirty_ratio_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos);
int dirty_bytes_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos);
int dirty_writeback_centisecs_handler(ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos);
// The vm entries of the tunables above (ended by an empty entry).
extern ctl_table vm_dirty_sysctls[];

void page_writeback_init(void);
}

inline void balance_dirty_pages_ratelimited(address_space *mapping)
{
	balance_dirty_pages_ratelimited_nr(mapping, 1);
}

// The inode and flusher side: dirty inodes queued per backing device, written by its thread.
#include <quorv/list.h>

#define MAX_WRITEBACK_PAGES 1024

extern "C" {
struct inode;

// Where clean inodes go after write-back: referenced ones and unreferenced ones.
extern list_head inode_in_use;
extern list_head inode_unused;

void writeback_inodes_sb(super_block *sb);
int writeback_inodes_sb_if_idle(super_block *sb);
void sync_inodes_sb(super_block *sb);
void writeback_inodes_wbc(writeback_control *wbc);
void wakeup_flusher_threads(long nr_pages);
int sync_inode(inode *inode, writeback_control *wbc);
}
