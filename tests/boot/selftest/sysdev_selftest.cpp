// Self-checks of the device classes, the platform bus and the system devices on the running
// machine ("selftest=sysdev", late): lists each system-device class with its devices as
// "sysdev: CLASS: DEV DEV...", then binds a platform device to a driver by name and makes and
// finds a class device by number, and suspends and resumes every system device once, printing
// "sysdev: NAME: ok" or "sysdev: NAME: FAILED".
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>

namespace {

void list_system_devices()
{
	if (!system_kset) {
		printk(KERN_INFO "sysdev: no system devices\n");
		return;
	}
	for (list_head *c = system_kset->list.next; c != &system_kset->list; c = c->next) {
		auto *cls = container_of(c, sysdev_class, kset.kobj.entry);
		char line[128];
		int n = 0;
		for (list_head *d = cls->kset.list.next; d != &cls->kset.list && n < (int)sizeof(line) - 1; d = d->next)
			n += scnprintf(line + n, sizeof(line) - n, " %s", kobject_name(&container_of(d, sys_device, kobj.entry)->kobj));
		line[n] = '\0';
		printk(KERN_INFO "sysdev: %s:%s\n", cls->name, line);
	}
}

int probed;
int selftest_probe(platform_device *) { probed++; return 0; }
int selftest_remove(platform_device *) { probed--; return 0; }

platform_driver selftest_driver = {
	.probe = selftest_probe,
	.remove = selftest_remove,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.driver = {.name = "selftest", .bus = nullptr, .owner = nullptr, .mod_name = nullptr,
		   .suppress_bind_attrs = false, .probe = nullptr, .remove = nullptr, .shutdown = nullptr,
		   .suspend = nullptr, .resume = nullptr, .groups = nullptr, .pm = nullptr, .p = nullptr},
	.id_table = nullptr,
};

bool platform_binds_by_name()
{
	if (platform_driver_register(&selftest_driver))
		return false;
	platform_device *pdev = platform_device_register_simple("selftest", 3, nullptr, 0);
	bool ok = !IS_ERR(pdev) && probed == 1 && pdev->dev.driver == &selftest_driver.driver &&
		  !strcmp(dev_name(&pdev->dev), "selftest.3");
	if (!IS_ERR(pdev))
		platform_device_unregister(pdev);
	platform_driver_unregister(&selftest_driver);
	return ok && probed == 0;
}

int match_devt(device *dev, void *data) { return dev->devt == *static_cast<u32 *>(data); }

bool class_device_by_number()
{
	class_ *cls = class_create(nullptr, "selftest");
	if (IS_ERR(cls))
		return false;
	u32 devt = MKDEV(240u, 7u);
	device *dev = device_create(cls, nullptr, devt, nullptr, "selftest%d", 7);
	bool ok = !IS_ERR(dev);
	if (ok) {
		device *found = class_find_device(cls, nullptr, &devt, match_devt);
		ok = found == dev;
		put_device(found);
		device_destroy(cls, devt);
		ok = ok && !class_find_device(cls, nullptr, &devt, match_devt);
	}
	class_destroy(cls);
	return ok;
}

// One suspend and resume of every system device with interrupts off, as a sleep would do it;
// afterwards the tick must still advance (the timer and the interrupt controllers came back).
bool suspend_resume_round_trip()
{
	unsigned long flags;
	local_irq_save(flags);
	int error = sysdev_suspend(pm_message{PM_EVENT_SUSPEND});
	if (!error)
		error = sysdev_resume();
	local_irq_restore(flags);
	if (error)
		return false;
	unsigned long start = jiffies;
	for (int ms = 0; ms < 2000; ms++) {
		if (jiffies != start)
			return true;
		mdelay(1);
	}
	return false;
}

void report(const char *name, bool ok) { printk(KERN_INFO "sysdev: %s: %s\n", name, ok ? "ok" : "FAILED"); }

void sysdev_selftest()
{
	list_system_devices();
	report("platform device bound by name", platform_binds_by_name());
	report("class device found by number", class_device_by_number());
	report("suspend and resume", suspend_resume_round_trip());
}

} // namespace

LATE_BOOT_SELFTEST("sysdev", sysdev_selftest);
