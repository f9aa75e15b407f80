// The idle framework's core: the idle routine that lets the governor pick a state of the CPU's
// device and accounts the time spent there, the driver and the devices, and installing the
// routine only while some device is enabled.
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/system.h>
#include <quorv/cpu_dev.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/ktime.h>
#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/pm_qos_params.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/sysdev.h>

#include <trace/power.h>

#include "cpuidle.h"

namespace {

// Replaces the system's idle routine with one that asks the governor for a state, enters it and
// records the time spent. Registering a device sets up its polling state, per-CPU pointer and
// sysfs entries, enables it and installs the routine; unregistering swaps the routine out first
// and then undoes these steps. Both run under cpuidle_lock, while the idle path reads the device
// without a lock, which is why the order of publishing and removing matters.
int enabled_devices;
void (*pm_idle_old)(void);

void cpuidle_idle_call(void)
{
	cpuidle_device *dev = __get_cpu_var(cpuidle_devices);
	if (!dev || !dev->enabled) {
		if (pm_idle_old)
			pm_idle_old();
		else
			default_idle();
		return;
	}
	int next_state = cpuidle_curr_governor->select(dev);
	// Work may have arrived while the governor was choosing. The idle routine is entered with
	// interrupts off, so this early way out has to turn them on again.
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	cpuidle_state *target_state = &dev->states[next_state];
	// Set before entering, so that the driver can replace it with the state it really used.
	dev->last_state = target_state;
	dev->last_residency = target_state->enter(dev, target_state);
	// The driver may have used another state than the one asked for.
	if (dev->last_state)
		target_state = dev->last_state;
	target_state->time += (unsigned long long)dev->last_residency;
	target_state->usage++;
	if (cpuidle_curr_governor->reflect)
		cpuidle_curr_governor->reflect(dev);
	trace_power_end(0);
}

int poll_idle_state(cpuidle_device *, cpuidle_state *)
{
	ktime_t t1 = ktime_get();
	local_irq_enable();
	while (!need_resched())
		cpu_relax();
	s64 diff = (s64)ktime_sub(ktime_get(), t1) / 1000;
	// In µs after the division. An int holds about 2,147 s, so a longer poll is cut to that.
	return diff > 0x7fffffff ? 0x7fffffff : (int)diff;
}

void poll_idle_init(cpuidle_device *dev)
{
	// Takes over state 0, replacing whatever the driver put there.
	cpuidle_state *state = &dev->states[0];
	snprintf(state->name, CPUIDLE_NAME_LEN, "C0");
	snprintf(state->desc, CPUIDLE_DESC_LEN, "CPUIDLE CORE POLL IDLE");
	state->exit_latency = 0;
	state->target_residency = 0;
	state->power_usage = (unsigned int)-1;
	state->flags = CPUIDLE_FLAG_POLL;
	state->enter = poll_idle_state;
}

int __cpuidle_register_device(cpuidle_device *dev)
{
	sys_device *sys_dev = get_cpu_sysdev(dev->cpu);
	if (!sys_dev)
		return -EINVAL;
	// Keeps the driver's module loaded while the device is registered; cpuidle_unregister_device
	// gives the reference back.
	if (!try_module_get(cpuidle_curr_driver->owner))
		return -EINVAL;
	init_completion(&dev->kobj_unregister);
	poll_idle_init(dev);
	per_cpu(cpuidle_devices, dev->cpu) = dev;
	list_add(&dev->device_list, &cpuidle_detected_devices);
	int ret = cpuidle_add_sysfs(sys_dev);
	if (ret) {
		module_put(cpuidle_curr_driver->owner);
		return ret;
	}
	dev->registered = 1;
	return 0;
}

// The interrupt that carries the call is what brings a CPU out of idle, so nothing is left to do
// here.
void cpuidle_kick_cpus(void *) {}

// A new latency limit: every CPU wakes and chooses again under it.
int cpuidle_latency_notify(notifier_block *, unsigned long, void *)
{
	smp_call_function(cpuidle_kick_cpus, nullptr, 1);
	return NOTIFY_OK;
}

notifier_block cpuidle_latency_notifier = {.notifier_call = cpuidle_latency_notify, .next = nullptr, .priority = 0};

int __init cpuidle_init(void)
{
	// Saved before a device can install cpuidle_idle_call, as this is the routine to fall back to.
	pm_idle_old = pm_idle;
	int ret = cpuidle_add_class_sysfs();
	if (ret)
		return ret;
	pm_qos_add_notifier(PM_QOS_CPU_DMA_LATENCY, &cpuidle_latency_notifier);
	return 0;
}
core_initcall(cpuidle_init);

}  // namespace

extern "C" {

DEFINE_MUTEX(cpuidle_lock);
DEFINE_SPINLOCK(cpuidle_driver_lock);
cpuidle_driver *cpuidle_curr_driver;
LIST_HEAD(cpuidle_detected_devices);
DEFINE_PER_CPU(cpuidle_device *, cpuidle_devices);

void cpuidle_install_idle_handler(void)
{
	if (enabled_devices && pm_idle != cpuidle_idle_call) {
		// Makes the device's set-up visible before other CPUs can see the new routine.
		__atomic_thread_fence(__ATOMIC_RELEASE);
		pm_idle = cpuidle_idle_call;
	}
}

void cpuidle_uninstall_idle_handler(void)
{
	if (enabled_devices && pm_idle_old && pm_idle != pm_idle_old) {
		pm_idle = pm_idle_old;
		// Waits until the CPUs have left the routine they were in, so that none is still inside a
		// device's state when the caller goes on.
		cpu_idle_wait();
	}
}

void cpuidle_pause_and_lock(void)
{
	mutex_lock(&cpuidle_lock);
	cpuidle_uninstall_idle_handler();
}

void cpuidle_resume_and_unlock(void)
{
	cpuidle_install_idle_handler();
	mutex_unlock(&cpuidle_lock);
}

int cpuidle_register_driver(cpuidle_driver *drv)
{
	if (!drv)
		return -EINVAL;
	spin_lock(&cpuidle_driver_lock);
	int ret = 0;
	// The first driver keeps its place; another registration gets -EBUSY, even for the same
	// driver.
	if (cpuidle_curr_driver)
		ret = -EBUSY;
	else
		cpuidle_curr_driver = drv;
	spin_unlock(&cpuidle_driver_lock);
	return ret;
}
EXPORT_SYMBOL(cpuidle_register_driver);

void cpuidle_unregister_driver(cpuidle_driver *drv)
{
	if (!drv)
		return;
	spin_lock(&cpuidle_driver_lock);
	cpuidle_curr_driver = nullptr;
	spin_unlock(&cpuidle_driver_lock);
}
EXPORT_SYMBOL(cpuidle_unregister_driver);

int cpuidle_enable_device(cpuidle_device *dev)
{
	if (dev->enabled)
		return 0;
	if (!cpuidle_curr_driver || !cpuidle_curr_governor)
		return -EIO;
	if (!dev->state_count)
		return -EINVAL;
	int ret;
	if (!dev->registered && (ret = __cpuidle_register_device(dev)))
		return ret;
	if ((ret = cpuidle_add_state_sysfs(dev)))
		return ret;
	if (cpuidle_curr_governor->enable && (ret = cpuidle_curr_governor->enable(dev))) {
		// A governor that refuses the device leaves no state files behind.
		cpuidle_remove_state_sysfs(dev);
		return ret;
	}
	for (int i = 0; i < dev->state_count; i++) {
		dev->states[i].usage = 0;
		dev->states[i].time = 0;
	}
	dev->last_residency = 0;
	dev->last_state = nullptr;
	__atomic_thread_fence(__ATOMIC_RELEASE);  // the states are ready before the device counts as enabled
	dev->enabled = 1;
	enabled_devices++;
	return 0;
}

void cpuidle_disable_device(cpuidle_device *dev)
{
	if (!dev->enabled || !cpuidle_curr_driver || !cpuidle_curr_governor)
		return;
	dev->enabled = 0;
	if (cpuidle_curr_governor->disable)
		cpuidle_curr_governor->disable(dev);
	cpuidle_remove_state_sysfs(dev);
	enabled_devices--;
}

int cpuidle_register_device(cpuidle_device *dev)
{
	mutex_lock(&cpuidle_lock);
	int ret = __cpuidle_register_device(dev);
	if (ret) {
		mutex_unlock(&cpuidle_lock);
		return ret;
	}
	cpuidle_enable_device(dev);
	cpuidle_install_idle_handler();
	mutex_unlock(&cpuidle_lock);
	return 0;
}
EXPORT_SYMBOL(cpuidle_register_device);

void cpuidle_unregister_device(cpuidle_device *dev)
{
	if (!dev->registered)
		return;
	sys_device *sys_dev = get_cpu_sysdev(dev->cpu);
	// Has to come before the disable: the uninstall step does nothing once enabled_devices is 0.
	cpuidle_pause_and_lock();
	cpuidle_disable_device(dev);
	cpuidle_remove_sysfs(sys_dev);
	list_del(&dev->device_list);
	// Blocks until the completion prepared at registration is signalled; only then is the CPU's
	// pointer cleared.
	wait_for_completion(&dev->kobj_unregister);
	per_cpu(cpuidle_devices, dev->cpu) = nullptr;
	dev->registered = 0;
	// Puts the routine back only if other devices are still enabled.
	cpuidle_resume_and_unlock();
	module_put(cpuidle_curr_driver->owner);
}
EXPORT_SYMBOL(cpuidle_unregister_device);

}  // extern "C"
