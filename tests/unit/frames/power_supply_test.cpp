// Power supplies: property files and their texts, uevent variables, who feeds whom, the
// charge-state LED triggers, and the refusals.
#include <gtest/gtest.h>

#include "frames_world.h"
#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/workqueue.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A supply whose property values the test sets; a missing value reads -ENODEV, an error
// value is returned as is.
struct fake_supply {
	power_supply psy{};
	// Both maps are keyed by property number and can be changed between reads, which is how a test
	// moves a registered supply to a new state.
	std::map<int, int> ints;
	std::map<int, int> errors;
	const char *model = "QX-1";
	int external_changes = 0;
	int charged = 0;
	// props and feeds own the arrays psy points into, so they must not grow or shrink once the
	// constructor has run.
	std::vector<enum power_supply_property> props;
	std::vector<char *> feeds;

	// The callbacks receive only a power_supply pointer, so this map leads from it back to the
	// fake. Being a function static, it exists before the first fake is built.
	static std::map<power_supply *, fake_supply *> &all()
	{
		static std::map<power_supply *, fake_supply *> m;
		return m;
	}
	// Indexing inserts a null entry for an unknown supply, so this is for supplies whose fake is
	// still alive.
	static fake_supply *of(power_supply *p) { return all()[p]; }

	// An entry in errors is looked up first and wins over any value: with CAPACITY at 50 in ints
	// and -EIO in errors, the read returns -EIO.
	static int get(power_supply *p, enum power_supply_property prop, union power_supply_propval *val)
	{
		fake_supply *f = of(p);
		if (f->errors.count(prop))
			return f->errors[prop];
		// The model name is the one property answered through strval; the rest use intval.
		if (prop == POWER_SUPPLY_PROP_MODEL_NAME) {
			val->strval = f->model;
			return 0;
		}
		if (!f->ints.count(prop))
			return -ENODEV;
		val->intval = f->ints[prop];
		return 0;
	}
	static void changed(power_supply *p) { of(p)->external_changes++; }
	static void set_charged(power_supply *p) { of(p)->charged++; }

	// Fills in psy but does not register it; each test registers and unregisters the supply
	// itself. A fake must stay where it was built, because the map and psy hold addresses inside
	// it.
	fake_supply(const char *name, enum power_supply_type type,
		    std::vector<enum power_supply_property> properties, std::vector<const char *> supplies = {})
		: props(properties)
	{
		all()[&psy] = this;
		// The names are borrowed, not copied, so they must outlive the fake; the tests pass string
		// literals.
		for (const char *s : supplies)
			feeds.push_back(const_cast<char *>(s));
		psy.name = name;
		psy.type = type;
		psy.properties = props.data();
		psy.num_properties = props.size();
		psy.supplied_to = feeds.data();
		psy.num_supplicants = feeds.size();
		psy.get_property = get;
		psy.external_power_changed = changed;
		psy.set_charged = set_charged;
	}

	// This only drops the map entry. A registered supply has to be unregistered first, or a later
	// callback would find no fake behind it.
	~fake_supply() { all().erase(&psy); }

	// Works only between registration and unregistration, since it goes through psy.dev.
	std::string read(const char *file) { return host_sysfs_read(&psy.dev->kobj, file); }
};

const std::vector<enum power_supply_property> battery_props = {
	POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_PROP_PRESENT, POWER_SUPPLY_PROP_TECHNOLOGY,
	POWER_SUPPLY_PROP_CAPACITY, POWER_SUPPLY_PROP_MODEL_NAME};

class PowerSupply : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		world = frames_up();
		ASSERT_NE(world, nullptr);
	}

	// Returns the variables gathered even when the call fails, and passes the result through ret.
	// They are copied into strings before env is deleted, so the caller keeps nothing that points
	// into it.
	std::vector<std::string> uevent(fake_supply &s, int *ret)
	{
		auto *env = new kobj_uevent_env{};
		*ret = power_supply_uevent(s.psy.dev, env);
		std::vector<std::string> vars(env->envp, env->envp + env->envp_idx);
		delete env;
		return vars;
	}

	frames_world *world = nullptr;
};

TEST_F(PowerSupply, PropertyFilesShowTextsNumbersAndStrings)
{
	fake_supply bat("BAT0", POWER_SUPPLY_TYPE_BATTERY, battery_props);
	// Status and technology are indexes into text tables, so 4 reads "Full" and 2 reads "Li-ion",
	// while present and capacity print as plain numbers.
	bat.ints = {{POWER_SUPPLY_PROP_STATUS, 4}, {POWER_SUPPLY_PROP_PRESENT, 1},
		    {POWER_SUPPLY_PROP_TECHNOLOGY, 2}, {POWER_SUPPLY_PROP_CAPACITY, 87}};
	ASSERT_EQ(power_supply_register(world->controller, &bat.psy), 0);

	struct {
		const char *file;
		std::string text;
	} cases[] = {
		{"type", "Battery\n"}, {"status", "Full\n"}, {"present", "1\n"},
		{"technology", "Li-ion\n"}, {"capacity", "87\n"}, {"model_name", "QX-1\n"},
	};
	for (auto &c : cases)
		EXPECT_EQ(bat.read(c.file), c.text) << c.file;
	// A supply gets files only for properties it lists, and health is not in battery_props.
	EXPECT_FALSE(host_sysfs_has(&bat.psy.dev->kobj, "health"));
	power_supply_unregister(&bat.psy);
}

TEST_F(PowerSupply, ValuesOutsideATextTableReadAsInvalidAndPrintNothing)
{
	fake_supply bat("BAT9", POWER_SUPPLY_TYPE_BATTERY, battery_props);
	ASSERT_EQ(power_supply_register(world->controller, &bat.psy), 0);
	// Status 4 still reads "Full", so -1 and 5 lie just outside the two ends of the table. The
	// refusal is -EINVAL, shown as -22.
	for (int value : {-1, 5, 1000}) {
		bat.ints[POWER_SUPPLY_PROP_STATUS] = value;
		EXPECT_EQ(bat.read("status"), "<error -22>") << value;
	}
	bat.ints[POWER_SUPPLY_PROP_TECHNOLOGY] = 7;
	EXPECT_EQ(bat.read("technology"), "<error -22>");
	// Here the error is the driver's own: it is passed through as -5 and logged with the
	// property's name.
	bat.errors[POWER_SUPPLY_PROP_CAPACITY] = -EIO;
	EXPECT_EQ(bat.read("capacity"), "<error -5>");
	EXPECT_NE(host_log().find("driver failed to report `capacity' property"), std::string::npos);
	power_supply_unregister(&bat.psy);
}

TEST_F(PowerSupply, UeventCarriesEveryReadableProperty)
{
	fake_supply bat("BAT1", POWER_SUPPLY_TYPE_BATTERY, battery_props);
	bat.ints = {{POWER_SUPPLY_PROP_STATUS, 1}, {POWER_SUPPLY_PROP_CAPACITY, 50}};
	ASSERT_EQ(power_supply_register(world->controller, &bat.psy), 0);

	int ret;
	std::vector<std::string> vars = uevent(bat, &ret);
	EXPECT_EQ(ret, 0);
	// present and technology read -ENODEV (an absent battery) and are left out.
	std::vector<std::string> want = {"POWER_SUPPLY_NAME=BAT1", "POWER_SUPPLY_TYPE=Battery",
		"POWER_SUPPLY_STATUS=Charging", "POWER_SUPPLY_CAPACITY=50", "POWER_SUPPLY_MODEL_NAME=QX-1"};
	// Only presence is checked, so the order of the variables is free.
	for (auto &w : want)
		EXPECT_NE(std::find(vars.begin(), vars.end(), w), vars.end()) << w;
	EXPECT_EQ(std::find(vars.begin(), vars.end(), std::string("POWER_SUPPLY_PRESENT=1")), vars.end());

	// Unlike -ENODEV, which skips a property, another error makes the whole uevent fail with that
	// error.
	bat.errors[POWER_SUPPLY_PROP_CAPACITY] = -EIO;
	uevent(bat, &ret);
	EXPECT_EQ(ret, -EIO);
	power_supply_unregister(&bat.psy);
}

TEST_F(PowerSupply, MainsTellsWhomItFeedsAndAnswersForTheSystem)
{
	fake_supply bat("BAT2", POWER_SUPPLY_TYPE_BATTERY, battery_props);
	fake_supply other("BAT3", POWER_SUPPLY_TYPE_BATTERY, battery_props);
	// The supply names its supplicants as text: "BAT2" matches bat, and other is fed by nobody.
	fake_supply ac("AC", POWER_SUPPLY_TYPE_MAINS, {POWER_SUPPLY_PROP_ONLINE}, {"BAT2"});
	bat.ints[POWER_SUPPLY_PROP_ONLINE] = 1;  // a battery's online does not count
	ac.ints[POWER_SUPPLY_PROP_ONLINE] = 0;
	ASSERT_EQ(power_supply_register(world->controller, &bat.psy), 0);
	ASSERT_EQ(power_supply_register(world->controller, &other.psy), 0);
	ASSERT_EQ(power_supply_register(world->controller, &ac.psy), 0);
	// Work left over from the registrations runs now, so it cannot disturb the counts taken next.
	flush_scheduled_work();
	int before = bat.external_changes, other_before = other.external_changes;

	EXPECT_EQ(power_supply_is_system_supplied(), 0);
	EXPECT_EQ(power_supply_am_i_supplied(&bat.psy), 0);
	ac.ints[POWER_SUPPLY_PROP_ONLINE] = 1;
	// The supplicants are told from a work item, so external_changes moves only once the work is
	// flushed: by one for bat, not at all for other.
	power_supply_changed(&ac.psy);
	flush_scheduled_work();
	EXPECT_EQ(bat.external_changes, before + 1);
	EXPECT_EQ(other.external_changes, other_before);
	EXPECT_EQ(power_supply_is_system_supplied(), 1);
	EXPECT_EQ(power_supply_am_i_supplied(&bat.psy), 1);
	EXPECT_EQ(power_supply_am_i_supplied(&other.psy), 0);

	EXPECT_EQ(power_supply_get_by_name("AC"), &ac.psy);
	EXPECT_EQ(power_supply_get_by_name("DC"), nullptr);
	// Both fakes have a set_charged callback, so it is the mains type that gets AC refused.
	EXPECT_EQ(power_supply_set_battery_charged(&ac.psy), -EINVAL);
	EXPECT_EQ(power_supply_set_battery_charged(&bat.psy), 0);
	EXPECT_EQ(bat.charged, 1);

	power_supply_unregister(&ac.psy);
	power_supply_unregister(&other.psy);
	power_supply_unregister(&bat.psy);
}

TEST_F(PowerSupply, ChargeStateDrivesTheBatteryTriggers)
{
	fake_supply bat("BAT4", POWER_SUPPLY_TYPE_BATTERY, battery_props);
	// The LEDs ask for triggers named after the supply, such as "BAT4-full", which do not exist
	// until the supply is registered; they attach at that point.
	test_led chg_full, chg, full;
	chg_full.add(world, "led-cf", 255, "BAT4-charging-or-full");
	chg.add(world, "led-c", 255, "BAT4-charging");
	full.add(world, "led-f", 255, "BAT4-full");
	ASSERT_EQ(power_supply_register(world->controller, &bat.psy), 0);

	struct {
		int status;
		int charging_or_full, charging, full;
	} cases[] = {
		{POWER_SUPPLY_STATUS_FULL, LED_FULL, LED_OFF, LED_FULL},
		{POWER_SUPPLY_STATUS_CHARGING, LED_FULL, LED_FULL, LED_OFF},
		{POWER_SUPPLY_STATUS_DISCHARGING, LED_OFF, LED_OFF, LED_OFF},
	};
	// Each row sets the status, announces the change and flushes the work before looking at the
	// LEDs. With CHARGING, the charging-or-full and charging LEDs are lit and the full one is
	// dark.
	for (auto &c : cases) {
		bat.ints[POWER_SUPPLY_PROP_STATUS] = c.status;
		power_supply_changed(&bat.psy);
		flush_scheduled_work();
		EXPECT_EQ(chg_full.cdev.brightness, c.charging_or_full) << c.status;
		EXPECT_EQ(chg.cdev.brightness, c.charging) << c.status;
		EXPECT_EQ(full.cdev.brightness, c.full) << c.status;
	}
	power_supply_unregister(&bat.psy);
	for (test_led *l : {&chg_full, &chg, &full})
		l->remove();
}

TEST_F(PowerSupply, UnknownPropertyIsRefusedAndUndone)
{
	// Property 40 has no known attribute. It follows a valid property, and after the refusal the
	// name must not be found, so there is nothing to unregister.
	fake_supply bad("BAD", POWER_SUPPLY_TYPE_UPS, {POWER_SUPPLY_PROP_ONLINE, (enum power_supply_property)40});
	EXPECT_EQ(power_supply_register(world->controller, &bad.psy), -EINVAL);
	EXPECT_EQ(power_supply_get_by_name("BAD"), nullptr);
}

}  // namespace
