// The block-I/O control-group controller: one weight per control group, and per group and disk
// the disk time and sectors a scheduler charged; schedulers register as policies.
#pragma once

#include <quorv/cgroup.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

#define BLKIO_WEIGHT_MIN 100
#define BLKIO_WEIGHT_MAX 1000
#define BLKIO_WEIGHT_DEFAULT 500

extern "C" {
struct blkio_cgroup {
	cgroup_subsys_state css;
	unsigned int weight;
	spinlock_t lock;
	hlist_head blkg_list;
};

// A scheduler instance's share of one control group on one disk.
struct blkio_group {
	void *key;  // the scheduler instance
	hlist_node blkcg_node;
	unsigned short blkcg_id;  // 0 once unlinked
	u32 dev;                  // major in the high 12 bits, minor in the low 20
	unsigned long time;       // jiffies of disk time
	unsigned long sectors;
};

typedef void(blkio_unlink_group_fn)(void *key, blkio_group *blkg);
typedef void(blkio_update_group_weight_fn)(blkio_group *blkg, unsigned int weight);

struct blkio_policy_ops {
	blkio_unlink_group_fn *blkio_unlink_group_fn;
	blkio_update_group_weight_fn *blkio_update_group_weight_fn;
};

struct blkio_policy_type {
	list_head list;
	blkio_policy_ops ops;
};

extern blkio_cgroup blkio_root_cgroup;
extern cgroup_subsys blkio_subsys;

void blkio_policy_register(blkio_policy_type *blkiop);
void blkio_policy_unregister(blkio_policy_type *blkiop);
blkio_cgroup *cgroup_to_blkio_cgroup(cgroup *cgroup);
blkio_cgroup *task_blkio_cgroup(task_struct *tsk);
bool blkiocg_css_tryget(blkio_cgroup *blkcg);
void blkiocg_css_put(blkio_cgroup *blkcg);
void blkiocg_add_blkio_group(blkio_cgroup *blkcg, blkio_group *blkg, void *key, u32 dev);
int blkiocg_del_blkio_group(blkio_group *blkg);
blkio_group *blkiocg_lookup_group(blkio_cgroup *blkcg, void *key);
void blkiocg_update_blkio_group_stats(blkio_group *blkg, unsigned long time, unsigned long sectors);
// Sets the group's block-I/O weight (100..1000): 0 or a negative error.
int blkiocg_set_weight(cgroup *cgroup, u64 val);
// The group's weight.
u64 blkiocg_weight_read(cgroup *cgroup);
// The group's "time" or "sectors" text (one "major:minor value" line per disk); its length
// or -ENODEV.
int blkiocg_time_read(cgroup *cgroup, char *buf, size_t size);
int blkiocg_sectors_read(cgroup *cgroup, char *buf, size_t size);
}
