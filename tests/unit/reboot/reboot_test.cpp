// Restart of a PC: "reboot=" parsing, the order in which reset methods are tried (on the
// simulated port space, with the triple fault's int3 caught as SIGTRAP), and the paths
// through the machine operations.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "ioport_host.h"
#include "paravirt_host.h"
#include "reboot_host.h"

#include <asm/efi.h>
#include <asm/irqflags.h>
#include <asm/processor-flags.h>
#include <asm/reboot.h>
#include <quorv/kdebug.h>
#include <quorv/notifier.h>
#include <quorv/reboot.h>

namespace {

// Shared between on_trap and restart_until_trap; at file scope because a signal handler receives
// no context of its own.
sigjmp_buf trap_jump;
int traps;
int traps_to_catch;
// Port accesses and IDT at each trap.
std::vector<size_t> io_at_trap;
std::vector<desc_ptr> idt_at_trap;

void on_trap(int)
{
	traps++;
	// Stores the log's length, which writes_to later takes as its upper bound to count the
	// accesses made before this trap.
	io_at_trap.push_back(host_io_log().size());
	idt_at_trap.push_back(host_cpu().idtr);
	if (traps == traps_to_catch)
		siglongjmp(trap_jump, 1);
	// Returning resumes after the int3, as if the triple fault had not reset the machine.
}

// These are kernel globals that outlive a test. The EFI settings and pm_power_off are not among
// them, so the tests that change those restore them themselves.
void reset_settings()
{
	reboot_type = BOOT_KBD;
	reboot_mode = REBOOT_MODE_COLD;
	reboot_cpu = -1;
	reboot_force = 0;
	reboot_emergency = 0;
	port_cf9_safe = false;
}

class reboot : public testing::Test {
protected:
	std::vector<uint8_t> kbd_commands;
	// Copied when the fixture is constructed, before a test can replace an operation. The keyword
	// is needed because a variable has the same name as the type.
	struct machine_ops saved_ops = machine_ops;

	void SetUp() override
	{
		reset_settings();
		host_io_reset();
		host_cpu_reset();
		host_reboot_reset();
		// A keyboard controller that is always ready and records its commands.
		host_io_register(0x64, 1, [](int, int) { return 0u; },
				 [this](int, int, uint32_t v) { kbd_commands.push_back((uint8_t)v); });
		// A non-empty table, so that a size of 0 seen at the trap shows the restart path loaded
		// another one.
		host_cpu().idtr = {0x7ff, 0xc1000000};
	}

	void TearDown() override
	{
		machine_ops = saved_ops;
		reset_settings();
		// siglongjmp leaves the restart path midway, so the interrupt flag is set again whatever
		// that path did to it.
		local_irq_enable();
	}

	// Runs the emergency restart until the n-th triple fault.
	void restart_until_trap(int n, void (*restart)(void) = native_machine_emergency_restart)
	{
		struct sigaction sa = {}, old = {};
		sa.sa_handler = on_trap;
		// SIGTRAP stays unblocked inside the handler, so leaving it by a jump cannot keep the next
		// int3 from being caught.
		sa.sa_flags = SA_NODEFER;
		sigaction(SIGTRAP, &sa, &old);
		traps_to_catch = n;
		traps = 0;
		io_at_trap.clear();
		idt_at_trap.clear();
		// The jump comes back here with 1 and skips the restart. If the restart returns by itself
		// before the n-th trap, control also ends up below with traps less than n, which is why
		// tests check the count before indexing io_at_trap.
		if (sigsetjmp(trap_jump, 1) == 0)
			restart();
		sigaction(SIGTRAP, &old, nullptr);
	}

	// Counts writes among the first upto log entries; status reads of the same port are left out,
	// and an upto beyond the log is cut to its size.
	static size_t writes_to(int port, size_t upto)
	{
		auto log = host_io_log();
		size_t n = 0;
		for (size_t i = 0; i < upto && i < log.size(); i++)
			n += log[i].write && log[i].port == port;
		return n;
	}

	static int setup(const char *value)
	{
		static char buf[64];
		// strncpy fills the rest of the buffer with zeros, so a short option after a longer one
		// keeps no old tail, and the static buffer's last byte stays 0 as terminator.
		strncpy(buf, value, sizeof(buf) - 1);
		return reboot_setup(buf);
	}
};

TEST_F(reboot, OptionLetters)
{
	struct {
		const char *value;
		// Rows with mode 0 expect the cold mode that reset_settings stored to be unchanged.
		int type, mode, cpu, force;
	} cases[] = {
		{"w,b", BOOT_BIOS, REBOOT_MODE_WARM, -1, 0},
		{"warm,bios", BOOT_BIOS, REBOOT_MODE_WARM, -1, 0},  // only first letters count
		{"w,c", BOOT_KBD, REBOOT_MODE_COLD, -1, 0},
		{"s12", BOOT_KBD, 0, 12, 0},
		{"s3x", BOOT_KBD, 0, 3, 0},
		{"s", BOOT_KBD, 0, -1, 0},  // no digit: nothing
		{"q", BOOT_KBD, 0, -1, 0},  // internal only
		{"t,f", BOOT_TRIPLE, 0, -1, 1},
		{"a", BOOT_ACPI, 0, -1, 0},
		{"e", BOOT_EFI, 0, -1, 0},
		{"p", BOOT_CF9, 0, -1, 0},
		{"b,k", BOOT_KBD, 0, -1, 0},  // the last method wins
		{"x,,z", BOOT_KBD, 0, -1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		// Without this a row would inherit from the one before: "t,f" would leave force at 1 for
		// "a".
		reset_settings();
		// The result is 1 even for values with no known letter, such as "x,,z".
		EXPECT_EQ(setup(c.value), 1);
		EXPECT_EQ(reboot_type, c.type);
		EXPECT_EQ(reboot_mode, c.mode);
		EXPECT_EQ(reboot_cpu, c.cpu);
		EXPECT_EQ(reboot_force, c.force);
	}
}

TEST_F(reboot, KeyboardControllerTenTimesThenTripleFaultForEver)
{
	// The first trap returns into the restart code, so reaching a second one shows that the code
	// loops back to the keyboard controller.
	restart_until_trap(2);

	// One word for two rounds: the mode is written once, before the loop.
	EXPECT_EQ(host_reboot().warm_boot_words, std::vector<uint16_t>{REBOOT_MODE_COLD});
	ASSERT_EQ(traps, 2);
	EXPECT_EQ(writes_to(0x64, io_at_trap[0]), 10u) << "ten pulses before the first triple fault";
	EXPECT_EQ(writes_to(0x64, io_at_trap[1]), 20u) << "and ten more after it returned";
	EXPECT_EQ(kbd_commands, std::vector<uint8_t>(20, 0xfe));
	EXPECT_EQ(idt_at_trap[0].size, 0) << "int3 with an empty IDT";
	EXPECT_EQ(idt_at_trap[0].address, 0u);
}

TEST_F(reboot, KeyboardControllerWaitsForItsInputBuffer)
{
	host_io_reset();
	int polls = 0;
	// Status bit 0x02 means the controller has not yet taken the last byte. Polls 0 and 1 report
	// it set and the third clear, so the log must show three reads and then the 0xfe pulse.
	host_io_register(0x64, 1, [&polls](int, int) { return polls++ < 2 ? 0x02u : 0x00u; },
			 [](int, int, uint32_t) {});
	restart_until_trap(1);
	auto log = host_io_log();
	ASSERT_GE(log.size(), 4u);
	EXPECT_EQ(log[0], (host_io_access{false, 0x64, 1, 0x02}));
	EXPECT_EQ(log[1], (host_io_access{false, 0x64, 1, 0x02}));
	EXPECT_EQ(log[2], (host_io_access{false, 0x64, 1, 0x00}));
	EXPECT_EQ(log[3], (host_io_access{true, 0x64, 1, 0xfe}));
}

TEST_F(reboot, FailedMethodsFallBackToKeyboardController)
{
	struct {
		const char *option;
		size_t kbd_pulses;  // before the first triple fault
		int real_mode_restarts;
		uint16_t warm_word;
	} cases[] = {
		{"w,b", 10, 1, REBOOT_MODE_WARM},  // BIOS restart returned
		{"a", 10, 0, REBOOT_MODE_COLD},    // no ACPI reset register
		{"e", 10, 0, REBOOT_MODE_COLD},    // no EFI
		{"t", 0, 0, REBOOT_MODE_COLD},     // straight to the triple fault
		{"q", 10, 0, REBOOT_MODE_COLD},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.option);
		// Renews the fixture for each row, which empties the port log. kbd_commands is not cleared
		// by SetUp, so the pulses are counted from the log.
		TearDown();
		SetUp();
		// Has to follow SetUp, which puts the settings back to their defaults.
		setup(c.option);
		restart_until_trap(1);
		ASSERT_EQ(traps, 1);
		EXPECT_EQ(writes_to(0x64, io_at_trap[0]), c.kbd_pulses);
		EXPECT_EQ(host_reboot().real_mode_restarts, c.real_mode_restarts);
		EXPECT_EQ(host_reboot().warm_boot_words, std::vector<uint16_t>{c.warm_word});
	}
}

std::vector<int> efi_resets;

// Returns to its caller as a failed firmware reset would, which lets the restart go on to the next
// method.
void record_efi_reset(int type, efi_status_t, unsigned long, u16 *) { efi_resets.push_back(type); }

// The firmware's reset, cold or warm as the BIOS word says; when it returns (or EFI is off),
// the keyboard controller.
TEST_F(reboot, EfiResetSystemBeforeKeyboardController)
{
	struct {
		const char *option;
		int enabled;
		std::vector<int> resets;
	} cases[] = {
		{"e", 1, {EFI_RESET_COLD}},
		{"w,e", 1, {EFI_RESET_WARM}},
		{"e", 0, {}},
	};
	efi_reset_system_t *saved = efi.reset_system;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.option);
		TearDown();
		SetUp();
		setup(c.option);
		efi_enabled = c.enabled;
		// Installed even in the row with EFI off, so an empty list there shows that the flag, not
		// a missing routine, held the call back.
		efi.reset_system = record_efi_reset;
		efi_resets.clear();
		restart_until_trap(1);
		EXPECT_EQ(efi_resets, c.resets);
		EXPECT_EQ(writes_to(0x64, io_at_trap[0]), 10u);
	}
	efi.reset_system = saved;
	efi_enabled = 0;
}

TEST_F(reboot, PciResetPortBeforeKeyboardController)
{
	// With all bits set in the value read, the log shows which ones change: 0xfb is 0xff with bit
	// 2 clear, and the last write sets it again.
	host_io_queue(0xcf9, {0xff});
	setup("p");
	restart_until_trap(1);

	auto log = host_io_log();
	ASSERT_GE(log.size(), 3u);
	EXPECT_EQ(log[0], (host_io_access{false, 0xcf9, 1, 0xff}));
	EXPECT_EQ(log[1], (host_io_access{true, 0xcf9, 1, 0xfb})) << "hard reset requested";
	EXPECT_EQ(log[2], (host_io_access{true, 0xcf9, 1, 0xff})) << "then reset";
	EXPECT_EQ(writes_to(0x64, io_at_trap[0]), 10u);
	EXPECT_TRUE(port_cf9_safe);
}

TEST_F(reboot, EmergencyRestartLeavesVmxAndStopsOtherCpus)
{
	// Bit 5 of ECX in CPUID leaf 1 announces VMX.
	host_cpuid_set(1, 0, 0, 0, 1u << 5, 0);
	// PAE is set as well, to show that leaving VMX clears its own bit and keeps the others.
	host_cpu().cr4 = X86_CR4_VMXE | X86_CR4_PAE;
	restart_until_trap(1, emergency_restart);

	EXPECT_EQ(reboot_emergency, 1);
	EXPECT_EQ(host_reboot().vmxoffs, 1);
	EXPECT_EQ(host_cpu().cr4, (unsigned long)X86_CR4_PAE);
	// The shoot-down's NMI handler is on the die chain; on this CPU it ends the chain.
	EXPECT_EQ(notify_die(DIE_NMI_IPI, "nmi", nullptr, 0, 2, 0), NOTIFY_STOP);
	EXPECT_EQ(notify_die(DIE_OOPS, "oops", nullptr, 0, 0, 0) & NOTIFY_STOP_MASK, 0);
	restart_until_trap(1, emergency_restart);  // a second shoot-down keeps the chain sound
	EXPECT_EQ(notify_die(DIE_NMI_IPI, "nmi", nullptr, 0, 2, 0), NOTIFY_STOP);
}

TEST_F(reboot, EmergencyRestartWithoutVmxDoesNotTouchIt)
{
	host_cpu().cr4 = X86_CR4_VMXE;  // the bit without the CPUID feature
	restart_until_trap(1, machine_emergency_restart);
	EXPECT_EQ(host_reboot().vmxoffs, 0);
	EXPECT_EQ(host_cpu().cr4, (unsigned long)X86_CR4_VMXE);
}

// At file scope because the machine operations are plain function pointers, so the lambdas put
// there cannot capture anything.
std::vector<std::string> calls;
int emergency_at_call;

TEST_F(reboot, RestartShutsDownUnlessForcedThenRestartsWithoutEmergency)
{
	machine_ops.shutdown = [] { calls.push_back("shutdown"); };
	machine_ops.emergency_restart = [] {
		calls.push_back("emergency_restart");
		// Sampled during the call, as the value the restart routine sees is what counts.
		emergency_at_call = reboot_emergency;
	};

	calls.clear();
	// Starts at 1 so that the 0 seen below proves machine_restart cleared it.
	reboot_emergency = 1;
	machine_restart(nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"shutdown", "emergency_restart"}));
	EXPECT_EQ(emergency_at_call, 0);
	EXPECT_NE(host_log().find("machine restart\n"), std::string::npos);

	calls.clear();
	setup("f");
	machine_restart(nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"emergency_restart"}));

	calls.clear();
	// Unlike machine_restart, this path skips the shutdown without being forced and raises the
	// emergency flag.
	machine_emergency_restart();
	EXPECT_EQ(calls, (std::vector<std::string>{"emergency_restart"}));
	EXPECT_EQ(emergency_at_call, 1);
}

TEST_F(reboot, PowerOffNeedsAPlatformRoutine)
{
	machine_ops.shutdown = [] { calls.push_back("shutdown"); };
	calls.clear();
	machine_power_off();
	EXPECT_TRUE(calls.empty()) << "nothing to power off with: back to the caller";

	pm_power_off = [] { calls.push_back("pm_power_off"); };
	machine_power_off();
	// TearDown does not restore this pointer, so it is cleared here before a later test can see
	// it.
	pm_power_off = nullptr;
	EXPECT_EQ(calls, (std::vector<std::string>{"shutdown", "pm_power_off"}));
}

}  // namespace
