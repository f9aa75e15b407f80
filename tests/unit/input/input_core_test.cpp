// The input core: which events pass (declared codes, state, fuzz, sync), autorepeat, grabs and
// injection, keycode tables, handler matching and minors, unregistration, and the text of
// /proc/bus/input, the module alias and the uevent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"
#include "input_world.h"

#include "../../../drivers/input/input_core.h"

#include <quorv/bitops.h>
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/input.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/kobject.h>
#include <quorv/poll.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

// Who is a handler's name, or "device" for an event sent down to the driver. The defaulted
// comparison lets tests match whole vectors, order included.
struct seen {
	std::string who;
	unsigned type, code;
	int value;
	bool operator==(const seen &) const = default;
};
std::vector<seen> events;  // handler events and device events, in order
// Connects, disconnects, starts and minor opens go here, apart from the events, so that either log
// can be cleared and compared alone.
std::vector<std::string> calls;

// A handler taking every device, with one handle per device; its handles open at connect
// when opens_at_connect is set.
struct recorder {
	input_handler handler{};
	std::vector<input_handle *> handles;
	bool opens_at_connect = true;
	int connect_error = 0;
};

// Works because add_handler fills private_ before it registers the handler; registration may
// already call connect.
recorder *recorder_of(input_handler *h) { return (recorder *)h->private_; }

void rec_event(input_handle *handle, unsigned type, unsigned code, int value)
{
	events.push_back({handle->handler->name, type, code, value});
}

int rec_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	recorder *r = recorder_of(handler);
	calls.push_back(std::string("connect ") + handler->name);
	// Fails before anything is allocated, so a refused device leaves no handle to clean up.
	if (r->connect_error)
		return r->connect_error;
	input_handle *handle = (input_handle *)kzalloc(sizeof(*handle), GFP_KERNEL);
	handle->dev = dev;
	handle->handler = handler;
	handle->name = handler->name;
	// A handle that could not be registered is still owned here and has to be freed; a registered
	// one lives until rec_disconnect.
	if (input_register_handle(handle)) {
		kfree(handle);
		return -EINTR;
	}
	r->handles.push_back(handle);
	if (r->opens_at_connect) {
		EXPECT_EQ(input_open_device(handle), 0);
	}
	return 0;
}

// Undoes rec_connect in reverse: close if still open, unregister, drop it from the recorder's
// list, and free it last, since the earlier steps use it.
void rec_disconnect(input_handle *handle)
{
	recorder *r = recorder_of(handle->handler);
	calls.push_back(std::string("disconnect ") + handle->handler->name);
	if (handle->open)
		input_close_device(handle);
	input_unregister_handle(handle);
	std::erase(r->handles, handle);
	kfree(handle);
}

void rec_start(input_handle *handle) { calls.push_back(std::string("start ") + handle->handler->name); }

// Asks only for the EV_SYN bit, which a device has once registered even if it declares nothing
// else. The empty row ends the table.
const input_device_id match_all[] = {
	{.flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = {1UL << EV_SYN}},
	{},
};

// Stands for the driver's side: it sees what the core passes down to the hardware, such as LED
// changes.
int dev_event(input_dev *, unsigned type, unsigned code, int value)
{
	events.push_back({"device", type, code, value});
	return 0;
}

// Count calls into the driver, not users: two open handles should still give one open.
int opens, closes;
int dev_open(input_dev *)
{
	opens++;
	return 0;
}
void dev_close(input_dev *) { closes++; }

// Reads a whole file under /proc/bus/input through its own file operations. The numbers passed
// with the names are their lengths. A missing directory or file gives "(none)", so a comparison
// fails with readable text instead of a null access.
std::string read_proc(const char *name)
{
	proc_dir_entry *bus = proc_find_child(&proc_root, "bus", 3);
	proc_dir_entry *dir = bus ? proc_find_child(bus, "input", 5) : nullptr;
	proc_dir_entry *de = dir ? proc_find_child(dir, name, (unsigned)strlen(name)) : nullptr;
	if (!de)
		return "(none)";
	inode ino{};
	file filp{};
	EXPECT_EQ(de->proc_fops->open(&ino, &filp), 0);
	std::string out;
	char buf[4096];
	ssize_t n;
	// seq_read moves f_pos on, so text longer than the buffer arrives in pieces. The loop ends at
	// 0, the end of the file, or at a negative error.
	while ((n = seq_read(&filp, buf, sizeof(buf), &filp.f_pos)) > 0)
		out.append(buf, (size_t)n);
	de->proc_fops->release(&ino, &filp);
	return out;
}

class Input : public ::testing::Test {
protected:
	// The input core is set up once and shared by the tests of the suite, so each test has to
	// leave its lists empty.
	static void SetUpTestSuite() { input_world_once(); }

	void SetUp() override
	{
		events.clear();
		calls.clear();
		opens = closes = 0;
	}
	// Devices go first, which runs rec_disconnect while the recorders still exist. A recorder is
	// deleted only after its handler is unregistered, because the core holds a pointer to the
	// handler inside it. The two checks at the end catch anything left for the next test.
	void TearDown() override
	{
		for (input_dev *dev : devs)
			input_unregister_device(dev);
		for (recorder *r : recs) {
			input_unregister_handler(&r->handler);
			delete r;
		}
		EXPECT_TRUE(list_empty(&input_dev_list));
		EXPECT_TRUE(list_empty(&input_handler_list));
	}

	// Pass false for register_now to set fields that registration reads, such as minor, fops or
	// blacklist. The recorder is in recs either way, so a handler still unregistered at the end
	// has to be taken out by the test.
	recorder *add_handler(const char *name, const input_device_id *ids = match_all, bool register_now = true)
	{
		recorder *r = new recorder;
		r->handler.private_ = r;
		r->handler.event = rec_event;
		r->handler.connect = rec_connect;
		r->handler.disconnect = rec_disconnect;
		r->handler.name = name;
		r->handler.id_table = ids;
		recs.push_back(r);
		if (register_now) {
			EXPECT_EQ(input_register_handler(&r->handler), 0);
		}
		return r;
	}

	// A device declaring the given types and codes, registered.
	input_dev *add_device(std::initializer_list<std::pair<unsigned, unsigned>> caps, bool register_now = true)
	{
		input_dev *dev = input_allocate_device();
		dev->name = "test device";
		dev->event = dev_event;
		dev->open = dev_open;
		dev->close = dev_close;
		for (auto [type, code] : caps) {
			// Repeat is declared by its type bit alone.
			if (type == EV_REP)
				__set_bit(EV_REP, dev->evbit);
			else
				input_set_capability(dev, type, code);
		}
		// A device left unregistered is not in devs. The test has to add it after registering it,
		// or else unregister or free it itself.
		if (register_now) {
			EXPECT_EQ(input_register_device(dev), 0);
			devs.push_back(dev);
		}
		return dev;
	}
	// Needed after a test unregisters a listed device itself; otherwise TearDown would unregister
	// it a second time.
	void forget(input_dev *dev) { std::erase(devs, dev); }

	std::vector<input_dev *> devs;
	std::vector<recorder *> recs;
};

// One event on a device in a given state, and what reaches the handler and the device.
struct filter_case {
	const char *what;
	unsigned type, code;
	int value;
	bool to_handler, to_device;
	int handler_value;
};

TEST_F(Input, EventsPassByDeclaredCodeAndChangedState)
{
	// Rows for key 30 start with it down, those for 48 with it up. A repeat passes in both states,
	// as it is not compared with the key's state. The repeat delay row counts as unchanged because
	// 250 is the default set at registration. For the switch, any value but 0 means on, so 2
	// differs from the off state and is passed on as 2.
	const filter_case cases[] = {
		{"undeclared type", EV_SND, 1, 1, false, false, 0},
		{"undeclared key", EV_KEY, 31, 1, false, false, 0},
		{"key out of range", EV_KEY, KEY_CNT, 1, false, false, 0},
		{"press of a key already down", EV_KEY, 30, 1, false, false, 0},
		{"repeat of a key down", EV_KEY, 30, 2, true, false, 2},
		{"repeat of a key up", EV_KEY, 48, 2, true, false, 2},
		{"release", EV_KEY, 30, 0, true, false, 0},
		{"relative 0", EV_REL, 0, 0, false, false, 0},
		{"relative motion", EV_REL, 0, -3, true, false, -3},
		{"undeclared relative", EV_REL, 1, 3, false, false, 0},
		{"misc scan", EV_MSC, MSC_SCAN, 0x1e, true, true, 0x1e},
		{"led on", EV_LED, 1, 1, true, true, 1},
		{"led unchanged", EV_LED, 2, 0, false, false, 0},
		{"switch value 2 flips", EV_SW, 0, 2, true, false, 2},
		{"repeat delay unchanged", EV_REP, REP_DELAY, 250, false, false, 0},
		{"repeat period negative", EV_REP, REP_PERIOD, -1, false, false, 0},
		{"repeat period", EV_REP, REP_PERIOD, 40, true, true, 40},
		{"repeat code 2", EV_REP, 2, 40, false, false, 0},
		{"sync config", EV_SYN, SYN_CONFIG, 0, true, true, 0},
		{"sync code 3", EV_SYN, 3, 0, false, false, 0},
	};
	add_handler("rec");
	for (const filter_case &c : cases) {
		SCOPED_TRACE(c.what);
		// A new device for each row, so that no key, LED or repeat setting carries over from the
		// row before.
		input_dev *dev = add_device({{EV_KEY, 30}, {EV_KEY, 48}, {EV_REL, 0}, {EV_MSC, MSC_SCAN},
					     {EV_LED, 1}, {EV_LED, 2}, {EV_SW, 0}, {EV_REP, 0}});
		input_event(dev, EV_KEY, 30, 1);
		events.clear();
		input_event(dev, c.type, c.code, c.value);
		// The device's entry is put first because the core calls the driver before the handlers.
		std::vector<seen> want;
		if (c.to_device)
			want.push_back({"device", c.type, c.code, c.value});
		if (c.to_handler)
			want.push_back({"rec", c.type, c.code, c.handler_value});
		EXPECT_EQ(events, want);
		// Key 30 may still be down, and its release is then logged here; the clear in the next
		// round removes it.
		input_unregister_device(dev);
		forget(dev);
	}
}

TEST_F(Input, StateBitsFollowPassedEvents)
{
	add_handler("rec");
	input_dev *dev = add_device({{EV_KEY, 30}, {EV_SW, 0}, {EV_SND, 1}, {EV_LED, 0}});
	input_event(dev, EV_KEY, 30, 2);
	EXPECT_FALSE(test_bit(30, dev->key)) << "a repeat changes no state";
	input_event(dev, EV_KEY, 30, 1);
	EXPECT_TRUE(test_bit(30, dev->key));
	input_event(dev, EV_SW, 0, 2);
	EXPECT_TRUE(test_bit(0, dev->sw));
	// The first sound sets the bit and the second, 7 after 5, changes nothing in it, yet both have
	// to arrive.
	input_event(dev, EV_SND, 1, 5);
	input_event(dev, EV_SND, 1, 7);
	EXPECT_TRUE(test_bit(1, dev->snd));
	input_event(dev, EV_LED, 0, 1);
	EXPECT_TRUE(test_bit(0, dev->led));
	size_t snd_events = 0;
	// Only the handler's entries are counted, leaving out any that went to the device.
	for (const seen &s : events)
		snd_events += s.type == EV_SND && s.who == "rec";
	EXPECT_EQ(snd_events, 2u) << "sounds pass whether or not the bit changes";
}

TEST_F(Input, SyncReportsPassOncePerPacket)
{
	add_handler("rec");
	input_dev *dev = add_device({{EV_REL, 0}});
	// The first report passes although no event came before it; a new device does not count as
	// having just been synced.
	input_sync(dev);
	input_sync(dev);  // nothing in between: dropped
	input_event(dev, EV_REL, 0, 0);  // dropped, so the packet is still empty
	input_sync(dev);
	input_event(dev, EV_REL, 0, 1);
	input_sync(dev);
	// A multi-touch report is no end of packet: it passes and makes the packet non-empty, so the
	// sync after it passes too.
	input_event(dev, EV_SYN, SYN_MT_REPORT, 0);
	input_sync(dev);
	const std::vector<seen> want = {
		{"rec", EV_SYN, SYN_REPORT, 0}, {"rec", EV_REL, 0, 1}, {"rec", EV_SYN, SYN_REPORT, 0},
		{"rec", EV_SYN, SYN_MT_REPORT, 0}, {"rec", EV_SYN, SYN_REPORT, 0},
	};
	EXPECT_EQ(events, want);
}

TEST_F(Input, AbsoluteAxesAreDefuzzed)
{
	struct fuzz_case {
		int value;
		bool passes;
		int passed;
	};
	// Fuzz 4 from 100 each time.
	const fuzz_case cases[] = {
		{101, false, 0}, {99, false, 0}, {103, false, 0}, {106, true, 103},
		{94, true, 97}, {107, true, 103}, {108, true, 108}, {92, true, 92}, {100, false, 0},
	};
	add_handler("rec");
	input_dev *dev = add_device({{EV_ABS, 0}, {EV_ABS, ABS_MT_FIRST}, {EV_ABS, ABS_MT_LAST}});
	dev->absfuzz[0] = 4;
	// Set to show that fuzz is ignored on a multi-touch axis: with it, the step from 0 to 1 below
	// would be swallowed.
	dev->absfuzz[ABS_MT_FIRST] = 4;
	for (const fuzz_case &c : cases) {
		SCOPED_TRACE(c.value);
		// Put back by hand, since a passed value becomes the new base for the next comparison.
		dev->abs[0] = 100;
		events.clear();
		input_event(dev, EV_ABS, 0, c.value);
		if (c.passes) {
			EXPECT_EQ(events, (std::vector<seen>{{"rec", EV_ABS, 0, c.passed}}));
			EXPECT_EQ(dev->abs[0], c.passed);
		} else {
			EXPECT_TRUE(events.empty());
			EXPECT_EQ(dev->abs[0], 100);
		}
	}
	// Multi-touch axes pass as they come, unchanged values included.
	events.clear();
	// The axis already holds 0, so an ordinary one would drop this event.
	input_event(dev, EV_ABS, ABS_MT_FIRST, 0);
	input_event(dev, EV_ABS, ABS_MT_FIRST, 1);
	input_event(dev, EV_ABS, ABS_MT_LAST, 0);
	const std::vector<seen> want = {
		{"rec", EV_ABS, ABS_MT_FIRST, 0}, {"rec", EV_ABS, ABS_MT_FIRST, 1}, {"rec", EV_ABS, ABS_MT_LAST, 0},
	};
	EXPECT_EQ(events, want);
}

TEST_F(Input, CoreRepeatsOnlyForDriversThatPresetNothing)
{
	add_handler("rec");
	input_dev *own = add_device({{EV_KEY, 30}, {EV_REP, 0}});
	EXPECT_EQ(own->rep[REP_DELAY], 250);
	EXPECT_EQ(own->rep[REP_PERIOD], 33);
	EXPECT_EQ(own->timer.function, input_repeat_key);

	// Registered by hand, because the repeat values must be there before registration decides who
	// does the repeating.
	input_dev *driver = add_device({{EV_KEY, 30}, {EV_REP, 0}}, false);
	// One preset value is enough: the period stays 0 and no timer function is installed, so the
	// press below starts nothing.
	driver->rep[REP_DELAY] = 500;
	ASSERT_EQ(input_register_device(driver), 0);
	devs.push_back(driver);
	EXPECT_EQ(driver->rep[REP_PERIOD], 0);
	EXPECT_EQ(driver->timer.function, nullptr);
	input_event(driver, EV_KEY, 30, 1);
	EXPECT_FALSE(timer_pending(&driver->timer));
}

TEST_F(Input, HeldKeyRepeatsUntilAnyRelease)
{
	add_handler("rec");
	input_dev *dev = add_device({{EV_KEY, 30}, {EV_KEY, 48}, {EV_REP, 0}});
	unsigned long before = jiffies;
	input_event(dev, EV_KEY, 30, 1);
	input_sync(dev);
	ASSERT_TRUE(timer_pending(&dev->timer));
	// An exact comparison, which relies on jiffies standing still between the two lines.
	EXPECT_EQ(dev->timer.expires, before + msecs_to_jiffies(250));

	events.clear();
	// The timer is run by calling its function directly, so the test does not wait for real time.
	dev->timer.function(dev->timer.data);  // the delay ran out
	// The packet was closed by the sync, so the repeat brings its own report, whose value 1 tells
	// it from the 0 of input_sync.
	EXPECT_EQ(events, (std::vector<seen>{{"rec", EV_KEY, 30, 2}, {"rec", EV_SYN, SYN_REPORT, 1}}));
	ASSERT_TRUE(timer_pending(&dev->timer));
	// The first wait is the delay of 250 ms; from then on the timer is armed with the period of 33
	// ms.
	EXPECT_EQ(dev->timer.expires, jiffies + msecs_to_jiffies(33));

	// Mid-packet the repeat goes without a report of its own.
	input_event(dev, EV_KEY, 48, 1);
	events.clear();
	dev->timer.function(dev->timer.data);
	EXPECT_EQ(events, (std::vector<seen>{{"rec", EV_KEY, 48, 2}}));

	// Releasing the other key stops the repeat of this one.
	input_event(dev, EV_KEY, 30, 0);
	EXPECT_FALSE(timer_pending(&dev->timer));
	input_event(dev, EV_KEY, 48, 0);
	events.clear();
	// Models a timer that had already fired when the key was released: it has to check the key's
	// state and send nothing.
	dev->timer.function(dev->timer.data);  // a late run finds the key up
	EXPECT_TRUE(events.empty());
}

TEST_F(Input, GrabSendsEverythingToOneHandle)
{
	recorder *a = add_handler("a");
	recorder *b = add_handler("b");
	b->handler.start = rec_start;
	a->handler.start = rec_start;
	input_dev *dev = add_device({{EV_KEY, 30}, {EV_LED, 0}});
	input_handle *ha = a->handles[0], *hb = b->handles[0];

	ASSERT_EQ(input_grab_device(hb), 0);
	// The grab is exclusive: a second handle is refused, not queued.
	EXPECT_EQ(input_grab_device(ha), -EBUSY);
	events.clear();
	input_event(dev, EV_KEY, 30, 1);
	EXPECT_EQ(events, (std::vector<seen>{{"b", EV_KEY, 30, 1}}));

	events.clear();
	input_inject_event(ha, EV_LED, 0, 1);  // not the grabbing handle: no effect
	EXPECT_TRUE(events.empty());
	// The refused injection must not touch the state either, or the LED bit would no longer match
	// the lamp, and the holder's event below would be dropped as unchanged.
	EXPECT_FALSE(test_bit(0, dev->led));
	input_inject_event(hb, EV_LED, 0, 1);
	EXPECT_EQ(events, (std::vector<seen>{{"device", EV_LED, 0, 1}, {"b", EV_LED, 0, 1}}));

	// Releasing by another handle does nothing; the holder's release restarts the open handlers.
	calls.clear();
	input_release_device(ha);
	EXPECT_EQ(dev->grab, hb);
	input_release_device(hb);
	EXPECT_EQ(dev->grab, nullptr);
	// The handlers are started in the order they were registered, so that each can bring itself up
	// to date after missing events.
	EXPECT_EQ(calls, (std::vector<std::string>{"start a", "start b"}));

	// Closing the holder releases the grab too.
	ASSERT_EQ(input_grab_device(ha), 0);
	input_close_device(ha);
	EXPECT_EQ(dev->grab, nullptr);
	events.clear();
	input_event(dev, EV_KEY, 30, 0);
	// Both handles would receive this with the grab gone, but ha is closed, so only b sees it.
	EXPECT_EQ(events, (std::vector<seen>{{"b", EV_KEY, 30, 0}}));
	ASSERT_EQ(input_open_device(ha), 0);
}

TEST_F(Input, OpensAndClosesCountUsers)
{
	recorder *a = add_handler("a");
	// Set before the device is added, since rec_connect reads it at connect time.
	a->opens_at_connect = false;
	recorder *b = add_handler("b");
	b->opens_at_connect = false;
	input_dev *dev = add_device({{EV_KEY, 30}});
	input_handle *ha = a->handles[0], *hb = b->handles[0];
	input_event(dev, EV_KEY, 30, 1);
	EXPECT_TRUE(events.empty()) << "no handle open";
	ASSERT_EQ(input_open_device(ha), 0);
	ASSERT_EQ(input_open_device(hb), 0);
	// Two users but one driver open: only the first reaches the driver, and below only the last
	// close does.
	EXPECT_EQ(opens, 1);
	input_close_device(ha);
	EXPECT_EQ(closes, 0);
	input_close_device(hb);
	EXPECT_EQ(closes, 1);
}

TEST_F(Input, UnregisteringReleasesHeldKeysBeforeDisconnecting)
{
	recorder *r = add_handler("rec");
	input_dev *dev = add_device({{EV_KEY, 30}, {EV_KEY, 600}, {EV_KEY, 31}});
	input_handle *h = r->handles[0];
	// Pressed in the order 600, 30 while the releases come as 30, 600: they follow the key codes,
	// not the presses. Key 31 is declared but never pressed, so it gets no release.
	input_event(dev, EV_KEY, 600, 1);
	input_event(dev, EV_KEY, 30, 1);
	input_sync(dev);
	events.clear();
	calls.clear();
	input_unregister_device(dev);
	forget(dev);
	const std::vector<seen> want = {
		{"rec", EV_KEY, 30, 0}, {"rec", EV_KEY, 600, 0}, {"rec", EV_SYN, SYN_REPORT, 1},
	};
	EXPECT_EQ(events, want);
	EXPECT_EQ(calls, (std::vector<std::string>{"disconnect rec"}));
	EXPECT_TRUE(r->handles.empty());
	(void)h;
}

TEST_F(Input, OpeningAGoingDeviceFails)
{
	recorder *r = add_handler("rec");
	r->opens_at_connect = false;
	input_dev *dev = add_device({{EV_KEY, 30}});
	// Set by hand to stand for an unregistration under way, and put back below so that TearDown
	// meets an ordinary device.
	dev->going_away = true;
	EXPECT_EQ(input_open_device(r->handles[0]), -ENODEV);
	dev->going_away = false;
}

TEST_F(Input, HandlersMatchByIdAndBitmapsAndSkipTheirBlacklist)
{
	static const input_device_id by_bus[] = {
		{.flags = INPUT_DEVICE_ID_MATCH_BUS | INPUT_DEVICE_ID_MATCH_VERSION, .bustype = BUS_I8042, .version = 7},
		{},
	};
	// The second row has no flags, so it asks for nothing and matches any device: this handler
	// connects in all four cases, with LED 1 or without.
	static const input_device_id needs_led1[] = {
		{.flags = 0x10, .ledbit = {1UL << 1}},
		{.flags = 0, .driver_info = 1},  // a row with driver data only still ends nothing
		{},
	};
	// Used as a blacklist: a device matching it is skipped even though match_all takes it.
	static const input_device_id rel_dev[] = {
		{.flags = 0x40, .relbit = {1UL << 0}},
		{},
	};
	recorder *bus = add_handler("bus", by_bus);
	recorder *led = add_handler("led", needs_led1);
	recorder *black = add_handler("black", match_all, false);
	black->handler.blacklist = rel_dev;
	ASSERT_EQ(input_register_handler(&black->handler), 0);

	struct match_case {
		const char *what;
		u16 bus, version;
		bool led1, rel;
		std::vector<std::string> connects;
	};
	// Both conditions of by_bus have to hold: the second row fails on the version alone, the third
	// on the bus alone.
	const match_case cases[] = {
		{"bus and version", BUS_I8042, 7, false, false, {"connect bus", "connect led", "connect black"}},
		{"other version", BUS_I8042, 8, false, false, {"connect led", "connect black"}},
		{"led 1", 0, 7, true, false, {"connect led", "connect black"}},
		{"blacklisted", 0, 0, false, true, {"connect led"}},
	};
	for (const match_case &c : cases) {
		SCOPED_TRACE(c.what);
		calls.clear();
		// The ids and bits are filled in before registration because matching happens during it.
		// The device never enters devs, as each round unregisters it itself.
		input_dev *dev = add_device({{EV_KEY, 30}}, false);
		dev->id.bustype = c.bus;
		dev->id.version = c.version;
		if (c.led1)
			input_set_capability(dev, EV_LED, 1);
		if (c.rel)
			input_set_capability(dev, EV_REL, 0);
		ASSERT_EQ(input_register_device(dev), 0);
		// The connects are compared in order, which is the order the handlers were registered in.
		EXPECT_EQ(calls, c.connects);
		input_unregister_device(dev);
	}
	(void)bus;
	(void)led;
}

TEST_F(Input, HandlerRegisteredLaterConnectsToExistingDevices)
{
	add_device({{EV_KEY, 30}});
	add_device({{EV_REL, 0}});
	recorder *r = add_handler("late");
	EXPECT_EQ(r->handles.size(), 2u);
	input_unregister_handler(&r->handler);
	EXPECT_TRUE(r->handles.empty());
	// Registered again, so that TearDown finds a registered handler to remove.
	EXPECT_EQ(input_register_handler(&r->handler), 0);
}

TEST_F(Input, ConnectFailuresOtherThanNoDeviceAreLogged)
{
	recorder *r = add_handler("picky");
	// With this code a handler merely declines the device, so nothing is logged. The device's
	// registration succeeds in both cases.
	r->connect_error = -ENODEV;
	add_device({{EV_KEY, 30}});
	EXPECT_EQ(host_log().find("failed to attach"), std::string::npos);
	r->connect_error = -ENOMEM;
	input_dev *dev = add_device({{EV_KEY, 30}});
	// The log shows the error as a number; -12 is -ENOMEM.
	EXPECT_NE(host_log().find("input: failed to attach handler picky to device " +
				  std::string(dev_name(&dev->dev)) + ", error: -12"),
		  std::string::npos);
}

int minor_open(inode *, file *f)
{
	calls.push_back("minor open");
	return 0;
}
const file_operations minor_fops = {.owner = nullptr, .open = minor_open};

TEST_F(Input, MinorRangesBelongToOneHandler)
{
	recorder *a = add_handler("mice", match_all, false);
	a->handler.fops = &minor_fops;
	a->handler.minor = 32;
	ASSERT_EQ(input_register_handler(&a->handler), 0);
	recorder *b = add_handler("clash", match_all, false);
	b->handler.fops = &minor_fops;
	// A handler owns a block of 32 minors, here 32 to 63, so starting at 63 still falls into the
	// block of the first.
	b->handler.minor = 63;
	EXPECT_EQ(input_register_handler(&b->handler), -EBUSY);
	// The handler was never registered, so it is taken out before TearDown would unregister it.
	recs.pop_back();
	delete b;

	struct open_case {
		unsigned minor;
		int result;
	};
	// The two ends of the block open, and the minors just outside it do not.
	const open_case cases[] = {{32, 0}, {63, 0}, {31, -ENODEV}, {64, -ENODEV}, {255, -ENODEV}};
	for (const open_case &c : cases) {
		SCOPED_TRACE(c.minor);
		inode ino{};
		ino.i_rdev = MKDEV(INPUT_MAJOR, c.minor);
		file filp{};
		calls.clear();
		// Opens through the character device layer, as a device node would. On success the file's
		// operations are replaced by the handler's, and a failure leaves them alone.
		EXPECT_EQ(def_chr_fops.open(&ino, &filp), c.result);
		EXPECT_EQ(calls.size(), c.result ? 0u : 1u);
		EXPECT_EQ(filp.f_op == &minor_fops, c.result == 0);
		cd_forget(&ino);  // out of the character device's list before the frame goes
	}
}

struct keycode_case {
	const char *what;
	int scancode, keycode, result;
};

TEST_F(Input, KeycodeTablesCheckTheirBounds)
{
	// The table has entries 0 to 3, so 4 is the first scancode outside it. The code 256 is below
	// KEY_CNT but needs nine bits, and an entry has eight. The last row does change the table:
	// entry 3 becomes 255, which is read back below.
	const keycode_case cases[] = {
		{"negative scancode", -1, 30, -EINVAL},
		{"scancode past the table", 4, 30, -EINVAL},
		{"keycode past the last key", 0, KEY_CNT, -EINVAL},
		{"keycode too wide for 1-byte entries", 0, 256, -EINVAL},
		{"fits", 3, 255, 0},
	};
	u8 table[4] = {30, 48, 30, 0};
	input_dev *dev = add_device({}, false);
	dev->keycode = table;
	dev->keycodesize = 1;
	dev->keycodemax = 4;
	// An entry of 0 stands for no key and declares nothing.
	for (u8 k : table)
		if (k)
			input_set_capability(dev, EV_KEY, k);
	ASSERT_EQ(input_register_device(dev), 0);
	devs.push_back(dev);
	for (const keycode_case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(input_set_keycode(dev, c.scancode, c.keycode), c.result);
	}
	// Starts at a value the table cannot hold, so the check shows that the call wrote it.
	int k = -1;
	EXPECT_EQ(input_get_keycode(dev, 3, &k), 0);
	EXPECT_EQ(k, 255);
	EXPECT_EQ(input_get_keycode(dev, -1, &k), -EINVAL);
	EXPECT_EQ(input_get_keycode(dev, 4, &k), -EINVAL);

	// Code 30 is still in entry 2: it stays declared after entry 0 changes.
	ASSERT_EQ(input_set_keycode(dev, 0, 31), 0);
	EXPECT_TRUE(test_bit(30, dev->keybit));
	EXPECT_TRUE(test_bit(31, dev->keybit));
	// This replaces the last entry holding 30, so no scancode can produce it any more and its bit
	// goes.
	ASSERT_EQ(input_set_keycode(dev, 2, 32), 0);
	EXPECT_FALSE(test_bit(30, dev->keybit));
}

// A negative keycode would name a bit before the key bitmap: refused whatever the table's width.
TEST_F(Input, NegativeKeycodesAreRefused)
{
	u32 table[2] = {30, 48};
	input_dev *dev = add_device({{EV_KEY, 30}, {EV_KEY, 48}}, false);
	dev->keycode = table;
	// With 4-byte entries -1 would fit the width, so only a check of the sign can refuse it.
	dev->keycodesize = 4;
	dev->keycodemax = 2;
	ASSERT_EQ(input_register_device(dev), 0);
	devs.push_back(dev);
	// Kept to show that the refusal changes no event type bit either.
	const unsigned long evbit = dev->evbit[0];
	EXPECT_EQ(input_set_keycode(dev, 0, -1), -EINVAL);
	EXPECT_EQ(table[0], 30u);
	EXPECT_EQ(dev->evbit[0], evbit);
	EXPECT_TRUE(test_bit(30, dev->keybit));
}

TEST_F(Input, RemappingAHeldKeyReleasesItsOldCode)
{
	add_handler("rec");
	u16 table[2] = {30, 48};
	input_dev *dev = add_device({{EV_KEY, 30}, {EV_KEY, 48}}, false);
	dev->keycode = table;
	dev->keycodesize = 2;
	dev->keycodemax = 2;
	ASSERT_EQ(input_register_device(dev), 0);
	devs.push_back(dev);
	input_event(dev, EV_KEY, 30, 1);
	input_sync(dev);
	events.clear();
	ASSERT_EQ(input_set_keycode(dev, 0, 600), 0);
	// After the change the physical key would be released as 600, which would leave 30 held for
	// good; so the release of 30 is sent at once, with a report of value 1.
	EXPECT_EQ(events, (std::vector<seen>{{"rec", EV_KEY, 30, 0}, {"rec", EV_SYN, SYN_REPORT, 1}}));
	EXPECT_FALSE(test_bit(30, dev->key));
	EXPECT_EQ(table[0], 600);
}

TEST_F(Input, UnknownCapabilityTypesAreRefused)
{
	input_dev *dev = input_allocate_device();
	input_set_capability(dev, 0x13, 5);
	input_set_capability(dev, EV_PWR, 9);
	// The type is logged in decimal, so 0x13 appears as 19. The line after shows that it set no
	// bit, while EV_PWR sets its type bit.
	EXPECT_NE(host_log().find("input_set_capability: unknown type 19 (code 5)"), std::string::npos);
	EXPECT_EQ(dev->evbit[0], 1UL << EV_PWR);
	input_free_device(dev);
}

// n bitmap words of zero, each after a blank.
std::string zero_words(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += " 0";
	return s;
}

// The AT keyboard's declaration: keys 1-127 and a few above, LEDs 0-2, scan codes, repeat.
input_dev *at_keyboard_like(Input *)
{
	// Only the names and the id are set here; each test declares its own bits and decides whether
	// to register.
	input_dev *dev = input_allocate_device();
	dev->name = "AT Translated Set 2 keyboard";
	dev->phys = "isa0060/serio0/input0";
	dev->id = {BUS_I8042, 1, 1, 0xab41};
	return dev;
}

TEST_F(Input, ProcListsDevicesAndHandlers)
{
	add_handler("kbd");
	recorder *m = add_handler("mousedev", match_all, false);
	m->handler.fops = &minor_fops;
	m->handler.minor = 32;
	ASSERT_EQ(input_register_handler(&m->handler), 0);

	input_dev *dev = at_keyboard_like(this);
	for (unsigned t : {EV_KEY, EV_MSC, EV_LED, EV_REP})
		__set_bit(t, dev->evbit);
	for (unsigned k = 1; k < 128; k++)
		__set_bit(k, dev->keybit);
	__set_bit(600, dev->keybit);
	__set_bit(MSC_SCAN, dev->mscbit);
	for (unsigned l = 0; l < 3; l++)
		__set_bit(l, dev->ledbit);
	ASSERT_EQ(input_register_device(dev), 0);
	devs.push_back(dev);
	// A device with nothing filled in: its strings come out empty, and it has a B line only for
	// EV, since the maps of undeclared types are left out.
	input_dev *bare = input_allocate_device();
	ASSERT_EQ(input_register_device(bare), 0);
	devs.push_back(bare);

	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
	char *bare_path = kobject_get_path(&bare->dev.kobj, GFP_KERNEL);
	// Bitmaps are printed as 32-bit hex words, highest first, without leading zero words.
	// EV=120013 has bits 20, 17, 4, 1 and 0, the last being EV_SYN, added by registration. Key 600
	// is bit 24 of word 18 (18 * 32 + 24), hence 1000000, then 14 zero words down to word 4, then
	// keys 127 to 0 with bit 0 clear.
	const std::string want = std::string("I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
		"N: Name=\"AT Translated Set 2 keyboard\"\n"
		"P: Phys=isa0060/serio0/input0\n"
		"S: Sysfs=") + path + "\n"
		"U: Uniq=\n"
		"H: Handlers=kbd mousedev \n"
		"B: EV=120013\n"
		"B: KEY=1000000" + zero_words(14) + " ffffffff ffffffff ffffffff fffffffe\n"
		"B: MSC=10\n"
		"B: LED=7\n"
		"\n"
		"I: Bus=0000 Vendor=0000 Product=0000 Version=0000\n"
		"N: Name=\"\"\n"
		"P: Phys=\n"
		"S: Sysfs=" + bare_path + "\n"
		"U: Uniq=\n"
		"H: Handlers=kbd mousedev \n"
		"B: EV=1\n"
		"\n";
	EXPECT_NE(host_log().find(std::string("input: AT Translated Set 2 keyboard as ") + path + "\n"),
		  std::string::npos);
	EXPECT_NE(host_log().find(std::string("input: Unspecified device as ") + bare_path + "\n"),
		  std::string::npos);
	// The paths were allocated for the caller and are already copied into want.
	kfree(path);
	kfree(bare_path);
	EXPECT_EQ(read_proc("devices"), want);
	// Only a handler with file operations has its minor listed; the numbers follow the order of
	// registration.
	EXPECT_EQ(read_proc("handlers"), "N: Number=0 Name=kbd\nN: Number=1 Name=mousedev Minor=32\n");
}

TEST_F(Input, ProcDevicesPollsReadableOncePerChange)
{
	proc_dir_entry *dir = proc_find_child(proc_find_child(&proc_root, "bus", 3), "input", 5);
	proc_dir_entry *de = proc_find_child(dir, "devices", 7);
	ASSERT_NE(de, nullptr);
	file filp{};
	// The file remembers the last state it saw; starting from the current one means that nothing
	// is new yet.
	filp.f_version = input_devices_state;
	EXPECT_EQ(de->proc_fops->poll(&filp, nullptr), 0u);
	add_device({{EV_KEY, 30}});
	EXPECT_EQ(de->proc_fops->poll(&filp, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	// The poll that reported the change also stored the new state, so asking again gives nothing.
	EXPECT_EQ(de->proc_fops->poll(&filp, nullptr), 0u);
	add_handler("rec");
	EXPECT_EQ(de->proc_fops->poll(&filp, nullptr), (unsigned)(POLLIN | POLLRDNORM));
}

TEST_F(Input, ModaliasAndUeventNameEveryDeclaredBit)
{
	input_dev *dev = at_keyboard_like(this);
	input_set_capability(dev, EV_KEY, 1);
	input_set_capability(dev, EV_KEY, 2);
	// Set by hand because the device is never registered, which would otherwise add it.
	__set_bit(EV_SYN, dev->evbit);
	char buf[256];
	input_print_modalias(buf, sizeof(buf), dev, 0);
	// The types are listed, but keys 1 and 2 are not: low key codes are left out of the alias. Key
	// 0x71 below is high enough to appear.
	EXPECT_STREQ(buf, "input:b0011v0001p0001eAB41-e0,1,kramlsfw");

	input_set_capability(dev, EV_KEY, 0x71);
	input_set_capability(dev, EV_LED, 2);
	input_set_capability(dev, EV_FF, 0x50);
	input_set_capability(dev, EV_REL, 15);
	// The last argument adds the newline. The lists are in hex, so relative axis 15 shows as F,
	// and the types 11 and 15 are EV_LED and EV_FF.
	input_print_modalias(buf, sizeof(buf), dev, 1);
	EXPECT_STREQ(buf, "input:b0011v0001p0001eAB41-e0,1,2,11,15,k71,rF,aml2,sf50,w\n");

	// A short buffer is cut, and the length needed is still told.
	char small[12];
	int len = input_print_modalias(small, sizeof(small), dev, 0);
	// The full length is that of buf without its newline. The 12-byte buffer keeps 11 characters
	// and the terminator.
	EXPECT_EQ(len, (int)strlen(buf) - 1);
	EXPECT_STREQ(small, "input:b0011");

	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	ASSERT_EQ(input_dev_type.uevent(&dev->dev, env), 0);
	std::vector<std::string> vars(env->envp, env->envp + env->envp_idx);
	// The words are cut as in /proc: key 0x71 is 3 * 32 + 17, so word 3 is 20000 and the last word
	// 6 holds keys 1 and 2. Effect 0x50 is 2 * 32 + 16, hence 10000 0 0. The unset uniq gives no
	// variable.
	const std::vector<std::string> want = {
		"PRODUCT=11/1/1/ab41",
		"NAME=\"AT Translated Set 2 keyboard\"",
		"PHYS=\"isa0060/serio0/input0\"",
		"EV==220007",
		"KEY==20000 0 0 6",
		"REL==8000",
		"LED==4",
		"FF==10000 0 0",
		"MODALIAS=input:b0011v0001p0001eAB41-e0,1,2,11,15,k71,rF,aml2,sf50,w",
	};
	EXPECT_EQ(vars, want);
	kfree(env);
	input_free_device(dev);
}

TEST_F(Input, UeventThatDoesNotFitFailsWithNoMemory)
{
	input_dev *dev = input_allocate_device();
	// Long enough that the variables outgrow the environment's buffer. The string has to outlive
	// the device's use of it, because dev->name points into it.
	std::string name(2040, 'n');
	dev->name = name.c_str();
	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	EXPECT_EQ(input_dev_type.uevent(&dev->dev, env), -ENOMEM);
	kfree(env);
	input_free_device(dev);
}

TEST_F(Input, SysfsAttributesShowIdAndCapabilities)
{
	input_dev *dev = at_keyboard_like(this);
	input_set_capability(dev, EV_KEY, 600);
	struct attr_case {
		int group, index;
		std::string text;
	};
	// Group and index are positions in the type's tables: names, then ids, then capabilities. EV
	// shows 2, only the EV_KEY bit, since the device is not registered and has no EV_SYN. Key 600
	// is in word 18, so 18 zero words follow. An empty map reads as a single 0 here, where /proc
	// leaves the line out.
	const attr_case cases[] = {
		{0, 0, "AT Translated Set 2 keyboard\n"}, {0, 1, "isa0060/serio0/input0\n"}, {0, 2, "\n"},
		{1, 0, "0011\n"}, {1, 3, "ab41\n"},
		{2, 0, "2\n"}, {2, 1, "1000000" + zero_words(18) + "\n"}, {2, 2, "0\n"},
	};
	for (const attr_case &c : cases) {
		const attribute_group *g = input_dev_type.groups[c.group];
		// The group lists plain attributes; each sits inside a device_attribute, which holds the
		// show function.
		device_attribute *a = container_of(g->attrs[c.index], device_attribute, attr);
		SCOPED_TRACE(a->attr.name);
		EXPECT_EQ(a->attr.mode, 0444);
		char buf[4096];
		ssize_t n = a->show(&dev->dev, a, buf);
		EXPECT_EQ(std::string(buf, (size_t)n), c.text);
	}
	input_free_device(dev);
}

}  // namespace
