// The /proc tree: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
struct proc_dir_entry;

void proc_root_init(void);
// The root of the entries every container sees.
extern proc_dir_entry glob_proc_root;
// A directory under parent (the host's own tree when parent is null), or null.
proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent);
}
