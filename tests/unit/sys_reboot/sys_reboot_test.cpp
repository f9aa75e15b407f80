// The reboot call and the shutdown paths above the machine operations, which record what
// they were asked instead of stopping the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capable_host.h"
#include "host_kernel.h"
#include "module_host.h"
#include "slab_host.h"

#include <asm/reboot.h>
#include <quorv/capability.h>
#include <quorv/cpu.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/reboot.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/ve.h>
#include <quorv/workqueue.h>

namespace {

struct Machine {
	int restarts, halts, power_offs, cpus_offlined;
	std::string restart_cmd;
	bool restart_had_cmd;
} machine;

// Keeps a null command apart from an empty one, and copies the text so that it can be compared
// after the call has returned.
void fake_restart(char *cmd)
{
	machine.restarts++;
	machine.restart_had_cmd = cmd != nullptr;
	machine.restart_cmd = cmd ? cmd : "";
}
void fake_halt() { machine.halts++; }
void fake_power_off() { machine.power_offs++; }

// The last notification together with system_state at that moment, which lets a test check that
// notifiers run before the state changes.
struct Event {
	unsigned long event;
	system_states state_then;
} last_event;

int on_reboot(notifier_block *, unsigned long event, void *)
{
	last_event = {event, system_state};
	// Lets the rest of the notifier chain run.
	return NOTIFY_DONE;
}

}  // namespace

// One processor on the host: taking the others offline is only counted.
extern "C" int disable_nonboot_cpus(void)
{
	machine.cpus_offlined++;
	return 0;
}

namespace {

// The magic words are unsigned constants and the first is too large for an int, while the call
// takes its words as int, hence the casts.
constexpr int M1 = (int)LINUX_REBOOT_MAGIC1;
constexpr int M2 = (int)LINUX_REBOOT_MAGIC2;

// Swaps the machine operations for recording ones around each test. Since these return, unlike a
// real restart or halt, a test can look at what the kernel left behind.
class SysReboot : public testing::Test {
protected:
	// The initialisers run when the fixture is built, before SetUp replaces anything, so they hold
	// the originals. The word struct is needed because a variable of the same name hides the type.
	struct machine_ops saved_ops = machine_ops;
	notifier_block nb{};
	system_states saved_state = system_state;

	void SetUp() override
	{
		machine = {};
		// Event 0 means that no notifier was called; the unreadable command test relies on it.
		last_event = {0, SYSTEM_BOOTING};
		machine_ops.restart = fake_restart;
		machine_ops.halt = fake_halt;
		machine_ops.power_off = fake_power_off;
		C_A_D = 1;
		pm_power_off = nullptr;
		current->real_cred = current->cred = &init_cred;
		nb.notifier_call = on_reboot;
		register_reboot_notifier(&nb);
	}
	void TearDown() override
	{
		// The block is a member of the fixture, so it must leave the chain before the fixture is
		// destroyed.
		unregister_reboot_notifier(&nb);
		machine_ops = saved_ops;
		system_state = saved_state;
		current->real_cred = current->cred = &init_cred;
		// Waits for the RCU callbacks already queued, so that none is left over for the next test.
		rcu_barrier();
	}
};

TEST_F(SysReboot, NeedsTheBootCapability)
{
	// Switching Ctrl-Alt-Del off is the probe here because it leaves a trace: C_A_D still being 1
	// shows that the refused call did nothing.
	host_set_capable(false);
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_CAD_OFF, nullptr), -EPERM);
	EXPECT_EQ(C_A_D, 1);
}

TEST_F(SysReboot, MagicWords)
{
	// The first word has one accepted value and the second has four. The right words in the wrong
	// order are refused too.
	struct {
		unsigned m1, m2;
		long result;
	} cases[] = {
		{LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, 0},
		{LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2A, 0},
		{LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2B, 0},
		{LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2C, 0},
		{LINUX_REBOOT_MAGIC1, 0x12345678, -EINVAL},
		{LINUX_REBOOT_MAGIC2, LINUX_REBOOT_MAGIC1, -EINVAL},
		{0, LINUX_REBOOT_MAGIC2, -EINVAL},
	};
	for (auto &k : cases) {
		// An accepted call leaves 0 behind, so each case has to start from 1 again.
		C_A_D = 1;
		EXPECT_EQ(sys_reboot((int)k.m1, (int)k.m2, LINUX_REBOOT_CMD_CAD_OFF, nullptr), k.result) << std::hex << k.m2;
		EXPECT_EQ(C_A_D, k.result ? 1 : 0) << std::hex << k.m2;
	}
	EXPECT_EQ(machine.restarts + machine.halts + machine.power_offs, 0);
}

TEST_F(SysReboot, CtrlAltDelSwitchAndUnknownCommand)
{
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_CAD_OFF, nullptr), 0);
	EXPECT_EQ(C_A_D, 0);
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_CAD_ON, nullptr), 0);
	EXPECT_EQ(C_A_D, 1);
	EXPECT_EQ(sys_reboot(M1, M2, 0x12345678, nullptr), -EINVAL);
	// Kexec gets the same answer as an unknown command here.
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_KEXEC, nullptr), -EINVAL);
}

TEST_F(SysReboot, RestartTellsTheNotifiersThenTheMachine)
{
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_RESTART, nullptr), 0);
	EXPECT_EQ(last_event.event, (unsigned long)SYS_RESTART);
	EXPECT_NE(last_event.state_then, SYSTEM_RESTART);  // told before the state moves
	EXPECT_EQ(system_state, SYSTEM_RESTART);
	EXPECT_EQ(machine.restarts, 1);
	EXPECT_FALSE(machine.restart_had_cmd);
	EXPECT_NE(host_log().find("Restarting system.\n"), std::string::npos);
}

TEST_F(SysReboot, RestartWithCommandTakesAtMost255Bytes)
{
	// The repeating alphabet shows which bytes were kept: the last one, at index 254, must be 'u',
	// as 254 % 26 is 20.
	std::string arg(300, 'x');
	for (size_t i = 0; i < arg.size(); i++)
		arg[i] = (char)('a' + i % 26);
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_RESTART2, arg.data()), 0);
	ASSERT_EQ(machine.restarts, 1);
	EXPECT_EQ(machine.restart_cmd, arg.substr(0, 255));

	// Drops the line of the long command, so the search below can only find the short one.
	host_log_clear();
	char shortcmd[] = "rescue";
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_RESTART2, shortcmd), 0);
	EXPECT_EQ(machine.restart_cmd, "rescue");
	EXPECT_NE(host_log().find("Restarting system with command 'rescue'.\n"), std::string::npos);
}

TEST_F(SysReboot, RestartWithUnreadableCommandDoesNothing)
{
	// A known starting state, so that the check below can tell that it did not move.
	system_state = SYSTEM_RUNNING;
	// Address 16 cannot be read. The copy has to fail before the notifiers are told, or they would
	// prepare for a restart that never comes.
	EXPECT_EQ(sys_reboot(M1, M2, LINUX_REBOOT_CMD_RESTART2, reinterpret_cast<void *>(16)), -EFAULT);
	EXPECT_EQ(machine.restarts, 0);
	EXPECT_EQ(system_state, SYSTEM_RUNNING);
	EXPECT_EQ(last_event.event, 0u);
}

TEST_F(SysReboot, HaltAndPowerOffPaths)
{
	kernel_halt();
	EXPECT_EQ(last_event.event, (unsigned long)SYS_HALT);
	EXPECT_EQ(system_state, SYSTEM_HALT);
	EXPECT_EQ(machine.halts, 1);
	EXPECT_NE(host_log().find("System halted.\n"), std::string::npos);

	kernel_power_off();
	EXPECT_EQ(last_event.event, (unsigned long)SYS_POWER_OFF);
	EXPECT_EQ(system_state, SYSTEM_POWER_OFF);
	EXPECT_EQ(machine.power_offs, 1);
	// Counted over both calls above: halting and powering off together take the other processors
	// offline once.
	EXPECT_EQ(machine.cpus_offlined, 1);
	EXPECT_NE(host_log().find("Power down.\n"), std::string::npos);
}

TEST_F(SysReboot, CtrlAltDelRestartsOnlyWhenEnabled)
{
	C_A_D = 0;
	ctrl_alt_del();
	// The restart is queued as work, so it must be flushed before counting. Here, with the switch
	// off, the flush would bring out a restart queued by mistake.
	flush_scheduled_work();
	EXPECT_EQ(machine.restarts, 0);
	C_A_D = 1;
	ctrl_alt_del();
	flush_scheduled_work();
	EXPECT_EQ(machine.restarts, 1);
	EXPECT_FALSE(machine.restart_had_cmd);
}

TEST_F(SysReboot, OrderlyPowerOffStartsTheCommandWithoutWaiting)
{
	host_umh_calls.clear();
	host_umh_result = 0;
	EXPECT_EQ(orderly_poweroff(true), 0);
	ASSERT_EQ(host_umh_calls.size(), 1u);
	const host_umh_call &call = host_umh_calls[0];
	EXPECT_EQ(call.path, "/sbin/poweroff");
	EXPECT_EQ(call.argv, (std::vector<std::string>{"/sbin/poweroff"}));
	EXPECT_EQ(call.envp, (std::vector<std::string>{"HOME=/", "PATH=/sbin:/bin:/usr/sbin:/usr/bin"}));
	EXPECT_EQ(call.wait, UMH_NO_WAIT);
	EXPECT_EQ(call.cleanup, argv_cleanup) << "the vector outlives this call: the helper frees it";
	// The call was forced, but the command started, so there is nothing to fall back from.
	EXPECT_EQ(machine.power_offs, 0);
}

TEST_F(SysReboot, OnlyAForcedOrderlyPowerOffFallsBack)
{
	host_umh_calls.clear();
	host_umh_result = -ENOENT;
	EXPECT_EQ(orderly_poweroff(false), -ENOENT);
	EXPECT_EQ(machine.power_offs, 0);
	// Has to be checked before the forced call below, which writes this very line.
	EXPECT_EQ(host_log().find("forcing the issue"), std::string::npos);
	EXPECT_EQ(orderly_poweroff(true), -ENOENT);
	EXPECT_NE(host_log().find("Failed to start orderly shutdown: forcing the issue\n"), std::string::npos);
	// The fallback powers the machine off, yet the caller still gets the helper's error.
	EXPECT_EQ(machine.power_offs, 1);
	host_umh_result = 0;
}

TEST_F(SysReboot, ForcedOrderlyPowerOffFallsBackWhenTheCommandCannotBeSplit)
{
	host_umh_calls.clear();
	// Allocations fail from the first one on, through both calls, until -1 lifts it. Splitting the
	// command into an argument vector is what runs out of memory.
	host_kmalloc_fail_after(0);
	EXPECT_EQ(orderly_poweroff(false), -ENOMEM);
	EXPECT_EQ(machine.power_offs, 0);
	EXPECT_EQ(orderly_poweroff(true), -ENOMEM);
	host_kmalloc_fail_after(-1);
	EXPECT_NE(host_log().find("<4>orderly_poweroff failed to allocate memory for \"/sbin/poweroff\"\n"),
		  std::string::npos);
	EXPECT_NE(host_log().find("Failed to start orderly shutdown: forcing the issue\n"), std::string::npos);
	EXPECT_EQ(machine.power_offs, 1);
	// Neither call got as far as starting the helper.
	EXPECT_TRUE(host_umh_calls.empty());
}

// Inside a container the machine is never touched: the container is marked for restart
// (its init, if any, is killed) and the host's Ctrl-Alt-Del policy stays as it was.
TEST_F(SysReboot, ContainerCommandsEndOnlyTheContainer)
{
	// A zeroed container has no init to kill, so the mark in its flags is the trace to look for.
	ve_struct ve{};
	ve_struct *saved = current->ve_task_info.exec_env;
	current->ve_task_info.exec_env = &ve;
	struct {
		unsigned cmd;
		long result;
		bool marked;
	} cases[] = {
		{LINUX_REBOOT_CMD_RESTART, 0, true},
		{LINUX_REBOOT_CMD_RESTART2, 0, true},
		{LINUX_REBOOT_CMD_HALT, 0, false},
		{LINUX_REBOOT_CMD_POWER_OFF, 0, false},
		{LINUX_REBOOT_CMD_CAD_OFF, 0, false},
		{LINUX_REBOOT_CMD_CAD_ON, 0, false},
		{LINUX_REBOOT_CMD_KEXEC, -EINVAL, false},
	};
	for (auto &k : cases) {
		ve.flags = 0;
		C_A_D = 1;
		// The unreadable address fails RESTART2 with -EFAULT on the host; the 0 expected here
		// shows that a container's command string is not read.
		EXPECT_EQ(sys_reboot(M1, M2, k.cmd, reinterpret_cast<void *>(16)), k.result) << std::hex << k.cmd;
		// Halt and power off succeed without the mark, which tells them apart from a restart.
		EXPECT_EQ(ve.flags & (1UL << VE_REBOOT), k.marked ? 1UL : 0UL) << std::hex << k.cmd;
		EXPECT_EQ(C_A_D, 1);
	}
	// The container is a local, so the current task must let go of it before the test returns.
	current->ve_task_info.exec_env = saved;
	EXPECT_EQ(machine.restarts + machine.halts + machine.power_offs, 0);
}

}  // namespace
