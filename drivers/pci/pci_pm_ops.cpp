// The PCI bus type's system-sleep callbacks: each wraps the driver's own (its dev_pm_ops, or the
// older per-driver suspend and resume methods) with saving, restoring and powering the function.
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "pci_internal.h"

namespace {

// System sleep runs through these callbacks in two stages, a normal one and a later "noirq" one,
// with resume going the other way. At nearly every stage the device is sorted first: a driver with
// any older method takes the legacy path, one with dev_pm_ops gets its matching slot, and a device
// with neither is disabled and re-enabled by default code. state_saved links the stages: it shows
// whether the configuration has been stored, and in the new-style noirq stages a driver that
// stored it is left in charge of the power state. An error from a driver's suspend-side method
// ends that stage at once.
const pm_message_t PMSG_SUSPEND = {PM_EVENT_SUSPEND};
const pm_message_t PMSG_FREEZE = {PM_EVENT_FREEZE};
const pm_message_t PMSG_HIBERNATE = {PM_EVENT_HIBERNATE};

// Uses the name of the function it is expanded in, so a report shows which callback the driver's
// method ran under.
#define report_result(fn, ret) __suspend_report_result(__func__, (void *)(fn), ret)

const dev_pm_ops *driver_pm(device *dev) { return dev->driver ? dev->driver->pm : nullptr; }

// One older method is enough to put the device on the legacy path for every stage that asks. True
// also implies a bound driver, which is why the legacy functions use pdev->driver without a null
// test.
bool has_legacy_pm_support(pci_dev *pdev)
{
	pci_driver *drv = pdev->driver;
	bool legacy = drv && (drv->suspend || drv->suspend_late || drv->resume || drv->resume_early);
	// Both kinds: the older methods are the ones used.
	WARN_ON(legacy && drv->driver.pm);
	return legacy;
}

// Used to keep bridges enabled and powered, since the devices behind them are reached through
// them.
bool is_bridge(pci_dev *pdev) { return pdev->subordinate != nullptr; }

// A driver that moved the function to a low-power state without saving its configuration.
bool state_not_saved(pci_dev *pdev, pci_power_t prev)
{
	// A state equal to prev means the driver did not move the function. Going from D0 to D3hot
	// unsaved gives true; being in D3hot already on entry gives false.
	return !pdev->state_saved && pdev->current_state != PCI_D0 && pdev->current_state != PCI_UNKNOWN &&
	       pdev->current_state != prev;
}

// Power may be lost during sleep, so D0 is not trusted afterwards. pci_set_power_state skips the
// register when current_state already matches; PCI_UNKNOWN makes the next move to D0 really
// happen.
void set_unknown_if_d0(pci_dev *pdev)
{
	if (pdev->current_state == PCI_D0)
		pdev->current_state = PCI_UNKNOWN;
}

void save_if_unsaved(pci_dev *pdev)
{
	if (!pdev->state_saved)
		pci_save_state(pdev);
}

// Bus mastering is switched off by default_suspend, but is_busmaster survives it and tells here
// whether to turn it on again.
int reenable_device(pci_dev *pdev)
{
	int error = pci_reenable_device(pdev);
	if (!error && pdev->is_busmaster)
		pci_set_master(pdev);
	return error;
}

// Leaves enable_cnt as it is, without which reenable_device would find 0 and do nothing on resume.
void default_suspend(pci_dev *pdev)
{
	if (!is_bridge(pdev))
		pci_disable_enabled_device(pdev);
}

int pci_legacy_suspend(device *dev, pm_message_t state)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_driver *drv = pdev->driver;
	pci_power_t prev = pdev->current_state;
	if (drv->suspend) {
		int error = drv->suspend(pdev, state);
		report_result(drv->suspend, error);
		if (error)
			return error;
		// Only a warning: the suspend goes on, and the quirks below still run.
		WARN_ONCE(state_not_saved(pdev, prev), "PCI PM: Device state not saved by %pF\n",
			  (void *)drv->suspend);
	}
	pci_fixup_device(pci_fixup_suspend, pdev);
	return 0;
}

int pci_legacy_suspend_late(device *dev, pm_message_t state)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_driver *drv = pdev->driver;
	pci_power_t prev = pdev->current_state;
	if (drv->suspend_late) {
		int error = drv->suspend_late(pdev, state);
		report_result(drv->suspend_late, error);
		if (error)
			return error;
		// The function is already in a low-power state, so saving is skipped: what could be read
		// now need not be the working configuration.
		if (WARN_ONCE(state_not_saved(pdev, prev), "PCI PM: Device state not saved by %pF\n",
			      (void *)drv->suspend_late))
			return 0;
	}
	save_if_unsaved(pdev);
	set_unknown_if_d0(pdev);
	return 0;
}

int pci_legacy_resume_early(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	return pdev->driver->resume_early ? pdev->driver->resume_early(pdev) : 0;
}

// A driver with its own resume method must enable the device itself; the default applies only
// without one.
int pci_legacy_resume(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_fixup_device(pci_fixup_resume, pdev);
	return pdev->driver->resume ? pdev->driver->resume(pdev) : reenable_device(pdev);
}

// The new-style suspend and poweroff: the driver's method, then the suspend quirks.
int pm_suspend_step(device *dev, int (*method)(device *), bool check_saved)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_power_t prev = pdev->current_state;
	if (method) {
		int error = method(dev);
		report_result(method, error);
		if (error)
			return error;
		// check_saved is false for poweroff, which does not ask drivers to save the configuration.
		WARN_ONCE(check_saved && state_not_saved(pdev, prev), "PCI PM: State of device not saved by %pF\n",
			  (void *)method);
	}
	pci_fixup_device(pci_fixup_suspend, pdev);
	return 0;
}

// Neither prepare nor complete has an older counterpart, so the legacy test is not made here.
int pci_pm_prepare(device *dev)
{
	const dev_pm_ops *pm = driver_pm(dev);
	return pm && pm->prepare ? pm->prepare(dev) : 0;
}

void pci_pm_complete(device *dev)
{
	const dev_pm_ops *pm = driver_pm(dev);
	if (pm && pm->complete)
		pm->complete(dev);
}

// Suspend and poweroff: the old-style method with its event, the new-style slot, or without
// either the device disabled; the suspend quirks after each.
int suspend_phase(device *dev, pm_message_t event, int (*const dev_pm_ops::*slot)(device *), bool check_saved)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_suspend(dev, event);
	const dev_pm_ops *pm = driver_pm(dev);
	if (!pm) {
		default_suspend(pdev);
		pci_fixup_device(pci_fixup_suspend, pdev);
		return 0;
	}
	// slot picks the member, so suspend and poweroff share this code. A null slot still runs the
	// quirks in pm_suspend_step.
	return pm_suspend_step(dev, pm->*slot, check_saved);
}

int pci_pm_suspend(device *dev) { return suspend_phase(dev, PMSG_SUSPEND, &dev_pm_ops::suspend, true); }

int pci_pm_suspend_noirq(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_suspend_late(dev, PMSG_SUSPEND);
	const dev_pm_ops *pm = driver_pm(dev);
	// Such a device was disabled in the earlier stage; here it is saved but not moved to a
	// low-power state.
	if (!pm) {
		pci_save_state(pdev);
		return 0;
	}
	pci_power_t prev = pdev->current_state;
	if (pm->suspend_noirq) {
		int error = pm->suspend_noirq(dev);
		report_result(pm->suspend_noirq, error);
		if (error)
			return error;
		if (WARN_ONCE(state_not_saved(pdev, prev), "PCI PM: State of device not saved by %pF\n",
			      (void *)pm->suspend_noirq))
			return 0;
	}
	// A driver that saved the configuration itself is taken to have handled the power state too,
	// so neither is done for it. Otherwise saving must come before sleeping. Bridges are saved but
	// stay powered.
	if (!pdev->state_saved) {
		pci_save_state(pdev);
		if (!is_bridge(pdev))
			pci_prepare_to_sleep(pdev);
	}
	set_unknown_if_d0(pdev);
	return 0;
}

// Configuration back and the early quirks, before any driver runs.
void restore_early(pci_dev *pdev)
{
	pci_restore_standard_config(pdev);
	pci_fixup_device(pci_fixup_resume_early, pdev);
}

// The configuration is restored for legacy and new-style drivers alike, before either kind of
// early method touches the device.
int pci_pm_resume_noirq(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	restore_early(pdev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_resume_early(dev);
	const dev_pm_ops *pm = driver_pm(dev);
	return pm && pm->resume_noirq ? pm->resume_noirq(dev) : 0;
}

// Resume and restore: the configuration first if a failed suspend left it saved.
int resume_step(device *dev, int (*method)(device *))
{
	pci_dev *pdev = to_pci_dev(dev);
	// After a full sleep the noirq stage has normally restored the configuration already.
	if (pdev->state_saved)
		pci_restore_standard_config(pdev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_resume(dev);
	pci_fixup_device(pci_fixup_resume, pdev);
	// Disarms the wake-up that pci_prepare_to_sleep may have set; bridges did not go through it.
	if (!is_bridge(pdev))
		pci_enable_wake(pdev, PCI_D0, false);
	// Re-enabling is only for devices without dev_pm_ops. A driver that has them but leaves this
	// slot empty gets 0 and no re-enable.
	if (!driver_pm(dev))
		return reenable_device(pdev);
	return method ? method(dev) : 0;
}

int pci_pm_resume(device *dev)
{
	const dev_pm_ops *pm = driver_pm(dev);
	return resume_step(dev, pm ? pm->resume : nullptr);
}

// Unlike suspend, the new-style and default paths run no suspend quirks and do not warn about
// unsaved state, because the device is only being quieted.
int pci_pm_freeze(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_suspend(dev, PMSG_FREEZE);
	const dev_pm_ops *pm = driver_pm(dev);
	if (!pm) {
		default_suspend(pdev);
		return 0;
	}
	if (!pm->freeze)
		return 0;
	int error = pm->freeze(dev);
	report_result(pm->freeze, error);
	return error;
}

int pci_pm_freeze_noirq(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_suspend_late(dev, PMSG_FREEZE);
	const dev_pm_ops *pm = driver_pm(dev);
	if (pm && pm->freeze_noirq) {
		int error = pm->freeze_noirq(dev);
		report_result(pm->freeze_noirq, error);
		if (error)
			return error;
	}
	// Saves the configuration but does not power the function down, unlike pci_pm_suspend_noirq.
	save_if_unsaved(pdev);
	set_unknown_if_d0(pdev);
	return 0;
}

int pci_pm_thaw_noirq(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_resume_early(dev);
	// Replaces the PCI_UNKNOWN left by the freeze with the real state, read from the control
	// register or, without one, taken to be D0.
	pci_update_current_state(pdev, PCI_D0);
	const dev_pm_ops *pm = driver_pm(dev);
	return pm && pm->thaw_noirq ? pm->thaw_noirq(dev) : 0;
}

int pci_pm_thaw(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	int error;
	if (has_legacy_pm_support(pdev)) {
		error = pci_legacy_resume(dev);
	} else {
		const dev_pm_ops *pm = driver_pm(dev);
		if (pm)
			error = pm->thaw ? pm->thaw(dev) : 0;
		else
			error = reenable_device(pdev);
	}
	// Cleared even when the driver failed. Left set, it would make the poweroff that may follow
	// skip pci_prepare_to_sleep, and later stages would reuse an old copy of the configuration.
	pdev->state_saved = 0;
	return error;
}

// The same path as suspend, with the hibernate event for older drivers.
int pci_pm_poweroff(device *dev) { return suspend_phase(dev, PMSG_HIBERNATE, &dev_pm_ops::poweroff, false); }

int pci_pm_poweroff_noirq(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_suspend_late(dev, PMSG_HIBERNATE);
	const dev_pm_ops *pm = driver_pm(dev);
	if (!dev->driver || !pm)
		return 0;
	if (pm->poweroff_noirq) {
		int error = pm->poweroff_noirq(dev);
		report_result(pm->poweroff_noirq, error);
		if (error)
			return error;
	}
	// Nothing is saved here; state_saved only shows whether the driver has taken over the power
	// state itself.
	if (!pdev->state_saved && !is_bridge(pdev))
		pci_prepare_to_sleep(pdev);
	return 0;
}

// Follows the steps of pci_pm_resume_noirq with the restore_noirq slot.
int pci_pm_restore_noirq(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	restore_early(pdev);
	if (has_legacy_pm_support(pdev))
		return pci_legacy_resume_early(dev);
	const dev_pm_ops *pm = driver_pm(dev);
	return pm && pm->restore_noirq ? pm->restore_noirq(dev) : 0;
}

int pci_pm_restore(device *dev)
{
	const dev_pm_ops *pm = driver_pm(dev);
	// The slot is read only if there is a table; resume_step then deals with the missing table
	// itself.
	return resume_step(dev, pm ? pm->restore : nullptr);
}

}  // namespace

extern "C" {

// The runtime slots are empty: this table handles system sleep only.
const dev_pm_ops pci_dev_pm_ops = {
	.prepare = pci_pm_prepare,
	.complete = pci_pm_complete,
	.suspend = pci_pm_suspend,
	.resume = pci_pm_resume,
	.freeze = pci_pm_freeze,
	.thaw = pci_pm_thaw,
	.poweroff = pci_pm_poweroff,
	.restore = pci_pm_restore,
	.suspend_noirq = pci_pm_suspend_noirq,
	.resume_noirq = pci_pm_resume_noirq,
	.freeze_noirq = pci_pm_freeze_noirq,
	.thaw_noirq = pci_pm_thaw_noirq,
	.poweroff_noirq = pci_pm_poweroff_noirq,
	.restore_noirq = pci_pm_restore_noirq,
	.runtime_suspend = nullptr,
	.runtime_resume = nullptr,
	.runtime_idle = nullptr,
};

}  // extern "C"
