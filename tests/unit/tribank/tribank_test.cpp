// The programmable peripheral interface chip as tribank drives it, on a simulated chip that
// records every control word and port write: directions per group, the bit instruction, the
// streaming command's checks and the interrupt's sample.
#include <gtest/gtest.h>

#include <vector>

#include "../../../drivers/staging/vantro/drivers/tribank.h"

namespace {

// The framework's part: the range and where samples and events go.
std::vector<unsigned short> samples;
// Counts events that carry VANTRO_CB_EOS and no others, because vantro_event below filters on that
// bit.
int events_seen;

// Stands in for the chip's registers. What a test writes lands in the two vectors and leaves port
// unchanged, so a read after a write still returns the preset input bytes.
struct Chip {
	unsigned char port[3] = {0x12, 0x34, 0x56};  // what the lines read
	std::vector<int> controls;
	std::vector<std::pair<int, int>> writes;  // (port, value)
	int reads = 0;
};
Chip *chip;

// The access callback given to the driver: dir 0 reads a port and anything else writes. Port
// number 3 is the control register, so its writes are kept apart from data writes. It is a plain
// function and reaches the test's chip through the global pointer, which SetUp must set before
// init makes its first control write.
int sim_chip(int dir, int port, int data, unsigned long)
{
	if (!dir) {
		chip->reads++;
		return chip->port[port];
	}
	if (port == 3)
		chip->controls.push_back(data);
	else
		chip->writes.push_back({port, data});
	return 0;
}

class Tribank : public ::testing::Test {
protected:
	Chip c;
	vantro_device dev = {};
	vantro_subdevice s = {};
	vantro_async async = {};
	void SetUp() override
	{
		chip = &c;
		samples.clear();
		events_seen = 0;
		s.device = &dev;
		// vantro_event dereferences s->async, so the interrupt test needs this link in place.
		s.async = &async;
		ASSERT_EQ(subdev_tribank_init_irq(&dev, &s, sim_chip, 0), 0);
	}
	void TearDown() override { subdev_tribank_cleanup(&dev, &s); }

	// Sends one configuration instruction and returns the handler's result: 1 after setting a
	// direction, 2 after a query, or a negative error. The query's answer comes back in data[1].
	int config(unsigned int chan, unsigned int what, unsigned int *answer = nullptr)
	{
		unsigned int data[2] = {what, 0};
		vantro_insn insn = {.insn = 0, .n = 2, .data = data, .subdev = 0, .chanspec = chan};
		int ret = s.insn_config(&dev, &s, &insn, data);
		if (answer)
			*answer = data[1];
		return ret;
	}
};

TEST_F(Tribank, ASubdeviceStartsAsTwentyFourInputs)
{
	EXPECT_EQ(s.type, VANTRO_SUBD_DIO);
	EXPECT_EQ(s.n_chan, 24);
	EXPECT_EQ(s.subdev_flags, VANTRO_SDF_READABLE | VANTRO_SDF_WRITABLE);
	EXPECT_EQ(s.range_table, &range_unipolar5);
	EXPECT_EQ(s.io_bits, 0u);
	// Bits 4, 3, 1 and 0 of the control word make port A, the high half of C, port B and the low
	// half of C inputs. 0x9B has all four set.
	EXPECT_EQ(c.controls, std::vector<int>{0x9B});
}

TEST_F(Tribank, ConfiguringALineSetsItsWholeGroup)
{
	struct Case {
		unsigned int chan;
		unsigned int io_bits;
		int control;
	} cases[] = {
		{3, 0x0000ff, 0x8B},   // port A
		{18, 0x0f0000, 0x9A},  // the low half of port C only
		{8, 0x00ff00, 0x99},   // port B
		{23, 0xf00000, 0x93},  // the high half of port C
	};
	// Making a group an output clears its input bit in 0x9B: channel 3 clears 0x10 and gives 0x8B,
	// channel 18 clears 0x01 and gives 0x9A.
	for (const Case &k : cases) {
		s.io_bits = 0;
		c.controls.clear();
		EXPECT_EQ(config(k.chan, VANTRO_OUTPUT), 1) << k.chan;
		EXPECT_EQ(s.io_bits, k.io_bits) << k.chan;
		EXPECT_EQ(c.controls, std::vector<int>{k.control}) << k.chan;
		unsigned int answer = 9;
		EXPECT_EQ(config(k.chan, VANTRO_INSN_CONFIG_DIO_QUERY, &answer), 2);
		EXPECT_EQ(answer, 1u);
		EXPECT_EQ(config(k.chan, VANTRO_INPUT), 1);
		EXPECT_EQ(s.io_bits, 0u);
		EXPECT_EQ(c.controls.back(), 0x9B);
	}
	EXPECT_EQ(config(3, 7), -EINVAL);
	EXPECT_EQ(config(24, VANTRO_OUTPUT), -EINVAL);
}

TEST_F(Tribank, BitInstructionWritesTouchedPortsAndReadsAll)
{
	unsigned int data[2] = {0, 0xffffff};
	vantro_insn insn = {};
	c.writes.clear();
	EXPECT_EQ(s.insn_bits(&dev, &s, &insn, data), 2);
	EXPECT_TRUE(c.writes.empty());  // mask 0 only reads
	EXPECT_EQ(c.reads, 3);
	// Port A is the low byte, B the middle and C the high one: 0x12, 0x34 and 0x56 make 0x563412.
	EXPECT_EQ(data[1], 0x563412u);

	data[0] = 0xff00f0;
	data[1] = 0x5a00a5;
	EXPECT_EQ(s.insn_bits(&dev, &s, &insn, data), 2);
	// Only masked bits change: 0x5a00a5 & 0xff00f0 = 0x5a00a0. A touched port is then written as a
	// whole byte, even where the mask covers half of it, as for port A.
	EXPECT_EQ(s.state, 0x5a00a0u);
	std::vector<std::pair<int, int>> want = {{0, 0xa0}, {2, 0x5a}};
	EXPECT_EQ(c.writes, want);  // port B untouched
}

TEST_F(Tribank, StreamingCommandChecks)
{
	auto good = [] {
		vantro_cmd cmd = {};
		cmd.start_src = VANTRO_TRIG_NOW;
		cmd.scan_begin_src = VANTRO_TRIG_EXT;
		cmd.convert_src = VANTRO_TRIG_FOLLOW;
		cmd.scan_end_src = VANTRO_TRIG_COUNT;
		cmd.scan_end_arg = 1;
		cmd.stop_src = VANTRO_TRIG_NONE;
		return cmd;
	};
	vantro_cmd cmd = good();
	EXPECT_EQ(s.do_cmdtest(&dev, &s, &cmd), 0);
	cmd = good();
	cmd.start_src = VANTRO_TRIG_EXT;  // an external start is refused
	EXPECT_EQ(s.do_cmdtest(&dev, &s, &cmd), 1);
	cmd = good();
	cmd.stop_src = VANTRO_TRIG_NONE | VANTRO_TRIG_COUNT;
	EXPECT_EQ(s.do_cmdtest(&dev, &s, &cmd), 1);
	cmd = good();
	cmd.scan_end_arg = 4;
	cmd.start_arg = 7;
	// Result 1 means a trigger source was refused. Result 3 means the sources passed but arguments
	// had to be corrected, and the corrected values are left in cmd.
	EXPECT_EQ(s.do_cmdtest(&dev, &s, &cmd), 3);
	EXPECT_EQ(cmd.scan_end_arg, 1u);
	EXPECT_EQ(cmd.start_arg, 0u);
	EXPECT_EQ(s.do_cmd(&dev, &s), 0);
	EXPECT_EQ(s.cancel(&dev, &s), 0);
}

TEST_F(Tribank, InterruptAppendsPortsAAndBAsOneSample)
{
	EXPECT_EQ(subdev_tribank_interrupt(&dev, &s), 1);
	// Port A's 0x12 is the low byte and B's 0x34 the high one. Port C is not part of the sample.
	EXPECT_EQ(samples, std::vector<unsigned short>{0x3412});
	EXPECT_EQ(events_seen, 1);
}

}  // namespace

extern "C" {
const vantro_lrange range_unipolar5 = {1, {{0, 5000000, 0}}};
int vantro_buf_put(vantro_async *, unsigned short sample)
{
	samples.push_back(sample);
	return 0;
}
void vantro_event(vantro_device *, vantro_subdevice *s)
{
	if (s->async->events & VANTRO_CB_EOS)
		events_seen++;
	// Clearing the bits after counting keeps one end of scan from being counted again at the next
	// event.
	s->async->events = 0;
}
int vantro_driver_register(vantro_driver *) { return 0; }
int vantro_driver_unregister(vantro_driver *) { return 0; }
}
