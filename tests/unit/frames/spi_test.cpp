// The SPI core: bus numbers, devices made from board information, chip-select and mode
// checks, transfers a master cannot carry, and the short write-then-read exchange through a
// loopback master.
#include <gtest/gtest.h>

#include "frames_world.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/string.h>

#include <string>

namespace {

// A loopback master: transmit bytes come back as receive bytes of the next transfer, and
// each message completes at once.
struct loop_state {
	int messages = 0;
	int setups = 0;
	// Holds the bytes of the latest transfer that had a transmit buffer. The longest one the tests
	// expect to get through is 32 bytes, so 64 leaves room.
	u8 last[64];
	unsigned last_len = 0;
};

int loop_setup(spi_device *spi)
{
	((loop_state *)spi_master_get_devdata(spi->master))->setups++;
	return 0;
}

// Runs the whole message inside the call, so the completion has already been signalled when a
// synchronous caller starts to wait for it.
int loop_transfer(spi_device *spi, spi_message *m)
{
	loop_state *st = (loop_state *)spi_master_get_devdata(spi->master);
	st->messages++;
	spi_transfer *t;
	list_for_each_entry(t, &m->transfers, transfer_list) {
		// Transmit is copied before receive is filled, so a transfer with both buffers reads back
		// its own bytes, inverted.
		if (t->tx_buf) {
			memcpy(st->last, t->tx_buf, t->len);
			st->last_len = t->len;
		}
		// Inverting makes an echoed byte differ from the one sent. A receive longer than the
		// stored data repeats it: after bytes 0, 1 a five-byte read gives ff, fe, ff, fe, ff. The
		// divisor falls back to 1 while nothing has been sent, which avoids a modulo by zero.
		if (t->rx_buf)
			for (unsigned i = 0; i < t->len; i++)
				((u8 *)t->rx_buf)[i] = (u8)(st->last[i % (st->last_len ? st->last_len : 1)] ^ 0xff);
		m->actual_length += t->len;
	}
	// The status is set before the callback, because the callback releases whoever waits for the
	// message; nothing here touches the message afterwards.
	m->status = 0;
	m->complete(m->context);
	return 0;
}

class Spi : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		world = frames_up();
		// A fatal failure in SetUp skips the test body, so make_master can rely on world being
		// set.
		ASSERT_NE(world, nullptr);
	}

	// The master comes back unregistered. A test that registers it ends it with
	// spi_unregister_master; one whose registration is refused drops it with put_device. The
	// default mode bits leave out SPI_CS_HIGH, which the board information test relies on.
	spi_master *make_master(s16 bus, u16 flags = 0, u16 mode_bits = SPI_CPHA | SPI_CPOL | SPI_3WIRE)
	{
		spi_master *m = spi_alloc_master(world->controller, sizeof(loop_state));
		new (spi_master_get_devdata(m)) loop_state();
		m->bus_num = bus;
		// Valid chip selects are therefore 0 to 3.
		m->num_chipselect = 4;
		m->mode_bits = mode_bits;
		m->flags = flags;
		m->setup = loop_setup;
		m->transfer = loop_transfer;
		return m;
	}

	// The lookup returns a counted reference, which is given back at once; after that the pointer
	// is only compared with null.
	bool on_bus(const char *name)
	{
		device *d = bus_find_device_by_name(&spi_bus_type, nullptr, name);
		if (d)
			put_device(d);
		return d != nullptr;
	}

	frames_world *world = nullptr;
};

spi_board_info chip(const char *alias, u16 bus, u16 cs, u8 mode = 0)
{
	spi_board_info b{};
	strlcpy(b.modalias, alias, sizeof(b.modalias));
	b.bus_num = bus;
	b.chip_select = cs;
	b.mode = mode;
	b.max_speed_hz = 1000000;
	return b;
}

TEST_F(Spi, DynamicBusNumbersCountDownFrom32766)
{
	// The numbers are the program's: the first master of the run got 32766.
	static s16 expected = 32766;
	// A negative bus number asks the core to choose one.
	spi_master *a = make_master(-1), *b = make_master(-1);
	ASSERT_EQ(spi_register_master(a), 0);
	ASSERT_EQ(spi_register_master(b), 0);
	EXPECT_EQ(a->bus_num, expected);
	EXPECT_EQ(b->bus_num, expected - 1);
	EXPECT_EQ(std::string(dev_name(&b->dev)), "spi" + std::to_string(expected - 1));
	// Repeating the test in the same process goes on downwards: 32766 and 32765 first, then 32764
	// and 32763.
	expected -= 2;
	spi_master *found = spi_busnum_to_master((u16)b->bus_num);
	EXPECT_EQ(found, b);
	// Gives back the reference taken by the lookup, so that unregistering can release the master.
	put_device(&found->dev);
	EXPECT_EQ(spi_busnum_to_master(7), nullptr);
	spi_unregister_master(a);
	spi_unregister_master(b);
}

TEST_F(Spi, RegistrationRefusals)
{
	EXPECT_EQ(spi_alloc_master(nullptr, 0), nullptr);
	spi_master *none = make_master(5);
	none->num_chipselect = 0;
	EXPECT_EQ(spi_register_master(none), -EINVAL);
	put_device(&none->dev);
}

TEST_F(Spi, BoardInfoMakesDevicesWhenTheirMasterRegisters)
{
	// Board information stays for the program: each run takes buses of its own.
	static u16 bus = 1000;
	u16 b = bus, other = (u16)(bus + 1);
	bus += 2;
	auto dev = [b](int cs) { return "spi" + std::to_string(b) + "." + std::to_string(cs); };
	// Of the four entries only the first should become a device: the second names a bus that gets
	// no master here, the third a mode outside the master's mode bits, the fourth a chip select
	// beyond its four.
	spi_board_info before[] = {chip("sensor", b, 0), chip("other-bus", other, 0),
				   chip("badmode", b, 1, SPI_CS_HIGH), chip("toohigh", b, 9)};
	ASSERT_EQ(spi_register_board_info(before, 4), 0);
	spi_master *m = make_master((s16)b);
	ASSERT_EQ(spi_register_master(m), 0);
	EXPECT_TRUE(on_bus(dev(0).c_str()));
	EXPECT_FALSE(on_bus(dev(1).c_str()));  // a mode the master lacks
	EXPECT_FALSE(on_bus(dev(9).c_str()));
	EXPECT_NE(host_log().find("cs9 >= max 4"), std::string::npos);
	EXPECT_NE(host_log().find("can't setup " + dev(1) + ", status -22"), std::string::npos);

	// Entries are matched when a master registers, so one added for a bus already up yields no
	// device.
	spi_board_info after[] = {chip("late", b, 2)};
	ASSERT_EQ(spi_register_board_info(after, 1), 0);
	EXPECT_FALSE(on_bus(dev(2).c_str()));

	// The same chip select again.
	spi_board_info dup = chip("dup", b, 0);
	EXPECT_EQ(spi_new_device(m, &dup), nullptr);
	EXPECT_NE(host_log().find("chipselect 0 already in use"), std::string::npos);

	spi_unregister_master(m);
	EXPECT_FALSE(on_bus(dev(0).c_str()));
}

TEST_F(Spi, OverlongModaliasIsCut)
{
	spi_master *m = make_master(3);
	ASSERT_EQ(spi_register_master(m), 0);
	spi_board_info b = chip("", 3, 0);
	// Fills the whole field and leaves no terminator, so the core's copy has to give up the last
	// character for one.
	memset(b.modalias, 'm', sizeof(b.modalias));
	spi_device *d = spi_new_device(m, &b);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(strlen(d->modalias), sizeof(d->modalias) - 1);
	// Neither chip() nor loop_setup sets a word size; the 8 is the core's default.
	EXPECT_EQ(d->bits_per_word, 8);
	spi_unregister_master(m);
}

TEST_F(Spi, WriteThenReadLimitsAndLoopsBack)
{
	spi_master *m = make_master(4);
	ASSERT_EQ(spi_register_master(m), 0);
	spi_board_info b = chip("loop", 4, 0);
	spi_device *d = spi_new_device(m, &b);
	ASSERT_NE(d, nullptr);

	u8 out[32], in[32] = {};
	for (int i = 0; i < 32; i++)
		out[i] = (u8)i;
	// The limit is 32 bytes for both directions together: 16 + 16 passes, 20 + 13 = 33 does not.
	// In the last row 0xffffffff + 2 wraps to 1 in 32 bits, so checking the sum alone would let it
	// through.
	struct {
		unsigned n_tx, n_rx;
		int result;
	} cases[] = {{20, 13, -EINVAL}, {16, 16, 0}, {0, 32, 0}, {32, 0, 0}, {33, 0, -EINVAL}, {0xffffffffu, 2, -EINVAL}};
	loop_state *st = (loop_state *)spi_master_get_devdata(m);
	for (auto &c : cases) {
		SCOPED_TRACE(c.n_tx);
		int messages = st->messages;
		EXPECT_EQ(spi_write_then_read(d, out, c.n_tx, in, c.n_rx), c.result);
		// Adds one for an accepted exchange and nothing for a refused one, which must not reach
		// the master.
		EXPECT_EQ(st->messages, messages + (c.result == 0));
	}
	ASSERT_EQ(spi_write_then_read(d, out, 3, in, 3), 0);
	// Bytes 0, 1, 2 went out, so the first comes back as 0 ^ 0xff = 0xff and the third as 2 ^ 0xff
	// = 0xfd.
	EXPECT_EQ(in[0], 0xff);
	EXPECT_EQ(in[2], 0xfd);
	spi_unregister_master(m);
}

TEST_F(Spi, TransfersTheMasterCannotCarryAreRefusedBeforeIt)
{
	struct {
		u16 flags;
		u8 mode;
		bool tx, rx;
		int result;
	} cases[] = {
		{0, 0, true, true, 0},
		{0, SPI_3WIRE, true, true, -EINVAL},
		{SPI_MASTER_HALF_DUPLEX, 0, true, true, -EINVAL},
		{SPI_MASTER_HALF_DUPLEX, 0, true, false, 0},
		{SPI_MASTER_NO_TX, 0, true, false, -EINVAL},
		{SPI_MASTER_NO_RX, 0, false, true, -EINVAL},
		{SPI_MASTER_NO_RX, 0, true, false, 0},
	};
	s16 bus = 10;
	for (auto &c : cases) {
		SCOPED_TRACE(bus);
		spi_master *m = make_master(bus++, c.flags);
		ASSERT_EQ(spi_register_master(m), 0);
		// The 3-wire row gets past device creation because make_master offers SPI_3WIRE by
		// default, so the refusal comes from the transfer check.
		spi_board_info b = chip("x", (u16)m->bus_num, 0, c.mode);
		spi_device *d = spi_new_device(m, &b);
		ASSERT_NE(d, nullptr);
		u8 tx[4] = {1, 2, 3, 4}, rx[4];
		spi_transfer t{};
		t.tx_buf = c.tx ? tx : nullptr;
		t.rx_buf = c.rx ? rx : nullptr;
		t.len = 4;
		spi_message msg;
		spi_message_init(&msg);
		spi_message_add_tail(&t, &msg);
		loop_state *st = (loop_state *)spi_master_get_devdata(m);
		EXPECT_EQ(spi_sync(d, &msg), c.result);
		// Each case has a new master, so its count starts at 0.
		EXPECT_EQ(st->messages, c.result == 0 ? 1 : 0);
		// Holds for refused messages too: no pointer belonging to the finished call may stay
		// behind in the message.
		EXPECT_EQ(msg.context, nullptr);
		spi_unregister_master(m);
	}
}

// A protocol driver bound by its id table, and one by its name.
int probed;
// Returning 0 accepts the device, so it stays bound to the driver.
int probe_record(spi_device *) { return ++probed, 0; }
const spi_device_id ids[] = {{"chip-a", 1}, {"chip-b", 2}, {"", 0}};
spi_driver by_table = {ids, probe_record, nullptr, nullptr, nullptr, nullptr, {}};
spi_driver by_name = {nullptr, probe_record, nullptr, nullptr, nullptr, nullptr, {}};

TEST_F(Spi, DriversBindByIdTableOrName)
{
	// No device below is called "tabled", so this driver can bind only through its id table.
	by_table.driver.name = "tabled";
	by_name.driver.name = "chip-c";
	ASSERT_EQ(spi_register_driver(&by_table), 0);
	ASSERT_EQ(spi_register_driver(&by_name), 0);
	spi_master *m = make_master(20);
	ASSERT_EQ(spi_register_master(m), 0);
	probed = 0;
	spi_board_info b[] = {chip("chip-b", 20, 0), chip("chip-c", 20, 1), chip("chip-d", 20, 2)};
	spi_device *d[3];
	for (int i = 0; i < 3; i++)
		d[i] = spi_new_device(m, &b[i]);
	// chip-b binds through the table and chip-c through the driver's name; chip-d matches neither.
	EXPECT_EQ(probed, 2);
	const spi_device_id *id = spi_get_device_id(d[0]);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(id->driver_data, 2u);
	// This device's driver has no id table, so there is no entry to return.
	EXPECT_EQ(spi_get_device_id(d[1]), nullptr);
	EXPECT_EQ(d[2]->dev.driver, nullptr);

	auto *env = new kobj_uevent_env{};
	ASSERT_EQ(spi_bus_type.uevent(&d[0]->dev, env), 0);
	EXPECT_STREQ(env->envp[0], "MODALIAS=spi:chip-b");
	delete env;

	spi_unregister_master(m);
	spi_unregister_driver(&by_table);
	spi_unregister_driver(&by_name);
}

}  // namespace
