// The processors' device-model objects: every processor but the first may be taken down.
#pragma once

#include <quorv/cpu_dev.h>
#include <quorv/percpu.h>

DECLARE_PER_CPU(cpu, cpu_devices);

extern "C" {
int arch_register_cpu(int num);
void arch_unregister_cpu(int num);
// Initcall: a device for every present processor.
int topology_init(void);
}
