// A supply's properties as read-only files (the static `type` and one per reported property)
// and as the POWER_SUPPLY_* variables of its uevents.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/power_supply.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include <asm/page_types.h>

namespace {

ssize_t power_supply_show_property(device *dev, device_attribute *attr, char *buf);

#define PS_ATTR(_name) __ATTR(_name, 0444, power_supply_show_property, nullptr)

// By property number; "type" last, as it is no property the driver reports.
device_attribute power_supply_attrs[] = {
	PS_ATTR(status), PS_ATTR(charge_type), PS_ATTR(health), PS_ATTR(present),
	PS_ATTR(online), PS_ATTR(technology), PS_ATTR(voltage_max), PS_ATTR(voltage_min),
	PS_ATTR(voltage_max_design), PS_ATTR(voltage_min_design), PS_ATTR(voltage_now),
	PS_ATTR(voltage_avg), PS_ATTR(current_now), PS_ATTR(current_avg), PS_ATTR(power_now),
	PS_ATTR(power_avg), PS_ATTR(charge_full_design), PS_ATTR(charge_empty_design),
	PS_ATTR(charge_full), PS_ATTR(charge_empty), PS_ATTR(charge_now), PS_ATTR(charge_avg),
	PS_ATTR(charge_counter), PS_ATTR(energy_full_design), PS_ATTR(energy_empty_design),
	PS_ATTR(energy_full), PS_ATTR(energy_empty), PS_ATTR(energy_now), PS_ATTR(energy_avg),
	PS_ATTR(capacity), PS_ATTR(capacity_level), PS_ATTR(temp), PS_ATTR(temp_ambient),
	PS_ATTR(time_to_empty_now), PS_ATTR(time_to_empty_avg), PS_ATTR(time_to_full_now),
	PS_ATTR(time_to_full_avg), PS_ATTR(model_name), PS_ATTR(manufacturer),
	PS_ATTR(serial_number),
};

ssize_t power_supply_show_type(device *dev, device_attribute *attr, char *buf);
device_attribute type_attr = __ATTR(type, 0444, power_supply_show_type, nullptr);

const char *const type_text[] = {"Battery", "UPS", "Mains", "USB"};
const char *const status_text[] = {"Unknown", "Charging", "Discharging", "Not charging", "Full"};
const char *const charge_type_text[] = {"Unknown", "N/A", "Trickle", "Fast"};
const char *const health_text[] = {"Unknown", "Good", "Overheat", "Dead", "Over voltage",
				   "Unspecified failure", "Cold"};
const char *const technology_text[] = {"Unknown", "NiMH", "Li-ion", "Li-poly", "LiFe", "NiCd", "LiMn"};
const char *const capacity_level_text[] = {"Unknown", "Critical", "Low", "Normal", "High", "Full"};

struct text_table {
	const char *const *texts;
	int count;
};

#define TEXTS(t) text_table{t, (int)ARRAY_SIZE(t)}

// The text table of an enumerated property; none for numbers and strings.
text_table texts_of(int prop)
{
	switch (prop) {
	case POWER_SUPPLY_PROP_STATUS: return TEXTS(status_text);
	case POWER_SUPPLY_PROP_CHARGE_TYPE: return TEXTS(charge_type_text);
	case POWER_SUPPLY_PROP_HEALTH: return TEXTS(health_text);
	case POWER_SUPPLY_PROP_TECHNOLOGY: return TEXTS(technology_text);
	case POWER_SUPPLY_PROP_CAPACITY_LEVEL: return TEXTS(capacity_level_text);
	default: return text_table{nullptr, 0};
	}
}

// "%s\n" of the value's text; a value the table does not name is refused, not guessed.
ssize_t show_text(char *buf, text_table t, int value)
{
	if (value < 0 || value >= t.count)
		return -EINVAL;
	return sprintf(buf, "%s\n", t.texts[value]);
}

ssize_t power_supply_show_type(device *dev, device_attribute *, char *buf)
{
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	return show_text(buf, TEXTS(type_text), psy->type);
}

ssize_t power_supply_show_property(device *dev, device_attribute *attr, char *buf)
{
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	int prop = (int)(attr - power_supply_attrs);
	union power_supply_propval value = {};

	int ret = psy->get_property(psy, (enum power_supply_property)prop, &value);
	if (ret < 0) {
		if (ret != -ENODEV)
			dev_err(dev, "driver failed to report `%s' property\n", attr->attr.name);
		return ret;
	}
	text_table t = texts_of(prop);
	if (t.texts)
		return show_text(buf, t, value.intval);
	if (prop >= POWER_SUPPLY_PROP_MODEL_NAME)
		return sprintf(buf, "%s\n", value.strval ? value.strval : "");
	return sprintf(buf, "%d\n", value.intval);
}

// Whether the property is one this class has a file for.
bool known_property(int prop)
{
	return prop >= 0 && prop < (int)ARRAY_SIZE(power_supply_attrs);
}

void remove_property_files(power_supply *psy, size_t made)
{
	while (made--)
		device_remove_file(psy->dev, &power_supply_attrs[psy->properties[made]]);
}

// Adds "POWER_SUPPLY_NAME=value" for one file; -ENODEV from the driver skips it.
int add_file_var(device *dev, device_attribute *attr, char *page, kobj_uevent_env *env)
{
	ssize_t n = attr->show(dev, attr, page);
	if (n == -ENODEV)
		return 0;
	if (n < 0)
		return (int)n;
	if (n > 0 && page[n - 1] == '\n')
		n--;
	page[n] = '\0';

	char name[32];
	size_t len = strlen(attr->attr.name);
	if (len >= sizeof(name))
		len = sizeof(name) - 1;
	for (size_t i = 0; i < len; i++) {
		char c = attr->attr.name[i];
		name[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
	}
	name[len] = '\0';
	return add_uevent_var(env, "POWER_SUPPLY_%s=%s", name, page);
}

}  // namespace

extern "C" {

int power_supply_create_attrs(power_supply *psy)
{
	int rc = device_create_file(psy->dev, &type_attr);
	if (rc)
		return rc;
	for (size_t i = 0; i < psy->num_properties; i++) {
		rc = known_property(psy->properties[i]) ?
			device_create_file(psy->dev, &power_supply_attrs[psy->properties[i]]) : -EINVAL;
		if (rc) {
			remove_property_files(psy, i);
			device_remove_file(psy->dev, &type_attr);
			return rc;
		}
	}
	return 0;
}

void power_supply_remove_attrs(power_supply *psy)
{
	remove_property_files(psy, psy->num_properties);
	device_remove_file(psy->dev, &type_attr);
}

int power_supply_uevent(device *dev, kobj_uevent_env *env)
{
	power_supply *psy = (power_supply *)dev_get_drvdata(dev);
	if (!psy || !psy->dev)
		return 0;
	int ret = add_uevent_var(env, "POWER_SUPPLY_NAME=%s", psy->name);
	if (ret)
		return ret;

	char *page = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ret = add_file_var(dev, &type_attr, page, env);
	for (size_t i = 0; !ret && i < psy->num_properties; i++)
		if (known_property(psy->properties[i]))
			ret = add_file_var(dev, &power_supply_attrs[psy->properties[i]], page, env);
	kfree(page);
	return ret;
}

}  // extern "C"
