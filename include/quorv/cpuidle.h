// The CPU idle framework: an idle driver's states per CPU, a governor that picks one each time
// a CPU has nothing to run, and the time and entries accounted to each state.
#pragma once

#include <quorv/completion.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/types.h>

#define CPUIDLE_STATE_MAX 8
#define CPUIDLE_NAME_LEN 16
#define CPUIDLE_DESC_LEN 32

// State flags.
#define CPUIDLE_FLAG_TIME_VALID 0x01  // the state's residency is measured
#define CPUIDLE_FLAG_POLL 0x10

extern "C" {
struct cpuidle_device;
struct module;

struct cpuidle_state {
	char name[CPUIDLE_NAME_LEN];
	char desc[CPUIDLE_DESC_LEN];
	void *driver_data;
	unsigned int flags;
	unsigned int exit_latency;  // µs
	unsigned int power_usage;   // mW; -1 unknown
	unsigned int target_residency;  // µs
	unsigned long long usage;
	unsigned long long time;  // µs
	// Entered with interrupts off; returns the residency in µs with interrupts on.
	int (*enter)(cpuidle_device *dev, cpuidle_state *state);
};

struct cpuidle_state_kobj {
	cpuidle_state *state;
	completion kobj_unregister;
	kobject kobj;
};

struct cpuidle_device {
	unsigned int registered : 1;
	unsigned int enabled : 1;
	unsigned int cpu;
	int last_residency;
	int state_count;
	cpuidle_state states[CPUIDLE_STATE_MAX];
	cpuidle_state_kobj *kobjs[CPUIDLE_STATE_MAX];
	cpuidle_state *last_state;
	list_head device_list;
	kobject kobj;
	completion kobj_unregister;
	void *governor_data;
	cpuidle_state *safe_state;
};

struct cpuidle_driver {
	char name[CPUIDLE_NAME_LEN];
	module *owner;
};

struct cpuidle_governor {
	char name[CPUIDLE_NAME_LEN];
	list_head governor_list;
	unsigned int rating;
	int (*enable)(cpuidle_device *dev);
	void (*disable)(cpuidle_device *dev);
	int (*select)(cpuidle_device *dev);
	void (*reflect)(cpuidle_device *dev);
	module *owner;
};

int cpuidle_register_driver(cpuidle_driver *drv);
void cpuidle_unregister_driver(cpuidle_driver *drv);
int cpuidle_register_device(cpuidle_device *dev);
void cpuidle_unregister_device(cpuidle_device *dev);
int cpuidle_enable_device(cpuidle_device *dev);
void cpuidle_disable_device(cpuidle_device *dev);
void cpuidle_pause_and_lock(void);
void cpuidle_resume_and_unlock(void);
int cpuidle_register_governor(cpuidle_governor *gov);
void cpuidle_unregister_governor(cpuidle_governor *gov);

// A state's data for its driver.
inline void *cpuidle_get_statedata(cpuidle_state *state) { return state->driver_data; }
}
