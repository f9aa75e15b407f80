// Light control groups: one group per container, without a file system of their own, each
// with one state of each subsystem ("devices", "net_cls", "blkio").
#pragma once

#include <quorv/types.h>

#define CGROUP_SUBSYS_COUNT 3
#define devices_subsys_id 0
#define net_cls_subsys_id 1
#define blkio_subsys_id 2

extern "C" {
struct cgroup;
struct cgroup_subsys;
struct cgroupstats;
struct cftype;
struct dentry;
struct task_struct;
struct ve_struct;

struct cgroup_subsys_state {
	cgroup *cgroup;  // back pointer
	atomic_t refcnt;  // 1 when created
	unsigned long flags;
	unsigned short id;
};

struct cgroup {
	cgroup *parent;
	cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
	int cgroup_lite_id;
};

// A control file a subsystem declares; the light frame records the table and makes no files.
struct cftype {
	const char *name;
	unsigned long private_;  // "private" in the record's own terms: the subsystem's file kind
};

struct css_set {
	atomic_t refcount;
	cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
};

struct cgroup_subsys {
	cgroup_subsys_state *(*create)(cgroup_subsys *ss, cgroup *cgrp);
	int (*pre_destroy)(cgroup_subsys *ss, cgroup *cgrp);
	void (*destroy)(cgroup_subsys *ss, cgroup *cgrp);
	int (*can_attach)(cgroup_subsys *ss, cgroup *cgrp, task_struct *tsk, bool threadgroup);
	void (*attach)(cgroup_subsys *ss, cgroup *cgrp, cgroup *old_cgrp, task_struct *tsk, bool threadgroup);
	void (*fork)(cgroup_subsys *ss, task_struct *task);
	void (*exit)(cgroup_subsys *ss, task_struct *task);
	int (*populate)(cgroup_subsys *ss, cgroup *cgrp);
	void (*post_clone)(cgroup_subsys *ss, cgroup *cgrp);
	void (*bind)(cgroup_subsys *ss, cgroup *root);
	int subsys_id;
	int early_init;
	bool use_id;
	const char *name;
};

extern cgroup init_cgroup;
extern css_set init_css_set;
// The subsystems by id; an empty slot is a subsystem not built into this kernel.
extern cgroup_subsys *cgroup_subsys_list[CGROUP_SUBSYS_COUNT];
// Network classification's class ids (the control-group classifier's).
extern cgroup_subsys net_cls_subsys;

void cgroup_init_early(void);
int cgroup_init(void);
int init_ve_cgroups(ve_struct *ve);
void fini_ve_cgroups(ve_struct *ve);
int cgroup_set_task_css(task_struct *tsk, css_set *css);

void cgroup_fork(task_struct *child);
void cgroup_fork_callbacks(task_struct *child);
void cgroup_post_fork(task_struct *child);
void cgroup_exit(task_struct *tsk, int run_callbacks);
void cgroup_lock(void);
void cgroup_unlock(void);
bool cgroup_lock_live_group(cgroup *cgrp);
int cgroup_is_removed(const cgroup *cgrp);
int cgroupstats_build(cgroupstats *stats, dentry *dentry);

unsigned short css_id(cgroup_subsys_state *css);
unsigned short css_depth(cgroup_subsys_state *css);
void __css_put(cgroup_subsys_state *css);
void free_css_id(cgroup_subsys *ss, cgroup_subsys_state *css);
cgroup_subsys_state *css_lookup(cgroup_subsys *ss, int id);
int cgroup_path(const cgroup *cgrp, char *buf, int buflen);
int cgroup_add_files(cftype *cft, cgroup_subsys *ss);
}
