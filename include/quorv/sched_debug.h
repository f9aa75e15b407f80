// Text views of the scheduler: the whole-system dump, one task's record, the feature bits,
// and the console dump of tasks. Each view writes to a sequential file when given one and
// to the console otherwise.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct cfs_rq;
struct file;
struct inode;
struct rt_rq;
struct seq_file;
struct task_struct;

// Where the views' text goes when they are given a file: the /proc code points this at its
// sequential files. Left null, text for a file is dropped.
typedef void (*sched_debug_write_fn)(seq_file *m, const char *text, unsigned int len);
extern sched_debug_write_fn sched_debug_seq_write;

// The names of the feature bits of sysctl_sched_features, in bit order.
extern const char *const sched_feat_names[];

int sched_debug_show(seq_file *m, void *v);
void print_cfs_rq(seq_file *m, int cpu, cfs_rq *cfs_rq);
void print_rt_rq(seq_file *m, int cpu, rt_rq *rt_rq);
void proc_sched_show_task(task_struct *p, seq_file *m);
// Clears the task's run time and switch counts.
void proc_sched_set_task(task_struct *p);
int sched_feat_show(seq_file *m, void *v);
// "NAME" sets a feature, "NO_NAME" clears it: the count taken, -EFAULT or -EINVAL.
ssize_t sched_feat_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *ppos);
int sched_feat_open(inode *inode, file *filp);
// Makes debugfs "sched_features" (a late initcall).
int sched_init_debug(void);
// Console dump of the tasks whose state has a bit of state_filter (0: all), then the
// whole-system dump.
void show_state_filter(unsigned long state_filter);
}
