// The small registries: hwmon numbering, the OTG transceiver slot, I2C board information and
// the first dynamic bus number, and the NMI's memory-error hooks.
#include <gtest/gtest.h>

#include "frames_world.h"
#include "host_kernel.h"

#include <quorv/edac.h>
#include <quorv/errno.h>
#include <quorv/i2c_board.h>
#include <quorv/usb_otg.h>

#include <string>

namespace {

// These registries belong to the whole program, so a test either puts back what it changed or, for
// the I2C list, measures from the values it found.
class Registries : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		world = frames_up();
		ASSERT_NE(world, nullptr);
	}
	frames_world *world = nullptr;
};

TEST_F(Registries, HwmonNumbersAreReusedLowestFirst)
{
	device *h[3];
	for (int i = 0; i < 3; i++) {
		h[i] = hwmon_device_register(world->controller);
		ASSERT_FALSE(IS_ERR(h[i]));
		EXPECT_EQ(std::string(dev_name(h[i])), "hwmon" + std::to_string(i));
	}
	// This frees the middle number while 0 and 2 stay taken, so the next device gets 1 and not 3.
	hwmon_device_unregister(h[1]);
	device *again = hwmon_device_register(world->controller);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_STREQ(dev_name(again), "hwmon1");

	// A device the class did not number is left as it is.
	device *stranger = device_create(world->led_class, nullptr, 0, nullptr, "notmon");
	hwmon_device_unregister(stranger);
	device_unregister(stranger);

	// again stands in for h[1], which is already unregistered.
	for (device *d : {h[0], again, h[2]})
		hwmon_device_unregister(d);
}

TEST_F(Registries, OneOtgTransceiverAtATime)
{
	otg_transceiver a{}, b{};
	a.dev = world->controller;
	b.dev = world->controller;
	EXPECT_EQ(otg_get_transceiver(), nullptr);
	EXPECT_EQ(otg_set_transceiver(&a), 0);
	// A filled slot refuses another transceiver until it is emptied by setting nullptr. a and b
	// are locals, so the test must also leave the slot empty.
	EXPECT_EQ(otg_set_transceiver(&b), -EBUSY);
	otg_transceiver *got = otg_get_transceiver();
	EXPECT_EQ(got, &a);
	otg_put_transceiver(got);
	otg_put_transceiver(nullptr);
	EXPECT_EQ(otg_set_transceiver(nullptr), 0);
	EXPECT_EQ(otg_set_transceiver(&b), 0);
	EXPECT_EQ(otg_set_transceiver(nullptr), 0);
}

TEST_F(Registries, I2cBoardInfoRaisesTheFirstDynamicBus)
{
	i2c_board_info chips[2] = {};
	strcpy(chips[0].type, "tmp75");
	chips[0].addr = 0x48;
	strcpy(chips[1].type, "eeprom");
	chips[1].addr = 0x50;

	// The list and the number are the program's: each run starts above the last.
	int s = __i2c_first_dynamic_bus_num;
	// The number becomes one more than the highest bus seen and never drops: bus s+3 gives s+4,
	// s+1 leaves it there, and s+7 gives s+8. A count of 0 adds no entries.
	struct {
		int bus;
		unsigned n;
		int first_dynamic;
	} cases[] = {{s + 3, 2, s + 4}, {s + 1, 1, s + 4}, {s + 3, 0, s + 4}, {s + 7, 1, s + 8}};
	size_t listed = 0;
	i2c_devinfo *info, *last = nullptr;
	list_for_each_entry(info, &__i2c_board_list, list)
		listed++;
	for (auto &c : cases) {
		EXPECT_EQ(i2c_register_board_info(c.bus, chips, c.n), 0);
		EXPECT_EQ(__i2c_first_dynamic_bus_num, c.first_dynamic);
		listed += c.n;
	}
	size_t count = 0;
	list_for_each_entry(info, &__i2c_board_list, list) {
		count++;
		last = info;
	}
	EXPECT_EQ(count, listed);
	ASSERT_NE(last, nullptr);
	// New entries go to the tail, so the last one comes from the final row, which registers only
	// chips[0].
	EXPECT_EQ(last->busnum, s + 7);
	EXPECT_STREQ(last->board_info.type, "tmp75");
}

TEST_F(Registries, EdacTakesTheNmiOnlyWhenAHandlerWantsIt)
{
	// The result is the handler count, except when polling: two handlers give 2 in state 1 but 0
	// under EDAC_OPSTATE_POLL.
	struct {
		int op_state;
		int handlers;
		int result;
	} cases[] = {{EDAC_OPSTATE_INVAL, 0, 0}, {EDAC_OPSTATE_INVAL, 1, 1}, {EDAC_OPSTATE_POLL, 2, 0}, {1, 2, 2}};
	for (auto &c : cases) {
		edac_op_state = c.op_state;
		edac_handlers.counter = c.handlers;
		EXPECT_EQ(edac_handler_set(), c.result);
	}
	int before = edac_err_assert;
	edac_atomic_assert_error();
	EXPECT_EQ(edac_err_assert, before + 1);
	// Both are program-wide, so they go back to no state and no handlers.
	edac_op_state = EDAC_OPSTATE_INVAL;
	edac_handlers.counter = 0;
}

}  // namespace
