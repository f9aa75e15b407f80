// A battery "BAT0" and a mains adapter "AC" that feeds it. The battery's status and the
// adapter's online value are the parameters "status" (4, Full, at load) and "online", so
// that a test can set a value the class has no text for.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/moduleparam.h>
#include <quorv/module.h>
#include <quorv/platform_device.h>
#include <quorv/power_supply.h>
#include <quorv/printk.h>

namespace {

// Both supplies answer the class through their get_property callbacks, which read the two
// parameters afresh on every call. A write to a parameter thus shows at the next read, but nothing
// here announces it to the class. describe_supplies fills both records before either is
// registered, and the mains record names the battery as the supply it feeds.
int status = POWER_SUPPLY_STATUS_FULL;
int online = 1;
module_param(status, int, 0644);
module_param(online, int, 0644);

platform_device *pdev;
int battery_told;

enum power_supply_property battery_props[] = {
	POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_PROP_PRESENT, POWER_SUPPLY_PROP_TECHNOLOGY,
	POWER_SUPPLY_PROP_CAPACITY, POWER_SUPPLY_PROP_MODEL_NAME,
};
enum power_supply_property mains_props[] = {POWER_SUPPLY_PROP_ONLINE};
// One array serves as the battery's own name and as the entry in mains_feeds, so the two cannot
// drift apart. It is an array and not a literal because mains_feeds holds non-const pointers.
char battery_name[] = "BAT0";
char *mains_feeds[] = {battery_name};

int battery_get(power_supply *, enum power_supply_property psp, union power_supply_propval *val)
{
	switch (psp) {
	// The parameter is handed over unchecked, whatever number was written.
	case POWER_SUPPLY_PROP_STATUS: val->intval = status; return 0;
	case POWER_SUPPLY_PROP_PRESENT: val->intval = 1; return 0;
	case POWER_SUPPLY_PROP_TECHNOLOGY: val->intval = 2; return 0;
	case POWER_SUPPLY_PROP_CAPACITY: val->intval = 100; return 0;
	case POWER_SUPPLY_PROP_MODEL_NAME: val->strval = "QV-100"; return 0;
	// Reached for a property that battery_props does not list.
	default: return -EINVAL;
	}
}

int mains_get(power_supply *, enum power_supply_property psp, union power_supply_propval *val)
{
	if (psp != POWER_SUPPLY_PROP_ONLINE)
		return -EINVAL;
	val->intval = online;
	return 0;
}

void battery_external_changed(power_supply *)
{
	// The old count is tested, so the first call sees 0 and logs; later calls see 1 or more and
	// stay silent.
	if (!battery_told++)
		printk(KERN_INFO "supplytest: BAT0 told its supply changed\n");
}

power_supply battery, mains;

void describe_supplies()
{
	battery.name = battery_name;
	battery.type = POWER_SUPPLY_TYPE_BATTERY;
	battery.properties = battery_props;
	battery.num_properties = ARRAY_SIZE(battery_props);
	battery.get_property = battery_get;
	battery.external_power_changed = battery_external_changed;
	mains.name = "AC";
	mains.type = POWER_SUPPLY_TYPE_MAINS;
	mains.properties = mains_props;
	mains.num_properties = ARRAY_SIZE(mains_props);
	mains.supplied_to = mains_feeds;
	mains.num_supplicants = ARRAY_SIZE(mains_feeds);
	mains.get_property = mains_get;
}

int supplytest_init()
{
	// Registration reads these records and may call get_property, so they are complete beforehand.
	describe_supplies();
	pdev = platform_device_register_simple("supplytest", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return (int)PTR_ERR(pdev);
	int err = power_supply_register(&pdev->dev, &battery);
	if (err)
		goto no_battery;
	// The battery is already registered when the adapter that feeds it appears.
	err = power_supply_register(&pdev->dev, &mains);
	if (err)
		goto no_mains;
	printk(KERN_INFO "supplytest: system supplied %d\n", power_supply_is_system_supplied());
	return 0;

// A failed adapter undoes the battery and then the platform device; a failed battery undoes just
// the device.
no_mains:
	power_supply_unregister(&battery);
no_battery:
	platform_device_unregister(pdev);
	return err;
}

void supplytest_exit()
{
	// Reverse of registration: the adapter goes before the battery it names, and their parent
	// device last.
	power_supply_unregister(&mains);
	power_supply_unregister(&battery);
	platform_device_unregister(pdev);
}

}  // namespace

module_init(supplytest_init);
module_exit(supplytest_exit);
MODULE_LICENSE("GPL");
