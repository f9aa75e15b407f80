// The clock sources as a system device: which one timekeeping reads, which ones it could, and a
// file through which the administrator names the one to use.
#include <quorv/clocksource.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/mutex.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>
#include <quorv/tick.h>

#include <asm/page_types.h>

namespace {

ssize_t sysfs_show_current_clocksources(sys_device *, sysdev_attribute *, char *buf)
{
	mutex_lock(&clocksource_mutex);
	// Before late boot nothing was selected and timekeeping still runs on the default clock.
	const clocksource *cs = curr_clocksource ? curr_clocksource : clocksource_default_clock();
	ssize_t count = snprintf(buf, PAGE_SIZE, "%s\n", cs->name);
	mutex_unlock(&clocksource_mutex);
	return count;
}

ssize_t sysfs_override_clocksource(sys_device *, sysdev_attribute *, const char *buf, size_t count)
{
	size_t len = count;
	if (len >= CS_NAME_LEN)
		return -EINVAL;
	if (len && buf[len - 1] == '\n')
		len--;

	mutex_lock(&clocksource_mutex);
	memcpy(override_name, buf, len);
	override_name[len] = 0;
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return count;
}

ssize_t sysfs_show_available_clocksources(sys_device *, sysdev_attribute *, char *buf)
{
	// Room for the closing newline and the terminator whatever the names fill.
	const size_t room = PAGE_SIZE - 2;
	size_t count = 0;

	mutex_lock(&clocksource_mutex);
	bool oneshot = tick_oneshot_mode_active();
	for (clocksource *cs : list_entries(&clocksource_list, &clocksource::list)) {
		// A CPU in one-shot mode can only switch to a source fit for high resolution.
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		count += scnprintf(buf + count, room - count, "%s ", cs->name);
	}
	mutex_unlock(&clocksource_mutex);

	count += scnprintf(buf + count, PAGE_SIZE - count, "\n");
	return count;
}

} // namespace

sysdev_class clocksource_sysclass = {
	.name = "clocksource",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.kset = {},
};

sys_device device_clocksource = {.id = 0, .cls = &clocksource_sysclass, .kobj = {}};

static SYSDEV_ATTR(current_clocksource, 0644, sysfs_show_current_clocksources, sysfs_override_clocksource);
static SYSDEV_ATTR(available_clocksource, 0444, sysfs_show_available_clocksources, nullptr);

int init_clocksource_sysfs(void)
{
	int error = sysdev_class_register(&clocksource_sysclass);
	if (!error)
		error = sysdev_register(&device_clocksource);
	if (!error)
		error = sysdev_create_file(&device_clocksource, &attr_current_clocksource);
	if (!error)
		error = sysdev_create_file(&device_clocksource, &attr_available_clocksource);
	return error;
}

device_initcall(init_clocksource_sysfs);
