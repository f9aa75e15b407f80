// The power-management list of devices: every device in the order it was added, so that
// suspend walks children before parents; and the phases of a system sleep over it (prepare,
// suspend, late suspend, early resume, resume, complete), each dispatched to the device's bus,
// type and class.
#include "power.h"

#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/irq.h>
#include <quorv/pm_runtime.h>
#include <quorv/printk.h>

extern "C" {
LIST_HEAD(dpm_list);
DEFINE_MUTEX(dpm_list_mtx);

void device_pm_init(device *dev)
{
	dev->power.status = DPM_ON;
	INIT_LIST_HEAD(&dev->power.entry);
	pm_runtime_init(dev);
}

void device_pm_lock(void) { mutex_lock(&dpm_list_mtx); }
void device_pm_unlock(void) { mutex_unlock(&dpm_list_mtx); }

// From the start of prepare until early resume or complete.
static bool transition_started;

void device_pm_add(device *dev)
{
	mutex_lock(&dpm_list_mtx);
	if (dev->parent) {
		if (dev->parent->power.status >= DPM_SUSPENDING)
			dev_warn(dev, "parent %s should not be sleeping\n", dev_name(dev->parent));
	} else if (transition_started) {
		// A device without a parent cannot be ordered against what is already asleep.
		WARN(true, "Device: %s\nParentless device registered during a PM transaction\n",
			dev_driver_string(dev));
	}
	list_add_tail(&dev->power.entry, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
}

void device_pm_remove(device *dev)
{
	mutex_lock(&dpm_list_mtx);
	list_del_init(&dev->power.entry);
	mutex_unlock(&dpm_list_mtx);
	pm_runtime_remove(dev);
}

// The three moves run with dpm_list_mtx held by the caller (device_move).
void device_pm_move_before(device *deva, device *devb)
{
	list_move_tail(&deva->power.entry, &devb->power.entry);
}

void device_pm_move_after(device *deva, device *devb)
{
	list_move(&deva->power.entry, &devb->power.entry);
}

void device_pm_move_last(device *dev) { list_move_tail(&dev->power.entry, &dpm_list); }

void __suspend_report_result(const char *function, void *fn, int ret)
{
	if (ret)
		printk(KERN_ERR "%s(): %pF returns %d\n", function, fn, ret);
}

}  // extern "C"

namespace {

using pm_callback = int (*)(device *);

// The slot of a table a phase uses; null when the event has none (-EINVAL) or the slot is empty.
int pick(const dev_pm_ops *ops, pm_message_t state, bool noirq, pm_callback *cb)
{
	switch (state.event) {
	case PM_EVENT_SUSPEND: *cb = noirq ? ops->suspend_noirq : ops->suspend; return 0;
	case PM_EVENT_RESUME: *cb = noirq ? ops->resume_noirq : ops->resume; return 0;
	case PM_EVENT_FREEZE:
	case PM_EVENT_QUIESCE: *cb = noirq ? ops->freeze_noirq : ops->freeze; return 0;
	case PM_EVENT_HIBERNATE: *cb = noirq ? ops->poweroff_noirq : ops->poweroff; return 0;
	case PM_EVENT_THAW:
	case PM_EVENT_RECOVER: *cb = noirq ? ops->thaw_noirq : ops->thaw; return 0;
	case PM_EVENT_RESTORE: *cb = noirq ? ops->restore_noirq : ops->restore; return 0;
	default: *cb = nullptr; return -EINVAL;
	}
}

int run_op(device *dev, const dev_pm_ops *ops, pm_message_t state, bool noirq)
{
	pm_callback cb;
	int error = pick(ops, state, noirq, &cb);
	if (error || !cb)
		return error;
	error = cb(dev);
	__suspend_report_result(noirq ? "pm_noirq_op" : "pm_op", (void *)cb, error);
	return error;
}

int pm_op(device *dev, const dev_pm_ops *ops, pm_message_t state) { return run_op(dev, ops, state, false); }

int pm_noirq_op(device *dev, const dev_pm_ops *ops, pm_message_t state) { return run_op(dev, ops, state, true); }

const char *pm_verb(int event)
{
	switch (event) {
	case PM_EVENT_SUSPEND: return "suspend";
	case PM_EVENT_RESUME: return "resume";
	case PM_EVENT_FREEZE: return "freeze";
	case PM_EVENT_QUIESCE: return "quiesce";
	case PM_EVENT_HIBERNATE: return "hibernate";
	case PM_EVENT_THAW: return "thaw";
	case PM_EVENT_RESTORE: return "restore";
	case PM_EVENT_RECOVER: return "recover";
	default: return "(unknown PM event)";
	}
}

void pm_dev_err(device *dev, pm_message_t state, const char *info, int error)
{
	printk(KERN_ERR "PM: Device %s failed to %s%s: error %d\n", dev_name(dev), pm_verb(state.event), info, error);
}

// The resume event that undoes a failed late suspend.
pm_message_t resume_event(pm_message_t sleep_state)
{
	switch (sleep_state.event) {
	case PM_EVENT_SUSPEND: return {PM_EVENT_RESUME};
	case PM_EVENT_FREEZE:
	case PM_EVENT_QUIESCE: return {PM_EVENT_RECOVER};
	case PM_EVENT_HIBERNATE: return {PM_EVENT_RESTORE};
	default: return {PM_EVENT_ON};
	}
}

device *to_device(list_head *entry) { return container_of(entry, device, power.entry); }

// A device deleted while its callback ran has an empty entry: it stays off every list.
void move_if_listed(device *dev, list_head *to, bool tail)
{
	if (list_empty(&dev->power.entry))
		return;
	if (tail)
		list_move_tail(&dev->power.entry, to);
	else
		list_move(&dev->power.entry, to);
}

int device_prepare(device *dev, pm_message_t state)
{
	down(&dev->sem);
	int error = 0;
	const dev_pm_ops *ops[] = {
		dev->bus ? dev->bus->pm : nullptr,
		dev->type ? dev->type->pm : nullptr,
		dev->class_ ? dev->class_->pm : nullptr,
	};
	for (const dev_pm_ops *o : ops) {
		if (!o || !o->prepare)
			continue;
		error = o->prepare(dev);
		__suspend_report_result("device_prepare", (void *)o->prepare, error);
		if (error)
			break;
	}
	up(&dev->sem);
	(void)state;
	return error;
}

int legacy_suspend(device *dev, pm_message_t state, int (*cb)(device *, pm_message_t))
{
	int error = cb(dev, state);
	__suspend_report_result("device_suspend", (void *)cb, error);
	return error;
}

int device_suspend(device *dev, pm_message_t state)
{
	int error = 0;
	down(&dev->sem);
	if (dev->class_) {
		if (dev->class_->pm)
			error = pm_op(dev, dev->class_->pm, state);
		else if (dev->class_->suspend)
			error = legacy_suspend(dev, state, dev->class_->suspend);
	}
	if (!error && dev->type && dev->type->pm)
		error = pm_op(dev, dev->type->pm, state);
	if (!error && dev->bus) {
		if (dev->bus->pm)
			error = pm_op(dev, dev->bus->pm, state);
		else if (dev->bus->suspend)
			error = legacy_suspend(dev, state, dev->bus->suspend);
	}
	up(&dev->sem);
	return error;
}

int device_resume(device *dev, pm_message_t state)
{
	int error = 0;
	down(&dev->sem);
	if (dev->bus) {
		if (dev->bus->pm)
			error = pm_op(dev, dev->bus->pm, state);
		else if (dev->bus->resume)
			error = dev->bus->resume(dev);
	}
	if (!error && dev->type && dev->type->pm)
		error = pm_op(dev, dev->type->pm, state);
	if (!error && dev->class_) {
		if (dev->class_->pm)
			error = pm_op(dev, dev->class_->pm, state);
		else if (dev->class_->resume)
			error = dev->class_->resume(dev);
	}
	up(&dev->sem);
	return error;
}

void device_complete(device *dev)
{
	down(&dev->sem);
	const dev_pm_ops *ops[] = {
		dev->class_ ? dev->class_->pm : nullptr,
		dev->type ? dev->type->pm : nullptr,
		dev->bus ? dev->bus->pm : nullptr,
	};
	for (const dev_pm_ops *o : ops)
		if (o && o->complete)
			o->complete(dev);
	up(&dev->sem);
}

int dpm_prepare(pm_message_t state)
{
	LIST_HEAD(list);
	int error = 0;
	mutex_lock(&dpm_list_mtx);
	transition_started = true;
	while (!list_empty(&dpm_list)) {
		device *dev = get_device(to_device(dpm_list.next));
		dev->power.status = DPM_PREPARING;
		mutex_unlock(&dpm_list_mtx);
		pm_runtime_get_noresume(dev);
		if (pm_runtime_barrier(dev) && dev->power.can_wakeup && dev->power.should_wakeup)
			error = -EBUSY;
		else
			error = device_prepare(dev, state);
		// Complete drops the reference of prepared devices only; a retry takes a new one.
		if (error)
			pm_runtime_put_noidle(dev);
		mutex_lock(&dpm_list_mtx);
		if (error) {
			dev->power.status = DPM_ON;
			if (error == -EAGAIN) {
				put_device(dev);
				error = 0;
				continue;
			}
			printk(KERN_ERR "PM: Failed to prepare device %s for power transition: error %d\n",
				dev_name(dev), error);
			put_device(dev);
			break;
		}
		dev->power.status = DPM_SUSPENDING;
		move_if_listed(dev, &list, true);
		put_device(dev);
	}
	list_splice_init(&list, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
	return error;
}

int dpm_suspend(pm_message_t state)
{
	LIST_HEAD(list);
	int error = 0;
	mutex_lock(&dpm_list_mtx);
	while (!list_empty(&dpm_list)) {
		device *dev = get_device(to_device(dpm_list.prev));
		mutex_unlock(&dpm_list_mtx);
		error = device_suspend(dev, state);
		mutex_lock(&dpm_list_mtx);
		if (error) {
			pm_dev_err(dev, state, "", error);
			put_device(dev);
			break;
		}
		dev->power.status = DPM_OFF;
		move_if_listed(dev, &list, false);
		put_device(dev);
	}
	while (!list_empty(&list))
		list_move_tail(list.next, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
	return error;
}

void dpm_resume(pm_message_t state)
{
	LIST_HEAD(list);
	mutex_lock(&dpm_list_mtx);
	while (!list_empty(&dpm_list)) {
		device *dev = get_device(to_device(dpm_list.next));
		if (dev->power.status >= DPM_OFF) {
			dev->power.status = DPM_RESUMING;
			mutex_unlock(&dpm_list_mtx);
			int error = device_resume(dev, state);
			mutex_lock(&dpm_list_mtx);
			if (error)
				pm_dev_err(dev, state, "", error);
		} else if (dev->power.status == DPM_SUSPENDING) {
			// Prepared but never suspended: it may take children again.
			dev->power.status = DPM_RESUMING;
		}
		if (!list_empty(&dev->power.entry))
			list_move_tail(&dev->power.entry, &list);
		put_device(dev);
	}
	list_splice_init(&list, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
}

void dpm_complete(pm_message_t)
{
	LIST_HEAD(list);
	mutex_lock(&dpm_list_mtx);
	transition_started = false;
	while (!list_empty(&dpm_list)) {
		device *dev = get_device(to_device(dpm_list.prev));
		if (dev->power.status > DPM_ON) {
			dev->power.status = DPM_ON;
			mutex_unlock(&dpm_list_mtx);
			device_complete(dev);
			if (__atomic_load_n(&dev->power.usage_count.counter, __ATOMIC_SEQ_CST) > 0)
				pm_runtime_put_noidle(dev);
			mutex_lock(&dpm_list_mtx);
		}
		if (!list_empty(&dev->power.entry))
			list_move(&dev->power.entry, &list);
		put_device(dev);
	}
	list_splice_init(&list, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
}

}  // namespace

extern "C" {

int dpm_suspend_start(pm_message_t state)
{
	int error = dpm_prepare(state);
	if (!error)
		error = dpm_suspend(state);
	return error;
}

void dpm_resume_noirq(pm_message_t state)
{
	mutex_lock(&dpm_list_mtx);
	transition_started = false;
	device *dev;
	list_for_each_entry(dev, &dpm_list, power.entry) {
		if (dev->power.status <= DPM_OFF)
			continue;
		dev->power.status = DPM_OFF;
		if (dev->bus && dev->bus->pm) {
			int error = pm_noirq_op(dev, dev->bus->pm, state);
			if (error)
				pm_dev_err(dev, state, " early", error);
		}
	}
	mutex_unlock(&dpm_list_mtx);
	resume_device_irqs();
}

int dpm_suspend_noirq(pm_message_t state)
{
	int error = 0;
	suspend_device_irqs();
	mutex_lock(&dpm_list_mtx);
	for (list_head *e = dpm_list.prev; e != &dpm_list; e = e->prev) {
		device *dev = to_device(e);
		if (dev->bus && dev->bus->pm) {
			error = pm_noirq_op(dev, dev->bus->pm, state);
			if (error) {
				pm_dev_err(dev, state, " late", error);
				break;
			}
		}
		dev->power.status = DPM_OFF_IRQ;
	}
	mutex_unlock(&dpm_list_mtx);
	if (error)
		dpm_resume_noirq(resume_event(state));
	return error;
}

void dpm_resume_end(pm_message_t state)
{
	dpm_resume(state);
	dpm_complete(state);
}

}  // extern "C"
