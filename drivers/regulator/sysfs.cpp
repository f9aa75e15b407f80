// The class "regulator": /sys/class/regulator/regulator.N and the files each regulator has
// by its operations and constraints.
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

#include "internal.h"

namespace {

// Every show routine below finds its regulator through this, so the device's driver data must
// already hold the regulator_dev pointer when a file is read. The cast is unchecked.
regulator_dev *rdev_of(device *dev) { return (regulator_dev *)dev_get_drvdata(dev); }

// Takes either an is_enabled result or a suspend state's enabled field. Any positive value counts
// as enabled, and a negative one, such as an error code from is_enabled, becomes "unknown" text
// instead of a failed read.
ssize_t print_state(char *buf, int state)
{
	if (state > 0)
		return sprintf(buf, "enabled\n");
	if (state == 0)
		return sprintf(buf, "disabled\n");
	return sprintf(buf, "unknown\n");
}

// Needs an exact match with one mode constant; any other value prints "unknown" and the read still
// succeeds. Shared by opmode and the suspend mode files.
ssize_t print_mode(char *buf, unsigned int mode)
{
	switch (mode) {
	case REGULATOR_MODE_FAST: return sprintf(buf, "fast\n");
	case REGULATOR_MODE_NORMAL: return sprintf(buf, "normal\n");
	case REGULATOR_MODE_IDLE: return sprintf(buf, "idle\n");
	case REGULATOR_MODE_STANDBY: return sprintf(buf, "standby\n");
	}
	return sprintf(buf, "unknown\n");
}

ssize_t name_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", rdev_get_name(rdev_of(dev)));
}

ssize_t num_users_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", rdev_of(dev)->use_count);
}

ssize_t type_show(device *dev, device_attribute *, char *buf)
{
	switch (rdev_of(dev)->desc->type) {
	case REGULATOR_VOLTAGE: return sprintf(buf, "voltage\n");
	case REGULATOR_CURRENT: return sprintf(buf, "current\n");
	}
	return sprintf(buf, "unknown\n");
}

ssize_t microvolts_show(device *dev, device_attribute *, char *buf)
{
	regulator_dev *rdev = rdev_of(dev);
	mutex_lock(&rdev->mutex);
	// The lock covers only the driver call; uV is a local copy, so printing can follow the unlock.
	// A negative result is printed as a number, not returned as the read's error.
	int uV = rdev->desc->ops->get_voltage ? rdev->desc->ops->get_voltage(rdev) : -EINVAL;
	mutex_unlock(&rdev->mutex);
	return sprintf(buf, "%d\n", uV);
}

ssize_t microamps_show(device *dev, device_attribute *, char *buf)
{
	regulator_dev *rdev = rdev_of(dev);
	return sprintf(buf, "%d\n", rdev->desc->ops->get_current_limit(rdev));
}

ssize_t opmode_show(device *dev, device_attribute *, char *buf)
{
	regulator_dev *rdev = rdev_of(dev);
	// get_mode is called without a null test because regulator_add_attrs creates this file only
	// when the operation exists. The microamps, state and status files rely on the same condition.
	return print_mode(buf, rdev->desc->ops->get_mode(rdev));
}

ssize_t state_show(device *dev, device_attribute *, char *buf)
{
	regulator_dev *rdev = rdev_of(dev);
	mutex_lock(&rdev->mutex);
	ssize_t ret = print_state(buf, rdev->desc->ops->is_enabled(rdev));
	mutex_unlock(&rdev->mutex);
	return ret;
}

ssize_t status_show(device *dev, device_attribute *, char *buf)
{
	// Indexed directly by the driver's status value, so the order of the strings is part of the
	// interface: 3 prints "fast", 6 prints "standby", and 7 is already out of range.
	static const char *const texts[] = {"off", "on", "error", "fast", "normal", "idle", "standby"};
	regulator_dev *rdev = rdev_of(dev);
	int status = rdev->desc->ops->get_status(rdev);
	// Must come before the table lookup, since a negative value would index ahead of the array.
	// Here the driver's error becomes the result of the read.
	if (status < 0)
		return status;
	if (status >= (int)ARRAY_SIZE(texts))
		return -ERANGE;
	return sprintf(buf, "%s\n", texts[status]);
}

ssize_t requested_microamps_show(device *dev, device_attribute *, char *buf)
{
	regulator_dev *rdev = rdev_of(dev);
	mutex_lock(&rdev->mutex);
	// The sum is taken with rdev->mutex held and kept in a local, so the text can be formatted
	// after the unlock.
	int total = regulator_summed_load(rdev);
	mutex_unlock(&rdev->mutex);
	return sprintf(buf, "%d\n", total);
}

// A constraint's figure, or the note that the board gave none.
ssize_t print_constraint(char *buf, regulator_dev *rdev, int regulation_constraints::*field)
{
	if (!rdev->constraints)
		return sprintf(buf, "constraint not defined\n");
	return sprintf(buf, "%d\n", rdev->constraints->*field);
}

ssize_t min_microvolts_show(device *dev, device_attribute *, char *buf)
{
	return print_constraint(buf, rdev_of(dev), &regulation_constraints::min_uV);
}
ssize_t max_microvolts_show(device *dev, device_attribute *, char *buf)
{
	return print_constraint(buf, rdev_of(dev), &regulation_constraints::max_uV);
}
ssize_t min_microamps_show(device *dev, device_attribute *, char *buf)
{
	return print_constraint(buf, rdev_of(dev), &regulation_constraints::min_uA);
}
ssize_t max_microamps_show(device *dev, device_attribute *, char *buf)
{
	return print_constraint(buf, rdev_of(dev), &regulation_constraints::max_uA);
}

// Returns a pointer into the live constraints, not a copy. It does not test constraints for null;
// the suspend files that lead here are created only when constraints exist.
regulator_state *state_of(device *dev, regulator_state regulation_constraints::*which)
{
	return &(rdev_of(dev)->constraints->*which);
}

// Pastes the state's name into three show routines and into the constraints field they read:
// standby gives suspend_standby_state_show, suspend_standby_microvolts_show and
// suspend_standby_mode_show, all reading state_standby. REG_RO later rebuilds these names, so both
// must keep the same pattern.
#define SUSPEND_FILES(_state)                                                                   \
	ssize_t suspend_##_state##_state_show(device *dev, device_attribute *, char *buf)       \
	{                                                                                       \
		return print_state(buf, state_of(dev, &regulation_constraints::state_##_state)->enabled); \
	}                                                                                       \
	ssize_t suspend_##_state##_microvolts_show(device *dev, device_attribute *, char *buf)  \
	{                                                                                       \
		return sprintf(buf, "%d\n", state_of(dev, &regulation_constraints::state_##_state)->uV); \
	}                                                                                       \
	ssize_t suspend_##_state##_mode_show(device *dev, device_attribute *, char *buf)        \
	{                                                                                       \
		return print_mode(buf, state_of(dev, &regulation_constraints::state_##_state)->mode); \
	}

SUSPEND_FILES(standby)
SUSPEND_FILES(mem)
SUSPEND_FILES(disk)

#define REG_RO(_name) __ATTR(_name, 0444, _name##_show, nullptr)

device_attribute regulator_dev_attrs[] = {
	REG_RO(name),
	REG_RO(num_users),
	REG_RO(type),
	__ATTR_NULL,
};

// These attributes stay out of regulator_dev_attrs because not every regulator supports them;
// regulator_add_attrs picks them one by one. One static object serves all regulators, as the show
// routine gets its regulator from the device it is passed.
device_attribute dev_attr_microvolts = REG_RO(microvolts);
device_attribute dev_attr_microamps = REG_RO(microamps);
device_attribute dev_attr_opmode = REG_RO(opmode);
device_attribute dev_attr_state = REG_RO(state);
device_attribute dev_attr_status = REG_RO(status);
device_attribute dev_attr_requested_microamps = REG_RO(requested_microamps);
device_attribute dev_attr_min_microvolts = REG_RO(min_microvolts);
device_attribute dev_attr_max_microvolts = REG_RO(max_microvolts);
device_attribute dev_attr_min_microamps = REG_RO(min_microamps);
device_attribute dev_attr_max_microamps = REG_RO(max_microamps);

// The suspend files of one state, in the table's order.
struct suspend_files {
	device_attribute state, microvolts, mode;
};
// Initialised by position, so each row must keep state, microvolts, mode. A swapped pair would be
// created under the other's condition in regulator_add_attrs.
suspend_files suspend_attrs[] = {
	{REG_RO(suspend_standby_state), REG_RO(suspend_standby_microvolts), REG_RO(suspend_standby_mode)},
	{REG_RO(suspend_mem_state), REG_RO(suspend_mem_microvolts), REG_RO(suspend_mem_mode)},
	{REG_RO(suspend_disk_state), REG_RO(suspend_disk_microvolts), REG_RO(suspend_disk_mode)},
};

// The device is embedded in regulator_dev, so dropping its last reference frees the whole
// structure. Nothing may use the regulator_dev after that, and it must come from an allocation
// kfree accepts.
void regulator_dev_release(device *dev)
{
	kfree(container_of(dev, regulator_dev, dev));
}

}  // namespace

extern "C" {

class_ regulator_class = {
	.name = "regulator",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = regulator_dev_attrs,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = regulator_dev_release,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

// Adds the optional files to the device, which must already be registered. Returns 0, or the first
// negative status from device_create_file; files created before that failure are left in place.
int regulator_add_attrs(regulator_dev *rdev)
{
	device *dev = &rdev->dev;
	regulator_ops *ops = rdev->desc->ops;
	regulation_constraints *c = rdev->constraints;
	struct {
		// Worked out once, while the table is built. For files whose show routine calls an
		// operation directly, this is the test that keeps a null pointer from being called.
		bool when;
		device_attribute *attr;
	} files[] = {
		{ops->get_voltage != nullptr, &dev_attr_microvolts},
		{ops->get_current_limit != nullptr, &dev_attr_microamps},
		{ops->get_mode != nullptr, &dev_attr_opmode},
		{ops->is_enabled != nullptr, &dev_attr_state},
		{ops->get_status != nullptr, &dev_attr_status},
		{rdev->desc->type == REGULATOR_CURRENT, &dev_attr_requested_microamps},
		{c && ops->set_voltage, &dev_attr_min_microvolts},
		{c && ops->set_voltage, &dev_attr_max_microvolts},
		{c && ops->set_current_limit, &dev_attr_min_microamps},
		{c && ops->set_current_limit, &dev_attr_max_microamps},
	};
	for (auto &f : files) {
		if (!f.when)
			continue;
		int status = device_create_file(dev, f.attr);
		if (status < 0)
			return status;
	}
	// No suspend file appears unless there are constraints and the driver can both enable and
	// disable for suspend. Lacking these is not an error, so the result is 0.
	if (!c || !ops->set_suspend_enable || !ops->set_suspend_disable)
		return 0;
	for (auto &s : suspend_attrs) {
		int status = device_create_file(dev, &s.state);
		if (status < 0)
			return status;
	}
	for (auto &s : suspend_attrs) {
		// The answer is the same on each pass, so a state gets its microvolts file only if all
		// three do. The break leaves just this loop: a driver with set_suspend_mode but no
		// set_suspend_voltage ends up with three state and three mode files, six in all.
		if (!ops->set_suspend_voltage)
			break;
		int status = device_create_file(dev, &s.microvolts);
		if (status < 0)
			return status;
	}
	for (auto &s : suspend_attrs) {
		if (!ops->set_suspend_mode)
			break;
		int status = device_create_file(dev, &s.mode);
		if (status < 0)
			return status;
	}
	return 0;
}

}  // extern "C"
