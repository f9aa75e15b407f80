// The console registry: "console=" parsing, which console registers and where, boot console
// hand-over and replay, stopping, suspending, and the boot options of the log.
#include "log_fixture.h"

#include <memory>

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>

namespace {

// Finds a boot option by exact name, including any trailing "=", in the table the boot code walks,
// and returns null when there is none. Tests that call setup_func straight on the result rely on
// the option being there.
obs_kernel_param *boot_option(const char *name)
{
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++) {
		if (strcmp(p->str, name) == 0)
			return p;
	}
	return nullptr;
}

class consoles : public log_fixture {
protected:
	// Runs the "console=" handler on a copy that outlives the test, as the command line does.
	int console_option(const char *value)
	{
		// Each string sits in its own allocation, so its characters stay at one address when the
		// vector grows. Pointers that the handler keeps into the value stay good until the fixture
		// is destroyed, which is after TearDown has zeroed the table.
		args.push_back(std::make_unique<std::string>(value));
		obs_kernel_param *p = boot_option("console=");
		return p->setup_func(args.back()->data());
	}
	int cmdline_slots()
	{
		int n = 0;
		// The bound is tested before the name, so a full table is not read past its end. Counting
		// stops at the first empty name, since entries are filled from slot 0 without gaps.
		while (n < MAX_CMDLINECONSOLES && console_cmdline[n].name[0])
			n++;
		return n;
	}
	std::vector<console *> registered()
	{
		std::vector<console *> list;
		// Keeps the list order, head first, so the comparisons in the tests also check that the
		// preferred console stands in front.
		for (console *c = console_drivers; c; c = c->next)
			list.push_back(c);
		return list;
	}

	std::vector<std::unique_ptr<std::string>> args;
};

TEST_F(consoles, ConsoleOptionFillsTheCommandLineTable)
{
	struct {
		const char *value;
		const char *name;
		int index;
		const char *options, *brl;  // null: none
		// The slot chosen by the option; a braille entry fills a slot but leaves this at -1.
		int selected;
	} cases[] = {
		{"ttyS0,115200", "ttyS", 0, "115200", nullptr, 0},
		{"1,9600n8", "ttyS", 1, "9600n8", nullptr, 0},  // a bare number is a serial port
		{"tty", "tty", 0, nullptr, nullptr, 0},
		{"lp2", "lp", 2, nullptr, nullptr, 0},
		{"abcdefghijklmnop3", "abcdefg", 0, nullptr, nullptr, 0},  // 11 characters, stored 7
		{"brl,ttyS0", "ttyS", 0, nullptr, "", -1},
		{"brl=eu,ttyS2,38400", "ttyS", 2, "38400", "eu", -1},
	};
	for (const auto &c : cases) {
		// Empties the table and the selection again, so that each case fills slot 0 and is not
		// taken for a repeat or a further entry.
		SetUp();
		EXPECT_EQ(console_option(c.value), 1) << c.value;
		ASSERT_EQ(cmdline_slots(), 1) << c.value;
		const console_cmdline_entry &e = console_cmdline[0];
		EXPECT_STREQ(e.name, c.name) << c.value;
		EXPECT_EQ(e.index, c.index) << c.value;
		// Null is mapped to a visible word because a string must not be built from a null pointer,
		// and so that null and "" compare as different. "brl,ttyS0" gives empty braille options,
		// while "ttyS0,115200" gives none.
		EXPECT_EQ(e.options ? std::string(e.options) : "<none>", c.options ? c.options : "<none>")
			<< c.value;
		EXPECT_EQ(e.brl_options ? std::string(e.brl_options) : "<none>", c.brl ? c.brl : "<none>")
			<< c.value;
		EXPECT_EQ(selected_console, c.selected) << c.value;
		EXPECT_EQ(console_set_on_cmdline, 1) << c.value;
	}

	SetUp();
	// Without a comma no port follows the braille options. The option still counts as handled (1),
	// but it takes no slot and does not set the command-line flag.
	EXPECT_EQ(console_option("brl=eu"), 1);
	EXPECT_EQ(cmdline_slots(), 0);
	EXPECT_EQ(console_set_on_cmdline, 0);
	EXPECT_EQ(host_log(), "<3>need port name after brl=\n");
}

TEST_F(consoles, RepeatedOptionReselectsAndANinthIsDropped)
{
	console_option("ttyS0");
	console_option("tty0");
	EXPECT_EQ(selected_console, 1);
	// ttyS0 is already in slot 0, so the selection moves back from slot 1 to 0 and no third slot
	// is used.
	console_option("ttyS0,57600");
	EXPECT_EQ(cmdline_slots(), 2);
	EXPECT_EQ(selected_console, 0);
	EXPECT_EQ(console_cmdline[0].options, nullptr) << "the existing entry is unchanged";

	// Two slots are taken, so ttyS1 to ttyS6 fill slots 2 to 7. ttyS7 is already the ninth console
	// and is dropped, which leaves the selection on slot 7, the entry of ttyS6.
	for (int i = 1; i < 8; i++)
		console_option(("ttyS" + std::to_string(i)).c_str());
	EXPECT_EQ(cmdline_slots(), 8);
	EXPECT_EQ(selected_console, 7);
	console_option("ttyS8");
	EXPECT_EQ(cmdline_slots(), 8);
	EXPECT_EQ(selected_console, 7);
	for (int i = 0; i < 8; i++)
		EXPECT_NE(console_cmdline[i].index, 8);
}

TEST_F(consoles, WithoutConsoleOptionTheFirstTerminalBecomesTheSystemConsole)
{
	// Only "plain" lacks a device operation. It is enabled but cannot become the system console,
	// so the choice stays open for "first", which then goes to the head of the list although it
	// registered later.
	recording_console plain("plain", 0, -1, false), first("first"), second("second");
	register_console(&plain.con);
	register_console(&first.con);
	register_console(&second.con);

	EXPECT_EQ(registered(), (std::vector<console *>{&first.con, &plain.con}));
	EXPECT_EQ(first.con.flags, CON_ENABLED | CON_PREFERRED);
	EXPECT_EQ(plain.con.flags, CON_ENABLED);
	EXPECT_EQ(plain.con.index, 0);
	EXPECT_EQ(second.con.flags, 0) << "later consoles need a console= option";
	EXPECT_EQ(host_log(), "<6>console [plain0] enabled\n<6>console [first0] enabled\n");
}

TEST_F(consoles, ConsoleOptionChoosesAndConfiguresTheConsole)
{
	// The order matters: ttyS1 takes slot 0 and tty0 slot 1, and the last one named is selected,
	// hence the preferred console 1 below.
	console_option("ttyS1,9600");
	console_option("tty0");
	// An index of -1 lets a console take the number of the matching entry. The second "ttyS" is
	// fixed at 0 and so cannot match the entry for ttyS1.
	recording_console serial("ttyS"), vt("tty"), printer("lp"), other_port("ttyS", 0, 0);
	serial.with_setup();
	vt.with_setup();
	register_console(&serial.con);
	register_console(&vt.con);
	register_console(&printer.con);
	register_console(&other_port.con);

	EXPECT_EQ(serial.setups, (std::vector<std::string>{"9600"}));
	EXPECT_EQ(serial.con.index, 1) << "takes the index of its entry";
	EXPECT_EQ(serial.con.flags, CON_ENABLED);
	EXPECT_EQ(vt.setups, (std::vector<std::string>{"-"}));
	EXPECT_EQ(vt.con.flags, CON_ENABLED | CON_PREFERRED) << "the last one named is /dev/console";
	EXPECT_EQ(preferred_console, 1);
	EXPECT_EQ(registered(), (std::vector<console *>{&vt.con, &serial.con}));
	EXPECT_EQ(printer.con.flags, 0);
	EXPECT_EQ(other_port.con.flags, 0) << "ttyS0 was not named";

	// A setup that refuses its options leaves the console out.
	SetUp();
	console_option("ttyS1,bad");
	recording_console refusing("ttyS");
	refusing.with_setup();
	// The setup call is still made and recorded, but its error keeps the console off the list and
	// no "enabled" line is logged.
	refusing.setup_result = -EINVAL;
	register_console(&refusing.con);
	EXPECT_EQ(refusing.setups, (std::vector<std::string>{"bad"}));
	EXPECT_TRUE(registered().empty());
	EXPECT_EQ(host_log(), "");
}

TEST_F(consoles, RealConsoleTakesOverFromTheBootConsoleWithoutReplay)
{
	recording_console early("early", CON_EARLY, -1, false);
	register_console(&early.con);
	printk("<6>boot message\n");
	EXPECT_EQ(early.text, "bootconsole [early0] enabled\nboot message\n");

	// The boot console has already shown the old text, so the replay flag is dropped and "boot
	// message" is not written twice.
	recording_console real("real", CON_REPLAY);
	register_console(&real.con);
	EXPECT_EQ(registered(), (std::vector<console *>{&real.con}));
	EXPECT_EQ(real.con.flags & CON_REPLAY, 0);
	EXPECT_EQ(real.text, "console [real0] enabled, bootconsole disabled\n");
	// The boot console is still on the list when the hand-over line is logged, so that is the last
	// text it gets.
	EXPECT_EQ(early.text, "bootconsole [early0] enabled\nboot message\n"
			      "console [real0] enabled, bootconsole disabled\n");
}

TEST_F(consoles, ReplayWritesTheUnreadRingOnANewConsole)
{
	recording_console first("first", 0, -1, false);
	register_console(&first.con);
	printk("<6>before\n");
	recording_console plain("plain", 0, -1, false), replay("replay", CON_REPLAY, -1, false);
	register_console(&plain.con);
	EXPECT_EQ(plain.text.find("before"), std::string::npos);
	// Cleared so that finding "before" again below can only come from the replay.
	first.text.clear();
	register_console(&replay.con);
	EXPECT_NE(replay.text.find("before\n"), std::string::npos);
	EXPECT_NE(first.text.find("before\n"), std::string::npos) << "the replay goes to every console";
	// The closing line is 26 characters long: 8 for "console ", 9 for "[replay0]", 8 for "
	// enabled" and the newline. It follows the replayed text.
	EXPECT_EQ(replay.text.substr(replay.text.size() - 26), "console [replay0] enabled\n");
}

TEST_F(consoles, BootConsoleAfterARealOneIsRefused)
{
	recording_console real("real"), early("early", CON_EARLY, 0, false);
	register_console(&real.con);
	register_console(&early.con);
	EXPECT_EQ(registered(), (std::vector<console *>{&real.con}));
	// CON_ENABLED was not added: the refusal leaves the flags as they were given.
	EXPECT_EQ(early.con.flags, CON_EARLY);
	EXPECT_NE(host_log().find("<6>Too late to register bootconsole early0\n"), std::string::npos);
}

TEST_F(consoles, UnregisteringThePreferredConsolePassesThePreference)
{
	recording_console plain("plain", 0, -1, false), term("term");
	register_console(&plain.con);
	register_console(&term.con);
	ASSERT_EQ(registered(), (std::vector<console *>{&term.con, &plain.con}));
	EXPECT_EQ(unregister_console(&term.con), 0);
	EXPECT_EQ(registered(), (std::vector<console *>{&plain.con}));
	EXPECT_TRUE(plain.con.flags & CON_PREFERRED);
	// A console that is no longer on the list gives 1, not 0.
	EXPECT_EQ(unregister_console(&term.con), 1);
}

TEST_F(consoles, StoppedAndSuspendedConsolesWriteNothing)
{
	recording_console rec("rec", 0, -1, false);
	register_console(&rec.con);
	rec.text.clear();

	console_stop(&rec.con);
	// A stopped console misses this text for good: the flush consumes it, and console_start brings
	// nothing back.
	printk("<3>a\n");
	console_start(&rec.con);
	printk("<3>b\n");
	EXPECT_EQ(rec.text, "b\n");

	suspend_console();
	// Unlike a stop, a suspend holds the text in the ring, so "c" comes out on resume.
	printk("<3>c\n");
	EXPECT_EQ(try_acquire_console_sem(), -1) << "suspended";
	EXPECT_EQ(rec.text, "b\nSuspending console(s) (use no_console_suspend to debug)\n");
	resume_console();
	EXPECT_EQ(rec.text, "b\nSuspending console(s) (use no_console_suspend to debug)\nc\n");

	// With suspending turned off, suspend_console does nothing and "d" is written at once.
	console_suspend_enabled = 0;
	suspend_console();
	printk("<3>d\n");
	// The fixture does not restore this variable, so the test has to.
	console_suspend_enabled = 1;
	EXPECT_EQ(rec.text.substr(rec.text.size() - 2), "d\n");
}

TEST_F(consoles, DeviceAndUnblankReachTheConsoles)
{
	// "plain" has no device operation, so the driver and the index 3 must come from "term".
	recording_console plain("plain", 0, -1, false), term("term", 0, 3);
	term.with_setup();
	register_console(&plain.con);
	register_console(&term.con);

	int index = -1;
	EXPECT_NE(console_device(&index), nullptr);
	EXPECT_EQ(index, 3);

	console_unblank();
	EXPECT_EQ(term.unblanks, 1);
	// During an oops a busy lock is never waited for.
	acquire_console_sem();
	// This test holds the lock itself, so a console_unblank that waited for it would never return.
	// The count staying at 1 shows that it gave up without calling the console.
	oops_in_progress = 1;
	console_unblank();
	oops_in_progress = 0;
	release_console_sem();
	EXPECT_EQ(term.unblanks, 1);
}

TEST_F(consoles, CodeCanNameAndRenameConsoles)
{
	char ttyS[] = "ttyS", ttyX[] = "ttyX", opts[] = "115200", none[] = "nosuch";
	EXPECT_EQ(add_preferred_console(ttyS, 2, opts), 0);
	EXPECT_EQ(selected_console, 0);
	EXPECT_EQ(console_set_on_cmdline, 0) << "only the command line sets it";
	// The entry is rewritten in place, options included: passing null removes the "115200" given
	// above.
	EXPECT_EQ(update_console_cmdline(ttyS, 2, ttyX, 5, nullptr), 0);
	EXPECT_STREQ(console_cmdline[0].name, "ttyX");
	EXPECT_EQ(console_cmdline[0].index, 5);
	EXPECT_EQ(console_cmdline[0].options, nullptr);
	EXPECT_EQ(update_console_cmdline(none, 0, ttyX, 1, nullptr), -1);
}

TEST_F(consoles, BrailleConsolesGoToTheBrailleFrame)
{
	console_option("brl,ttyS0");
	recording_console serial("ttyS");
	register_console(&serial.con);
	EXPECT_TRUE(serial.con.flags & CON_BRAILLE);
	EXPECT_TRUE(registered().empty());
	// The console is found and removed with result 0 although it was never on the console_drivers
	// list.
	EXPECT_EQ(unregister_console(&serial.con), 0);
}

TEST_F(consoles, BootOptionsOfTheLog)
{
	obs_kernel_param *ignore = boot_option("ignore_loglevel");
	ASSERT_NE(ignore, nullptr);
	EXPECT_EQ(ignore->early, 1);
	char empty[] = "";
	// This early option reports success with 0, while the ordinary ones below return 1 for
	// "handled".
	EXPECT_EQ(ignore->setup_func(empty), 0);
	EXPECT_EQ(ignore_loglevel, 1);
	EXPECT_EQ(host_log(), "<6>debug: ignoring loglevel setting.\n");

	EXPECT_EQ(boot_option("no_console_suspend")->setup_func(empty), 1);
	EXPECT_EQ(console_suspend_enabled, 0);
	console_suspend_enabled = 1;

	char level[] = "3";
	EXPECT_EQ(boot_option("silencelevel=")->setup_func(level), 1);
	EXPECT_EQ(silence_level, 3);

	// Not larger than the ring: nothing changes.
	char small[] = "64k";
	ASSERT_NE(boot_option("log_buf_len="), nullptr);
	EXPECT_EQ(boot_option("log_buf_len=")->setup_func, log_buf_len_setup);
	// 64k is 65536, less than the present 131072, so the option is accepted and the ring keeps its
	// size.
	EXPECT_EQ(log_buf_len_setup(small), 1);
	EXPECT_EQ(log_buf_len, 131072u);

	// Without this flag a missing parameter would pass unnoticed, as the checks in the loop would
	// not run.
	bool found = false;
	for (kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (strcmp(kp->name, "printk.time") == 0) {
			found = true;
			EXPECT_EQ(kp->arg, &printk_time);
			EXPECT_EQ(kp->perm, 0644);
		}
	}
	EXPECT_TRUE(found);
}

}  // namespace
