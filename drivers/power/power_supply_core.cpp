// The power supply class: registering supplies, telling the supplies one feeds when it
// changed, and whether the system or a given supply is externally powered.
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/power_supply.h>
#include <quorv/string.h>

extern "C" {
class_ *power_supply_class;
}

namespace {

// Whether `supplier` lists `supplied`'s name among those it feeds.
bool feeds(power_supply *supplier, power_supply *supplied)
{
	for (size_t i = 0; i < supplier->num_supplicants; i++)
		if (!strcmp(supplier->supplied_to[i], supplied->name))
			return true;
	return false;
}

int tell_supplied(device *dev, void *data)
{
	power_supply *changed = (power_supply *)data;
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	if (feeds(changed, psy) && psy->external_power_changed)
		psy->external_power_changed(psy);
	return 0;
}

void power_supply_changed_work(work_struct *work)
{
	power_supply *psy = container_of(work, power_supply, changed_work);
	class_for_each_device(power_supply_class, nullptr, psy, tell_supplied);
	power_supply_update_leds(psy);
	kobject_uevent(&psy->dev->kobj, KOBJ_CHANGE);
}

// The supply's non-zero "online" value, or 0 (a failing read counts as 0).
int online_value(power_supply *psy)
{
	union power_supply_propval ret = {};
	if (psy->get_property(psy, POWER_SUPPLY_PROP_ONLINE, &ret))
		return 0;
	return ret.intval;
}

int supplier_online(device *dev, void *data)
{
	power_supply *supplied = (power_supply *)data;
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	return feeds(psy, supplied) ? online_value(psy) : 0;
}

int external_online(device *dev, void *)
{
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	return psy->type == POWER_SUPPLY_TYPE_BATTERY ? 0 : online_value(psy);
}

int match_name(device *dev, void *data)
{
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	return !strcmp(psy->name, (const char *)data);
}

}  // namespace

extern "C" {

void power_supply_changed(power_supply *psy)
{
	schedule_work(&psy->changed_work);
}
EXPORT_SYMBOL(power_supply_changed);

int power_supply_am_i_supplied(power_supply *psy)
{
	return class_for_each_device(power_supply_class, nullptr, psy, supplier_online);
}
EXPORT_SYMBOL(power_supply_am_i_supplied);

int power_supply_is_system_supplied(void)
{
	return class_for_each_device(power_supply_class, nullptr, nullptr, external_online);
}
EXPORT_SYMBOL(power_supply_is_system_supplied);

int power_supply_set_battery_charged(power_supply *psy)
{
	if (psy->type == POWER_SUPPLY_TYPE_BATTERY && psy->set_charged) {
		psy->set_charged(psy);
		return 0;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(power_supply_set_battery_charged);

power_supply *power_supply_get_by_name(const char *name)
{
	device *dev = class_find_device(power_supply_class, nullptr, (void *)name, match_name);
	return dev ? (power_supply *)dev_get_drvdata(dev) : nullptr;
}
EXPORT_SYMBOL(power_supply_get_by_name);

int power_supply_register(device *parent, power_supply *psy)
{
	device *dev = device_create(power_supply_class, parent, 0, psy, "%s", psy->name);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);
	psy->dev = dev;
	int rc;
	INIT_WORK(&psy->changed_work, power_supply_changed_work);

	rc = power_supply_create_attrs(psy);
	if (rc)
		goto create_attrs_failed;
	rc = power_supply_create_triggers(psy);
	if (rc)
		goto create_triggers_failed;
	power_supply_changed(psy);
	return 0;

create_triggers_failed:
	power_supply_remove_attrs(psy);
create_attrs_failed: {
	// Its removal event carries only the name.
	device *dev = psy->dev;
	psy->dev = nullptr;
	device_unregister(dev);
}
	return rc;
}
EXPORT_SYMBOL(power_supply_register);

void power_supply_unregister(power_supply *psy)
{
	flush_scheduled_work();
	power_supply_remove_triggers(psy);
	power_supply_remove_attrs(psy);
	device_unregister(psy->dev);
}
EXPORT_SYMBOL(power_supply_unregister);

int power_supply_class_init(void)
{
	power_supply_class = class_create(THIS_MODULE, "power_supply");
	if (IS_ERR(power_supply_class)) {
		long err = PTR_ERR(power_supply_class);
		power_supply_class = nullptr;
		return (int)err;
	}
	power_supply_class->dev_uevent = power_supply_uevent;
	return 0;
}

void power_supply_class_exit(void)
{
	class_destroy(power_supply_class);
}

}  // extern "C"

subsys_initcall(power_supply_class_init);
