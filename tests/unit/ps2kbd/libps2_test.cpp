// The PS/2 command library over a serio port whose device answers at once: acknowledgements,
// refusals, the get id and reset answers that end early, and answers that never come.
#include <gtest/gtest.h>

#include "ps2kbd_world.h"

#include <quorv/libps2.h>

namespace {

// A driver that feeds its port's bytes to the library, as every PS/2 driver does.
ps2dev *bound;

irqreturn_t feed(serio *, unsigned char data, unsigned int)
{
	if ((bound->flags & PS2_FLAG_ACK) && ps2_handle_ack(bound, data))
		return IRQ_HANDLED;
	if (bound->flags & PS2_FLAG_CMD)
		ps2_handle_response(bound, data);
	return IRQ_HANDLED;
}
int feed_connect(serio *port, serio_driver *drv) { return serio_open(port, drv); }
void feed_disconnect(serio *port) { serio_close(port); }

const serio_device_id feed_ids[] = {{0x05, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {}};

class Ps2 : public ::testing::Test {
protected:
	void SetUp() override
	{
		ps2kbd_world_once();
		drv.description = drv.driver.name = "ps2 test";
		drv.id_table = feed_ids;
		drv.interrupt = feed;
		drv.connect = feed_connect;
		drv.disconnect = feed_disconnect;
		ASSERT_EQ(serio_register_driver(&drv), 0);
		init_scripted_port(&dev, 0x05, true);
		serio_register_port(dev.port);
		run_serio_events();
		ASSERT_EQ(dev.port->drv, &drv);
		ps2_init(&ps2, dev.port);
		bound = &ps2;
	}
	void TearDown() override
	{
		serio_unregister_port(dev.port);
		serio_unregister_driver(&drv);
		run_serio_events();
	}

	// The device answers the first byte with `first` and every later one with an ack.
	void answer_first_with(std::vector<unsigned> first)
	{
		dev.answer = [first, n = 0](unsigned) mutable {
			return n++ == 0 ? first : std::vector<unsigned>{PS2_RET_ACK};
		};
	}

	serio_driver drv{};
	scripted_device dev;
	ps2dev ps2{};
};

TEST_F(Ps2, CommandsEndWithTheAnswerTheyGet)
{
	struct row {
		const char *what;
		int command;
		std::vector<unsigned> answer;
		int rc;
		unsigned char p0, p1;  // the caller's buffer afterwards (preset 0x11 0x22)
	} rows[] = {
		{"keyboard id", PS2_CMD_GETID, {0xfa, 0xab, 0x83}, 0, 0xab, 0x83},
		{"mouse id without ack", PS2_CMD_GETID, {0x00}, 0, 0x00, 0x22},
		{"mouse id after ack", PS2_CMD_GETID, {0xfa, 0x00}, 0, 0x00, 0x22},
		{"id refused", PS2_CMD_GETID, {0xfe}, -1, 0x11, 0x22},
		{"reset answered by its test result alone", PS2_CMD_RESET_BAT, {0xfa, 0xaa}, 0, 0xaa, 0x22},
		{"reset answered in full", PS2_CMD_RESET_BAT, {0xfa, 0xaa, 0x00}, 0, 0xaa, 0x00},
		{"id never answered after its ack", PS2_CMD_GETID, {0xfa}, -1, 0x11, 0x22},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		answer_first_with(r.answer);
		unsigned char param[2] = {0x11, 0x22};
		EXPECT_EQ(ps2_command(&ps2, param, r.command), r.rc);
		EXPECT_EQ(param[0], r.p0);
		EXPECT_EQ(param[1], r.p1);
		EXPECT_EQ(ps2.flags, 0u) << "no wait outlives its command";
	}
}

TEST_F(Ps2, ParametersFollowTheCommandEachAcknowledged)
{
	dev.answer = [](unsigned) { return std::vector<unsigned>{PS2_RET_ACK}; };
	unsigned char param[2] = {0x07, 0x00};
	EXPECT_EQ(ps2_command(&ps2, param, 0x10ed), 0);
	EXPECT_EQ(dev.written, (std::vector<unsigned>{0xed, 0x07}));

	// A refused parameter ends the command there.
	dev.written.clear();
	dev.answer = [n = 0](unsigned) mutable {
		return std::vector<unsigned>{n++ == 0 ? (unsigned)PS2_RET_ACK : (unsigned)PS2_RET_NAK};
	};
	unsigned char two[2] = {0x01, 0x02};
	EXPECT_EQ(ps2_command(&ps2, two, 0x20eb), -1);
	EXPECT_EQ(dev.written, (std::vector<unsigned>{0xeb, 0x01}));
}

TEST_F(Ps2, ARefusalThenAnErrorIsAnError)
{
	dev.answer = [](unsigned) { return std::vector<unsigned>{PS2_RET_NAK}; };
	EXPECT_EQ(ps2_sendbyte(&ps2, 0xed, 200), -PS2_RET_NAK);
	EXPECT_TRUE(ps2.flags & PS2_FLAG_NAK);
	dev.answer = [](unsigned) { return std::vector<unsigned>{PS2_RET_ERR}; };
	EXPECT_EQ(ps2_sendbyte(&ps2, 0xed, 200), -PS2_RET_ERR);
	EXPECT_FALSE(ps2.flags & PS2_FLAG_NAK);

	// Without a refusal before it, 0xfc is no answer to a plain byte: the wait runs out.
	EXPECT_EQ(ps2_sendbyte(&ps2, 0xed, 20), -1);
}

TEST_F(Ps2, AnAbortEndsTheWaitsAndKeepsTheRefusal)
{
	ps2.flags = PS2_FLAG_ACK | PS2_FLAG_CMD | PS2_FLAG_NAK;
	ps2.nak = 0;
	ps2_cmd_aborted(&ps2);
	EXPECT_EQ(ps2.flags, (unsigned long)PS2_FLAG_NAK);
	EXPECT_EQ(ps2.nak, 1);
}

TEST(Ps2Ids, KeyboardIdsAreTheSixKnownBytes)
{
	int n = 0;
	for (int b = 0; b < 256; b++)
		n += ps2_is_keyboard_id(b);
	EXPECT_EQ(n, 6);
	for (unsigned char b : {0xab, 0xac, 0x2b, 0x5d, 0x60, 0x47})
		EXPECT_TRUE(ps2_is_keyboard_id(b)) << std::hex << (int)b;
}

}  // namespace
