// Processor devices: the "cpu" system-device class with the processor masks, one system device
// per processor with its hot-plug control.
#include <quorv/cpu_dev.h>

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/kexec.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>

#include <asm/page_types.h>
#include <asm/smp.h>

#include "base.h"

sysdev_class cpu_sysdev_class = {
	.name = "cpu",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.kset = {},
};

DEFINE_PER_CPU(sys_device *, cpu_sys_devices);

namespace {

// The masks are printed into at most this many bytes, leaving room for the newline.
constexpr int cpu_mask_room = PAGE_SIZE - 2;

ssize_t show_online(sys_device *dev, sysdev_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", cpu_online(dev->id) ? 1u : 0u);
}

ssize_t store_online(sys_device *dev, sysdev_attribute *, const char *buf, size_t count)
{
	if (!count)
		return -EINVAL;
	ssize_t ret;
	cpu_hotplug_driver_lock();
	switch (buf[0]) {
	case '0':
		ret = cpu_down(dev->id);
		if (!ret)
			kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
		break;
	case '1':
		ret = cpu_up(dev->id);
		if (!ret)
			kobject_uevent(&dev->kobj, KOBJ_ONLINE);
		break;
	default:
		ret = -EINVAL;
	}
	cpu_hotplug_driver_unlock();
	if (ret >= 0)
		ret = count;
	return ret;
}

SYSDEV_ATTR(online, 0644, show_online, store_online);

// Where this CPU's crash note lies: a loader names it in the capture kernel's core header.
ssize_t show_crash_notes(sys_device *dev, sysdev_attribute *, char *buf)
{
	if (!crash_notes[dev->id])
		return -ENOMEM;  // the areas could not be had
	return sprintf(buf, "%Lx\n", (unsigned long long)__pa(crash_notes[dev->id]));
}

SYSDEV_ATTR(crash_notes, 0400, show_crash_notes, nullptr);

ssize_t print_cpus_map(char *buf, const cpumask *map)
{
	int n = cpulist_scnprintf(buf, cpu_mask_room, map);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t print_cpus_online(sysdev_class *, char *buf) { return print_cpus_map(buf, cpu_online_mask); }
ssize_t print_cpus_possible(sysdev_class *, char *buf) { return print_cpus_map(buf, cpu_possible_mask); }
ssize_t print_cpus_present(sysdev_class *, char *buf) { return print_cpus_map(buf, cpu_present_mask); }

ssize_t print_cpus_kernel_max(sysdev_class *, char *buf) { return sprintf(buf, "%d\n", NR_CPUS - 1); }

ssize_t print_cpus_offline(sysdev_class *, char *buf)
{
	cpumask offline;
	bitmap_andnot(offline.bits, cpu_possible_mask->bits, cpu_online_mask->bits, NR_CPUS);
	int len = cpu_mask_room;
	int n = cpulist_scnprintf(buf, len, &offline);

	// Processors the firmware reported beyond what the kernel can use.
	if (total_cpus > nr_cpu_ids) {
		if (n && n < len)
			buf[n++] = ',';
		if (nr_cpu_ids == total_cpus - 1)
			n += scnprintf(&buf[n], len - n, "%d", nr_cpu_ids);
		else
			n += scnprintf(&buf[n], len - n, "%d-%d", nr_cpu_ids, total_cpus - 1);
	}
	n += scnprintf(&buf[n], len + 2 - n, "\n");
	return n;
}

sysdev_class_attribute cpu_attrs[] = {
	{.attr = {.name = "online", .owner = nullptr, .mode = 0444}, .show = print_cpus_online, .store = nullptr},
	{.attr = {.name = "possible", .owner = nullptr, .mode = 0444}, .show = print_cpus_possible, .store = nullptr},
	{.attr = {.name = "present", .owner = nullptr, .mode = 0444}, .show = print_cpus_present, .store = nullptr},
	{.attr = {.name = "kernel_max", .owner = nullptr, .mode = 0444}, .show = print_cpus_kernel_max, .store = nullptr},
	{.attr = {.name = "offline", .owner = nullptr, .mode = 0444}, .show = print_cpus_offline, .store = nullptr},
};

} // namespace

int register_cpu(cpu *c, int num)
{
	c->node_id = 0;
	c->sysdev.id = num;
	c->sysdev.cls = &cpu_sysdev_class;
	int error = sysdev_register(&c->sysdev);
	if (error)
		return error;
	if (c->hotpluggable)
		sysdev_create_file(&c->sysdev, &attr_online);
	per_cpu(cpu_sys_devices, num) = &c->sysdev;
	return sysdev_create_file(&c->sysdev, &attr_crash_notes);
}

void unregister_cpu(cpu *c)
{
	int logical_cpu = c->sysdev.id;
	if (c->hotpluggable)
		sysdev_remove_file(&c->sysdev, &attr_online);
	sysdev_remove_file(&c->sysdev, &attr_crash_notes);
	sysdev_unregister(&c->sysdev);
	per_cpu(cpu_sys_devices, logical_cpu) = nullptr;
}

sys_device *get_cpu_sysdev(unsigned cpu)
{
	if (cpu < (unsigned)nr_cpu_ids && cpu_possible(cpu))
		return per_cpu(cpu_sys_devices, cpu);
	return nullptr;
}

int cpu_dev_init(void)
{
	int err = sysdev_class_register(&cpu_sysdev_class);
	if (err)
		return err;
	for (sysdev_class_attribute &a : cpu_attrs) {
		int ret = sysdev_class_create_file(&cpu_sysdev_class, &a);
		if (ret && !err)
			err = ret;
	}
	if (!err)
		err = sched_create_sysfs_power_savings_entries(&cpu_sysdev_class);
	return err;
}
