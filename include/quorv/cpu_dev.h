// Processor devices: /sys/devices/system/cpu with one system device per processor, the
// processor masks as class files and the per-processor "topology" group.
#pragma once

#include <quorv/sysdev.h>

extern "C" {
struct cpu {
	int node_id;  // always 0: one memory node
	int hotpluggable;  // set by the architecture: the processor gets an "online" file
	sys_device sysdev;
};

extern sysdev_class cpu_sysdev_class;

int register_cpu(cpu *c, int num);
void unregister_cpu(cpu *c);
// None for numbers not below nr_cpu_ids or not possible.
sys_device *get_cpu_sysdev(unsigned cpu);

// From driver_init: the "cpu" class and its mask files.
int cpu_dev_init(void);
// Initcall: the "topology" group of every online processor, and of those coming up later.
int topology_sysfs_init(void);
}
