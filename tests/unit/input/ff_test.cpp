// Force feedback: slot allocation and ownership by file, type and waveform checks, the rumble
// conversion for periodic-only devices, flushes, and play, gain and autocentre events arriving
// through the ordinary event path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/input.h>

namespace {

// The stub driver callbacks below append one line per call here, in call order, so a test can
// compare a whole sequence at once. SetUp empties it, and tests clear it again before a step whose
// calls they compare.
std::vector<std::string> ops;
// The effect as the driver got it, after any conversion by the core. SetUp does not reset it, so
// it means something only after a successful upload.
ff_effect last_upload;
int erase_error;

// A non-null old effect means that the upload replaces a filled slot, and the log line tells the
// two cases apart.
int ff_upload(input_dev *, ff_effect *effect, ff_effect *old)
{
	last_upload = *effect;
	ops.push_back("upload " + std::to_string(effect->id) + (old ? " over old" : " new"));
	return 0;
}
int ff_erase(input_dev *, int id)
{
	// Logged before the result is chosen, so a failing erase leaves its line too.
	ops.push_back("erase " + std::to_string(id));
	return erase_error;
}
int ff_playback(input_dev *, int id, int value)
{
	ops.push_back("play " + std::to_string(id) + " " + std::to_string(value));
	return 0;
}
void ff_gain(input_dev *, u16 gain) { ops.push_back("gain " + std::to_string(gain)); }
void ff_autocenter(input_dev *, u16 m) { ops.push_back("autocenter " + std::to_string(m)); }

class ForceFeedback : public ::testing::Test {
protected:
	void SetUp() override
	{
		ops.clear();
		erase_error = 0;
		dev = input_allocate_device();
		// FF_SPRING, FF_TRIANGLE and FF_AUTOCENTER are left out on purpose: later tests need
		// something the device does not declare.
		for (unsigned code : {FF_PERIODIC, FF_CONSTANT, FF_SINE, FF_SQUARE, FF_GAIN})
			input_set_capability(dev, EV_FF, code);
		// Four slots give ids 0 to 3. The callbacks below are written through dev->ff, so creation
		// has to succeed first.
		ASSERT_EQ(input_ff_create(dev, 4), 0);
		dev->ff->upload = ff_upload;
		dev->ff->erase = ff_erase;
		dev->ff->playback = ff_playback;
		dev->ff->set_gain = ff_gain;
		dev->ff->set_autocenter = ff_autocenter;
	}
	void TearDown() override { input_free_device(dev); }

	// An id of -1 asks for a free slot, and the upload writes the chosen one back; any other id
	// names the slot to replace.
	static ff_effect periodic(s16 id, u16 waveform = FF_SINE)
	{
		ff_effect e{};
		e.type = FF_PERIODIC;
		e.id = id;
		e.u.periodic.waveform = waveform;
		return e;
	}

	input_dev *dev;
	// The files serve only as identities: a slot's owner is compared by address.
	file a{}, b{};
};

TEST_F(ForceFeedback, CreationDeclaresWhatTheHardwarePlays)
{
	EXPECT_TRUE(test_bit(EV_FF, dev->evbit));
	EXPECT_TRUE(test_bit(FF_RUMBLE, dev->ffbit)) << "periodic hardware plays rumble too";
	// Rumble is offered to users in dev->ffbit but is absent from the hardware's own set, since it
	// has to be converted before it reaches the driver.
	EXPECT_FALSE(test_bit(FF_RUMBLE, dev->ff->ffbit));
	EXPECT_EQ(dev->event, input_ff_event);

	input_dev *none = input_allocate_device();
	// After the refused creation the device has no force feedback, hence -ENOSYS from the calls
	// below.
	EXPECT_EQ(input_ff_create(none, 0), -EINVAL);
	EXPECT_NE(host_log().find("ff-core: cannot allocate device without any effects\n"), std::string::npos);
	ff_effect e = periodic(-1);
	EXPECT_EQ(input_ff_upload(none, &e, &a), -ENOSYS);
	EXPECT_EQ(input_ff_erase(none, 0, &a), -ENOSYS);
	input_free_device(none);
}

TEST_F(ForceFeedback, RumbleBecomesASineOnPeriodicHardware)
{
	struct rumble_case {
		u16 strong, weak;
		s16 magnitude;
	};
	// The magnitude is strong / 3 + weak / 6. Full scale gives 0x5555 + 0x2aaa = 0x7fff, which
	// just fits the signed field; 0x3000 / 3 is 0x1000 and 0x600 / 6 is 0x100.
	const rumble_case cases[] = {{0xffff, 0xffff, 0x7fff}, {0x3000, 0, 0x1000}, {0, 0x600, 0x100}};
	for (const rumble_case &c : cases) {
		ff_effect e{};
		e.type = FF_RUMBLE;
		e.id = -1;
		e.u.rumble.strong_magnitude = c.strong;
		e.u.rumble.weak_magnitude = c.weak;
		ASSERT_EQ(input_ff_upload(dev, &e, &a), 0);
		EXPECT_EQ(last_upload.type, FF_PERIODIC);
		EXPECT_EQ(last_upload.u.periodic.waveform, FF_SINE);
		EXPECT_EQ(last_upload.u.periodic.period, 50);
		EXPECT_EQ(last_upload.u.periodic.magnitude, c.magnitude);
		EXPECT_EQ(last_upload.u.periodic.envelope.attack_level, 0);
		ASSERT_EQ(input_ff_erase(dev, e.id, &a), 0);
	}
}

TEST_F(ForceFeedback, UploadsAreCheckedAgainstTheDevice)
{
	struct upload_case {
		const char *what;
		u16 type, waveform;
		int result;
	};
	const upload_case cases[] = {
		{"type below the range", 0x4f, 0, -EINVAL},
		{"type above the range", 0x58, 0, -EINVAL},
		{"undeclared type", FF_SPRING, 0, -EINVAL},
		{"undeclared waveform", FF_PERIODIC, FF_TRIANGLE, -EINVAL},
		{"waveform out of range", FF_PERIODIC, 0x5e, -EINVAL},
		{"declared", FF_PERIODIC, FF_SQUARE, 0},
		{"constant", FF_CONSTANT, 0, 0},
	};
	for (const upload_case &c : cases) {
		SCOPED_TRACE(c.what);
		ff_effect e{};
		e.type = c.type;
		e.id = -1;
		// This writes into the union whatever the type is. Rows of other types carry 0 here, so
		// their own parameters stay zero.
		e.u.periodic.waveform = c.waveform;
		EXPECT_EQ(input_ff_upload(dev, &e, &a), c.result);
	}
}

TEST_F(ForceFeedback, SlotsBelongToTheFileThatFilledThem)
{
	for (int i = 0; i < 4; i++) {
		ff_effect e = periodic(-1);
		// File a fills slots 0 and 1, file b slots 2 and 3.
		ASSERT_EQ(input_ff_upload(dev, &e, i < 2 ? &a : &b), 0);
		EXPECT_EQ(e.id, i);
	}
	ff_effect fifth = periodic(-1);
	EXPECT_EQ(input_ff_upload(dev, &fifth, &a), -ENOSPC);

	// Another file may neither replace nor erase slot 0; a different type fails even for the owner.
	ff_effect replace = periodic(0);
	EXPECT_EQ(input_ff_upload(dev, &replace, &b), -EACCES);
	EXPECT_EQ(input_ff_erase(dev, 0, &b), -EACCES);
	ff_effect square = periodic(0, FF_SQUARE);
	// Both effects are FF_PERIODIC, so for this type the waveform has to match as well.
	EXPECT_EQ(input_ff_upload(dev, &square, &a), -EINVAL);
	EXPECT_EQ(dev->ff->effects[0].u.periodic.waveform, FF_SINE);
	ff_effect out_of_range = periodic(4);
	EXPECT_EQ(input_ff_upload(dev, &out_of_range, &a), -EINVAL);
	ops.clear();
	EXPECT_EQ(input_ff_upload(dev, &replace, &a), 0);
	EXPECT_EQ(ops, (std::vector<std::string>{"upload 0 over old"}));

	// A failed driver erase gives the slot back.
	erase_error = -EIO;
	EXPECT_EQ(input_ff_erase(dev, 1, &a), -EIO);
	EXPECT_EQ(dev->ff->effect_owners[1], &a);
	erase_error = 0;

	// Play events for a slot come from anyone; the flush of a file frees only its slots.
	ops.clear();
	input_event(dev, EV_FF, 0, 3);
	input_event(dev, EV_FF, 3, 1);
	input_event(dev, EV_FF, 5, 1);  // no such slot
	EXPECT_EQ(ops, (std::vector<std::string>{"play 0 3", "play 3 1"}));
	ops.clear();
	ASSERT_EQ(dev->flush(dev, &b), 0);
	// Each slot is stopped with a play of 0 before it is erased.
	EXPECT_EQ(ops, (std::vector<std::string>{"play 2 0", "erase 2", "play 3 0", "erase 3"}));
	EXPECT_EQ(dev->ff->effect_owners[0], &a);
	EXPECT_EQ(dev->ff->effect_owners[2], nullptr);
}

TEST_F(ForceFeedback, GainAndAutocentreNeedTheirCapability)
{
	input_event(dev, EV_FF, FF_GAIN, 0x8000);
	// The driver takes a u16, in which 0x10000 would turn into a gain of 0, so the event has to be
	// dropped before the call.
	input_event(dev, EV_FF, FF_GAIN, 0x10000);
	// The set_autocenter callback is in place, so it is the undeclared capability that stops this
	// one.
	input_event(dev, EV_FF, FF_AUTOCENTER, 5);  // not declared
	input_event(dev, EV_FF, FF_GAIN, -1);       // negative values never reach the device
	EXPECT_EQ(ops, (std::vector<std::string>{"gain 32768"}));
}

TEST_F(ForceFeedback, EffectsFromUserSpaceMustHaveTheExactSize)
{
	ff_effect src = periodic(-1), dst{};
	EXPECT_EQ(input_ff_effect_from_user((const char *)&src, sizeof(src) - 1, &dst), -EINVAL);
	EXPECT_EQ(input_ff_effect_from_user((const char *)&src, sizeof(src) + 1, &dst), -EINVAL);
	EXPECT_EQ(input_ff_effect_from_user((const char *)&src, sizeof(src), &dst), 0);
	EXPECT_EQ(dst.u.periodic.waveform, FF_SINE);
}

}  // namespace
