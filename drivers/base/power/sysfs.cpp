// The "power" group in every device's directory: whether the device may wake the system.
#include "power.h"

#include <quorv/errno.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {
const char enabled[] = "enabled";
const char disabled[] = "disabled";

ssize_t wake_show(device *dev, device_attribute *, char *buf)
{
	// A device that cannot wake the system reads as an empty line, which differs from "disabled".
	if (!dev->power.can_wakeup)
		return sprintf(buf, "\n");
	return sprintf(buf, "%s\n", dev->power.should_wakeup ? enabled : disabled);
}

ssize_t wake_store(device *dev, device_attribute *, const char *buf, size_t n)
{
	if (!dev->power.can_wakeup)
		return -EINVAL;
	size_t len = n;
	// A trailing newline, as echo writes it, is left out of the comparison. For "enabled\n" n is 8
	// and len is 7, which matches sizeof(enabled) - 1.
	const char *cp = static_cast<const char *>(memchr(buf, '\n', n));
	if (cp)
		len = cp - buf;
	// The length test comes first because strncmp alone would accept a prefix such as "en".
	if (len == sizeof(enabled) - 1 && !strncmp(buf, enabled, len))
		dev->power.should_wakeup = 1;
	else if (len == sizeof(disabled) - 1 && !strncmp(buf, disabled, len))
		dev->power.should_wakeup = 0;
	else
		return -EINVAL;
	// The whole input counts as consumed, newline included, so the writer does not retry the rest.
	return n;
}

device_attribute dev_attr_wakeup = {
	.attr = {.name = "wakeup", .owner = nullptr, .mode = 0644},
	.show = wake_show,
	.store = wake_store,
};

attribute *power_attrs[] = {&dev_attr_wakeup.attr, nullptr};
const attribute_group pm_attr_group = {.name = "power", .is_visible = nullptr, .attrs = power_attrs};
}  // namespace

extern "C" {
int dpm_sysfs_add(device *dev) { return sysfs_create_group(&dev->kobj, &pm_attr_group); }
void dpm_sysfs_remove(device *dev) { sysfs_remove_group(&dev->kobj, &pm_attr_group); }
}
