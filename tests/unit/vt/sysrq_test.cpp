// SysRq: the help line, the enable mask against each op's bits, the debug monitor driven a key
// at a time (dumps, writes, symbol look-ups, a line that fills the buffer, malformed lines and
// addresses that fault), key registration, the trigger file from a container, and the window a
// break opens on the serial console.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/console.h>
#include <quorv/kbd_kern.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/serial_core.h>
#include <quorv/sysrq.h>
#include <quorv/ve.h>
#include <quorv/vt_kern.h>

#include <cstdio>
#include <string>

namespace {

class sysrq : public testing::Test {
protected:
	int saved_enabled = __sysrq_enabled;
	int saved_level = console_loglevel;

	void SetUp() override { host_reset(); }
	void TearDown() override
	{
		__sysrq_enabled = saved_enabled;
		console_loglevel = saved_level;
	}

	static void keys(const std::string &typed, bool check_mask)
	{
		for (char c : typed)
			__handle_sysrq((unsigned char)c, nullptr, check_mask);
	}
	static bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }
};

TEST_F(sysrq, HelpNamesEachOpOnceInKeyOrder)
{
	keys("h", true);
	EXPECT_TRUE(logged("SysRq HELP : loglevel(0-9) reBoot Crash terminate-all-tasks(E) "
			   "memory-full-oom-kill(F) debuG kill-all-tasks(I) thaw-filesystems(J) saK "
			   "show-backtrace-all-active-cpus(L) show-memory-usage(M) nice-all-RT-tasks(N) "
			   "show-registers(P) show-all-timers(Q) unRaw Sync show-task-states(T) Unmount "
			   "show-blocked-tasks(W) dump-ftrace-buffer(Z) \n"))
		<< host_log();
}

// The log-level keys (bit 2) and unRaw (bit 4) show whether an op ran.
TEST_F(sysrq, TheMaskDecidesForTheKeyboardOnly)
{
	struct {
		int mask;
		bool check_mask;
		bool loglevel_runs, unraw_runs;
	} cases[] = {
		{SYSRQ_DEFAULT_ENABLE, true, true, true},
		{SYSRQ_ENABLE_DUMP, true, false, false},
		{SYSRQ_ENABLE_KEYBOARD, true, false, true},
		{1, true, true, true},
		{0, false, true, true},  // the trigger file
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mask);
		host_log_clear();
		__sysrq_enabled = c.mask;
		console_loglevel = 4;
		kbd_table[fg_console].kbdmode = KBDTRANS_RAW;
		keys("6", c.check_mask);
		EXPECT_EQ(console_loglevel, c.loglevel_runs ? 6 : 4);
		EXPECT_EQ(logged("Loglevel set to 6\n"), c.loglevel_runs);
		keys("r", c.check_mask);
		int unraw = default_utf8 ? KBDTRANS_UNICODE : KBDTRANS_XLATE;
		EXPECT_EQ(kbd_table[fg_console].kbdmode, c.unraw_runs ? unraw : KBDTRANS_RAW);
		EXPECT_EQ(logged("This sysrq operation is disabled.\n"), !c.loglevel_runs || !c.unraw_runs);
		kbd_table[fg_console].kbdmode = KBDTRANS_XLATE;
	}
}

TEST_F(sysrq, NothingRunsFromTheKeyboardWhileDisabled)
{
	__sysrq_enabled = 0;
	console_loglevel = 4;
	handle_sysrq('7', nullptr);
	EXPECT_EQ(console_loglevel, 4);
	EXPECT_EQ(host_log(), "");
}

TEST_F(sysrq, MonitorDumpsAndWritesWords)
{
	alignas(16) static unsigned long words[256];
	for (unsigned i = 0; i < 256; i++)
		words[i] = 0x1000 + i;
	char line[64];
	snprintf(line, sizeof(line), "gd%#lx\r", (unsigned long)words);
	keys(line, false);
	EXPECT_TRUE(logged("Welcome sysrq debugging mode\n")) << host_log();
	EXPECT_TRUE(logged("Press H for help\n"));
	char dump[96];
	snprintf(dump, sizeof(dump), "0x%08lx: 00001000 00001001 00001002 00001003\n", (unsigned long)words);
	EXPECT_TRUE(logged(dump)) << host_log();
	snprintf(dump, sizeof(dump), "0x%08lx: 0000107c 0000107d 0000107e 0000107f\n",
		 (unsigned long)&words[124]);
	EXPECT_TRUE(logged(dump)) << host_log();
	EXPECT_FALSE(logged("00001080")) << "32 lines a dump";
	keys("x", false);
	snprintf(dump, sizeof(dump), "0x%08lx: 00001080 00001081 00001082 00001083\n",
		 (unsigned long)&words[128]);
	EXPECT_TRUE(logged(dump)) << host_log();

	snprintf(line, sizeof(line), "w%#lx-0x55aa\r", (unsigned long)&words[3]);
	keys(line, false);
	EXPECT_EQ(words[3], 0x55aaUL);
	char changed[96];
	snprintf(changed, sizeof(changed), "Changing [%08lx] from 00001003 to 000055aa\n",
		 (unsigned long)&words[3]);
	EXPECT_TRUE(logged(changed)) << host_log();
	keys("q", false);
	EXPECT_TRUE(logged("Thank you for using debugger\n"));
}

// Reads and writes at an address that faults (the host's first page) print an error and
// leave the machine as it was.
TEST_F(sysrq, MonitorInputErrorsChangeNothing)
{
	struct {
		const char *typed;
		const char *message;
	} cases[] = {
		{"d0x10\r", "Cannot read memory at 0x00000010\n"},
		{"w0x10-0x5\r", "Cannot read memory at 0x00000010\n"},
		{"d12z\r", "Bad address [12z]\n"},
		{"w0x10\r", "Bad address in 0x10\n"},
		{"w0x10-3z\r", "Bad value in 0x10-3z\n"},
		{"d-\r", "Bad address [-]\n"},
	};
	keys("g", false);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.typed);
		host_log_clear();
		keys(c.typed, false);
		EXPECT_TRUE(logged(c.message)) << host_log();
		EXPECT_FALSE(logged("Changing"));
	}
	keys("q", false);
}

TEST_F(sysrq, ALineEndsWhenTheBufferIsFull)
{
	keys("gr" + std::string(70, 'a'), false);
	EXPECT_TRUE(logged(std::string(63, 'a') + " : 0\n")) << host_log();
	EXPECT_FALSE(logged(std::string(64, 'a'))) << host_log();
	// The seven keys left over reach the monitor's own keys: none is one, so its help shows.
	EXPECT_TRUE(logged("SysRq HELP : Dump Quit Resolve Writemem neXt \n")) << host_log();
	keys("q", false);
}

TEST_F(sysrq, AKeyWithoutCharacterShiftsTheNextOne)
{
	std::string typed = "gr";
	typed += '\0';
	typed += '-';
	typed += '\0';
	typed += "ab\r";
	keys(typed, false);
	EXPECT_TRUE(logged("_Ab : 0\n")) << host_log();
	EXPECT_FALSE(logged("Now you can dump it via X")) << "an unknown name moves nothing";
	keys("q", false);
}

TEST_F(sysrq, RegisteringAKeyThatHasAnOpFails)
{
	static sysrq_key_op op = {[](int, tty_struct *) { console_loglevel = 3; }, "test(O)", "Test", 0};
	EXPECT_EQ(register_sysrq_key('o', &op), 0);
	EXPECT_EQ(register_sysrq_key('o', &op), -1);
	EXPECT_EQ(register_sysrq_key('s', &op), -1);
	EXPECT_EQ(register_sysrq_key('%', &op), 0);  // no such key: ignored
	keys("o", false);
	EXPECT_EQ(console_loglevel, 3);
	EXPECT_EQ(unregister_sysrq_key('o', nullptr), -1);
	EXPECT_EQ(unregister_sysrq_key('o', &op), 0);
	EXPECT_EQ(unregister_sysrq_key('o', &op), -1);
}

TEST_F(sysrq, KeysWrittenFromAContainerAreOnlyReportedTenTimes)
{
	ve_struct other = {};
	other.veid = 101;
	ve_struct *saved = current->ve_task_info.exec_env;
	current->ve_task_info.exec_env = &other;
	console_loglevel = 4;
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(write_sysrq_trigger(nullptr, "7777\n7", 6, nullptr), 6);
	current->ve_task_info.exec_env = &ve0;
	EXPECT_EQ(console_loglevel, 4);
	std::string log = host_log();
	int reports = 0;
	for (size_t at = 0; (at = log.find("SysRq: CT#101 sent '7' magic key.\n", at)) != std::string::npos; at++)
		reports++;
	// The allowance is the boot's: a repeated run of this test finds it used up.
	static bool first_run = true;
	EXPECT_EQ(reports, first_run ? 10 : 0);
	first_run = false;

	EXPECT_EQ(write_sysrq_trigger(nullptr, "5\n", 2, nullptr), 2);
	EXPECT_EQ(console_loglevel, 5);
	EXPECT_EQ(write_sysrq_trigger(nullptr, (const char *)16, 1, nullptr), -EFAULT);
	current->ve_task_info.exec_env = saved;
}

TEST_F(sysrq, ABreakOnTheConsoleLineOpensAWindowForOneKey)
{
	console con = {};
	con.index = 0;
	uart_port port = {};
	port.cons = &con;
	port.line = 0;
	console_loglevel = 4;
	EXPECT_EQ(uart_handle_break(&port), 1);  // the break itself is no character
	EXPECT_EQ(uart_handle_sysrq_char(&port, '6'), 1);
	EXPECT_EQ(console_loglevel, 6);
	EXPECT_EQ(uart_handle_sysrq_char(&port, '5'), 0);  // an ordinary character again
	EXPECT_EQ(console_loglevel, 6);

	EXPECT_EQ(uart_handle_break(&port), 1);
	EXPECT_EQ(uart_handle_break(&port), 0);  // a second break closes the window
	EXPECT_EQ(uart_handle_sysrq_char(&port, '5'), 0);
	EXPECT_EQ(console_loglevel, 6);

	port.line = 1;  // not the console's line: breaks are breaks
	EXPECT_EQ(uart_handle_break(&port), 0);
	EXPECT_EQ(uart_handle_sysrq_char(&port, '5'), 0);
}

}  // namespace
