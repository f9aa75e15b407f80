// The keyboard controller over a simulated controller in the port space: a controller that
// is not there, the self test's retries, and the control register programmed at start-up.
#include <gtest/gtest.h>

#include <deque>

#include "ioport_host.h"

#include "../../../drivers/input/serio/i8042_core.h"

#include <quorv/errno.h>

namespace {

// Registers 0x60 and 0x64 of a controller: a command register taking parameters through the
// data register, a control register, and an output buffer.
struct controller {
	unsigned char ctr = 0x47;
	std::deque<unsigned char> out;
	int awaiting = 0;  // the command whose parameter the data register takes next
	std::vector<unsigned char> self_test_answers{0x55};
	int self_tests = 0;
	bool stuck = false;  // the input buffer never empties
	std::vector<unsigned char> ctr_writes;

	unsigned char status() const
	{
		return (out.empty() ? 0 : I8042_STR_OBF) | (stuck ? I8042_STR_IBF : 0) | I8042_STR_KEYLOCK;
	}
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
	void data(unsigned char d)
	{
		if (awaiting == 0x60) {
			ctr = d;
			ctr_writes.push_back(d);
		}
		awaiting = 0;
	}
};

controller *chip;

class I8042 : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_io_reset();
		chip = &c;
		host_io_register(0x60, 5,
			[](int port, int) -> uint32_t {
				if (port == 0x64)
					return chip->status();
				if (chip->out.empty())
					return 0;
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
		c.self_tests = 0;
		EXPECT_EQ(i8042_controller_selftest(), 0);
		EXPECT_EQ(c.self_tests, r.tries);
	}

	c.stuck = true;
	EXPECT_EQ(i8042_controller_selftest(), -ENODEV) << "a controller that takes no command";
}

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
		c.ctr = r.initial;
		c.ctr_writes.clear();
		i8042_direct = r.direct_option;
		ASSERT_EQ(i8042_controller_init(), 0);
		EXPECT_EQ(i8042_initial_ctr, r.initial);
		EXPECT_EQ(c.ctr_writes, (std::vector<unsigned char>{r.written}));
		EXPECT_EQ(i8042_direct, r.direct_after);
	}
}

}  // namespace
