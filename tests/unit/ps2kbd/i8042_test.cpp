// The keyboard controller over a simulated controller in the port space: a controller that
// is not there, the self test's retries, the control register programmed at start-up, and
// received bytes routed to their ports with their error flags.
#include <gtest/gtest.h>

#include <deque>

#include "ioport_host.h"
#include "ps2kbd_world.h"

#include "../../../drivers/input/serio/i8042_core.h"

#include <quorv/errno.h>

namespace {

// Registers 0x60 and 0x64 of a controller: a command register taking parameters through the
// data register, a control register, and an output buffer.
struct controller {
	unsigned char ctr = 0x47;
	std::deque<unsigned char> out;
	unsigned char out_status = 0;  // status bits that come with the bytes in the buffer
	// Zero means no command is pending, and a data write is then discarded.
	int awaiting = 0;  // the command whose parameter the data register takes next
	// Self test n takes answer n, and the last answer repeats once the list runs out. The list
	// must not be empty, since the index is clamped to size() - 1.
	std::vector<unsigned char> self_test_answers{0x55};
	int self_tests = 0;
	bool stuck = false;  // the input buffer never empties
	std::vector<unsigned char> ctr_writes;

	unsigned char status() const
	{
		// The buffer-full bit follows the queue, and out_status shows only while a byte waits, so
		// its error and mouse bits vanish once the byte is read.
		return (out.empty() ? 0 : I8042_STR_OBF | out_status) | (stuck ? I8042_STR_IBF : 0) | I8042_STR_KEYLOCK;
	}
	// Commands that produce an answer queue it at once and leave `awaiting` alone; other codes are
	// only remembered until a data write.
	void command(unsigned char c)
	{
		switch (c) {
		case 0x20:
			out.push_back(ctr);
			break;
		case 0xaa: {
			size_t i = self_tests++;
			out.push_back(self_test_answers[i < self_test_answers.size() ? i : self_test_answers.size() - 1]);
			break;
		}
		default:
			awaiting = c;
		}
	}
	// Only the parameter of command 0x60 changes anything. `awaiting` is cleared either way, so
	// one command takes at most one parameter.
	void data(unsigned char d)
	{
		if (awaiting == 0x60) {
			ctr = d;
			ctr_writes.push_back(d);
		}
		awaiting = 0;
	}
};

// The port handlers capture nothing and reach the controller through this pointer, which is valid
// only while a fixture is alive.
controller *chip;

class I8042 : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_io_reset();
		chip = &c;
		// Five ports from 0x60 reach up to 0x64, the status and command port; the handlers treat
		// every other port in the range as the data register.
		host_io_register(0x60, 5,
			[](int port, int) -> uint32_t {
				if (port == 0x64)
					return chip->status();
				if (chip->out.empty())
					return 0;
				// Reading consumes the byte, so the next status read already describes the one
				// behind it.
				unsigned char v = chip->out.front();
				chip->out.pop_front();
				return v;
			},
			[](int port, int, uint32_t v) {
				if (port == 0x64)
					chip->command(v);
				else
					chip->data(v);
			});
		// These options are globals that outlive a test, and start-up can itself turn i8042_direct
		// on, so both are set afresh.
		i8042_reset = true;
		i8042_direct = false;
	}
	void TearDown() override
	{
		host_io_reset();
		i8042_reset = false;
	}
	controller c;
};

// A plain TEST, because the fixture would register the simulated controller and something would
// answer.
TEST(I8042Absent, AControllerThatReadsAllOnesIsNotThere)
{
	host_io_reset();
	EXPECT_EQ(i8042_controller_check(), -ENODEV);
}

TEST_F(I8042, SelfTestRetriesThenGoesOn)
{
	struct row {
		const char *what;
		std::vector<unsigned char> answers;
		int tries;
	} rows[] = {
		{"passes at once", {0x55}, 1},
		{"passes on the third try", {0x00, 0xfc, 0x55}, 3},
		{"never passes: six tries, then on anyway", {0x00}, 6},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		c.self_test_answers = r.answers;
		// The count is also the index into the answers, so each row has to start from zero.
		c.self_tests = 0;
		EXPECT_EQ(i8042_controller_selftest(), 0);
		EXPECT_EQ(c.self_tests, r.tries);
	}

	// This comes after the rows because a stuck input buffer would make them fail too.
	c.stuck = true;
	EXPECT_EQ(i8042_controller_selftest(), -ENODEV) << "a controller that takes no command";
}

// In the first row 0x47 becomes 0x56: bit 0x01 (keyboard interrupt) is cleared, 0x10 (keyboard
// disabled) is set, and 0x40 (translation) stays. Asking for direct mode also drops 0x40, which
// gives 0x16.
TEST_F(I8042, StartUpDisablesTheKeyboardAndKeepsOrDropsTranslation)
{
	struct row {
		const char *what;
		unsigned char initial;
		bool direct_option;
		unsigned char written;
		bool direct_after;
	} rows[] = {
		{"translating controller", 0x47, false, 0x56, false},
		{"controller without translation is direct", 0x07, false, 0x16, true},
		{"direct asked for", 0x47, true, 0x16, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		// The previous row's start-up overwrote the register, so the initial value is put back.
		c.ctr = r.initial;
		c.ctr_writes.clear();
		i8042_direct = r.direct_option;
		ASSERT_EQ(i8042_controller_init(), 0);
		EXPECT_EQ(i8042_initial_ctr, r.initial);
		EXPECT_EQ(c.ctr_writes, (std::vector<unsigned char>{r.written}));
		EXPECT_EQ(i8042_direct, r.direct_after);
	}
}

// Ports that record what reaches them.
std::vector<std::string> received;

// A line holds the port name, the byte in two hex digits and the flags in decimal, such as "kbd 1e
// 2" for a parity error.
irqreturn_t record(serio *port, unsigned char data, unsigned int flags)
{
	char line[64];
	snprintf(line, sizeof(line), "%s %02x %u", port->name, data, flags);
	received.push_back(line);
	return IRQ_HANDLED;
}
int record_connect(serio *port, serio_driver *drv) { return serio_open(port, drv); }
void record_disconnect(serio *port) { serio_close(port); }
// Type 0x07 matches the ports made in the test below, and the empty entry ends the table.
const serio_device_id record_ids[] = {{0x07, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {}};

TEST_F(I8042, BytesReachTheirPortWithTheirFlags)
{
	ps2kbd_world_once();
	serio_driver drv{};
	drv.description = drv.driver.name = "i8042 test";
	drv.id_table = record_ids;
	drv.interrupt = record;
	drv.connect = record_connect;
	drv.disconnect = record_disconnect;
	ASSERT_EQ(serio_register_driver(&drv), 0);
	const char *names[] = {"kbd", "aux"};
	for (int i = 0; i < 2; i++) {
		// Allocated on the heap because the bus frees a port when it goes.
		serio *port = (serio *)kzalloc(sizeof(serio), GFP_KERNEL);
		port->id.type = 0x07;
		strlcpy(port->name, names[i], sizeof(port->name));
		serio_register_port(port);
		i8042_ports[i].serio = port;
		i8042_ports[i].exists = true;
	}
	// The queue is run by hand here so that the driver is connected to both ports before any byte
	// arrives.
	run_serio_events();

	struct row {
		const char *what;
		unsigned char status, data;
		// Preset number of keyboard answers to swallow. A swallowed one lowers it by one, so 2
		// becomes 1.
		unsigned int swallow;
		const char *seen;  // nullptr: dropped
	} rows[] = {
		{"a key byte", 0, 0x1e, 0, "kbd 1e 0"},
		{"a mouse byte", I8042_STR_AUXDATA, 0x08, 0, "aux 08 0"},
		{"a parity error", I8042_STR_PARITY, 0x1e, 0, "kbd 1e 2"},
		{"a time-out on the mouse side", I8042_STR_AUXDATA | I8042_STR_TIMEOUT, 0xfe, 0, "aux fe 1"},
		{"a panic blink's ack is swallowed", 0, 0xfa, 2, nullptr},
		{"and its refusal too", 0, 0xfe, 1, nullptr},
		{"but not a mouse ack", I8042_STR_AUXDATA, 0xfa, 1, "aux fa 0"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		received.clear();
		i8042_suppress_kbd_ack = r.swallow;
		c.out = {r.data};
		c.out_status = r.status;
		EXPECT_EQ(i8042_interrupt(1, nullptr), IRQ_HANDLED);
		EXPECT_EQ(received, r.seen ? std::vector<std::string>{r.seen} : std::vector<std::string>{});
		if (!r.seen) {
			EXPECT_EQ(i8042_suppress_kbd_ack, r.swallow - 1);
		}
	}
	i8042_suppress_kbd_ack = 0;

	// Nothing in the buffer: not this controller's interrupt; a port not started drops bytes.
	EXPECT_EQ(i8042_interrupt(1, nullptr), IRQ_NONE);
	// The byte still counts as handled, but no port may see it.
	i8042_ports[0].exists = false;
	received.clear();
	c.out = {0x1e};
	c.out_status = 0;
	EXPECT_EQ(i8042_interrupt(1, nullptr), IRQ_HANDLED);
	EXPECT_TRUE(received.empty());

	for (int i = 0; i < 2; i++) {
		serio_unregister_port(i8042_ports[i].serio);
		// The table entries are cleared before the queue is run, so they keep no pointer to a port
		// that has gone.
		i8042_ports[i] = {nullptr, 0, false, -1};
	}
	// drv lives on this test's stack, so it must be unregistered before the test returns.
	serio_unregister_driver(&drv);
	run_serio_events();
}

}  // namespace
