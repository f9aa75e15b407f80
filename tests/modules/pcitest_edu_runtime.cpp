// Run-time power management for the edu test driver. The PCI bus type has no run-time
// callbacks, so the driver puts a child device of the function on a bus of its own ("edu_rpm")
// whose callbacks do the work: idle asks for a suspend after a delay, suspend saves the
// function's command word and turns its memory decoding off (an access then reads all ones),
// resume writes the word back. Reading the child's "liveness" file takes a usage reference, so the
// function is resumed first, and gives it back, so it goes idle again; "counts" tells how many
// idle checks, suspends and resumes ran.
#include <asm/io.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/iomap.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/pm_runtime.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

#include "pcitest_edu_runtime.h"

namespace {
constexpr unsigned int EDU_LIVENESS = 0x04;
// How long the function stays idle before it is suspended.
constexpr unsigned int SUSPEND_DELAY_MS = 1000;

struct edu_rpm {
	device dev;
	pci_dev *pdev;
	void *regs;
	u16 command;  // the function's command word while suspended
	int idles, suspends, resumes;
};

edu_rpm *to_rpm(device *dev) { return container_of(dev, edu_rpm, dev); }

int rpm_idle(device *dev)
{
	edu_rpm *r = to_rpm(dev);
	r->idles++;
	dev_info(&r->pdev->dev, "edu runtime idle\n");
	return pm_schedule_suspend(dev, SUSPEND_DELAY_MS);
}

// The command word, written through its dword with the status half 0 (its bits clear on 1).
u16 read_command(pci_dev *pdev)
{
	u32 v = 0;
	pci_read_config_dword(pdev, PCI_COMMAND, &v);
	return (u16)v;
}

void write_command(pci_dev *pdev, u16 cmd) { pci_write_config_dword(pdev, PCI_COMMAND, cmd); }

int rpm_suspend(device *dev)
{
	edu_rpm *r = to_rpm(dev);
	r->command = read_command(r->pdev);
	write_command(r->pdev, r->command & ~PCI_COMMAND_MEMORY);
	r->suspends++;
	dev_info(&r->pdev->dev, "edu runtime suspend\n");
	return 0;
}

int rpm_resume(device *dev)
{
	edu_rpm *r = to_rpm(dev);
	write_command(r->pdev, r->command);
	r->resumes++;
	dev_info(&r->pdev->dev, "edu runtime resume\n");
	return 0;
}

const dev_pm_ops rpm_ops = {
	.prepare = nullptr,
	.complete = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.freeze = nullptr,
	.thaw = nullptr,
	.poweroff = nullptr,
	.restore = nullptr,
	.suspend_noirq = nullptr,
	.resume_noirq = nullptr,
	.freeze_noirq = nullptr,
	.thaw_noirq = nullptr,
	.poweroff_noirq = nullptr,
	.restore_noirq = nullptr,
	.runtime_suspend = rpm_suspend,
	.runtime_resume = rpm_resume,
	.runtime_idle = rpm_idle,
};

// The liveness register answers with the complement of what was written, and only while the
// function decodes its memory.
ssize_t liveness_show(device *dev, device_attribute *, char *buf)
{
	edu_rpm *r = to_rpm(dev);
	int err = pm_runtime_get_sync(dev);
	if (err < 0) {
		pm_runtime_put(dev);
		return err;
	}
	iowrite32(0x0badcafe, (char *)r->regs + EDU_LIVENESS);
	bool ok = ioread32((char *)r->regs + EDU_LIVENESS) == ~0x0badcafeu;
	pm_runtime_put(dev);
	return sprintf(buf, "%s\n", ok ? "ok" : "wrong");
}

ssize_t counts_show(device *dev, device_attribute *, char *buf)
{
	edu_rpm *r = to_rpm(dev);
	return sprintf(buf, "%d %d %d\n", r->idles, r->suspends, r->resumes);
}

device_attribute rpm_attrs[] = {
	__ATTR(liveness, 0444, liveness_show, nullptr),
	__ATTR(counts, 0444, counts_show, nullptr),
	__ATTR_NULL,
};

bus_type rpm_bus = {
	.name = "edu_rpm",
	.bus_attrs = nullptr,
	.dev_attrs = rpm_attrs,
	.drv_attrs = nullptr,
	.match = nullptr,
	.uevent = nullptr,
	.probe = nullptr,
	.remove = nullptr,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = &rpm_ops,
	.p = nullptr,
};

void rpm_release(device *dev) { kfree(to_rpm(dev)); }
}  // namespace

int edu_runtime_bus_register(void) { return bus_register(&rpm_bus); }
void edu_runtime_bus_unregister(void) { bus_unregister(&rpm_bus); }

device *edu_runtime_add(pci_dev *pdev, void *regs)
{
	edu_rpm *r = static_cast<edu_rpm *>(kzalloc(sizeof(edu_rpm), GFP_KERNEL));
	if (!r)
		return nullptr;
	r->pdev = pdev;
	r->regs = regs;
	r->dev.parent = &pdev->dev;
	r->dev.bus = &rpm_bus;
	r->dev.release = rpm_release;
	dev_set_name(&r->dev, "edu-rpm.%s", dev_name(&pdev->dev));
	if (device_register(&r->dev)) {
		put_device(&r->dev);
		return nullptr;
	}
	// The function is in use at probe: active, then left to go idle.
	pm_runtime_set_active(&r->dev);
	pm_runtime_enable(&r->dev);
	pm_request_idle(&r->dev);
	return &r->dev;
}

void edu_runtime_remove(device *dev)
{
	// Back on for the unbind, and kept so: no request runs once disabled.
	pm_runtime_get_sync(dev);
	pm_runtime_disable(dev);
	pm_runtime_put_noidle(dev);
	device_unregister(dev);
}
