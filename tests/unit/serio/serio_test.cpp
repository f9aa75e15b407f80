// The serio bus: the event queue's merging, ports and drivers meeting whichever registers
// first, byte delivery with and without a driver, a driver's removal moving its ports, and
// the sysfs controls with good and garbage writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"

#include "../../../drivers/input/serio/serio_core.h"

#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/sched.h>
#include <quorv/serio.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/ve.h>

namespace {

// One log for all port and driver callbacks, emptied before each test. Tests compare it as a
// whole, so a missing, extra or misplaced call fails them.
std::vector<std::string> calls;

std::string who(serio *port) { return port->name; }

int port_start(serio *port)
{
	calls.push_back("start " + who(port));
	return 0;
}
void port_stop(serio *port) { calls.push_back("stop " + who(port)); }

// A driver that opens the port on connect and records the bytes it gets.
struct test_driver {
	// The core hands callbacks only this inner struct; its private_ field leads back to the
	// test_driver around it.
	serio_driver drv{};
	std::vector<unsigned> bytes;
	// A non-zero value makes connect fail with it before the port is opened, so there is nothing
	// to close.
	int connect_error = 0;
	int reconnect_error = 0;
};

// Valid only for drivers made by add_driver(), which stores the pointer in private_.
test_driver *of(serio_driver *drv) { return (test_driver *)drv->private_; }

// Packs a byte and its flags into one number, the byte in bits 0 to 7 and the flags from bit 8 up,
// so that one vector comparison checks both.
irqreturn_t drv_interrupt(serio *port, unsigned char data, unsigned int flags)
{
	of(port->drv)->bytes.push_back(data | flags << 8);
	return IRQ_HANDLED;
}
int drv_connect(serio *port, serio_driver *drv)
{
	calls.push_back(std::string("connect ") + drv->driver.name + " " + who(port));
	if (of(drv)->connect_error)
		return of(drv)->connect_error;
	// Whatever error serio_open() gives, the core sees -EIO.
	return serio_open(port, drv) ? -EIO : 0;
}
int drv_reconnect(serio *port)
{
	calls.push_back(std::string("reconnect ") + port->drv->driver.name);
	return of(port->drv)->reconnect_error;
}
void drv_disconnect(serio *port)
{
	calls.push_back(std::string("disconnect ") + port->drv->driver.name + " " + who(port));
	// Closes what drv_connect() opened. The port's stop callback is not run by this; it is logged
	// when the port is unregistered.
	serio_close(port);
}

// Matches two port types with anything in the other fields; the empty entry ends the table. A port
// of type 0x02 finds no match here but does in any_ids.
const serio_device_id kbd_ids[] = {{SERIO_8042_XL, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {SERIO_8042, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {}};
const serio_device_id any_ids[] = {{SERIO_ANY, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {}};

// Handles queued events on the calling thread until none is left, including those added while it
// runs. Tests thereby decide when the queue is worked off.
void run_events()
{
	while (serio_handle_event())
		;
}

std::vector<std::pair<int, void *>> pending()
{
	int types[16];
	void *objects[16];
	int n = serio_pending_events(types, objects, 16);
	std::vector<std::pair<int, void *>> out;
	// The second bound keeps the loop inside the arrays if the queue reports more than 16 events.
	for (int i = 0; i < n && i < 16; i++)
		out.push_back({types[i], objects[i]});
	return out;
}

// Keeps track of what a test registered so that TearDown() can undo it. A test that unregisters a
// port or driver itself must also erase it from the vector, or it would be unregistered a second
// time.
class Serio : public ::testing::Test {
protected:
	// Runs once for the whole suite because the bus stays registered between tests. The device and
	// class cores are set up before the bus that builds on them.
	static void SetUpTestSuite()
	{
		current->ve_task_info.exec_env = &ve0;
		idr_init_cache();
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(classes_init(), 0);
		ASSERT_EQ(bus_register(&serio_bus), 0);
	}

	void SetUp() override { calls.clear(); }
	void TearDown() override
	{
		// Ports go before drivers: their disconnect callbacks still need live test_driver objects,
		// and no bound port is left to be moved when a driver goes.
		for (serio *port : ports)
			serio_unregister_port(port);
		for (test_driver *d : drivers) {
			serio_unregister_driver(&d->drv);
			delete d;
		}
		run_events();
		EXPECT_TRUE(list_empty(&serio_list));
		EXPECT_TRUE(pending().empty());
	}

	serio *add_port(const char *name, u8 type, bool run = true)
	{
		// The port comes from kzalloc() and is not freed by the tests, since registering hands it
		// over to the core. Only the type is set in its id, so the other id fields stay 0.
		serio *port = (serio *)kzalloc(sizeof(*port), GFP_KERNEL);
		strlcpy(port->name, name, sizeof(port->name));
		strlcpy(port->phys, "isa0060/serio0", sizeof(port->phys));
		port->id.type = type;
		port->start = port_start;
		port->stop = port_stop;
		serio_register_port(port);
		ports.push_back(port);
		// With run false the registration stays in the queue for the test to look at.
		if (run)
			run_events();
		return port;
	}

	test_driver *add_driver(const char *name, const serio_device_id *ids, bool run = true)
	{
		test_driver *d = new test_driver;
		// Must be set before registering, as the callbacks reach the test_driver through it.
		d->drv.private_ = d;
		d->drv.driver.name = name;
		d->drv.description = name;
		d->drv.id_table = ids;
		d->drv.interrupt = drv_interrupt;
		d->drv.connect = drv_connect;
		d->drv.reconnect = drv_reconnect;
		d->drv.disconnect = drv_disconnect;
		EXPECT_EQ(serio_register_driver(&d->drv), 0);
		drivers.push_back(d);
		if (run)
			run_events();
		return d;
	}

	std::vector<serio *> ports;
	std::vector<test_driver *> drivers;
};

TEST_F(Serio, RepeatedEventsAboutOnePortMerge)
{
	serio *port = add_port("p", SERIO_8042);
	serio_rescan(port);
	serio_rescan(port);
	// add_port() has already worked off the registration, so the one event left is the two rescans
	// merged.
	EXPECT_EQ(pending().size(), 1u);
	run_events();
	serio_rescan(port);
	serio_reconnect(port);
	serio_rescan(port);
	// The last rescan is not merged with the first because a reconnect for the same port lies
	// between them; dropping it would lose the rescan that must follow the reconnect.
	const std::vector<std::pair<int, void *>> want = {
		{SERIO_RESCAN_PORT, port}, {SERIO_RECONNECT_CHAIN, port}, {SERIO_RESCAN_PORT, port},
	};
	EXPECT_EQ(pending(), want);
	run_events();
}

TEST_F(Serio, PortsAndDriversMeetWhicheverComesFirst)
{
	serio *early = add_port("early", SERIO_8042_XL);
	// A port without a matching driver is still fully registered, and it is bound once such a
	// driver arrives.
	EXPECT_TRUE(early->registered);
	EXPECT_EQ(early->drv, nullptr);
	test_driver *kbd = add_driver("atkbd", kbd_ids);
	EXPECT_EQ(early->drv, &kbd->drv);
	serio *late = add_port("late", SERIO_8042);
	EXPECT_EQ(late->drv, &kbd->drv);
	serio *other = add_port("other", 0x02);
	EXPECT_EQ(other->drv, nullptr);
	// Each port is started once, before any connect. The type 0x02 port is started too but never
	// offered to atkbd.
	const std::vector<std::string> want = {
		"start early", "connect atkbd early", "start late", "connect atkbd late", "start other",
	};
	EXPECT_EQ(calls, want);
}

TEST_F(Serio, BytesGoToTheBoundDriverOrAskForARescan)
{
	serio *port = add_port("p", SERIO_8042);
	struct byte_case {
		unsigned char byte;
		unsigned flags;
		irqreturn_t result;
		size_t queued;
	};
	// With no driver, a byte carrying an error flag is dropped, while a plain one queues an event.
	// queued is the length of the whole queue, so the plain byte has to come last.
	const byte_case unbound[] = {
		{0xfa, SERIO_TIMEOUT, IRQ_NONE, 0},
		{0xfa, SERIO_PARITY, IRQ_NONE, 0},
		{0xaa, 0, IRQ_HANDLED, 1},
	};
	for (const byte_case &c : unbound) {
		EXPECT_EQ(serio_interrupt(port, c.byte, c.flags), c.result);
		EXPECT_EQ(pending().size(), c.queued);
	}
	// Empties the queue so that the final check speaks only of bytes sent to a bound driver.
	run_events();
	test_driver *kbd = add_driver("atkbd", kbd_ids);
	EXPECT_EQ(serio_interrupt(port, 0x1e, 0), IRQ_HANDLED);
	// Once a driver is bound, a byte with an error flag reaches it as well, and the result is the
	// driver's own.
	EXPECT_EQ(serio_interrupt(port, 0x9e, SERIO_PARITY), IRQ_HANDLED);
	EXPECT_EQ(kbd->bytes, (std::vector<unsigned>{0x1e, 0x9e | SERIO_PARITY << 8}));
	EXPECT_TRUE(pending().empty());
}

TEST_F(Serio, RemovingADriverMovesItsPortsToAnother)
{
	test_driver *kbd = add_driver("atkbd", kbd_ids);
	serio *port = add_port("p", SERIO_8042);
	// This driver matches the port too, but a port that is already bound stays where it is.
	test_driver *any = add_driver("raw", any_ids);
	EXPECT_EQ(port->drv, &kbd->drv);
	calls.clear();
	// The port moves to the other driver inside this call; no run_events() is needed before the
	// checks.
	serio_unregister_driver(&kbd->drv);
	// Erased before the delete, or TearDown() would use the freed driver.
	std::erase(drivers, kbd);
	delete kbd;
	EXPECT_EQ(port->drv, &any->drv);
	EXPECT_EQ(calls, (std::vector<std::string>{"disconnect atkbd p", "connect raw p"}));
}

TEST_F(Serio, FailedReconnectLooksForADriverAfresh)
{
	test_driver *kbd = add_driver("atkbd", kbd_ids);
	serio *port = add_port("p", SERIO_8042);
	calls.clear();
	serio_reconnect(port);
	run_events();
	// The first reconnect succeeded and logged a single call. Now it fails, so the port is
	// disconnected and matched again; connect still works, and it ends up with the same driver.
	kbd->reconnect_error = -EIO;
	serio_reconnect(port);
	run_events();
	const std::vector<std::string> want = {
		"reconnect atkbd", "reconnect atkbd", "disconnect atkbd p", "connect atkbd p",
	};
	EXPECT_EQ(calls, want);
	EXPECT_EQ(port->drv, &kbd->drv);
}

// Searches the first attribute group only. An unknown name gives nullptr, which store() and show()
// do not check, so the name must exist.
device_attribute *port_attr(const char *name)
{
	for (attribute **a = serio_device_attr_groups[0]->attrs; *a; a++) {
		if (!strcmp((*a)->name, name))
			return container_of(*a, device_attribute, attr);
	}
	return nullptr;
}

// Calls the attribute's store as a sysfs write would, with the length not counting a terminating
// zero. An accepted write returns that length, for example 4 for "none".
ssize_t store(serio *port, const char *name, const std::string &text)
{
	device_attribute *a = port_attr(name);
	return a->store(&port->dev, a, text.data(), text.size());
}

std::string show(serio *port, const char *name)
{
	char buf[4096];
	device_attribute *a = port_attr(name);
	ssize_t n = a->show(&port->dev, a, buf);
	// The return value becomes the string's length, so the attribute's show must not have failed.
	return std::string(buf, (size_t)n);
}

TEST_F(Serio, DrvctlRebindsAndRefusesGarbage)
{
	test_driver *kbd = add_driver("atkbd", kbd_ids);
	test_driver *raw = add_driver("raw", any_ids);
	serio *port = add_port("p", SERIO_8042);
	ASSERT_EQ(port->drv, &kbd->drv);

	struct write_case {
		const char *text;
		ssize_t result;
		serio_driver *bound;
	};
	// The rows run in order on one port, and bound is its driver after the write. A refused write
	// must therefore leave the driver set by an earlier row: raw stays bound until "atkbd" is
	// written.
	const write_case cases[] = {
		{"none", 4, nullptr},
		{"raw", 3, &raw->drv},
		{"rescan\n", -EINVAL, &raw->drv},
		{"nosuchdriver", -EINVAL, &raw->drv},
		{"", -EINVAL, &raw->drv},
		{"\xff\xfe garbage \x01", -EINVAL, &raw->drv},
		{std::string(200, 'x').c_str(), -EINVAL, &raw->drv},
		{"atkbd", 5, &kbd->drv},
		{"reconnect", 9, &kbd->drv},
		{"rescan", 6, &kbd->drv},
	};
	for (const write_case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(store(port, "drvctl", c.text), c.result);
		EXPECT_EQ(port->drv, c.bound);
	}

	// A driver whose connect fails: -ENODEV, the port left without a driver.
	kbd->connect_error = -EIO;
	EXPECT_EQ(store(port, "drvctl", "atkbd"), -ENODEV);
	EXPECT_EQ(port->drv, nullptr);
}

TEST_F(Serio, BindModeTakesOnlyItsTwoWords)
{
	serio *port = add_port("p", SERIO_8042);
	EXPECT_EQ(show(port, "bind_mode"), "auto\n");
	// "manual" has to come first: the refused words after it must not change the mode, which the
	// check below the loop proves. A prefix, a longer word and a trailing newline are all refused.
	const std::pair<const char *, ssize_t> writes[] = {
		{"manual", 6}, {"auto\n", -EINVAL}, {"man", -EINVAL}, {"autox", -EINVAL}, {"", -EINVAL},
	};
	for (auto [text, result] : writes) {
		SCOPED_TRACE(text);
		EXPECT_EQ(store(port, "bind_mode", text), result);
	}
	EXPECT_EQ(show(port, "bind_mode"), "manual\n");
	test_driver *kbd = add_driver("atkbd", kbd_ids);
	EXPECT_EQ(port->drv, nullptr) << "a manual port is not bound automatically";
	EXPECT_EQ(store(port, "bind_mode", "auto"), 4);
	// The port is back in auto mode, and the rescan makes it look for a driver again.
	serio_rescan(port);
	run_events();
	EXPECT_EQ(port->drv, &kbd->drv);

	// The driver attributes are picked by position, 0 for the description and 1 for the bind mode,
	// so reordering that array breaks these lines.
	driver_attribute *mode = &serio_driver_attrs[1];
	char buf[64];
	ASSERT_EQ(mode->show(&kbd->drv.driver, buf), 5);
	EXPECT_EQ(std::string(buf, 5), "auto\n");
	EXPECT_EQ(mode->store(&kbd->drv.driver, "bogus", 5), -EINVAL);
	// Never registered: it has a name but a null description, which is shown as "(none)".
	serio_driver none{};
	none.driver.name = "x";
	ASSERT_GT(serio_driver_attrs[0].show(&none.driver, buf), 0);
	EXPECT_STREQ(buf, "(none)\n");
}

TEST_F(Serio, PortsShowTheirIdentity)
{
	serio *port = add_port("i8042 KBD port", SERIO_8042_XL);
	EXPECT_EQ(show(port, "description"), "i8042 KBD port\n");
	// The type appears as two hex digits, 06; the rest is 00 because add_port() leaves those
	// fields zero.
	EXPECT_EQ(show(port, "modalias"), "serio:ty06pr00id00ex00\n");
	// Zeroed so that envp_idx starts at 0 and afterwards counts just the variables this call
	// added.
	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	ASSERT_EQ(serio_bus.uevent(&port->dev, env), 0);
	std::vector<std::string> vars(env->envp, env->envp + env->envp_idx);
	const std::vector<std::string> want = {
		"SERIO_TYPE=06", "SERIO_PROTO=00", "SERIO_ID=00", "SERIO_EXTRA=00", "MODALIAS=serio:ty06pr00id00ex00",
	};
	EXPECT_EQ(vars, want);
	kfree(env);
}

TEST_F(Serio, UnregisteringAParentTakesItsChildren)
{
	test_driver *raw = add_driver("raw", any_ids);
	serio *parent = add_port("parent", SERIO_8042);
	// Built by hand because add_port() sets no parent and would list the port for TearDown(),
	// although it goes away with its parent. It has no start callback, and its type of 0 is
	// matched by any_ids.
	serio *child = (serio *)kzalloc(sizeof(*child), GFP_KERNEL);
	strlcpy(child->name, "child", sizeof(child->name));
	// The parent is set before registering, since the depth of 1 and the parent's child link
	// follow from it.
	child->parent = parent;
	child->stop = port_stop;
	serio_register_port(child);
	run_events();
	EXPECT_EQ(parent->child, child);
	EXPECT_EQ(child->depth, 1u);
	EXPECT_EQ(child->drv, &raw->drv);

	// A second child still queued goes away with the parent, unregistered.
	serio *queued = (serio *)kzalloc(sizeof(*queued), GFP_KERNEL);
	strlcpy(queued->name, "queued", sizeof(queued->name));
	queued->parent = parent;
	// No run_events() after this, so the port exists only as a queued registration when its parent
	// goes.
	serio_register_port(queued);
	calls.clear();
	serio_unregister_port(parent);
	std::erase(ports, parent);
	// The child goes first, and each driver is disconnected before its port is stopped. The queued
	// port was never connected; the empty queue below shows that its registration was removed.
	const std::vector<std::string> want = {
		"disconnect raw child", "stop child", "disconnect raw parent", "stop parent",
	};
	EXPECT_EQ(calls, want);
	EXPECT_TRUE(pending().empty());
}

}  // namespace
