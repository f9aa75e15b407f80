// What the idle framework's files share.
#pragma once

#include <quorv/cpuidle.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/spinlock.h>

// Declares the locks, the current driver and governor, the lists and the per-CPU device table that
// the framework's sources share, along with the calls they make into one another. cpuidle_lock
// covers the governor list and the current governor; the driver has a spinlock of its own.
struct sys_device;

extern "C" {
extern mutex cpuidle_lock;
extern spinlock_t cpuidle_driver_lock;
extern cpuidle_driver *cpuidle_curr_driver;
extern cpuidle_governor *cpuidle_curr_governor;
extern list_head cpuidle_governors;
extern list_head cpuidle_detected_devices;
DECLARE_PER_CPU(cpuidle_device *, cpuidle_devices);

void cpuidle_install_idle_handler(void);
void cpuidle_uninstall_idle_handler(void);
int cpuidle_switch_governor(cpuidle_governor *gov);

int cpuidle_add_sysfs(sys_device *sysdev);
void cpuidle_remove_sysfs(sys_device *sysdev);
int cpuidle_add_state_sysfs(cpuidle_device *device);
void cpuidle_remove_state_sysfs(cpuidle_device *device);
int cpuidle_add_class_sysfs(void);

// The built-in governors (governors/), registered at start-up.
extern cpuidle_governor ladder_governor;
extern cpuidle_governor menu_governor;
}
