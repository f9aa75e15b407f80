// The keyboard frontend against the simulated back end: the handshake and removal, the two
// input devices, key, motion and position events reaching the right one, codes neither
// declares, the absolute pointer and screen size, a back end with broken ring indices, and a
// handshake the store refuses.
#include <cstring>

#include <gtest/gtest.h>

#include "display_world.h"

namespace {

xenkbd_in_event key(u32 code, bool pressed)
{
	xenkbd_in_event e = {};
	e.key.type = XENKBD_TYPE_KEY;
	e.key.pressed = pressed;
	e.key.keycode = code;
	return e;
}

xenkbd_in_event motion(s32 x, s32 y, s32 z)
{
	xenkbd_in_event e = {};
	e.motion = {XENKBD_TYPE_MOTION, x, y, z};
	return e;
}

xenkbd_in_event position(s32 x, s32 y, s32 z)
{
	xenkbd_in_event e = {};
	e.pos = {XENKBD_TYPE_POS, x, y, z};
	return e;
}

xenkbd_in_event other(u8 type)
{
	xenkbd_in_event e = {};
	e.type = type;
	memset(e.pad + 1, 0xee, sizeof(e.pad) - 1);
	return e;
}

const char *const kbd = "Xen Virtual Keyboard";
const char *const ptr = "Xen Virtual Pointer";

std::string report(const char *dev, unsigned type, unsigned code, int value)
{
	return std::string(dev) + " " + std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value);
}

class xenkbd : public pv_display {
protected:
	static xenkbd_page *page() { return (xenkbd_page *)xensim::vkbd().page; }
	static std::string node(const std::string &path)
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		auto it = xensim::store().nodes.find(path);
		return it == xensim::store().nodes.end() ? "(none)" : it->second;
	}
};

TEST_F(xenkbd, ConnectsWithTwoDevicesAndGoesWithTheDevice)
{
	for (bool init_wait : {true, false}) {
		SCOPED_TRACE(init_wait ? "through InitWait" : "straight to Connected");
		xensim::split_backend &b = xensim::vkbd();
		if (init_wait) {
			bring_up(b, {{"feature-abs-pointer", "1"}});
		} else {
			xensim::backend_publish(b, {{"feature-abs-pointer", "1"}});
			ASSERT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateInitialised; }));
			ASSERT_TRUE(xensim::backend_connect(b)) << b.error;
			ASSERT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateConnected; }));
			settle();
		}
		EXPECT_EQ(node("device/vkbd/0/request-abs-pointer"), "1");
		input_dev *k = input_device(kbd), *p = input_device(ptr);
		ASSERT_NE(k, nullptr);
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(k->phys, "xenbus/device/vkbd/0");
		EXPECT_STREQ(p->phys, "xenbus/device/vkbd/0");
		EXPECT_EQ(k->id.bustype, BUS_PCI);
		EXPECT_EQ(k->id.vendor, 0x5853);
		EXPECT_EQ(k->id.product, 0xffff);
		EXPECT_EQ(p->id.product, 0xfffe);
		EXPECT_EQ(p->absmax[ABS_X], 800);
		EXPECT_EQ(p->absmax[ABS_Y], 600);

		EXPECT_TRUE(take_down(b));
		EXPECT_EQ(input_device(kbd), nullptr);
		EXPECT_EQ(input_device(ptr), nullptr);
	}
}

TEST_F(xenkbd, WithoutTheFeatureNoAbsolutePointerIsRequested)
{
	bring_up(xensim::vkbd(), {});
	EXPECT_EQ(node("device/vkbd/0/request-abs-pointer"), "(none)");
}

TEST_F(xenkbd, ScreenSizeSetsTheAbsoluteRangesEachTimeTheBackEndConnects)
{
	bring_up(xensim::vkbd(), {});
	input_dev *p = input_device(ptr);
	ASSERT_NE(p, nullptr);
	struct {
		const char *width, *height;
		int max_x, max_y;
	} cases[] = {
		{"1024", "768", 1024, 768},
		{"640", nullptr, 640, 768},
		{"wide", "480", 640, 480},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.width);
		xensim::store_write("backend/vkbd/0/0/width", c.width);
		if (c.height)
			xensim::store_write("backend/vkbd/0/0/height", c.height);
		else
			xensim::store_remove("backend/vkbd/0/0/height");
		xensim::backend_switch(xensim::vkbd(), XenbusStateConnected);
		settle();
		EXPECT_EQ(p->absmax[ABS_X], c.max_x);
		EXPECT_EQ(p->absmax[ABS_Y], c.max_y);
		EXPECT_EQ(p->absmin[ABS_X], 0);
	}
}

TEST_F(xenkbd, EventsReachTheDeviceThatDeclaresThem)
{
	bring_up(xensim::vkbd(), {});
	struct {
		const char *what;
		xenkbd_in_event event;
		std::vector<std::string> reports;
		const char *log;  // or null
	} cases[] = {
		{"letter", key(KEY_A, true), {report(kbd, EV_KEY, KEY_A, 1), report(kbd, EV_SYN, SYN_REPORT, 0)}},
		{"letter up", key(KEY_A, false), {report(kbd, EV_KEY, KEY_A, 0), report(kbd, EV_SYN, SYN_REPORT, 0)}},
		{"left button", key(BTN_LEFT, true), {report(ptr, EV_KEY, BTN_LEFT, 1), report(ptr, EV_SYN, SYN_REPORT, 0)}},
		{"task button", key(BTN_TASK, true), {report(ptr, EV_KEY, BTN_TASK, 1), report(ptr, EV_SYN, SYN_REPORT, 0)}},
		{"remote key", key(KEY_OK, true), {report(kbd, EV_KEY, KEY_OK, 1), report(kbd, EV_SYN, SYN_REPORT, 0)}},
		{"last key", key(766, true), {report(kbd, EV_KEY, 766, 1), report(kbd, EV_SYN, SYN_REPORT, 0)}},
		{"in the gap", key(245, true), {}, "xenkbd: unhandled keycode 0xf5\n"},
		{"past the key space", key(768, true), {}, "xenkbd: unhandled keycode 0x300\n"},
		{"far past it", key(0xffffffff, true), {}, "xenkbd: unhandled keycode 0xffffffff\n"},
		{"motion", motion(5, -3, 0),
		 {report(ptr, EV_REL, REL_X, 5), report(ptr, EV_REL, REL_Y, -3), report(ptr, EV_SYN, SYN_REPORT, 0)}},
		{"wheel", motion(1, 1, 2),
		 {report(ptr, EV_REL, REL_X, 1), report(ptr, EV_REL, REL_Y, 1), report(ptr, EV_REL, REL_WHEEL, -2),
		  report(ptr, EV_SYN, SYN_REPORT, 0)}},
		{"position", position(100, 200, 2),
		 {report(ptr, EV_ABS, ABS_X, 100), report(ptr, EV_ABS, ABS_Y, 200), report(ptr, EV_REL, REL_WHEEL, -2),
		  report(ptr, EV_SYN, SYN_REPORT, 0)}},
		{"unknown type", other(9), {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		display_world::reports.clear();
		host_log_clear();
		size_t notified = xensim::backend_notified(xensim::vkbd());
		xensim::vkbd_put(&c.event);
		EXPECT_EQ(display_world::reports, c.reports);
		if (c.log)
			EXPECT_NE(host_log().find(c.log), std::string::npos) << host_log();
		else
			EXPECT_EQ(host_log().find("xenkbd"), std::string::npos) << host_log();
		EXPECT_EQ(page()->in_cons, page()->in_prod);
		EXPECT_EQ(xensim::backend_notified(xensim::vkbd()), notified + 1);
	}
}

TEST_F(xenkbd, ResumeClearsTheRingAndConnectsAgain)
{
	bring_up(xensim::vkbd(), {});
	xenkbd_in_event e = key(KEY_A, true);
	xensim::vkbd_put(&e);

	// What the device core's resume walk does for the device after a restore.
	xenbus_device *dev = xenbus_device_find("device/vkbd/0", &xenbus_frontend.bus);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->dev.bus->resume(&dev->dev), 0);
	put_device(&dev->dev);
	EXPECT_EQ(xensim::frontend_state(xensim::vkbd()), XenbusStateInitialised);
	EXPECT_EQ(page()->in_prod, 0u);
	EXPECT_EQ(page()->in_cons, 0u);

	xensim::backend_switch(xensim::vkbd(), XenbusStateInitWait);
	ASSERT_TRUE(wait_for([] { return xensim::frontend_state(xensim::vkbd()) == XenbusStateConnected; }));
	ASSERT_TRUE(xensim::backend_connect(xensim::vkbd())) << xensim::vkbd().error;
	settle();
	display_world::reports.clear();
	e = key(KEY_A, false);
	xensim::vkbd_put(&e);
	EXPECT_EQ(display_world::reports,
		  (std::vector<std::string>{report(kbd, EV_KEY, KEY_A, 0), report(kbd, EV_SYN, SYN_REPORT, 0)}));
}

TEST_F(xenkbd, NothingNewTouchesNothing)
{
	bring_up(xensim::vkbd(), {});
	xenkbd_in_event e = key(KEY_A, true);
	xensim::vkbd_put(&e);
	size_t notified = xensim::backend_notified(xensim::vkbd());
	u32 cons = page()->in_cons;
	display_world::reports.clear();
	xensim::backend_notify(xensim::vkbd());
	EXPECT_EQ(page()->in_cons, cons);
	EXPECT_EQ(xensim::backend_notified(xensim::vkbd()), notified);
	EXPECT_TRUE(display_world::reports.empty());
}

TEST_F(xenkbd, BrokenRingIndicesAreRefusedAndTheRingResynchronised)
{
	bring_up(xensim::vkbd(), {});
	for (u32 ahead : {XENKBD_IN_RING_LEN + 1u, 0x80000000u, 0xffffffffu}) {
		SCOPED_TRACE(ahead);
		display_world::reports.clear();
		host_log_clear();
		u32 prod = page()->in_cons + ahead;
		page()->in_prod = prod;
		xensim::backend_notify(xensim::vkbd());
		EXPECT_NE(host_log().find("xenkbd: bad ring indices"), std::string::npos) << host_log();
		EXPECT_TRUE(display_world::reports.empty());
		EXPECT_EQ(page()->in_cons, prod);
		// The ring works again from there.
		xenkbd_in_event e = motion(2, 3, 0);
		xensim::vkbd_put(&e);
		EXPECT_EQ(display_world::reports.size(), 3u);
	}
	// A full ring's worth is still taken whole.
	display_world::reports.clear();
	xenkbd_page *pg = page();
	u32 prod = pg->in_prod;
	for (u32 i = 0; i < XENKBD_IN_RING_LEN; i++) {
		xenkbd_in_event e = motion(1, 1, 0);
		memcpy(xenkbd_in_ring_ref(pg, prod + i), &e, sizeof(e));
	}
	pg->in_prod = prod + XENKBD_IN_RING_LEN;
	xensim::backend_notify(xensim::vkbd());
	EXPECT_EQ(display_world::reports.size(), 3u * XENKBD_IN_RING_LEN);
}

}  // namespace

TEST_F(xenkbd, ARefusedHandshakeClosesTheDeviceAndLeavesNothingBehind)
{
	size_t ports = open_ports();
	refuse_transactions(true);
	xensim::split_backend &b = xensim::vkbd();
	xensim::backend_publish(b, {});
	EXPECT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateClosed; })) << host_log();
	settle();
	refuse_transactions(false);
	EXPECT_NE(host_log().find("vkbd vkbd-0: 13 starting transaction"), std::string::npos) << host_log();
	EXPECT_EQ(input_device(kbd), nullptr);
	EXPECT_EQ(input_device(ptr), nullptr);
	EXPECT_EQ(open_ports(), ports) << "the channel offered to the back end is closed again";
}
