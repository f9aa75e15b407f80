// Runtime power management: an idle device is suspended while the system runs and resumed when
// it is needed, its parent kept active while any child is. One pending request per device runs
// on pm_wq; a timer makes delayed suspends.
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/pm_runtime.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/suspend.h>
#include <quorv/timer.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

extern "C" {

// Declared ahead because the paths call one another: finish_suspend runs a deferred resume, and
// resume_parent climbs towards the root of the device tree. The device's power.lock is held on
// entry and on exit but may be dropped in between, so callers must not rely on state read before
// the call.
static int __pm_runtime_resume(device *dev, bool from_wq);
static int __pm_request_idle(device *dev);

// Takes a pointer to a dev_pm_ops member and returns the function stored there, so one helper
// serves the idle, suspend and resume slots. The result is null when the device has no bus, the
// bus has no pm table or the slot is empty.
static int (*bus_callback(device *dev, int (*dev_pm_ops::*slot)(device *)))(device *)
{
	return dev->bus && dev->bus->pm ? dev->bus->pm->*slot : nullptr;
}

static int usage(device *dev) { return __atomic_load_n(&dev->power.usage_count.counter, __ATOMIC_SEQ_CST); }

// With ignore_children set, the device counts as free of active children whatever child_count
// holds.
static bool children_suspended(device *dev)
{
	return dev->power.ignore_children || !__atomic_load_n(&dev->power.child_count.counter, __ATOMIC_SEQ_CST);
}

static void child_count_dec(device *parent)
{
	int old = __atomic_load_n(&parent->power.child_count.counter, __ATOMIC_SEQ_CST);
	// A failed exchange reloads old, so the test against zero is repeated on the fresh value and
	// the count never drops below zero.
	while (old > 0 && !__atomic_compare_exchange_n(&parent->power.child_count.counter, &old, old - 1, false,
						      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
	}
}

static void child_count_inc(device *parent) { __atomic_add_fetch(&parent->power.child_count.counter, 1, __ATOMIC_SEQ_CST); }

static void pm_runtime_deactivate_timer(device *dev)
{
	// A zero timer_expires means no timer is armed. del_timer does not wait for a handler that is
	// already running; clearing the field under the lock makes such a handler do nothing once it
	// gets the lock.
	if (dev->power.timer_expires) {
		del_timer(&dev->power.suspend_timer);
		dev->power.timer_expires = 0;
	}
}

static void pm_runtime_cancel_pending(device *dev)
{
	pm_runtime_deactivate_timer(dev);
	// request_pending stays set because the work item is still queued. The worker then finds
	// RPM_REQ_NONE, and a request made before it runs only has to overwrite this field.
	dev->power.request = RPM_REQ_NONE;
}

// For use only while request_pending is clear; with work already queued, callers change
// power.request instead.
static void queue_request(device *dev, rpm_request req)
{
	dev->power.request = req;
	dev->power.request_pending = 1;
	queue_work(pm_wq, &dev->power.work);
}

static bool suspending(device *dev) { return dev->power.runtime_status == RPM_SUSPENDING; }

static bool in_transition(device *dev)
{
	return dev->power.runtime_status == RPM_RESUMING || dev->power.runtime_status == RPM_SUSPENDING;
}

// An idle callback leaves runtime_status at RPM_ACTIVE, so it needs a flag of its own to be seen
// as running.
static bool busy(device *dev) { return in_transition(dev) || dev->power.idle_notification; }

// Sleeps with the lock released until cond is false.
static void wait_while(device *dev, bool (*cond)(device *))
{
	for (;;) {
		DEFINE_WAIT(wait);
		// The task joins the queue before cond is tested. A wake-up that arrives between the test
		// and schedule() then makes the task runnable again instead of being lost.
		prepare_to_wait(&dev->power.wait_queue, &wait, TASK_UNINTERRUPTIBLE);
		if (!cond(dev)) {
			finish_wait(&dev->power.wait_queue, &wait);
			return;
		}
		spin_unlock_irq(&dev->power.lock);
		schedule();
		spin_lock_irq(&dev->power.lock);
		finish_wait(&dev->power.wait_queue, &wait);
	}
}

// Runs a bus callback with the lock released.
static int run_callback(device *dev, int (*cb)(device *))
{
	// The callback may sleep, so the spinlock cannot be held across it. Callers first set a
	// transitional status or idle_notification, which keeps others out meanwhile. Interrupts are
	// enabled here unconditionally, so this must not be reached from a context that needs them
	// off.
	spin_unlock_irq(&dev->power.lock);
	int ret = cb(dev);
	spin_lock_irq(&dev->power.lock);
	return ret;
}

static int __pm_runtime_idle(device *dev)
{
	if (dev->power.runtime_error)
		return -EINVAL;
	if (dev->power.idle_notification)
		return -EINPROGRESS;
	// Only an active, enabled device with no users gets the idle callback.
	if (usage(dev) > 0 || dev->power.disable_depth > 0 || dev->power.runtime_status != RPM_ACTIVE)
		return -EAGAIN;
	if (!children_suspended(dev))
		return -EBUSY;
	if (dev->power.request_pending) {
		if (dev->power.request != RPM_REQ_IDLE)
			return -EAGAIN;
		dev->power.request = RPM_REQ_NONE;
	}
	// While this is set, a second idle check gets -EINPROGRESS and the barrier waits. The
	// callback's own return value is dropped: it is up to the callback to start a suspend.
	dev->power.idle_notification = 1;
	if (int (*cb)(device *) = bus_callback(dev, &dev_pm_ops::runtime_idle))
		run_callback(dev, cb);
	dev->power.idle_notification = 0;
	wake_up_all(&dev->power.wait_queue);
	return 0;
}

int pm_runtime_idle(device *dev)
{
	spin_lock_irq(&dev->power.lock);
	int ret = __pm_runtime_idle(dev);
	spin_unlock_irq(&dev->power.lock);
	return ret;
}

// After a suspend: resume at once if asked for meanwhile, run the idle check if the suspend
// was refused for now, and tell the parent it may be idle.
static int finish_suspend(device *dev, int ret, bool notify)
{
	// Stays null after a failed suspend: the device is still active, so the parent must go on
	// counting it.
	device *parent = nullptr;
	if (!ret && dev->parent) {
		parent = dev->parent;
		child_count_dec(parent);
	}
	wake_up_all(&dev->power.wait_queue);
	if (dev->power.deferred_resume) {
		dev->power.deferred_resume = 0;
		// The resume counts the device at its parent again, so the parent gets no idle request on
		// this path. -EAGAIN tells the caller that the device was not left suspended, although the
		// callback succeeded.
		__pm_runtime_resume(dev, false);
		return -EAGAIN;
	}
	if (notify)
		__pm_runtime_idle(dev);
	if (parent && !parent->power.ignore_children) {
		// The device's lock is released before pm_request_idle takes the parent's.
		spin_unlock_irq(&dev->power.lock);
		pm_request_idle(parent);
		spin_lock_irq(&dev->power.lock);
	}
	return ret;
}

// Returns 0 after suspending, 1 if the device was suspended already, or a negative error. The
// checks form a loop because waiting for another suspend drops the lock, after which nothing read
// earlier can be relied on.
static int __pm_runtime_suspend(device *dev, bool from_wq)
{
	for (;;) {
		if (dev->power.runtime_error)
			return -EINVAL;
		// A queued resume takes precedence, so it is tested before the pending request is
		// cancelled below.
		if (dev->power.request_pending && dev->power.request == RPM_REQ_RESUME)
			return -EAGAIN;
		pm_runtime_cancel_pending(dev);
		rpm_status status = dev->power.runtime_status;
		if (status == RPM_SUSPENDED)
			return 1;
		if (status == RPM_RESUMING || dev->power.disable_depth > 0 || usage(dev) > 0)
			return -EAGAIN;
		if (!children_suspended(dev))
			return -EBUSY;
		if (status != RPM_SUSPENDING)
			break;
		// The worker does not sleep on a suspend that someone else is running.
		if (from_wq)
			return -EINPROGRESS;
		wait_while(dev, suspending);
	}
	dev->power.runtime_status = RPM_SUSPENDING;
	dev->power.deferred_resume = 0;
	// Kept when the bus has no suspend callback: the device returns to RPM_ACTIVE, and
	// runtime_error is left alone.
	int ret = -ENOSYS;
	if (int (*cb)(device *) = bus_callback(dev, &dev_pm_ops::runtime_suspend)) {
		ret = run_callback(dev, cb);
		// A lasting error makes later suspend, resume and idle calls fail with -EINVAL until
		// __pm_runtime_set_status clears it.
		dev->power.runtime_error = ret;
	}
	bool notify = false;
	if (ret) {
		dev->power.runtime_status = RPM_ACTIVE;
		pm_runtime_cancel_pending(dev);
		dev->power.deferred_resume = 0;
		// These two codes mean "not now" rather than a broken device, so the error is cleared and
		// finish_suspend runs the idle check again.
		if (ret == -EAGAIN || ret == -EBUSY) {
			dev->power.runtime_error = 0;
			notify = true;
		}
	} else {
		dev->power.runtime_status = RPM_SUSPENDED;
	}
	return finish_suspend(dev, ret, notify);
}

int pm_runtime_suspend(device *dev)
{
	spin_lock_irq(&dev->power.lock);
	int ret = __pm_runtime_suspend(dev, false);
	spin_unlock_irq(&dev->power.lock);
	return ret;
}
EXPORT_SYMBOL(pm_runtime_suspend);

// Resumes the parent first, the device's lock released: 0, or -EBUSY when it stays inactive.
static int resume_parent(device *dev, device *parent)
{
	spin_unlock_irq(&dev->power.lock);
	// The usage count keeps the parent from suspending between its resume and the moment the child
	// is counted. The caller drops it at its out label, on failure as well.
	pm_runtime_get_noresume(parent);
	int ret = 0;
	spin_lock_irq(&parent->power.lock);
	// A parent with runtime PM disabled, or one that ignores its children, does not hold the child
	// back, whatever its status.
	if (!parent->power.disable_depth && !parent->power.ignore_children) {
		__pm_runtime_resume(parent, false);
		if (parent->power.runtime_status != RPM_ACTIVE)
			ret = -EBUSY;
	}
	spin_unlock_irq(&parent->power.lock);
	spin_lock_irq(&dev->power.lock);
	return ret;
}

// Returns 0 after resuming, 1 if the device was active already, or a negative error. With a parent
// the loop takes at least two passes: the first resumes the parent with this device's lock
// dropped, the next repeats every check before the callback runs.
static int __pm_runtime_resume(device *dev, bool from_wq)
{
	device *parent = nullptr;
	int ret;
	for (;;) {
		if (dev->power.runtime_error) {
			ret = -EINVAL;
			goto out;
		}
		// A resume overrides whatever was queued or timed, including a delayed suspend.
		pm_runtime_cancel_pending(dev);
		if (dev->power.runtime_status == RPM_ACTIVE) {
			ret = 1;
			goto out;
		}
		if (dev->power.disable_depth) {
			ret = -EAGAIN;
			goto out;
		}
		rpm_status status = dev->power.runtime_status;
		if (status == RPM_RESUMING || status == RPM_SUSPENDING) {
			if (from_wq) {
				// The worker cannot wait, so it leaves a note for the running suspend, which
				// resumes the device in finish_suspend. A resume already under way needs no note.
				if (status == RPM_SUSPENDING)
					dev->power.deferred_resume = 1;
				ret = -EINPROGRESS;
				goto out;
			}
			wait_while(dev, in_transition);
			continue;
		}
		// parent doubles as a marker: once set, the parent has been dealt with and its usage count
		// is held.
		if (!parent && dev->parent) {
			parent = dev->parent;
			ret = resume_parent(dev, parent);
			if (ret)
				goto out;
			continue;
		}
		break;
	}
	dev->power.runtime_status = RPM_RESUMING;
	ret = -ENOSYS;
	if (int (*cb)(device *) = bus_callback(dev, &dev_pm_ops::runtime_resume)) {
		ret = run_callback(dev, cb);
		dev->power.runtime_error = ret;
	}
	if (ret) {
		dev->power.runtime_status = RPM_SUSPENDED;
		pm_runtime_cancel_pending(dev);
	} else {
		// The child is counted while the parent's usage count is still held, so the parent is
		// never seen without both.
		dev->power.runtime_status = RPM_ACTIVE;
		if (parent)
			child_count_inc(parent);
	}
	wake_up_all(&dev->power.wait_queue);
	// Nobody may be using the device after a plain resume, so an idle check is queued to let it
	// suspend again. It is refused while the usage count is above zero.
	if (!ret)
		__pm_request_idle(dev);
out:
	if (parent) {
		// Dropping the parent's count can queue an idle request for it, which takes the parent's
		// lock, so this device's lock is released first.
		spin_unlock_irq(&dev->power.lock);
		__pm_runtime_put(parent, false);
		spin_lock_irq(&dev->power.lock);
	}
	return ret;
}

int pm_runtime_resume(device *dev)
{
	spin_lock_irq(&dev->power.lock);
	int ret = __pm_runtime_resume(dev, false);
	spin_unlock_irq(&dev->power.lock);
	return ret;
}

static void pm_runtime_work(work_struct *work)
{
	device *dev = container_of(work, device, power.work);
	spin_lock_irq(&dev->power.lock);
	if (dev->power.request_pending) {
		rpm_request req = dev->power.request;
		dev->power.request = RPM_REQ_NONE;
		// Cleared before the request runs, so that a callback can queue a new one while the lock
		// is released.
		dev->power.request_pending = 0;
		switch (req) {
		case RPM_REQ_IDLE:
			__pm_runtime_idle(dev);
			break;
		case RPM_REQ_SUSPEND:
			__pm_runtime_suspend(dev, true);
			break;
		case RPM_REQ_RESUME:
			__pm_runtime_resume(dev, true);
			break;
		case RPM_REQ_NONE:
			break;
		}
	}
	spin_unlock_irq(&dev->power.lock);
}

static int __pm_request_idle(device *dev)
{
	if (dev->power.runtime_error)
		return -EINVAL;
	// RPM_RESUMING passes: the device is about to be active when the work runs.
	rpm_status status = dev->power.runtime_status;
	if (usage(dev) > 0 || dev->power.disable_depth > 0 || status == RPM_SUSPENDED || status == RPM_SUSPENDING)
		return -EAGAIN;
	if (!children_suspended(dev))
		return -EBUSY;
	// An empty slot in the queued work is reused and a second idle request merges with the first,
	// but a suspend or resume request is kept.
	if (dev->power.request_pending) {
		if (dev->power.request == RPM_REQ_NONE)
			dev->power.request = RPM_REQ_IDLE;
		else if (dev->power.request != RPM_REQ_IDLE)
			return -EAGAIN;
		return 0;
	}
	queue_request(dev, RPM_REQ_IDLE);
	return 0;
}

int pm_request_idle(device *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->power.lock, flags);
	int ret = __pm_request_idle(dev);
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return ret;
}
EXPORT_SYMBOL(pm_request_idle);

static int __pm_request_suspend(device *dev)
{
	if (dev->power.runtime_error)
		return -EINVAL;
	int ret = 0;
	// An already suspended device does not return at once: its timer and any pending idle request
	// still have to be cancelled below.
	if (dev->power.runtime_status == RPM_SUSPENDED)
		ret = 1;
	else if (usage(dev) > 0 || dev->power.disable_depth > 0)
		return -EAGAIN;
	else if (dev->power.runtime_status == RPM_SUSPENDING)
		return -EINPROGRESS;
	else if (!children_suspended(dev))
		return -EBUSY;
	pm_runtime_deactivate_timer(dev);
	if (dev->power.request_pending) {
		if (dev->power.request == RPM_REQ_RESUME)
			return -EAGAIN;
		if (dev->power.request != RPM_REQ_SUSPEND)
			dev->power.request = ret ? RPM_REQ_NONE : RPM_REQ_SUSPEND;
		return ret;
	}
	if (ret)
		return ret;
	queue_request(dev, RPM_REQ_SUSPEND);
	return 0;
}

static void pm_suspend_timer_fn(unsigned long data)
{
	device *dev = (device *)data;
	unsigned long flags;
	spin_lock_irqsave(&dev->power.lock, flags);
	unsigned long expires = dev->power.timer_expires;
	// Guards against a handler that lost a race. If the timer was cancelled, expires is 0; if it
	// was rearmed, say for jiffy 1500 while jiffies is 1000, time_after is true and the later
	// expiry does the work.
	if (expires > 0 && !time_after(expires, jiffies)) {
		dev->power.timer_expires = 0;
		// Timer context cannot sleep, so the suspend is queued rather than run here.
		__pm_request_suspend(dev);
	}
	spin_unlock_irqrestore(&dev->power.lock, flags);
}

int pm_schedule_suspend(device *dev, unsigned int delay)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->power.lock, flags);
	int ret;
	if (dev->power.runtime_error) {
		ret = -EINVAL;
		goto out;
	}
	if (!delay) {
		ret = __pm_request_suspend(dev);
		goto out;
	}
	// The newest call wins: an earlier timer and a pending idle or suspend request are dropped
	// even if the checks below then refuse the new one.
	pm_runtime_deactivate_timer(dev);
	if (dev->power.request_pending) {
		if (dev->power.request == RPM_REQ_RESUME) {
			ret = -EAGAIN;
			goto out;
		}
		dev->power.request = RPM_REQ_NONE;
	}
	if (dev->power.runtime_status == RPM_SUSPENDED)
		ret = 1;
	else if (dev->power.runtime_status == RPM_SUSPENDING)
		ret = -EINPROGRESS;
	else if (usage(dev) > 0 || dev->power.disable_depth > 0)
		ret = -EAGAIN;
	else if (!children_suspended(dev))
		ret = -EBUSY;
	else {
		// A zero expiry means no timer, so a wrap onto 0 moves one jiffy on.
		dev->power.timer_expires = (jiffies + msecs_to_jiffies(delay)) ?: 1;
		mod_timer(&dev->power.suspend_timer, dev->power.timer_expires);
		ret = 0;
	}
out:
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return ret;
}
EXPORT_SYMBOL(pm_schedule_suspend);

// Never sleeps. A device in RPM_SUSPENDING is accepted with 0: the worker finds the suspend
// running and sets deferred_resume, or resumes the device if it has ended.
int pm_request_resume(device *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->power.lock, flags);
	int ret = 0;
	if (dev->power.runtime_error)
		ret = -EINVAL;
	else if (dev->power.runtime_status == RPM_RESUMING)
		ret = -EINPROGRESS;
	else if (dev->power.runtime_status == RPM_ACTIVE)
		ret = 1;
	else if (dev->power.disable_depth)
		ret = -EAGAIN;
	if (ret < 0)
		goto out;
	pm_runtime_deactivate_timer(dev);
	// An idle or suspend request in the queue is overtaken. If the device is active, ret is 1 and
	// the queued work is left with nothing to do.
	if (dev->power.request_pending)
		dev->power.request = ret ? RPM_REQ_NONE : RPM_REQ_RESUME;
	else if (!ret)
		queue_request(dev, RPM_REQ_RESUME);
out:
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return ret;
}

int __pm_runtime_get(device *dev, bool sync)
{
	// Only the step from 0 to 1 starts a resume. A second user gets 1 at once, which does not
	// prove that the first user's resume has finished.
	if (__atomic_add_fetch(&dev->power.usage_count.counter, 1, __ATOMIC_SEQ_CST) != 1)
		return 1;
	return sync ? pm_runtime_resume(dev) : pm_request_resume(dev);
}
EXPORT_SYMBOL(__pm_runtime_get);

int __pm_runtime_put(device *dev, bool sync)
{
	// Only the last user triggers the idle check; going from 2 to 1 returns 0 and does nothing
	// more.
	if (__atomic_sub_fetch(&dev->power.usage_count.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return 0;
	return sync ? pm_runtime_idle(dev) : pm_request_idle(dev);
}
EXPORT_SYMBOL(__pm_runtime_put);

void pm_runtime_get_noresume(device *dev) { __atomic_add_fetch(&dev->power.usage_count.counter, 1, __ATOMIC_SEQ_CST); }

// Drops a count without an idle check and, unlike __pm_runtime_put, stops at zero.
void pm_runtime_put_noidle(device *dev)
{
	int old = usage(dev);
	while (old > 0 && !__atomic_compare_exchange_n(&dev->power.usage_count.counter, &old, old - 1, false,
						      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
	}
}
EXPORT_SYMBOL(pm_runtime_put_noidle);

int pm_runtime_put_sync(device *dev) { return __pm_runtime_put(dev, true); }

int __pm_runtime_set_status(device *dev, unsigned int status)
{
	if (status != RPM_ACTIVE && status != RPM_SUSPENDED)
		return -EINVAL;
	device *parent = dev->parent;
	bool notify_parent = false;
	int error = 0;
	spin_lock_irq(&dev->power.lock);
	// The status may be set by hand only while runtime PM is disabled or stuck on an error;
	// otherwise it could contradict a transition in progress.
	if (!dev->power.runtime_error && !dev->power.disable_depth) {
		error = -EAGAIN;
		goto out;
	}
	if (dev->power.runtime_status == (rpm_status)status)
		goto out_set;
	if (status == RPM_SUSPENDED) {
		if (parent) {
			child_count_dec(parent);
			notify_parent = !parent->power.ignore_children;
		}
		goto out_set;
	}
	if (parent) {
		// Both locks are of one class, so the nesting level tells lockdep that taking the parent's
		// under the child's is intended. Interrupts are already off.
		spin_lock_nested(&parent->power.lock, 1);
		// An active child is refused under an inactive parent that has runtime PM enabled and
		// heeds its children.
		if (!parent->power.disable_depth && !parent->power.ignore_children &&
		    parent->power.runtime_status != RPM_ACTIVE)
			error = -EBUSY;
		else if (dev->power.runtime_status == RPM_SUSPENDED)
			child_count_inc(parent);
		spin_unlock(&parent->power.lock);
		if (error)
			goto out;
	}
out_set:
	dev->power.runtime_status = (rpm_status)status;
	dev->power.runtime_error = 0;
out:
	spin_unlock_irq(&dev->power.lock);
	// Sent after the unlock, since pm_request_idle takes the parent's lock.
	if (notify_parent)
		pm_request_idle(parent);
	return error;
}
EXPORT_SYMBOL(__pm_runtime_set_status);

// Lock held: cancels the pending request and waits out every running transition.
static void __pm_runtime_barrier(device *dev)
{
	pm_runtime_deactivate_timer(dev);
	if (dev->power.request_pending) {
		dev->power.request = RPM_REQ_NONE;
		// cancel_work_sync waits for a running worker, and the worker needs this lock to finish.
		spin_unlock_irq(&dev->power.lock);
		cancel_work_sync(&dev->power.work);
		spin_lock_irq(&dev->power.lock);
		dev->power.request_pending = 0;
	}
	wait_while(dev, busy);
}

int pm_runtime_barrier(device *dev)
{
	int retval = 0;
	// Keeps the device from being suspended again between the resume and the end of the barrier.
	pm_runtime_get_noresume(dev);
	spin_lock_irq(&dev->power.lock);
	if (dev->power.request_pending && dev->power.request == RPM_REQ_RESUME) {
		__pm_runtime_resume(dev, false);
		retval = 1;
	}
	__pm_runtime_barrier(dev);
	spin_unlock_irq(&dev->power.lock);
	pm_runtime_put_noidle(dev);
	return retval;
}

// The depth has three bits: a disable nested past 7 would wrap to "enabled", so it is refused.
static bool disable_depth_full(device *dev)
{
	return WARN(dev->power.disable_depth == MAX_DISABLE_DEPTH, "%s %s: runtime PM disabled too deeply\n",
		    dev_driver_string(dev), dev_name(dev));
}

void __pm_runtime_disable(device *dev, bool check_resume)
{
	spin_lock_irq(&dev->power.lock);
	if (dev->power.disable_depth > 0) {
		if (!disable_depth_full(dev))
			dev->power.disable_depth++;
		goto out;
	}
	// With check_resume, a resume already asked for is carried out rather than lost, since the
	// barrier below would cancel it.
	if (check_resume && dev->power.request_pending && dev->power.request == RPM_REQ_RESUME) {
		pm_runtime_get_noresume(dev);
		__pm_runtime_resume(dev, false);
		pm_runtime_put_noidle(dev);
	}
	// Tested again because the resume may have dropped the lock and let another disable in. Only
	// the call that raises the depth from 0 runs the barrier.
	if (!dev->power.disable_depth++)
		__pm_runtime_barrier(dev);
out:
	spin_unlock_irq(&dev->power.lock);
}
EXPORT_SYMBOL(__pm_runtime_disable);

void pm_runtime_enable(device *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->power.lock, flags);
	// Each call undoes one disable; runtime PM works again only when the depth reaches 0.
	if (dev->power.disable_depth > 0)
		dev->power.disable_depth--;
	else
		dev_warn(dev, "Unbalanced %s!\n", __func__);
	spin_unlock_irqrestore(&dev->power.lock, flags);
}
EXPORT_SYMBOL(pm_runtime_enable);

void pm_runtime_init(device *dev)
{
	spin_lock_init(&dev->power.lock);
	dev->power.runtime_status = RPM_SUSPENDED;
	dev->power.idle_notification = 0;
	// Devices start disabled and suspended, so one pm_runtime_enable is needed before any callback
	// can run.
	dev->power.disable_depth = 1;
	__atomic_store_n(&dev->power.usage_count.counter, 0, __ATOMIC_SEQ_CST);
	dev->power.runtime_error = 0;
	__atomic_store_n(&dev->power.child_count.counter, 0, __ATOMIC_SEQ_CST);
	dev->power.ignore_children = 0;
	dev->power.request_pending = 0;
	dev->power.request = RPM_REQ_NONE;
	dev->power.deferred_resume = 0;
	INIT_WORK(&dev->power.work, pm_runtime_work);
	dev->power.timer_expires = 0;
	setup_timer(&dev->power.suspend_timer, pm_suspend_timer_fn, (unsigned long)dev);
	init_waitqueue_head(&dev->power.wait_queue);
}

void pm_runtime_remove(device *dev)
{
	// Must come first: __pm_runtime_set_status refuses a device that is enabled and has no error.
	// A pending resume is cancelled, not run. Setting the status to suspended then takes an active
	// device out of its parent's child count.
	__pm_runtime_disable(dev, false);
	if (dev->power.runtime_status == RPM_ACTIVE)
		pm_runtime_set_suspended(dev);
}

}  // extern "C"
