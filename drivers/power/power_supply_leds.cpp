// LED triggers that follow a supply: a battery's charging, full and charging-or-full, any
// other supply's online.
#include <quorv/errno.h>
#include <quorv/leds.h>
#include <quorv/power_supply.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

namespace {

void update_battery_leds(power_supply *psy)
{
	union power_supply_propval status = {};
	if (psy->get_property(psy, POWER_SUPPLY_PROP_STATUS, &status))
		return;
	switch (status.intval) {
	case POWER_SUPPLY_STATUS_FULL:
		led_trigger_event(psy->charging_full_trig, LED_FULL);
		led_trigger_event(psy->charging_trig, LED_OFF);
		led_trigger_event(psy->full_trig, LED_FULL);
		break;
	case POWER_SUPPLY_STATUS_CHARGING:
		led_trigger_event(psy->charging_full_trig, LED_FULL);
		led_trigger_event(psy->charging_trig, LED_FULL);
		led_trigger_event(psy->full_trig, LED_OFF);
		break;
	default:
		led_trigger_event(psy->charging_full_trig, LED_OFF);
		led_trigger_event(psy->charging_trig, LED_OFF);
		led_trigger_event(psy->full_trig, LED_OFF);
		break;
	}
}

void update_online_leds(power_supply *psy)
{
	union power_supply_propval online = {};
	if (psy->get_property(psy, POWER_SUPPLY_PROP_ONLINE, &online))
		return;
	led_trigger_event(psy->online_trig, online.intval ? LED_FULL : LED_OFF);
}

void free_names(power_supply *psy)
{
	kfree(psy->charging_full_trig_name);
	kfree(psy->charging_trig_name);
	kfree(psy->full_trig_name);
	kfree(psy->online_trig_name);
	psy->charging_full_trig_name = psy->charging_trig_name = nullptr;
	psy->full_trig_name = psy->online_trig_name = nullptr;
}

int create_battery_triggers(power_supply *psy)
{
	psy->charging_full_trig_name = kasprintf(GFP_KERNEL, "%s-charging-or-full", psy->name);
	psy->charging_trig_name = kasprintf(GFP_KERNEL, "%s-charging", psy->name);
	psy->full_trig_name = kasprintf(GFP_KERNEL, "%s-full", psy->name);
	if (!psy->charging_full_trig_name || !psy->charging_trig_name || !psy->full_trig_name) {
		free_names(psy);
		return -ENOMEM;
	}
	led_trigger_register_simple(psy->charging_full_trig_name, &psy->charging_full_trig);
	led_trigger_register_simple(psy->charging_trig_name, &psy->charging_trig);
	led_trigger_register_simple(psy->full_trig_name, &psy->full_trig);
	return 0;
}

int create_online_triggers(power_supply *psy)
{
	psy->online_trig_name = kasprintf(GFP_KERNEL, "%s-online", psy->name);
	if (!psy->online_trig_name)
		return -ENOMEM;
	led_trigger_register_simple(psy->online_trig_name, &psy->online_trig);
	return 0;
}

}  // namespace

extern "C" {

void power_supply_update_leds(power_supply *psy)
{
	if (psy->type == POWER_SUPPLY_TYPE_BATTERY)
		update_battery_leds(psy);
	else
		update_online_leds(psy);
}

int power_supply_create_triggers(power_supply *psy)
{
	if (psy->type == POWER_SUPPLY_TYPE_BATTERY)
		return create_battery_triggers(psy);
	return create_online_triggers(psy);
}

void power_supply_remove_triggers(power_supply *psy)
{
	if (psy->type == POWER_SUPPLY_TYPE_BATTERY) {
		led_trigger_unregister_simple(psy->charging_full_trig);
		led_trigger_unregister_simple(psy->charging_trig);
		led_trigger_unregister_simple(psy->full_trig);
		psy->charging_full_trig = psy->charging_trig = psy->full_trig = nullptr;
	} else {
		led_trigger_unregister_simple(psy->online_trig);
		psy->online_trig = nullptr;
	}
	free_names(psy);
}

}  // extern "C"
