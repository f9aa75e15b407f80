// Stand-ins until the status and map files, the system information files, /proc/tty,
// /proc/sys and the OOM killer's score exist: each shows nothing and changes nothing.
#include "internal.h"

#include <quorv/oom.h>

extern "C" {
int proc_pid_status(seq_file *, pid_namespace *, pid *, task_struct *) { return 0; }
int proc_tgid_stat(seq_file *, pid_namespace *, pid *, task_struct *) { return 0; }
int proc_tid_stat(seq_file *, pid_namespace *, pid *, task_struct *) { return 0; }
int proc_pid_statm(seq_file *, pid_namespace *, pid *, task_struct *) { return 0; }
const file_operations proc_maps_operations = {};
const file_operations proc_smaps_operations = {};
const file_operations proc_clear_refs_operations = {};
const file_operations proc_pagemap_operations = {};
void proc_tty_init(void) {}
void proc_info_init(void) {}
int proc_sys_init(void) { return 0; }
unsigned long badness(task_struct *, unsigned long) { return 0; }
}
