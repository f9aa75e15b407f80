// Idle governors: the registered ones, and switching to another, which takes every device
// through disable and enable with the idle routine out of the way.
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "cpuidle.h"

namespace {

// Keeps the list of idle governors and moves the framework from one to another. Registering and
// unregistering take cpuidle_lock themselves, while cpuidle_switch_governor does not lock and so
// needs its caller to hold that mutex. Names are looked up without regard to case, so two
// registered governors cannot differ by case alone.
cpuidle_governor *__cpuidle_find_governor(const char *str)
{
	cpuidle_governor *gov;
	list_for_each_entry(gov, &cpuidle_governors, governor_list)
		if (!strnicmp(str, gov->name, CPUIDLE_NAME_LEN))
			return gov;
	return nullptr;
}

}  // namespace

extern "C" {

LIST_HEAD(cpuidle_governors);
cpuidle_governor *cpuidle_curr_governor;

int cpuidle_switch_governor(cpuidle_governor *gov)
{
	if (gov == cpuidle_curr_governor)
		return 0;
	cpuidle_uninstall_idle_handler();
	if (cpuidle_curr_governor) {
		cpuidle_device *dev;
		list_for_each_entry(dev, &cpuidle_detected_devices, device_list)
			cpuidle_disable_device(dev);
		// Gives back the module reference taken when this governor became the current one.
		module_put(cpuidle_curr_governor->owner);
	}
	cpuidle_curr_governor = gov;
	if (gov) {
		if (!try_module_get(cpuidle_curr_governor->owner))
			return -EINVAL;
		cpuidle_device *dev;
		list_for_each_entry(dev, &cpuidle_detected_devices, device_list)
			cpuidle_enable_device(dev);
		cpuidle_install_idle_handler();
		printk(KERN_INFO "cpuidle: using governor %s\n", gov->name);
	}
	return 0;
}

int cpuidle_register_governor(cpuidle_governor *gov)
{
	if (!gov || !gov->select)
		return -EINVAL;
	mutex_lock(&cpuidle_lock);
	int ret = -EEXIST;
	// A duplicate name leaves ret at -EEXIST and the list untouched. With ladder (10) current,
	// menu (20) takes over; in the opposite order ladder is only listed.
	if (!__cpuidle_find_governor(gov->name)) {
		ret = 0;
		list_add_tail(&gov->governor_list, &cpuidle_governors);
		// Only a strictly better rating takes over.
		if (!cpuidle_curr_governor || cpuidle_curr_governor->rating < gov->rating)
			cpuidle_switch_governor(gov);
	}
	mutex_unlock(&cpuidle_lock);
	return ret;
}

void cpuidle_unregister_governor(cpuidle_governor *gov)
{
	if (!gov)
		return;
	mutex_lock(&cpuidle_lock);
	if (gov == cpuidle_curr_governor) {
		// best stays null without a candidate, and the switch then leaves the idle routine
		// uninstalled.
		cpuidle_governor *best = nullptr, *g;
		list_for_each_entry(g, &cpuidle_governors, governor_list)
			if (g->rating != gov->rating && (!best || g->rating > best->rating))
				best = g;
		cpuidle_switch_governor(best);
	}
	list_del(&gov->governor_list);
	mutex_unlock(&cpuidle_lock);
}

}  // extern "C"
