// The x86 side of multiprocessor start-up: which CPUs were released and called in, and the
// hotplug state of each.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/percpu.h>

#define CPU_ONLINE 0x0002
#define CPU_UP_PREPARE 0x0003
#define CPU_DEAD 0x0007

extern "C" {
extern cpumask cpu_callout_mask;
extern cpumask cpu_callin_mask;
DECLARE_PER_CPU(int, cpu_state);

// The boot CPU's part of start-up: its own descriptor table, and marking it released and
// online.
void native_smp_prepare_boot_cpu(void);
}
