// CPU hot-plug notifications: the events passed to callbacks registered on the CPU chain,
// with the CPU number as the data pointer.
#pragma once

#include <quorv/notifier.h>

#define CPU_ONLINE 0x0002
#define CPU_UP_PREPARE 0x0003
#define CPU_UP_CANCELED 0x0004
#define CPU_DOWN_PREPARE 0x0005
#define CPU_DOWN_FAILED 0x0006
#define CPU_DEAD 0x0007
#define CPU_DYING 0x0008
#define CPU_POST_DEAD 0x0009
#define CPU_STARTING 0x000a
// Added to every event while tasks are frozen for suspend or hibernation.
#define CPU_TASKS_FROZEN 0x0010
#define CPU_DEAD_FROZEN (CPU_DEAD | CPU_TASKS_FROZEN)

extern "C" {
extern raw_notifier_head cpu_chain;
int register_cpu_notifier(notifier_block *nb);
void unregister_cpu_notifier(notifier_block *nb);
}

#define hotcpu_notifier(fn, pri)                                   \
	do {                                                       \
		static notifier_block fn##_nb = {fn, nullptr, pri}; \
		register_cpu_notifier(&fn##_nb);                   \
	} while (0)
