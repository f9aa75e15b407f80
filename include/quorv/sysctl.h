// Run-time tunables: the table entry subsystems describe them with, and the generic text
// handlers the entries name. Tables are arrays ended by an all-zero entry.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct ctl_table;
struct ctl_table_header;

// Drops a reference on a registered table's header (a /proc/sys inode holds one).
void sysctl_head_put(ctl_table_header *head);

// Text read or write of one entry: 0 or a negative error; the length and file position are
// updated in place.
typedef int proc_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
// Binary read or write through the numbered interface: negative error, 0 to go on with the
// default copy, positive when done.
typedef int ctl_handler(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
			void __user *newval, size_t newlen);

struct ctl_table {
	int ctl_name;              // binary number, 0 for none
	const char *procname;      // file or directory name under /proc/sys
	void *data;
	int maxlen;                // bytes of data
	umode_t mode;              // 0555 for directories
	ctl_table *child;          // the directory's entries
	ctl_table *parent;         // set when registered
	proc_handler *proc_handler;
	ctl_handler *strategy;
	void *extra1;              // minimum (or per-element minimums)
	void *extra2;              // maximum
};

int proc_dointvec(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
}
