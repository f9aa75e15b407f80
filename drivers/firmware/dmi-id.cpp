// /sys/class/dmi/id: one file per identity string the firmware gave, and the module alias
// that lets user space load drivers by machine.
#include <asm/page_types.h>
#include <quorv/device.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

struct dmi_device_attribute {
	device_attribute dev_attr;
	int field;
};

ssize_t sys_dmi_field_show(device *, device_attribute *attr, char *page)
{
	int field = ((dmi_device_attribute *)attr)->field;
	ssize_t len = scnprintf(page, PAGE_SIZE, "%s\n", dmi_get_system_info(field));
	if (len > 0)
		page[len - 1] = '\n';
	return len;
}

#define DMI_ATTR(_name, _mode, _field) \
	{{{#_name, nullptr, _mode}, sys_dmi_field_show, nullptr}, _field}

dmi_device_attribute sys_dmi_attrs[] = {
	DMI_ATTR(bios_vendor, 0444, DMI_BIOS_VENDOR),
	DMI_ATTR(bios_version, 0444, DMI_BIOS_VERSION),
	DMI_ATTR(bios_date, 0444, DMI_BIOS_DATE),
	DMI_ATTR(sys_vendor, 0444, DMI_SYS_VENDOR),
	DMI_ATTR(product_name, 0444, DMI_PRODUCT_NAME),
	DMI_ATTR(product_version, 0444, DMI_PRODUCT_VERSION),
	DMI_ATTR(product_serial, 0400, DMI_PRODUCT_SERIAL),
	DMI_ATTR(product_uuid, 0400, DMI_PRODUCT_UUID),
	DMI_ATTR(board_vendor, 0444, DMI_BOARD_VENDOR),
	DMI_ATTR(board_name, 0444, DMI_BOARD_NAME),
	DMI_ATTR(board_version, 0444, DMI_BOARD_VERSION),
	DMI_ATTR(board_serial, 0400, DMI_BOARD_SERIAL),
	DMI_ATTR(board_asset_tag, 0444, DMI_BOARD_ASSET_TAG),
	DMI_ATTR(chassis_vendor, 0444, DMI_CHASSIS_VENDOR),
	DMI_ATTR(chassis_type, 0444, DMI_CHASSIS_TYPE),
	DMI_ATTR(chassis_version, 0444, DMI_CHASSIS_VERSION),
	DMI_ATTR(chassis_serial, 0400, DMI_CHASSIS_SERIAL),
	DMI_ATTR(chassis_asset_tag, 0444, DMI_CHASSIS_ASSET_TAG),
};

ssize_t sys_dmi_modalias_show(device *, device_attribute *, char *page)
{
	ssize_t r = dmi_get_modalias(page, PAGE_SIZE - 1);
	page[r] = '\n';
	page[r + 1] = 0;
	return r + 1;
}

device_attribute sys_dmi_modalias_attr = {{"modalias", nullptr, 0444}, sys_dmi_modalias_show, nullptr};

// The set fields in slot order, then the alias.
attribute *sys_dmi_attributes[DMI_STRING_MAX + 2];
attribute_group sys_dmi_attribute_group = {nullptr, nullptr, sys_dmi_attributes};
const attribute_group *sys_dmi_attribute_groups[] = {&sys_dmi_attribute_group, nullptr};

int dmi_dev_uevent(device *, kobj_uevent_env *env)
{
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	ssize_t len = dmi_get_modalias(&env->buf[env->buflen - 1], (ssize_t)sizeof(env->buf) - env->buflen);
	if (len >= (ssize_t)sizeof(env->buf) - env->buflen)
		return -ENOMEM;
	env->buflen += (int)len;
	return 0;
}

void dmi_dev_release(device *dev) { kfree(dev); }

class_ dmi_class = {
	.name = "dmi",
	.dev_uevent = dmi_dev_uevent,
	.dev_release = dmi_dev_release,
};

device *dmi_dev;

void dmi_id_init_attr_table(void)
{
	int i = 0;
	for (const dmi_device_attribute &a : sys_dmi_attrs)
		if (dmi_get_system_info(a.field))
			sys_dmi_attributes[i++] = (attribute *)&a.dev_attr.attr;
	sys_dmi_attributes[i++] = &sys_dmi_modalias_attr.attr;
	sys_dmi_attributes[i] = nullptr;
}

int dmi_id_init(void)
{
	if (!dmi_available)
		return -ENODEV;
	dmi_id_init_attr_table();
	int ret = __class_register(&dmi_class, nullptr);
	if (ret)
		return ret;
	dmi_dev = (device *)kzalloc(sizeof(*dmi_dev), GFP_KERNEL);
	if (!dmi_dev) {
		class_unregister(&dmi_class);
		return -ENOMEM;
	}
	dmi_dev->class_ = &dmi_class;
	dev_set_name(dmi_dev, "id");
	dmi_dev->groups = sys_dmi_attribute_groups;
	ret = device_register(dmi_dev);
	if (ret) {
		class_unregister(&dmi_class);
		return ret;
	}
	return 0;
}
arch_initcall(dmi_id_init);

}  // namespace
