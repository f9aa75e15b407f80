// What describes or attaches the hypervisor: the /sys/hypervisor files.
#pragma once

extern "C" {
// Gives the hypervisor's sysfs object the dispatch of its files; -ENODEV off Xen.
int hypervisor_subsys_init(void);
int hyper_sysfs_init(void);
void hyper_sysfs_exit(void);
}
