// Host twin of the CPU device class: the class record its users add attributes to, without
// the CPU devices, their hot-plug files or the CPU core they reach; registering a CPU's
// device succeeds and makes no device. A system device a test registers in the class itself
// is the device of the CPU its id names.
#include <quorv/cpu_dev.h>
#include <quorv/kobject.h>
#include <quorv/sysdev.h>

extern "C" {
sysdev_class cpu_sysdev_class = {.name = "cpu"};

int register_cpu(cpu *, int) { return 0; }
void unregister_cpu(cpu *) {}

sys_device *get_cpu_sysdev(unsigned cpu)
{
	if (!cpu_sysdev_class.kset.list.next)
		return nullptr;
	kobject *k;
	list_for_each_entry(k, &cpu_sysdev_class.kset.list, entry) {
		sys_device *dev = container_of(k, sys_device, kobj);
		if (dev->id == cpu)
			return dev;
	}
	return nullptr;
}
}
