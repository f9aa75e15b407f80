// The AT keyboard on serio ports: a writable translating port whose keyboard answers the
// probe, and ports without write for the byte decoding (set 2 translated and raw: prefixes,
// the protocol bytes that are key releases, the Korean keys, unknown keys, overruns).
#include <gtest/gtest.h>

#include "ps2kbd_world.h"

#include "../../../drivers/input/keyboard/atkbd.h"

#include <quorv/bitops.h>

namespace {

struct seen {
	unsigned type, code;
	int value;
	bool operator==(const seen &) const = default;
};
std::vector<seen> events;

void rec_event(input_handle *, unsigned int type, unsigned int code, int value)
{
	if (type == EV_KEY)
		events.push_back({type, code, value});
}
int rec_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	auto *handle = new input_handle{};
	handle->dev = dev;
	handle->handler = handler;
	handle->name = "recorder";
	if (input_register_handle(handle) || input_open_device(handle))
		return -1;
	return 0;
}
void rec_disconnect(input_handle *handle)
{
	input_close_device(handle);
	input_unregister_handle(handle);
	delete handle;
}
const input_device_id every[] = {{.flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = {BIT_MASK(EV_KEY)}}, {}};
input_handler recorder = {.event = rec_event, .connect = rec_connect, .disconnect = rec_disconnect, .minor = 0,
			  .name = "recorder", .id_table = every};

seen key(unsigned code, int value) { return {EV_KEY, code, value}; }

// A PS/2 keyboard that a translating controller reports as "ab 41".
std::vector<unsigned> keyboard_answer(unsigned byte, bool &param_next)
{
	if (param_next) {
		param_next = false;
		return {0xfa};
	}
	switch (byte) {
	case 0xf2:
		return {0xfa, 0xab, 0x41};
	case 0xed:
	case 0xf3:
		param_next = true;
		return {0xfa};
	case 0xff:
		return {0xfa, 0xaa};
	default:
		return {0xfa};
	}
}

class Atkbd : public ::testing::Test {
protected:
	// The driver and the recorder stay registered for the whole program, as at boot.
	static void SetUpTestSuite()
	{
		ps2kbd_world_once();
		static bool registered;
		if (registered)
			return;
		registered = true;
		ASSERT_EQ(input_register_handler(&recorder), 0);
		ASSERT_EQ(atkbd_init(), 0);
	}
	void TearDown() override
	{
		serio_unregister_port(dev.port);
		run_serio_events();
		events.clear();
	}

	atkbd *plug(unsigned char type, bool writable)
	{
		init_scripted_port(&dev, type, writable);
		dev.answer = [param_next = false](unsigned byte) mutable { return keyboard_answer(byte, param_next); };
		serio_register_port(dev.port);
		run_serio_events();
		events.clear();
		return (atkbd *)serio_get_drvdata(dev.port);
	}
	void send(std::vector<unsigned> bytes)
	{
		for (unsigned b : bytes)
			serio_interrupt(dev.port, b, 0);
	}

	scripted_device dev;
};

TEST_F(Atkbd, AWritableKeyboardIsProbedAndProgrammed)
{
	atkbd *kbd = plug(SERIO_8042_XL, true);
	ASSERT_NE(kbd, nullptr);
	EXPECT_EQ(dev.written, (std::vector<unsigned>{0xf2, 0xed, 0x00, 0xf3, 0x00, 0xf4}));
	EXPECT_STREQ(kbd->dev->name, "AT Translated Set 2 keyboard");
	EXPECT_STREQ(kbd->dev->phys, "isa0060/serio0/input0");
	EXPECT_EQ(kbd->dev->id.bustype, BUS_I8042);
	EXPECT_EQ(kbd->dev->id.product, 1);
	EXPECT_EQ(kbd->dev->id.version, 0xab41);
	EXPECT_TRUE(test_bit(EV_LED, kbd->dev->evbit));
	EXPECT_EQ(kbd->dev->rep[REP_DELAY], 250);

	// A device that is no keyboard leaves the port unbound.
	serio_unregister_port(dev.port);
	run_serio_events();
	init_scripted_port(&dev, SERIO_8042, true);
	dev.answer = [](unsigned byte) {
		return byte == 0xf2 ? std::vector<unsigned>{0xfa, 0x00} : std::vector<unsigned>{0xfe};
	};
	serio_register_port(dev.port);
	run_serio_events();
	EXPECT_EQ(dev.port->drv, nullptr);
}

TEST_F(Atkbd, AGarbledAnswerEndsTheCommand)
{
	atkbd *kbd = plug(SERIO_8042_XL, true);
	ASSERT_NE(kbd, nullptr);
	unsigned char param = 0;  // LEDs off: command 0x10ed
	// An acknowledgement the port reports with a parity error (or a time-out) is no answer.
	for (unsigned flags : {(unsigned)SERIO_PARITY, (unsigned)SERIO_TIMEOUT}) {
		dev.answer_flags = flags;
		EXPECT_EQ(ps2_command(&kbd->ps2dev, &param, 0x10ed), -1) << flags;
		EXPECT_EQ(kbd->ps2dev.nak, 1) << flags;
		EXPECT_EQ(kbd->ps2dev.flags, 0ul) << flags;
	}
	dev.answer_flags = 0;
	EXPECT_EQ(ps2_command(&kbd->ps2dev, &param, 0x10ed), 0);
}

TEST_F(Atkbd, TranslatedBytesBecomeKeys)
{
	struct row {
		const char *what;
		std::vector<unsigned> bytes;
		std::vector<seen> keys;
	} rows[] = {
		{"a pressed and released", {0x1e, 0x9e}, {key(30, 1), key(30, 0)}},
		{"left shift's release is 0xaa", {0x2a, 0xaa}, {key(42, 1), key(42, 0)}},
		{"an E0 key", {0xe0, 0x48, 0xe0, 0xc8}, {key(103, 1), key(103, 0)}},
		{"Hangeul has no release of its own", {0xf2}, {key(122, 1), key(122, 0)}},
		{"Hanja neither", {0xf1}, {key(123, 1), key(123, 0)}},
		{"a second press inside the delay is no repeat", {0x1e, 0x1e, 0x9e}, {key(30, 1), key(30, 0)}},
		{"an overrun is counted, not a key", {0xff}, {}},
		{"an unknown key reports nothing", {0x55}, {}},
	};
	atkbd *kbd = plug(SERIO_8042_XL, false);
	ASSERT_NE(kbd, nullptr);
	EXPECT_EQ(kbd->id, 0xab00);
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		events.clear();
		send(r.bytes);
		EXPECT_EQ(events, r.keys);
	}
	EXPECT_EQ(kbd->err_count, 1u);
}

TEST_F(Atkbd, ALoneSelfTestResultReprobes)
{
	atkbd *kbd = plug(SERIO_8042_XL, false);
	ASSERT_NE(kbd, nullptr);
	send({0xaa, 0x1e});
	EXPECT_TRUE(events.empty()) << "bytes wait for the reconnect";
	EXPECT_FALSE(kbd->enabled);
	run_serio_events();
	EXPECT_TRUE(kbd->enabled);
	send({0x1e});
	EXPECT_EQ(events, (std::vector<seen>{key(30, 1)}));
}

TEST_F(Atkbd, RawSetTwoPrefixes)
{
	struct row {
		const char *what;
		std::vector<unsigned> bytes;
		std::vector<seen> keys;
	} rows[] = {
		{"a by make and break", {0x1c, 0xf0, 0x1c}, {key(30, 1), key(30, 0)}},
		{"E0 4A is the keypad slash", {0xe0, 0x4a, 0xe0, 0xf0, 0x4a}, {key(98, 1), key(98, 0)}},
		{"E1 14 77 is one pause key", {0xe1, 0x14, 0x77}, {key(119, 1)}},
	};
	atkbd *kbd = plug(SERIO_8042, false);
	ASSERT_NE(kbd, nullptr);
	EXPECT_STREQ(kbd->dev->name, "AT Raw Set 2 keyboard");
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		events.clear();
		send(r.bytes);
		EXPECT_EQ(events, r.keys);
	}
}

}  // namespace
