// Each CPU's "thermal_throttle" directory, there while the CPU is up and the thermal monitor
// was switched on somewhere.
#include <asm/processor.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpu_dev.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/sprintf.h>
#include <quorv/sysdev.h>
#include <quorv/sysfs.h>

#include "mce_internal.h"

extern "C" int thermal_throttle_init_device(void);

namespace {

DEFINE_MUTEX(therm_cpu_lock);

ssize_t show_throttle_count(sys_device *dev, sysdev_attribute *, char *buf)
{
	if (!cpu_online(dev->id))
		return 0;
	return sprintf(buf, "%lu\n", per_cpu(thermal_state, dev->id).throttle_count);
}

sysdev_attribute attr_throttle_count = _SYSDEV_ATTR(throttle_count, 0444, show_throttle_count, nullptr);
attribute *thermal_throttle_attrs[] = {&attr_throttle_count.attr, nullptr};
const attribute_group thermal_throttle_group = {
	.name = "thermal_throttle", .is_visible = nullptr, .attrs = thermal_throttle_attrs};

int thermal_throttle_add_dev(unsigned int cpu)
{
	sys_device *dev = get_cpu_sysdev(cpu);
	return dev ? sysfs_create_group(&dev->kobj, &thermal_throttle_group) : -ENODEV;
}

void thermal_throttle_remove_dev(unsigned int cpu)
{
	sys_device *dev = get_cpu_sysdev(cpu);
	if (dev)
		sysfs_remove_group(&dev->kobj, &thermal_throttle_group);
}

int thermal_throttle_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned long)hcpu;
	int err = 0;
	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_UP_PREPARE:
		mutex_lock(&therm_cpu_lock);
		err = thermal_throttle_add_dev(cpu);
		mutex_unlock(&therm_cpu_lock);
		WARN_ON(err);
		break;
	case CPU_UP_CANCELED:
	case CPU_DEAD:
		mutex_lock(&therm_cpu_lock);
		thermal_throttle_remove_dev(cpu);
		mutex_unlock(&therm_cpu_lock);
		break;
	}
	return err ? NOTIFY_BAD : NOTIFY_OK;
}

notifier_block thermal_throttle_cpu_notifier = {
	.notifier_call = thermal_throttle_cpu_callback, .next = nullptr, .priority = 0};

}  // namespace

extern "C" int thermal_throttle_init_device(void)
{
	if (!therm_throt_en)
		return 0;
	register_cpu_notifier(&thermal_throttle_cpu_notifier);
	mutex_lock(&therm_cpu_lock);
	int cpu;
	for_each_online_cpu(cpu)
		WARN_ON(thermal_throttle_add_dev((unsigned)cpu));
	mutex_unlock(&therm_cpu_lock);
	return 0;
}
device_initcall(thermal_throttle_init_device);
