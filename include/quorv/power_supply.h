// Power supplies (batteries, mains adapters, UPSes, USB chargers): the class "power_supply",
// each supply's properties as files and uevent variables, who feeds whom, and LED triggers
// that follow the charge state.
#pragma once

#include <quorv/types.h>
#include <quorv/workqueue.h>

// Describes a supply as one record that a driver fills with its name, property list and callbacks
// and hands to power_supply_register. The class keeps its own state, the device, a work item and
// the LED triggers, in the same record. Property values travel through get_property in a union
// whose valid member depends on the property asked for.
struct device;
struct class_;
struct led_trigger;
struct kobj_uevent_env;

// Battery is 0, so a zero-filled record whose type is never set counts as a battery.
enum power_supply_type {
	POWER_SUPPLY_TYPE_BATTERY = 0,
	POWER_SUPPLY_TYPE_UPS,
	POWER_SUPPLY_TYPE_MAINS,
	POWER_SUPPLY_TYPE_USB,
};

enum {
	POWER_SUPPLY_STATUS_UNKNOWN = 0,
	POWER_SUPPLY_STATUS_CHARGING,
	POWER_SUPPLY_STATUS_DISCHARGING,
	POWER_SUPPLY_STATUS_NOT_CHARGING,
	POWER_SUPPLY_STATUS_FULL,
};

// The values run from 0 without gaps and can index a table. The string properties sit at the end,
// so a new integer property belongs before POWER_SUPPLY_PROP_MODEL_NAME to keep the two groups
// apart.
enum power_supply_property {
	POWER_SUPPLY_PROP_STATUS = 0,
	POWER_SUPPLY_PROP_CHARGE_TYPE,
	POWER_SUPPLY_PROP_HEALTH,
	POWER_SUPPLY_PROP_PRESENT,
	POWER_SUPPLY_PROP_ONLINE,
	POWER_SUPPLY_PROP_TECHNOLOGY,
	POWER_SUPPLY_PROP_VOLTAGE_MAX,
	POWER_SUPPLY_PROP_VOLTAGE_MIN,
	POWER_SUPPLY_PROP_VOLTAGE_MAX_DESIGN,
	POWER_SUPPLY_PROP_VOLTAGE_MIN_DESIGN,
	POWER_SUPPLY_PROP_VOLTAGE_NOW,
	POWER_SUPPLY_PROP_VOLTAGE_AVG,
	POWER_SUPPLY_PROP_CURRENT_NOW,
	POWER_SUPPLY_PROP_CURRENT_AVG,
	POWER_SUPPLY_PROP_POWER_NOW,
	POWER_SUPPLY_PROP_POWER_AVG,
	POWER_SUPPLY_PROP_CHARGE_FULL_DESIGN,
	POWER_SUPPLY_PROP_CHARGE_EMPTY_DESIGN,
	POWER_SUPPLY_PROP_CHARGE_FULL,
	POWER_SUPPLY_PROP_CHARGE_EMPTY,
	POWER_SUPPLY_PROP_CHARGE_NOW,
	POWER_SUPPLY_PROP_CHARGE_AVG,
	POWER_SUPPLY_PROP_CHARGE_COUNTER,
	POWER_SUPPLY_PROP_ENERGY_FULL_DESIGN,
	POWER_SUPPLY_PROP_ENERGY_EMPTY_DESIGN,
	POWER_SUPPLY_PROP_ENERGY_FULL,
	POWER_SUPPLY_PROP_ENERGY_EMPTY,
	POWER_SUPPLY_PROP_ENERGY_NOW,
	POWER_SUPPLY_PROP_ENERGY_AVG,
	POWER_SUPPLY_PROP_CAPACITY,
	POWER_SUPPLY_PROP_CAPACITY_LEVEL,
	POWER_SUPPLY_PROP_TEMP,
	POWER_SUPPLY_PROP_TEMP_AMBIENT,
	POWER_SUPPLY_PROP_TIME_TO_EMPTY_NOW,
	POWER_SUPPLY_PROP_TIME_TO_EMPTY_AVG,
	POWER_SUPPLY_PROP_TIME_TO_FULL_NOW,
	POWER_SUPPLY_PROP_TIME_TO_FULL_AVG,
	// The string properties.
	POWER_SUPPLY_PROP_MODEL_NAME,
	POWER_SUPPLY_PROP_MANUFACTURER,
	POWER_SUPPLY_PROP_SERIAL_NUMBER,
};

// Carries no tag: reader and writer must agree on the member from the property alone, as an
// integer read through strval would be taken for a pointer.
union power_supply_propval {
	int intval;
	const char *strval;
};

struct power_supply {
	const char *name;
	enum power_supply_type type;
	enum power_supply_property *properties;
	// The length is separate because no value can mark the end of the array: 0 is already
	// POWER_SUPPLY_PROP_STATUS.
	size_t num_properties;
	// Holds num_supplicants strings, not pointers to other supply records.
	char **supplied_to;
	size_t num_supplicants;
	// The return value is separate from the property value, which goes to *val.
	int (*get_property)(power_supply *psy, enum power_supply_property psp,
			    union power_supply_propval *val);
	void (*external_power_changed)(power_supply *psy);
	void (*set_charged)(power_supply *psy);
	int use_for_apm;

	// Kept by the class.
	device *dev;
	// Embedded, not allocated, so the record must not be freed while this work is queued or
	// running.
	work_struct changed_work;
	led_trigger *charging_full_trig;
	char *charging_full_trig_name;
	led_trigger *charging_trig;
	char *charging_trig_name;
	led_trigger *full_trig;
	char *full_trig_name;
	led_trigger *online_trig;
	char *online_trig_name;
};

extern "C" {
extern class_ *power_supply_class;

int power_supply_register(device *parent, power_supply *psy);
void power_supply_unregister(power_supply *psy);
void power_supply_changed(power_supply *psy);
int power_supply_am_i_supplied(power_supply *psy);
int power_supply_is_system_supplied(void);
int power_supply_set_battery_charged(power_supply *psy);
power_supply *power_supply_get_by_name(const char *name);
int power_supply_class_init(void);
void power_supply_class_exit(void);

// Within the class: the property files and uevent, and the charge-state triggers.
int power_supply_create_attrs(power_supply *psy);
void power_supply_remove_attrs(power_supply *psy);
int power_supply_uevent(device *dev, kobj_uevent_env *env);
int power_supply_create_triggers(power_supply *psy);
void power_supply_remove_triggers(power_supply *psy);
void power_supply_update_leds(power_supply *psy);
}
