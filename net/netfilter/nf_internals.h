// What the netfilter files share among themselves.
#pragma once

#include <quorv/netfilter.h>

struct proc_dir_entry;

extern proc_dir_entry *proc_net_netfilter;

void netfilter_proc_init();
int netfilter_log_init();
