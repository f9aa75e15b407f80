// Fair-scheduler nodes: the share of the CPU each container's group gets, set by weight.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

#define FAIRSCHED_INIT_NODE_ID 0x7fffffff
#define FAIRSCHED_MAX_WEIGHT 65535
// A node's scheduler share is this divided by its weight.
#define FAIRSCHED_SHARE_BASE 512000

extern "C" {
struct task_group;
struct task_struct;
struct ve_struct;

struct fairsched_node {
	struct task_group *tg;  // first member: the scheduler reads it through the task
	int refcnt;  // tasks in the node
	unsigned id;
	list_head nodelist;  // link in fairsched_node_head, newest first
	unsigned weight;
	unsigned char rate_limited;
	unsigned rate;
	ve_struct *owner_env;
};

extern fairsched_node fairsched_init_node;
extern list_head fairsched_node_head;
extern int fairsched_nr_nodes;

// The root node, and the boot task in it (called by sched_init).
void fairsched_init_early(void);
// Finishes the set-up once the boot CPUs are up.
void fairsched_init_late(void);

long sys_fairsched_mknod(unsigned int parent, unsigned int weight, unsigned int newid);
long sys_fairsched_rmnod(unsigned int id);
long sys_fairsched_chwt(unsigned int id, unsigned int weight);
long sys_fairsched_mvpr(pid_t pid, unsigned int nodeid);
long sys_fairsched_rate(unsigned int id, int op, unsigned int rate);
long sys_fairsched_vcpus(unsigned int id, unsigned int vcpus);

int do_fairsched_mknod(unsigned int parent, unsigned int weight, unsigned int newid);
int do_fairsched_rmnod(unsigned int id);
// Moves the task with pid (in the caller's pid name space) into node nodeid.
int do_fairsched_mvpr(pid_t pid, unsigned int nodeid);
// Moves task into node id; 0 or -ENOENT.
int fairsched_move_task(unsigned int id, task_struct *task);

// For the container management code: a node for the caller, and its removal.
int fairsched_new_node(int id);
void fairsched_drop_node(int id);

// The text of /proc/fairsched (version 2.6, long_format) or /proc/fairsched2 into buf (at
// most size bytes, terminated); the length written.
int fairsched_show(char *buf, int size, bool long_format);
}
