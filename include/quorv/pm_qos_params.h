// Power-management quality of service: named requirements per class, folded into one target
// that power-saving code honours (the smallest latency, the largest throughput asked for).
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

#define PM_QOS_RESERVED 0
#define PM_QOS_CPU_DMA_LATENCY 1
#define PM_QOS_NETWORK_LATENCY 2
#define PM_QOS_NETWORK_THROUGHPUT 3
#define PM_QOS_NUM_CLASSES 4
// A requirement of -1 stands for the class default.
#define PM_QOS_DEFAULT_VALUE -1

#define PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE (2000 * USEC_PER_SEC)
#define PM_QOS_NETWORK_LAT_DEFAULT_VALUE (2000 * USEC_PER_SEC)
#define PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE 0

extern "C" {
struct notifier_block;

// 0 or -ENOMEM; the name is copied.
int pm_qos_add_requirement(int pm_qos_class, const char *name, s32 value);
// The first requirement of that name takes the value; 0.
int pm_qos_update_requirement(int pm_qos_class, const char *name, s32 new_value);
void pm_qos_remove_requirement(int pm_qos_class, const char *name);
// The class's current target.
int pm_qos_requirement(int pm_qos_class);
// Told the new target whenever it changes.
int pm_qos_add_notifier(int pm_qos_class, notifier_block *notifier);
int pm_qos_remove_notifier(int pm_qos_class, notifier_block *notifier);
}
