// Registering, binding and unbinding display drivers over fake ones: the consoles each driver
// draws, the default driver for new consoles, the refusals, what the vtconN files read and
// what writes to bind do, and module references given back.
#include <gtest/gtest.h>

#include "../vt/fake_display.h"
#include "host_kernel.h"
#include "module_host.h"
#include "sysfs_files_host.h"

#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/kdev_t.h>
#include <quorv/module.h>
#include <quorv/vt_kern.h>

#include <string>
#include <vector>

namespace {

// A second display: mono, so that a console moving to it gets its attributes rebuilt.
std::vector<std::string> second_draws;
int second_startups, second_deinits;
const char *second_desc = "second display";

void second_init(vc_data *vc, int init)
{
	vc->vc_can_do_color = 0;
	if (init) {
		vc->vc_cols = 80;
		vc->vc_rows = 25;
	}
}
void second_deinit(vc_data *) { second_deinits++; }
void second_putcs(vc_data *, const unsigned short *cells, int count, int y, int x)
{
	std::string s;
	for (int i = 0; i < count; i++)
		s += (char)(cells[i] & 0xff);
	second_draws.push_back(s);
}
const char *second_startup(void)
{
	second_startups++;
	return second_desc;
}

module second_module;

consw make_second(const char *(*startup)(void))
{
	consw c = fake_con;
	c.owner = &second_module;
	c.con_startup = startup;
	c.con_init = second_init;
	c.con_deinit = second_deinit;
	c.con_putcs = second_putcs;
	return c;
}

consw second_con = make_second(second_startup);

const consw *driver_of(int i) { return vc_cons[i].d->vc_sw; }

class vtconsole : public testing::Test {
protected:
	int refs_at_start = 0;

	void SetUp() override
	{
		host_reset();
		console_world();
		conswitchp = &fake_con;
		for (int i = 0; i < 8; i++)
			vc_cons[i].d = nullptr;
		con_init();  // every console back on the boot driver: a driver left over unregisters
		(void)unregister_con_driver(&second_con);
		static bool class_made;
		if (!class_made) {
			class_made = true;
			ASSERT_EQ(vtconsole_class_init(), 0);
		}
		acquire_console_sem();
		for (unsigned i = 1; i < 4; i++)
			ASSERT_EQ(vc_allocate(i), 0);
		release_console_sem();
		second_draws.clear();
		second_startups = second_deinits = 0;
		second_desc = "second display";
		host_log_reset();
		refs_at_start = host_module_refs;
	}
	void TearDown() override
	{
		acquire_console_sem();
		for (int i = 0; i < MAX_NR_CONSOLES; i++)
			if (vc_cons[i].d)
				vc_cons[i].d->vc_mode = KDMODE_TEXT;
		release_console_sem();
		(void)unbind_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1, 1);
		(void)unregister_con_driver(&second_con);
		conswitchp = &fake_con;
		do_softirq();
	}

	// The vtconN device of a registered driver, found by its name in the class.
	static device *vtcon(int node)
	{
		std::string name = "vtcon" + std::to_string(node);
		return class_find_device(vtconsole_class, nullptr, &name, [](device *dev, void *data) {
			return (int)(dev_name(dev) == *(std::string *)data);
		});
	}
	static std::string read(int node, const char *file)
	{
		device *dev = vtcon(node);
		if (!dev)
			return "<no device>";
		std::string s = host_sysfs_read(&dev->kobj, file);
		put_device(dev);
		return s;
	}
	static long write(int node, const char *text)
	{
		device *dev = vtcon(node);
		if (!dev)
			return -ENODEV;
		long n = host_sysfs_write(&dev->kobj, "bind", text);
		put_device(dev);
		return n;
	}
};

// The refusals: a second registration, a driver whose start-up finds no display, a module on
// its way out, a full registry; unregistering what is bound or unknown; unbinding the boot
// driver or a driver never registered.
TEST_F(vtconsole, RefusalsTable)
{
	EXPECT_EQ(register_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1), 0);
	EXPECT_EQ(register_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1), -EINVAL) << "twice";
	EXPECT_EQ(register_con_driver(&fake_con, 0, 5), -EINVAL) << "the boot driver again";

	static consw absent = make_second([]() -> const char * { return nullptr; });
	EXPECT_EQ(register_con_driver(&absent, 0, 5), 0) << "no display: nothing registered";
	EXPECT_EQ(bind_con_driver(&absent, 0, 5, 0), -ENODEV);
	EXPECT_EQ(unregister_con_driver(&absent), -ENODEV);

	host_module_set_going(&second_module);
	static consw going = make_second(second_startup);
	EXPECT_EQ(register_con_driver(&going, 0, 5), -ENODEV);
	EXPECT_EQ(bind_con_driver(&second_con, 0, 5, 0), -ENODEV);
	EXPECT_EQ(unbind_con_driver(&second_con, 0, 5, 0), -ENODEV);
	host_module_set_going(nullptr);

	EXPECT_EQ(unbind_con_driver(&fake_con, 0, 5, 0), -ENODEV) << "the boot driver stays";
	EXPECT_EQ(unregister_con_driver(&fake_con), -ENODEV) << "bound";
	EXPECT_EQ(unbind_con_driver(&absent, 0, 5, 0), -ENODEV) << "not registered";
	EXPECT_EQ(unbind_con_driver(&second_con, 0, 5, 0), 0) << "registered, bound nowhere";

	// 16 records: the boot driver, second_con and 14 more; the 17th is refused.
	static consw more[15];
	for (auto &c : more)
		c = make_second(second_startup);
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(register_con_driver(&more[i], 0, 5), 0) << i;
	EXPECT_EQ(register_con_driver(&more[14], 0, 5), -EINVAL) << "registry full";
	EXPECT_EQ(read(15, "name"), "(M) second display\n");
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(unregister_con_driver(&more[i]), 0) << i;
	EXPECT_EQ(vtcon(15), nullptr) << "device gone with its record";
	EXPECT_EQ(unregister_con_driver(&second_con), 0);
	EXPECT_EQ(unregister_con_driver(&second_con), -ENODEV) << "already gone";
	EXPECT_EQ(host_module_refs, refs_at_start) << "every reference given back";
}

// Binding part of the range: those consoles move to the mono driver with their attributes
// rebuilt, glyphs and a character map kept, the rest stay; the driver cannot go while bound; unbinding gives
// them back to the boot driver.
TEST_F(vtconsole, BindRangeAndBack)
{
	vc_data *vc2 = vc_cons[2].d;
	((u16 *)vc2->vc_origin)[0] = 0x1f41;  // 'A', white on blue
	ASSERT_EQ(register_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1), 0);
	EXPECT_EQ(second_startups, 1);
	EXPECT_FALSE(con_is_bound(&second_con));
	EXPECT_EQ(read(1, "bind"), "0\n");
	EXPECT_EQ(read(1, "name"), "(M) second display\n");

	ASSERT_EQ(bind_con_driver(&second_con, 1, 2, 0), 0);
	EXPECT_NE(host_log().find("Console: switching consoles 2-3 to mono second display 80x25\n"),
		  std::string::npos)
		<< host_log();
	EXPECT_EQ(driver_of(0), &fake_con);
	EXPECT_EQ(driver_of(1), &second_con);
	EXPECT_EQ(driver_of(2), &second_con);
	EXPECT_EQ(driver_of(3), &fake_con);
	EXPECT_EQ(conswitchp, &fake_con);
	EXPECT_EQ(vc2->vc_can_do_color, 0);
	EXPECT_NE(*vc2->vc_uni_pagedir_loc, 0u) << "the console keeps a character map";
	EXPECT_EQ(((u16 *)vc2->vc_origin)[0], (vc2->vc_video_erase_char & 0xff00) | 'A');
	EXPECT_TRUE(con_is_bound(&second_con));
	EXPECT_EQ(read(1, "bind"), "1\n");
	EXPECT_EQ(unregister_con_driver(&second_con), -ENODEV) << "still bound";
	EXPECT_TRUE(second_draws.empty()) << "hidden consoles are not drawn";

	host_log_reset();
	ASSERT_EQ(unbind_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1, 0), 0);
	EXPECT_NE(host_log().find("Console: switching consoles 1-63 to colour fake display 80x25\n"),
		  std::string::npos)
		<< host_log();
	EXPECT_EQ(driver_of(1), &fake_con);
	EXPECT_EQ(driver_of(2), &fake_con);
	EXPECT_EQ(second_deinits, 2);
	EXPECT_FALSE(con_is_bound(&second_con));
	EXPECT_EQ(unregister_con_driver(&second_con), 0);
	EXPECT_EQ(vtcon(1), nullptr);
	EXPECT_EQ(host_module_refs, refs_at_start);
}

// A record's range limits what it binds; take_over_console registers and binds in one call.
TEST_F(vtconsole, TakeOverKeepsToTheRange)
{
	ASSERT_EQ(take_over_console(&second_con, 2, 3, 0), 0);
	EXPECT_EQ(driver_of(1), &fake_con);
	EXPECT_EQ(driver_of(2), &second_con);
	EXPECT_EQ(driver_of(3), &second_con);
	ASSERT_EQ(bind_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1, 0), 0);
	EXPECT_NE(host_log().find("Console: switching consoles 3-4 to mono second display 80x25\n"),
		  std::string::npos)
		<< host_log();
	EXPECT_EQ(driver_of(0), &fake_con);
	EXPECT_EQ(driver_of(1), &fake_con);
	EXPECT_EQ(take_over_console(&second_con, 0, 5, 0), -EINVAL) << "registered already";
	// A console made again in the range gets the driver; one outside it the boot driver.
	acquire_console_sem();
	vc_deallocate(3);
	ASSERT_EQ(vc_allocate(3), 0);
	ASSERT_EQ(vc_allocate(4), 0);
	release_console_sem();
	EXPECT_EQ(driver_of(3), &second_con);
	EXPECT_EQ(driver_of(4), &fake_con);
}

// Writing 1 to bind takes every console the boot driver has: the whole range at once makes the
// driver the default for new consoles and redraws the shown console with it; writing 0 gives
// everything back.
TEST_F(vtconsole, BindFileTakesEverything)
{
	ASSERT_EQ(register_con_driver(&second_con, 0, MAX_NR_CONSOLES - 1), 0);
	write(1, "1");
	EXPECT_NE(host_log().find("Console: switching to mono second display 80x25\n"), std::string::npos)
		<< host_log();
	EXPECT_EQ(conswitchp, &second_con);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(driver_of(i), &second_con) << i;
	EXPECT_FALSE(second_draws.empty()) << "the shown console is redrawn by the new driver";
	acquire_console_sem();
	ASSERT_EQ(vc_allocate(6), 0);
	release_console_sem();
	EXPECT_EQ(driver_of(6), &second_con);
	EXPECT_EQ(read(1, "bind"), "1\n");
	EXPECT_FALSE(con_is_bound(&fake_con));

	EXPECT_EQ(write(1, "0"), 1) << "the whole count written";
	EXPECT_EQ(conswitchp, &fake_con);
	for (int i : {0, 1, 2, 3, 6})
		EXPECT_EQ(driver_of(i), &fake_con) << i;
	EXPECT_EQ(read(1, "bind"), "0\n");
	EXPECT_EQ(unregister_con_driver(&second_con), 0);
	acquire_console_sem();
	vc_deallocate(6);  // it holds its driver
	release_console_sem();
	EXPECT_EQ(host_module_refs, refs_at_start);
}

// Runs with a hole: consoles bound already split the range into two runs, each bound on its
// own and neither as the default; a console in graphics mode stops the file from acting.
TEST_F(vtconsole, BindFileRunsAndGraphicsMode)
{
	static consw third = make_second([]() -> const char * { return "third display"; });
	ASSERT_EQ(register_con_driver(&second_con, 0, 9), 0);
	ASSERT_EQ(take_over_console(&third, 3, 4, 0), 0);
	host_log_reset();
	write(1, "1");
	EXPECT_NE(host_log().find("Console: switching consoles 1-3 to mono second display 80x25\n"),
		  std::string::npos)
		<< host_log();
	EXPECT_NE(host_log().find("Console: switching consoles 6-10 to second display\n"),
		  std::string::npos)
		<< "no console there is made: " << host_log();
	EXPECT_EQ(conswitchp, &fake_con);
	EXPECT_EQ(driver_of(2), &second_con);
	EXPECT_EQ(driver_of(3), &third);
	EXPECT_EQ(unbind_con_driver(&third, 0, MAX_NR_CONSOLES - 1, 0), 0);
	EXPECT_EQ(unregister_con_driver(&third), 0);
	EXPECT_EQ(read(2, "name"), "<no device>");

	acquire_console_sem();
	vc_cons[1].d->vc_mode = KDMODE_GRAPHICS;
	release_console_sem();
	EXPECT_EQ(write(1, "0"), 1);
	EXPECT_EQ(driver_of(2), &second_con) << "graphics mode: nothing moves";
	acquire_console_sem();
	vc_cons[1].d->vc_mode = KDMODE_TEXT;
	release_console_sem();
	EXPECT_EQ(write(1, "0"), 1);
	EXPECT_EQ(driver_of(2), &fake_con);
	EXPECT_EQ(read(1, "bind"), "0\n");
}

}  // namespace
