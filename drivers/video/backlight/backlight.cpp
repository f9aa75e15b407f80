// The backlight class: brightness and power in sysfs for every backlight driver, change
// events, and the light switched off while the framebuffer it lights is blanked.
#include <quorv/backlight.h>

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

namespace {

// Gives each registered light a device whose sysfs files, suspend hooks and framebuffer blank
// events change its props and then call the driver through backlight_update_status. Two mutexes
// nest in a fixed order: ops_lock outside, guarding the ops pointer and props changes, and
// update_lock inside, around the driver's update_status. A null ops marks a light whose driver has
// not finished registering or has left, so the paths that call the driver test it under ops_lock.
// The class must exist before the first registration, which stores this pointer in the new device.
class_ *backlight_class;

// Without a check_fb method the light reacts to the blanking of any framebuffer. Level 0 means
// unblanked and clears BL_CORE_FBBLANK; other levels set it, and the driver's update_status gets
// to see both state and fb_blank.
int fb_notifier_callback(notifier_block *self, unsigned long event, void *data)
{
	if (event != FB_EVENT_BLANK && event != FB_EVENT_CONBLANK)
		return 0;
	backlight_device *bd = container_of(self, backlight_device, fb_notif);
	fb_event *evdata = (fb_event *)data;
	mutex_lock(&bd->ops_lock);
	if (bd->ops && (!bd->ops->check_fb || bd->ops->check_fb(evdata->info))) {
		int level = *(int *)evdata->data;
		bd->props.fb_blank = level;
		if (level)
			bd->props.state |= BL_CORE_FBBLANK;
		else
			bd->props.state &= ~BL_CORE_FBBLANK;
		backlight_update_status(bd);
	}
	mutex_unlock(&bd->ops_lock);
	return 0;
}

// Sends a change event naming its source, then wakes pollers of actual_brightness. Their next read
// takes ops_lock, so both callers release it before coming here.
void backlight_generate_event(backlight_device *bd, int reason)
{
	char envp0[] = "SOURCE=hotkey", envp1[] = "SOURCE=sysfs", envp2[] = "SOURCE=unknown";
	char *envp[2] = {reason == BACKLIGHT_UPDATE_HOTKEY  ? envp0
			 : reason == BACKLIGHT_UPDATE_SYSFS ? envp1
							    : envp2,
			 nullptr};
	kobject_uevent_env(&bd->dev.kobj, KOBJ_CHANGE, envp);
	sysfs_notify(&bd->dev.kobj, nullptr, "actual_brightness");
}

// A number written to an attribute: automatic base, optionally a line feed after it.
int parse_number(const char *buf, unsigned long *value)
{
	char *end;
	*value = simple_strtoul(buf, &end, 0);
	// Refuses empty input and anything after the number but one final line feed: "12" and "0x0c\n"
	// both give 12, while "12\n3" and "12 " give -EINVAL.
	if (end == buf || (*end && *end != '\n') || (*end == '\n' && end[1]))
		return -EINVAL;
	return 0;
}

ssize_t show_bl_power(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", to_backlight_device(dev)->props.power);
}

ssize_t store_bl_power(device *dev, device_attribute *, const char *buf, size_t count)
{
	backlight_device *bd = to_backlight_device(dev);
	unsigned long power;
	int rc = parse_number(buf, &power);
	if (rc)
		return rc;
	rc = -ENXIO;
	mutex_lock(&bd->ops_lock);
	if (bd->ops) {
		// Writing the power value already in force succeeds without calling the driver.
		if (bd->props.power != (int)power) {
			bd->props.power = (int)power;
			backlight_update_status(bd);
		}
		rc = (int)count;
	}
	mutex_unlock(&bd->ops_lock);
	return rc;
}

ssize_t show_brightness(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", to_backlight_device(dev)->props.brightness);
}

ssize_t store_brightness(device *dev, device_attribute *, const char *buf, size_t count)
{
	backlight_device *bd = to_backlight_device(dev);
	unsigned long brightness;
	int rc = parse_number(buf, &brightness);
	if (rc)
		return rc;
	rc = -ENXIO;
	mutex_lock(&bd->ops_lock);
	if (bd->ops) {
		// Compared as unsigned long before the narrowing to int, so a huge number cannot wrap into
		// range. With a maximum of 255, writing 300 gives -EINVAL and leaves the old brightness.
		if (brightness > (unsigned long)bd->props.max_brightness) {
			rc = -EINVAL;
		} else {
			bd->props.brightness = (int)brightness;
			backlight_update_status(bd);
			rc = (int)count;
		}
	}
	mutex_unlock(&bd->ops_lock);
	backlight_generate_event(bd, BACKLIGHT_UPDATE_SYSFS);
	return rc;
}

ssize_t show_max_brightness(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", to_backlight_device(dev)->props.max_brightness);
}

ssize_t show_actual_brightness(device *dev, device_attribute *, char *buf)
{
	backlight_device *bd = to_backlight_device(dev);
	int rc = -ENXIO;
	mutex_lock(&bd->ops_lock);
	// Asks the driver for the level in force, where show_brightness prints the last one stored; a
	// driver without get_brightness makes the read fail with -ENXIO.
	if (bd->ops && bd->ops->get_brightness)
		rc = snprintf(buf, PAGE_SIZE, "%d\n", bd->ops->get_brightness(bd));
	mutex_unlock(&bd->ops_lock);
	return rc;
}

int backlight_suspend_resume(device *dev, bool suspend)
{
	backlight_device *bd = to_backlight_device(dev);
	mutex_lock(&bd->ops_lock);
	// Drivers that do not set BL_CORE_SUSPENDRESUME in their options are left alone here.
	if (bd->ops && (bd->ops->options & BL_CORE_SUSPENDRESUME)) {
		if (suspend)
			bd->props.state |= BL_CORE_SUSPENDED;
		else
			bd->props.state &= ~BL_CORE_SUSPENDED;
		backlight_update_status(bd);
	}
	mutex_unlock(&bd->ops_lock);
	return 0;
}

int backlight_suspend(device *dev, pm_message_t)
{
	return backlight_suspend_resume(dev, true);
}

int backlight_resume(device *dev)
{
	return backlight_suspend_resume(dev, false);
}

// Runs when the last reference to the device goes, which may be after unregistering if something
// still holds it. The structure must therefore not be freed directly once the device is
// initialised.
void bl_device_release(device *dev)
{
	kfree(to_backlight_device(dev));
}

device_attribute bl_device_attributes[] = {
	{{"bl_power", nullptr, 0644}, show_bl_power, store_bl_power},
	{{"brightness", nullptr, 0644}, show_brightness, store_brightness},
	{{"actual_brightness", nullptr, 0444}, show_actual_brightness, nullptr},
	{{"max_brightness", nullptr, 0444}, show_max_brightness, nullptr},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

}  // namespace

extern "C" {

// Serialises calls of the driver's update_status. The callers in this file already hold ops_lock,
// so this method must not take it; without an update_status the result is -ENOENT.
int backlight_update_status(backlight_device *bd)
{
	int ret = -ENOENT;
	mutex_lock(&bd->update_lock);
	if (bd->ops && bd->ops->update_status)
		ret = bd->ops->update_status(bd);
	mutex_unlock(&bd->update_lock);
	return ret;
}

backlight_device *backlight_device_register(const char *name, struct device *parent, void *devdata,
					    const backlight_ops *ops)
{
	backlight_device *new_bd = (backlight_device *)kzalloc(sizeof(*new_bd), GFP_KERNEL);
	if (!new_bd)
		return (backlight_device *)ERR_PTR(-ENOMEM);
	mutex_init(&new_bd->update_lock);
	mutex_init(&new_bd->ops_lock);
	new_bd->dev.class_ = backlight_class;
	new_bd->dev.parent = parent;
	new_bd->dev.release = bl_device_release;
	dev_set_name(&new_bd->dev, "%s", name);
	dev_set_drvdata(&new_bd->dev, devdata);
	int rc = device_register(&new_bd->dev);
	if (rc) {
		// A failed device_register still leaves a reference to drop; dropping it frees new_bd
		// through bl_device_release.
		put_device(&new_bd->dev);
		return (backlight_device *)ERR_PTR(rc);
	}
	new_bd->fb_notif.notifier_call = fb_notifier_callback;
	rc = fb_register_client(&new_bd->fb_notif);
	if (rc) {
		device_unregister(&new_bd->dev);
		return (backlight_device *)ERR_PTR(rc);
	}
	// Set last: until here the zeroed ops makes writes from sysfs fail with -ENXIO and blank
	// events do nothing, although both are already reachable.
	new_bd->ops = ops;
	return new_bd;
}

void backlight_device_unregister(backlight_device *bd)
{
	if (!bd)
		return;
	mutex_lock(&bd->ops_lock);
	// Taking ops_lock waits for a running driver call to end, and later ones find null. After this
	// the driver's methods are no longer reached, even while the device itself lives on.
	bd->ops = nullptr;
	mutex_unlock(&bd->ops_lock);
	fb_unregister_client(&bd->fb_notif);
	device_unregister(&bd->dev);
}

void backlight_force_update(backlight_device *bd, int reason)
{
	mutex_lock(&bd->ops_lock);
	if (bd->ops && bd->ops->get_brightness)
		bd->props.brightness = bd->ops->get_brightness(bd);
	mutex_unlock(&bd->ops_lock);
	backlight_generate_event(bd, reason);
}

int backlight_class_init(void)
{
	backlight_class = class_create(nullptr, "backlight");
	if (IS_ERR(backlight_class)) {
		printk(KERN_WARNING "Unable to create backlight class; errno = %ld\n",
		       PTR_ERR(backlight_class));
		int err = (int)PTR_ERR(backlight_class);
		// The error pointer is read into err first, then replaced by null so that it is never
		// taken for a class.
		backlight_class = nullptr;
		return err;
	}
	backlight_class->dev_attrs = bl_device_attributes;
	backlight_class->suspend = backlight_suspend;
	backlight_class->resume = backlight_resume;
	return 0;
}
postcore_initcall(backlight_class_init);

void backlight_class_exit(void)
{
	class_destroy(backlight_class);
	backlight_class = nullptr;
}
}
