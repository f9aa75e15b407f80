// The per-processor "topology" group: package and core numbers, the sibling masks.
#include <quorv/cpu_dev.h>

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

#include <asm/processor.h>
#include <asm/page_types.h>
#include <asm/smp.h>

namespace {

// A mask goes into the rest of the page that holds buf, less room for the newline.
ssize_t show_cpumap(bool list, char *buf, const cpumask *mask)
{
	// With 4096-byte pages, a buf at offset 0 gives 4096 and one at offset 4000 gives 96.
	ptrdiff_t len = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));
	int n = 0;
	if (len > 1) {
		// The formatter returns the characters written without the terminator, at most one less
		// than its limit. For a len of 96 the limit is 94, so n is at most 93, and the newline and
		// the new terminator fit inside the page.
		n = list ? cpulist_scnprintf(buf, len - 2, mask) : cpumask_scnprintf(buf, len - 2, mask);
		buf[n++] = '\n';
		buf[n] = '\0';
	}
	return n;
}

ssize_t show_physical_package_id(sys_device *dev, sysdev_attribute *, char *buf)
{
	// The device id is the processor number, so it indexes the per-processor data directly.
	return sprintf(buf, "%d\n", (int)per_cpu(cpu_info, dev->id).phys_proc_id);
}

ssize_t show_core_id(sys_device *dev, sysdev_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)per_cpu(cpu_info, dev->id).cpu_core_id);
}

ssize_t show_thread_siblings(sys_device *dev, sysdev_attribute *, char *buf)
{
	return show_cpumap(false, buf, cpu_sibling_mask(dev->id));
}

ssize_t show_thread_siblings_list(sys_device *dev, sysdev_attribute *, char *buf)
{
	// The same mask as thread_siblings, but as ranges: processors 0 to 3 read "0-3" instead of a
	// hex mask.
	return show_cpumap(true, buf, cpu_sibling_mask(dev->id));
}

ssize_t show_core_siblings(sys_device *dev, sysdev_attribute *, char *buf)
{
	return show_cpumap(false, buf, cpu_core_mask(dev->id));
}

ssize_t show_core_siblings_list(sys_device *dev, sysdev_attribute *, char *buf)
{
	return show_cpumap(true, buf, cpu_core_mask(dev->id));
}

// These files are read-only: mode 0444 and no store callback.
SYSDEV_ATTR(physical_package_id, 0444, show_physical_package_id, nullptr);
SYSDEV_ATTR(core_id, 0444, show_core_id, nullptr);
SYSDEV_ATTR(thread_siblings, 0444, show_thread_siblings, nullptr);
SYSDEV_ATTR(thread_siblings_list, 0444, show_thread_siblings_list, nullptr);
SYSDEV_ATTR(core_siblings, 0444, show_core_siblings, nullptr);
SYSDEV_ATTR(core_siblings_list, 0444, show_core_siblings_list, nullptr);

attribute *default_attrs[] = {
	&attr_physical_package_id.attr,
	&attr_core_id.attr,
	&attr_thread_siblings.attr,
	&attr_thread_siblings_list.attr,
	&attr_core_siblings.attr,
	&attr_core_siblings_list.attr,
	nullptr,
};

const attribute_group topology_attr_group = {
	.name = "topology",
	.is_visible = nullptr,
	.attrs = default_attrs,
};

int topology_add_dev(unsigned int cpu)
{
	sys_device *sys_dev = get_cpu_sysdev(cpu);
	// A processor without a registered system device has no directory to hold the group.
	if (!sys_dev)
		return -ENODEV;
	return sysfs_create_group(&sys_dev->kobj, &topology_attr_group);
}

void topology_remove_dev(unsigned int cpu)
{
	sys_device *sys_dev = get_cpu_sysdev(cpu);
	// A missing device is ignored, so removal may follow a bring-up that never got that far.
	if (sys_dev)
		sysfs_remove_group(&sys_dev->kobj, &topology_attr_group);
}

int topology_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	// The notifier chain passes the processor number itself in the pointer argument.
	unsigned int cpu = (unsigned long)hcpu;
	int rc = 0;
	switch (action) {
	// The group is added before the processor comes up. The frozen variants are the same events
	// during system suspend and resume.
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE_FROZEN:
		rc = topology_add_dev(cpu);
		break;
	// A cancelled bring-up and a processor that has gone down both end with the group removed.
	case CPU_UP_CANCELED:
	case CPU_UP_CANCELED_FROZEN:
	case CPU_DEAD:
	case CPU_DEAD_FROZEN:
		topology_remove_dev(cpu);
		break;
	}
	// A failed add returns NOTIFY_BAD, which stops the bring-up. Actions not listed above leave rc
	// at 0 and pass as NOTIFY_OK.
	return rc ? NOTIFY_BAD : NOTIFY_OK;
}

notifier_block topology_cpu_nb = {topology_cpu_callback, nullptr, 0};

} // namespace

int topology_sysfs_init(void)
{
	int cpu;
	for_each_online_cpu(cpu) {
		int rc = topology_add_dev(cpu);
		if (rc)
			return rc;
	}
	// The loop covers processors already online, and the notifier those that come up later. An
	// error in the loop returns before the notifier is registered.
	register_cpu_notifier(&topology_cpu_nb);
	return 0;
}

device_initcall(topology_sysfs_init);
