// Runtime power management of single devices.
#pragma once

#include <quorv/device.h>

// Nested disables the three-bit depth can count.
#define MAX_DISABLE_DEPTH 7

extern "C" {
void pm_runtime_init(device *dev);
void pm_runtime_remove(device *dev);
// Run the idle check, a suspend or a resume now: 0 done, 1 nothing to do, or -errno.
int pm_runtime_idle(device *dev);
int pm_runtime_suspend(device *dev);
int pm_runtime_resume(device *dev);
// Queue the idle check or a resume on pm_wq; suspend after delay milliseconds (0: queue now).
int pm_request_idle(device *dev);
int pm_request_resume(device *dev);
int pm_schedule_suspend(device *dev, unsigned int delay);
// Take a usage reference and resume (now when sync, else queued); drop one and run the idle check.
int __pm_runtime_get(device *dev, bool sync);
int __pm_runtime_put(device *dev, bool sync);
// Force the status (RPM_ACTIVE or RPM_SUSPENDED) while disabled or after an error.
int __pm_runtime_set_status(device *dev, unsigned int status);
void pm_runtime_enable(device *dev);
void __pm_runtime_disable(device *dev, bool check_resume);
// Take or drop a usage reference without starting a transition.
void pm_runtime_get_noresume(device *dev);
void pm_runtime_put_noidle(device *dev);
// Drop a usage reference and run the idle check at once.
int pm_runtime_put_sync(device *dev);
// Carry out a pending resume, cancel other requests and wait for running transitions: 1 when a
// resume was carried out.
int pm_runtime_barrier(device *dev);
}

inline int pm_runtime_get(device *dev) { return __pm_runtime_get(dev, false); }
inline int pm_runtime_get_sync(device *dev) { return __pm_runtime_get(dev, true); }
inline int pm_runtime_put(device *dev) { return __pm_runtime_put(dev, false); }
inline int pm_runtime_set_active(device *dev) { return __pm_runtime_set_status(dev, RPM_ACTIVE); }
inline int pm_runtime_set_suspended(device *dev) { return __pm_runtime_set_status(dev, RPM_SUSPENDED); }
inline void pm_runtime_disable(device *dev) { __pm_runtime_disable(dev, true); }
