// The beancounters' /proc views: /proc/user_beancounters in the tree every container sees,
// and /proc/bc in the host's, a directory per beancounter holding files other code registers.
#pragma once

#include <quorv/types.h>

extern "C" {
struct file_operations;
struct seq_file;
struct user_beancounter;

// A registered file: in every beancounter directory (a single-record file whose show finds
// the beancounter in m->private_) or directly in /proc/bc (fops).
struct bc_proc_entry {
	const char *name;
	union {
		int (*show)(seq_file *m, void *v);
		const file_operations *fops;
	} u;
	unsigned long cookie;
	bc_proc_entry *next;
};

void bc_register_proc_entry(bc_proc_entry *e);
void bc_register_proc_root_entry(bc_proc_entry *e);
int ub_init_proc(void);

// A /proc/bc name: "N" (with sub 0) or "N.M" (with sub 1), decimal numbers of 32 bits and
// nothing else; 0 with the numbers stored, or -ENOENT.
int bc_parse_name(const char *name, unsigned int len, int sub, uid_t *id, uid_t *subid);
}
