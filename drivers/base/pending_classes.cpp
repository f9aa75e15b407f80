// Platform devices and system devices until their code is built: nothing registers.
#include <quorv/cpu_dev.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/platform_device.h>

extern "C" {
int platform_device_register(platform_device *) { return -ENOSYS; }
void platform_device_unregister(platform_device *) {}
int platform_device_add(platform_device *) { return -ENOSYS; }
void platform_device_del(platform_device *) {}
void platform_device_put(platform_device *) {}
platform_device *platform_device_alloc(const char *, int) { return nullptr; }
platform_device *platform_device_register_simple(const char *, int, const resource *, unsigned int)
{
	return static_cast<platform_device *>(ERR_PTR(-ENOSYS));
}
int platform_driver_register(platform_driver *) { return -ENOSYS; }
void platform_driver_unregister(platform_driver *) {}
int platform_driver_probe(platform_driver *, int (*)(platform_device *)) { return -ENOSYS; }
resource *platform_get_resource(platform_device *, unsigned int, unsigned int) { return nullptr; }
int platform_get_irq(platform_device *, unsigned int) { return -ENXIO; }
int sysdev_class_register(sysdev_class *) { return -ENOSYS; }
int sysdev_register(sys_device *) { return -ENOSYS; }
int sysdev_create_file(sys_device *, sysdev_attribute *) { return -ENOSYS; }
int register_cpu(cpu *, int) { return -ENOSYS; }
sys_device *get_cpu_sysdev(unsigned) { return nullptr; }
}
