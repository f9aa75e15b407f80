// Regulators: constraints narrowed to what the regulator lists, counted and chained enables,
// requests clamped to the constraints, exclusive handles, consumer files, modes from loads,
// suspend states and the end-of-boot pass.
#include <gtest/gtest.h>

#include "frames_world.h"
#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/errno.h>
#include <quorv/string.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A regulator driver that records what it is asked, with a list of voltages to offer.
struct fake_reg {
	// desc, ops and init live inside the fake because the registered regulator keeps using them;
	// narrowed constraints, for example, are written into init. A fake must therefore not be
	// copied or moved while registered.
	regulator_desc desc{};
	regulator_ops ops{};
	regulator_init_data init{};
	// Filled before add, which hands out the vector's data pointer; a later push could move the
	// entries.
	std::vector<regulator_consumer_supply> supplies;
	std::vector<int> volts;
	bool on = false;
	// These count calls that reached the driver, not calls made by consumers.
	int enables = 0, disables = 0;
	// -1 marks a window that never reached the driver; set_result is what set_voltage will answer.
	int set_min = -1, set_max = -1, set_result = 0;
	// What get_voltage reports. set_voltage only records its window and leaves this alone.
	int uV = 1800000;
	unsigned mode = 0;
	regulator_dev *rdev = nullptr;

	// The driver data is the fake itself, passed by add. Callbacks that run during registration
	// thus find it while the rdev member is still null.
	static fake_reg *of(regulator_dev *r) { return (fake_reg *)rdev_get_drvdata(r); }

	// Installs the common operations only. Current limit, optimum mode and the suspend calls stay
	// unset, and a test that needs one adds it before add.
	fake_reg(const char *name, std::vector<int> list, int min_uV, int max_uV, unsigned ops_mask)
		: volts(list)
	{
		desc.name = name;
		desc.ops = &ops;
		desc.type = REGULATOR_VOLTAGE;
		desc.n_voltages = (unsigned)volts.size();
		// sel is not checked here; n_voltages tells the core how many entries there are.
		ops.list_voltage = [](regulator_dev *r, unsigned sel) { return of(r)->volts[sel]; };
		// The comma expression updates the state and then yields 0, the driver's success code.
		ops.enable = [](regulator_dev *r) { return of(r)->on = true, of(r)->enables++, 0; };
		ops.disable = [](regulator_dev *r) { return of(r)->on = false, of(r)->disables++, 0; };
		ops.is_enabled = [](regulator_dev *r) { return (int)of(r)->on; };
		ops.set_voltage = [](regulator_dev *r, int mn, int mx) {
			of(r)->set_min = mn;
			of(r)->set_max = mx;
			return of(r)->set_result;
		};
		ops.get_voltage = [](regulator_dev *r) { return of(r)->uV; };
		ops.set_mode = [](regulator_dev *r, unsigned m) { return of(r)->mode = m, 0; };
		ops.get_mode = [](regulator_dev *r) { return of(r)->mode; };
		init.constraints.min_uV = min_uV;
		init.constraints.max_uV = max_uV;
		init.constraints.valid_ops_mask = ops_mask;
		// Only normal and idle are allowed, so the tests can use fast and standby as modes the
		// board refuses.
		init.constraints.valid_modes_mask = REGULATOR_MODE_NORMAL | REGULATOR_MODE_IDLE;
	}

	// dev may be null for a supply that is looked up without a device. Call this before add.
	void feeds(device *dev, const char *supply) { supplies.push_back({dev, nullptr, supply}); }

	// Returns 0 or the negative error. On failure rdev goes back to null, so the destructor does
	// not try to unregister an error pointer.
	int add(device *parent)
	{
		init.consumer_supplies = supplies.data();
		init.num_consumer_supplies = (int)supplies.size();
		rdev = regulator_register(&desc, parent, &init, this);
		if (IS_ERR(rdev)) {
			int err = (int)PTR_ERR(rdev);
			rdev = nullptr;
			return err;
		}
		return 0;
	}

	// Locals are destroyed in reverse order, so a regulator declared after the one feeding it is
	// unregistered first. Tests must put their handles before this runs.
	~fake_reg()
	{
		if (rdev)
			regulator_unregister(rdev);
	}
};

constexpr unsigned all_ops = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_CURRENT | REGULATOR_CHANGE_MODE |
			     REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_DRMS;

// Each test gets its own consumer device to hang supplies on. The consumer outlives the fakes,
// which are locals of the test body and so are gone before TearDown runs.
class Regulators : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		world = frames_up();
		ASSERT_NE(world, nullptr);
		// The serial number gives each test's consumer a different device name.
		consumer = device_create(world->led_class, nullptr, 0, nullptr, "consumer%d", serial++);
		ASSERT_FALSE(IS_ERR(consumer));
	}
	void TearDown() override { device_unregister(consumer); }

	// Needs a successful add, since it goes through r.rdev.
	std::string file(fake_reg &r, const char *name) { return host_sysfs_read(&r.rdev->dev.kobj, name); }

	frames_world *world = nullptr;
	device *consumer = nullptr;
	static int serial;
};
int Regulators::serial;

TEST_F(Regulators, ConstraintsNarrowToTheListedVoltages)
{
	const std::vector<int> six = {1200000, 1500000, 1800000, 2500000, 3000000, 3600000};
	// Of the six voltages, 1800000 to 3300000 keeps 1800000, 2500000 and 3000000, so the maximum
	// drops to 3000000. A lone 3600000 leaves nothing and is refused. A single voltage with a 0, 0
	// window becomes both limits. A reversed window or a negative minimum is invalid.
	struct {
		std::vector<int> volts;
		int min, max;
		int result;
		int got_min, got_max;
		const char *message;
	} cases[] = {
		{six, 1800000, 3300000, 0, 1800000, 3000000, "regulator: vtest: 1800 <--> 3000 mV normal idle"},
		{{3600000}, 1800000, 3300000, -EINVAL, 0, 0, "set_machine_constraints: unsupportable 'vtest' voltage constraints"},
		{{3300000}, 0, 0, 0, 3300000, 3300000, "regulator: vtest: 3300 mV normal idle"},
		{six, 3300000, 1800000, -EINVAL, 0, 0, "set_machine_constraints: invalid 'vtest' voltage constraints"},
		{six, -5, 1800000, -EINVAL, 0, 0, "invalid 'vtest' voltage constraints"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.message);
		// Cleared in each round, so the message found must come from this registration.
		host_log_clear();
		fake_reg r("vtest", c.volts, c.min, c.max, all_ops);
		EXPECT_EQ(r.add(nullptr), c.result);
		EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		if (c.result == 0) {
			// The narrowed limits are read from the board data, because the core changes the
			// constraints in place.
			EXPECT_EQ(r.init.constraints.min_uV, c.got_min);
			EXPECT_EQ(r.init.constraints.max_uV, c.got_max);
			EXPECT_EQ(file(r, "min_microvolts"), std::to_string(c.got_min) + "\n");
		}
	}

	// No window at all over several voltages: the board's constraints are not applied.
	fake_reg bare("bare", six, 0, 0, all_ops);
	ASSERT_EQ(bare.add(nullptr), 0);
	// The regulator still registers, but with no constraints it gets no limit files, only the
	// general ones such as name and type.
	EXPECT_EQ(bare.rdev->constraints, nullptr);
	EXPECT_FALSE(host_sysfs_has(&bare.rdev->dev.kobj, "min_microvolts"));
	EXPECT_EQ(file(bare, "name"), "bare\n");
	EXPECT_EQ(file(bare, "type"), "voltage\n");
}

TEST_F(Regulators, EnablesAreCountedAndTheLastDisableSwitchesOff)
{
	fake_reg r("count", {3300000}, 0, 0, all_ops);
	// One regulator under two supply names, the first bound to the consumer device and the second
	// open to lookups without a device.
	r.feeds(consumer, "vcc");
	r.feeds(nullptr, "vdd");
	ASSERT_EQ(r.add(nullptr), 0);
	regulator *a = regulator_get(consumer, "vcc");
	regulator *b = regulator_get(nullptr, "vdd");
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));

	EXPECT_EQ(regulator_enable(a), 0);
	EXPECT_EQ(regulator_enable(b), 0);
	// The second enable only raises the count to 2; the driver was called once.
	EXPECT_EQ(r.enables, 1);
	EXPECT_EQ(file(r, "num_users"), "2\n");
	EXPECT_EQ(file(r, "state"), "enabled\n");
	EXPECT_EQ(regulator_disable(a), 0);
	// The count went from 2 to 1, so the driver is left alone until b lets go too.
	EXPECT_EQ(r.disables, 0);
	EXPECT_EQ(regulator_disable(b), 0);
	EXPECT_EQ(r.disables, 1);

	int warnings = host_warnings();
	// With the count already at 0, a further disable warns and fails, so the count cannot go below
	// zero.
	EXPECT_EQ(regulator_disable(b), -EIO);
	EXPECT_EQ(host_warnings(), warnings + 1);
	regulator_put(a);
	regulator_put(b);
}

TEST_F(Regulators, WithoutStatusPermissionEnableIsRefused)
{
	// The mask allows voltage changes only. Without REGULATOR_CHANGE_STATUS the enable is refused
	// before the driver is called.
	fake_reg r("nostatus", {3300000}, 0, 0, REGULATOR_CHANGE_VOLTAGE);
	r.feeds(nullptr, "vlocked");
	ASSERT_EQ(r.add(nullptr), 0);
	regulator *h = regulator_get(nullptr, "vlocked");
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_EQ(regulator_enable(h), -EPERM);
	EXPECT_EQ(r.enables, 0);
	regulator_put(h);
}

TEST_F(Regulators, FeedingRegulatorIsEnabledFirstAndDisabledLast)
{
	fake_reg main_rail("main", {5000000}, 0, 0, all_ops);
	ASSERT_EQ(main_rail.add(nullptr), 0);
	fake_reg ldo("ldo", {1800000}, 0, 0, all_ops);
	// The link is made through the device of the feeding regulator, so main_rail has to be
	// registered first.
	ldo.init.supply_regulator_dev = rdev_get_dev(main_rail.rdev);
	ldo.feeds(nullptr, "vio");
	ASSERT_EQ(ldo.add(nullptr), 0);

	regulator *h = regulator_get(nullptr, "vio");
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_EQ(regulator_enable(h), 0);
	EXPECT_TRUE(main_rail.on);
	// Nobody holds a handle on main_rail; this one use is the ldo's, taken on enable and given
	// back on disable.
	EXPECT_EQ(main_rail.rdev->use_count, 1);
	EXPECT_EQ(regulator_disable(h), 0);
	EXPECT_FALSE(main_rail.on);
	EXPECT_EQ(main_rail.rdev->use_count, 0);
	regulator_put(h);

	// A supply device that is no regulator is refused.
	fake_reg stray("stray", {1800000}, 0, 0, all_ops);
	stray.init.supply_regulator_dev = consumer;
	EXPECT_EQ(stray.add(nullptr), -EINVAL);
}

// An enable that fails after its supply was switched on gives the supply's use back.
TEST_F(Regulators, AFailedEnableLeavesItsSupplyAsItWas)
{
	fake_reg main_rail("main", {5000000}, 0, 0, all_ops);
	ASSERT_EQ(main_rail.add(nullptr), 0);
	fake_reg locked("locked", {1800000}, 0, 0, REGULATOR_CHANGE_VOLTAGE);
	locked.init.supply_regulator_dev = rdev_get_dev(main_rail.rdev);
	locked.feeds(nullptr, "vlocked-fed");
	ASSERT_EQ(locked.add(nullptr), 0);
	regulator *h = regulator_get(nullptr, "vlocked-fed");
	ASSERT_FALSE(IS_ERR(h));
	// Only the fed regulator lacks permission. Its supply could be switched on, so the failed call
	// has to undo that use, or main_rail would stay on with a count of 1.
	EXPECT_EQ(regulator_enable(h), -EPERM);
	EXPECT_EQ(main_rail.rdev->use_count, 0);
	EXPECT_FALSE(main_rail.on);
	regulator_put(h);
}

// A forced disable of a regulator that was off takes nothing from its supply's other users.
TEST_F(Regulators, ForcingAnIdleRegulatorOffLeavesItsSupplyOn)
{
	fake_reg main_rail("main", {5000000}, 0, 0, all_ops);
	ASSERT_EQ(main_rail.add(nullptr), 0);
	fake_reg busy("busy", {1800000}, 0, 0, all_ops), idle("idle", {1200000}, 0, 0, all_ops);
	// Both hang on the same supply, but only busy gets enabled, so main_rail counts one use.
	busy.init.supply_regulator_dev = idle.init.supply_regulator_dev = rdev_get_dev(main_rail.rdev);
	busy.feeds(nullptr, "vbusy");
	idle.feeds(nullptr, "vidle");
	ASSERT_EQ(busy.add(nullptr), 0);
	ASSERT_EQ(idle.add(nullptr), 0);
	regulator *hb = regulator_get(nullptr, "vbusy"), *hi = regulator_get(nullptr, "vidle");
	ASSERT_FALSE(IS_ERR(hb));
	ASSERT_FALSE(IS_ERR(hi));
	ASSERT_EQ(regulator_enable(hb), 0);
	int warnings = host_warnings();
	// Idle never took a use of main_rail. If this call gave one back, the count would fall from 1
	// to 0 and busy would lose its supply.
	EXPECT_EQ(regulator_force_disable(hi), 0);
	EXPECT_TRUE(main_rail.on) << "the busy regulator still needs it";
	EXPECT_EQ(main_rail.rdev->use_count, 1);
	EXPECT_EQ(host_warnings(), warnings);
	EXPECT_EQ(regulator_disable(hb), 0);
	regulator_put(hi);
	regulator_put(hb);
}

// Notifier callbacks are plain functions, so what they see is kept in these globals; the test
// resets the count before use.
int events_seen;
unsigned long last_event;
int count_event(notifier_block *, unsigned long event, void *)
{
	events_seen++;
	last_event = event;
	return 0;
}

TEST_F(Regulators, VoltageRequestsAreClampedAndAlwaysNotified)
{
	fake_reg r("clamp", {1200000, 1800000, 3300000, 3600000}, 1800000, 3300000, all_ops);
	r.feeds(nullptr, "vclamp");
	ASSERT_EQ(r.add(nullptr), 0);
	regulator *h = regulator_get(nullptr, "vclamp");
	ASSERT_FALSE(IS_ERR(h));
	notifier_block nb{};
	nb.notifier_call = count_event;
	// nb is on the stack and must be taken off the chain before the test returns.
	ASSERT_EQ(regulator_register_notifier(h, &nb), 0);
	events_seen = 0;

	// The limits are 1800000 to 3300000, so 1000000 to 5000000 reaches the driver as exactly that
	// window, and 2000000 to 2500000 goes through unchanged. A driver error is handed back.
	// 3500000 to 5000000 lies above the maximum and 2000000 to 1000000 is reversed, so both stop
	// before the driver and leave the -1 marks.
	struct {
		int min, max, driver_result;
		int result, set_min, set_max;
	} cases[] = {
		{1000000, 5000000, 0, 0, 1800000, 3300000},
		{2000000, 2500000, 0, 0, 2000000, 2500000},
		{1000000, 5000000, -EIO, -EIO, 1800000, 3300000},
		{3500000, 5000000, 0, -EINVAL, -1, -1},
		{2000000, 1000000, 0, -EINVAL, -1, -1},
	};
	int n = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(c.min);
		r.set_min = r.set_max = -1;
		r.set_result = c.driver_result;
		int warnings = host_warnings();
		EXPECT_EQ(regulator_set_voltage(h, c.min, c.max), c.result);
		// The comparison adds 1 only for the reversed row, the one that warns.
		EXPECT_EQ(host_warnings(), warnings + (c.min > c.max));
		EXPECT_EQ(r.set_min, c.set_min);
		EXPECT_EQ(r.set_max, c.set_max);
		// Each request sends exactly one event, even when it is refused or the driver fails.
		EXPECT_EQ(events_seen, ++n);
		EXPECT_EQ(last_event, (unsigned long)REGULATOR_EVENT_VOLTAGE_CHANGE);
	}
	// Selectors 0 and 3 stand for 1200000 and 3600000, outside the limits, and read 0. Selector 4
	// is past the end of the list and is an error.
	struct {
		unsigned sel;
		int result;
	} listed[] = {{0, 0}, {1, 1800000}, {2, 3300000}, {3, 0}, {4, -EINVAL}};
	for (auto &l : listed)
		EXPECT_EQ(regulator_list_voltage(h, l.sel), l.result) << l.sel;
	// 3300000 lies inside the first range. The second holds only 3600000, which the constraints
	// rule out.
	EXPECT_EQ(regulator_is_supported_voltage(h, 3000000, 3400000), 1);
	EXPECT_EQ(regulator_is_supported_voltage(h, 3400000, 3700000), 0);
	EXPECT_EQ(regulator_set_current_limit(h, 0, 100), -EINVAL);  // no operation

	regulator_unregister_notifier(h, &nb);
	regulator_put(h);
}

TEST_F(Regulators, ExclusiveHandlesShutOthersOut)
{
	fake_reg r("excl", {3300000}, 0, 0, all_ops);
	r.feeds(nullptr, "vex");
	// Switched on before registration, as if left on by the boot loader, so the exclusive handle
	// starts with one use already counted.
	r.on = true;
	ASSERT_EQ(r.add(nullptr), 0);
	regulator *shared = regulator_get(nullptr, "vex");
	ASSERT_FALSE(IS_ERR(shared));
	// An exclusive handle needs the regulator to itself, and shared is still open.
	EXPECT_EQ(PTR_ERR(regulator_get_exclusive(nullptr, "vex")), -EBUSY);
	regulator_put(shared);

	regulator *mine = regulator_get_exclusive(nullptr, "vex");
	ASSERT_FALSE(IS_ERR(mine));
	EXPECT_EQ(r.rdev->use_count, 1);  // it was on
	// While mine is held, an ordinary lookup is refused as well; putting it opens the regulator to
	// others again.
	EXPECT_EQ(PTR_ERR(regulator_get(nullptr, "vex")), -EPERM);
	regulator_put(mine);
	regulator *again = regulator_get(nullptr, "vex");
	EXPECT_FALSE(IS_ERR(again));
	regulator_put(again);
	// Null and error pointers are accepted, so a caller can put the result of a failed lookup.
	regulator_put(nullptr);
	regulator_put((regulator *)ERR_PTR(-ENODEV));
}

TEST_F(Regulators, LookupsAndConsumerFiles)
{
	fake_reg r("look", {3300000}, 0, 0, all_ops);
	r.feeds(consumer, "vcore");
	r.feeds(consumer, "a-supply-of-20-chars");
	ASSERT_EQ(r.add(nullptr), 0);

	EXPECT_EQ(PTR_ERR(regulator_get(nullptr, "vcore")), -ENODEV);  // bound to the consumer's name
	EXPECT_EQ(PTR_ERR(regulator_get(consumer, "vnone")), -ENODEV);
	EXPECT_EQ(PTR_ERR(regulator_get(consumer, nullptr)), -ENODEV);
	// The handle's file is named "microamps_requested_" plus the supply: 20 characters and 20
	// more. That is too long and the lookup fails, while "vcore" fits.
	EXPECT_EQ(PTR_ERR(regulator_get(consumer, "a-supply-of-20-chars")), -ENOMEM);
	// None of the failed lookups may leave the regulator counted as open.
	EXPECT_EQ(r.rdev->open_count, 0);

	regulator *h = regulator_get(consumer, "vcore");
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_EQ(host_sysfs_read(&consumer->kobj, "microamps_requested_vcore"), "0\n");
	// The call fails, yet the load was stored first, so the file now reads 50.
	EXPECT_EQ(regulator_set_optimum_mode(h, 50), -EINVAL);  // no optimum-mode operation
	EXPECT_EQ(host_sysfs_read(&consumer->kobj, "microamps_requested_vcore"), "50\n");
	regulator_put(h);
	EXPECT_FALSE(host_sysfs_has(&consumer->kobj, "microamps_requested_vcore"));

	// The same consumer and supply named twice.
	fake_reg dup("dup", {3300000}, 0, 0, all_ops);
	dup.feeds(consumer, "vcore");
	// r is still registered and already maps this device and "vcore", so the second claim is
	// refused.
	EXPECT_EQ(dup.add(nullptr), -EBUSY);
	fake_reg both("both", {3300000}, 0, 0, all_ops);
	// An entry may give a device or a device name, not both. feeds leaves the name null, so this
	// one is pushed directly.
	both.supplies.push_back({consumer, "named", "vboth"});
	EXPECT_EQ(both.add(nullptr), -EINVAL);
}

TEST_F(Regulators, ModeFollowsTheSummedLoad)
{
	fake_reg r("drms", {1800000}, 0, 0, all_ops);
	// load is the sum over all handles: 40 from a gives idle, and adding 70 from b makes 110,
	// above 100, which gives normal.
	r.ops.get_optimum_mode = [](regulator_dev *, int in, int out, int load) {
		return (unsigned)(load > 100 ? REGULATOR_MODE_NORMAL : load > 50 ? REGULATOR_MODE_FAST : REGULATOR_MODE_IDLE);
	};
	// No regulator feeds this one, so its input voltage comes from the constraints; the log line
	// below shows it.
	r.init.constraints.input_uV = 5000000;
	r.feeds(nullptr, "va");
	r.feeds(nullptr, "vb");
	ASSERT_EQ(r.add(nullptr), 0);
	regulator *a = regulator_get(nullptr, "va");
	regulator *b = regulator_get(nullptr, "vb");

	EXPECT_EQ(regulator_set_optimum_mode(a, 40), (int)REGULATOR_MODE_IDLE);
	EXPECT_EQ(regulator_set_optimum_mode(b, 70), (int)REGULATOR_MODE_NORMAL);
	EXPECT_EQ(r.mode, (unsigned)REGULATOR_MODE_NORMAL);
	// 60 uA gives a mode the board does not allow.
	EXPECT_EQ(regulator_set_optimum_mode(b, 20), -EINVAL);
	EXPECT_NE(host_log().find("failed to get optimum mode for drms @ 60 uA 5000000 -> 1800000 uV"), std::string::npos);
	EXPECT_EQ(regulator_set_mode(a, REGULATOR_MODE_STANDBY), -EINVAL);
	// 0x3 joins two mode bits, and a request must name exactly one.
	EXPECT_EQ(regulator_set_mode(a, 0x3), -EINVAL);
	EXPECT_EQ(regulator_set_mode(a, REGULATOR_MODE_IDLE), 0);
	// The file asks the driver through get_mode, which returns what set_mode stored.
	EXPECT_EQ(file(r, "opmode"), "idle\n");
	regulator_put(a);
	regulator_put(b);
}

TEST_F(Regulators, ModeToStatus)
{
	// Each single bit has its own status; two bits together or none at all give 0.
	struct {
		unsigned mode;
		int status;
	} cases[] = {{0x1, REGULATOR_STATUS_FAST}, {0x2, REGULATOR_STATUS_NORMAL}, {0x4, REGULATOR_STATUS_IDLE},
		     {0x8, REGULATOR_STATUS_STANDBY}, {0x3, 0}, {0, 0}};
	for (auto &c : cases)
		EXPECT_EQ(regulator_mode_to_status(c.mode), c.status) << c.mode;
}

TEST_F(Regulators, SuspendStatesAreAppliedPerState)
{
	fake_reg r("sleepy", {1800000}, 0, 0, all_ops);
	// Lambdas used as plain function pointers cannot capture a local, so the log is static; it is
	// cleared because it would survive a repeated run.
	static std::vector<std::string> calls;
	calls.clear();
	r.ops.set_suspend_enable = [](regulator_dev *) { return calls.push_back("enable"), 0; };
	r.ops.set_suspend_disable = [](regulator_dev *) { return calls.push_back("disable"), 0; };
	r.ops.set_suspend_voltage = [](regulator_dev *, int uV) { return calls.push_back(std::to_string(uV)), 0; };
	// The values are microvolts, mode and enabled, so memory sleep keeps the regulator on at
	// 1200000.
	r.init.constraints.state_mem = {1200000, REGULATOR_MODE_IDLE, 1};
	r.init.constraints.state_disk = {0, 0, 0};
	ASSERT_EQ(r.add(nullptr), 0);
	EXPECT_EQ(file(r, "suspend_mem_state"), "enabled\n");
	EXPECT_EQ(file(r, "suspend_mem_microvolts"), "1200000\n");
	// The fake has no operation for setting a suspend mode, and this file is absent although the
	// state names one.
	EXPECT_FALSE(host_sysfs_has(&r.rdev->dev.kobj, "suspend_mem_mode"));

	EXPECT_EQ(regulator_suspend_prepare(PM_SUSPEND_ON), -EINVAL);
	EXPECT_EQ(regulator_suspend_prepare(PM_SUSPEND_MEM), 0);
	// The order matters here: the enable call comes before the voltage.
	EXPECT_EQ(calls, (std::vector<std::string>{"enable", "1200000"}));
	calls.clear();
	EXPECT_EQ(regulator_suspend_prepare(PM_SUSPEND_MAX), 0);
	// This state has enabled at 0 and no voltage, so disabling is the only call made.
	EXPECT_EQ(calls, (std::vector<std::string>{"disable"}));
}

TEST_F(Regulators, EndOfBootPassWarnsUnlessConstraintsAreComplete)
{
	fake_reg on("left-on", {1800000}, 0, 0, all_ops);
	fake_reg used("in-use", {1800000}, 0, 0, all_ops);
	fake_reg always("always", {1800000}, 0, 0, all_ops);
	// On at registration but with no user: the case the end-of-boot pass looks for.
	on.on = true;
	used.feeds(nullptr, "vused");
	always.init.constraints.always_on = 1;
	ASSERT_EQ(on.add(nullptr), 0);
	ASSERT_EQ(used.add(nullptr), 0);
	ASSERT_EQ(always.add(nullptr), 0);
	// Registration itself switches an always_on regulator on, without a consumer asking.
	EXPECT_TRUE(always.on);
	regulator *h = regulator_get(nullptr, "vused");
	ASSERT_EQ(regulator_enable(h), 0);

	// Once the board has said its constraints are complete it stays so for the program.
	static bool full;
	if (!full) {
		regulator_init_complete();
		EXPECT_NE(host_log().find("regulator_init_complete: incomplete constraints, leaving left-on on"),
			  std::string::npos);
		// Until the constraints are declared complete, the pass only warns and switches nothing
		// off.
		EXPECT_TRUE(on.on);
	}
	regulator_has_full_constraints();
	full = true;
	regulator_init_complete();
	EXPECT_NE(host_log().find("regulator_init_complete: disabling left-on"), std::string::npos);
	// left-on has no user and is not always_on, so it goes off. in-use is kept by its use count
	// and always by its constraint.
	EXPECT_FALSE(on.on);
	EXPECT_TRUE(used.on);
	EXPECT_TRUE(always.on);
	regulator_disable(h);
	regulator_put(h);
}

}  // namespace
