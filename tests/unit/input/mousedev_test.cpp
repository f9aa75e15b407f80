// The mouse multiplexer through its nodes' file operations: PS/2 command answers and the wheel
// sequences, packets cut to the protocol's range, wheel and button bits per mode, a new record
// per button change, taps on touchpads, and a node whose device went away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"
#include "input_world.h"

#include "../../../drivers/input/mousedev.h"

#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/poll.h>

namespace {

using bytes = std::vector<unsigned>;

// An open node, through the character device's open as a program's open reaches it.
struct node {
	// Zeroed so that i_devices.next is null until an open links the inode, which is what the
	// destructor tests.
	inode ino{};
	file filp{};
	int open_error;

	node(unsigned major, unsigned minor)
	{
		ino.i_rdev = MKDEV(major, minor);
		// Without this flag a read on an empty queue would sleep. read_all relies on getting
		// -EAGAIN to leave its loop.
		filp.f_flags = O_NONBLOCK;
		open_error = def_chr_fops.open(&ino, &filp);
	}
	// The open linked the inode into the character device's list: a destroyed inode leaves
	// it, or the next open links a new one through this dead stack frame.
	~node()
	{
		// After a failed open there is nothing to release, so f_op is used only when the open
		// returned 0.
		if (!open_error)
			filp.f_op->release(&ino, &filp);
		if (ino.i_devices.next)
			cd_forget(&ino);
	}
	ssize_t write(const bytes &b)
	{
		std::string s;
		for (unsigned c : b)
			s += (char)c;
		return filp.f_op->write(&filp, s.data(), s.size(), &filp.f_pos);
	}
	// Everything readable now, one read call per packet or answer.
	bytes read_all(size_t chunk = 64)
	{
		bytes out;
		// chunk must not exceed these 64 bytes, since it is passed to read as the size of this
		// buffer.
		char buf[64];
		ssize_t n;
		while ((n = filp.f_op->read(&filp, buf, chunk, &filp.f_pos)) > 0)
			for (ssize_t i = 0; i < n; i++)
				out.push_back((unsigned char)buf[i]);
		// The result that ended the loop is kept, so a test can tell an empty queue (-EAGAIN) from
		// another error.
		last_read = n;
		return out;
	}
	ssize_t last_read = 0;
};

class Mousedev : public ::testing::Test {
protected:
	static void SetUpTestSuite() { input_world_once(); }
	// The multiplexer is set up anew for every test, unlike the shared world, so the first mouse a
	// test adds answers at minor base + 0.
	void SetUp() override { ASSERT_EQ(mousedev_init(), 0); }
	// Nodes are locals of the test body and are destroyed before this runs, so their release still
	// finds the multiplexer in place. The devices leave before mousedev_exit for the same reason.
	void TearDown() override
	{
		for (input_dev *dev : devs)
			input_unregister_device(dev);
		mousedev_exit();
	}

	input_dev *add_mouse(std::initializer_list<std::pair<unsigned, unsigned>> caps = {
				     {EV_KEY, BTN_LEFT}, {EV_KEY, BTN_RIGHT}, {EV_KEY, BTN_SIDE}, {EV_KEY, BTN_EXTRA},
				     {EV_REL, REL_X}, {EV_REL, REL_Y}, {EV_REL, REL_WHEEL}})
	{
		input_dev *dev = input_allocate_device();
		dev->name = "test mouse";
		for (auto [type, code] : caps)
			input_set_capability(dev, type, code);
		EXPECT_EQ(input_register_device(dev), 0);
		devs.push_back(dev);
		return dev;
	}
	// The sync closes the report. Button events sent just before a move therefore share its
	// packet, as in the button and wheel tests.
	void move(input_dev *dev, int dx, int dy, int wheel = 0)
	{
		input_event(dev, EV_REL, REL_X, dx);
		input_event(dev, EV_REL, REL_Y, dy);
		input_event(dev, EV_REL, REL_WHEEL, wheel);
		input_sync(dev);
	}

	// Devices TearDown has to unregister. A test that unregisters one itself must take it off this
	// list, or it would be unregistered twice.
	std::vector<input_dev *> devs;
};

TEST_F(Mousedev, AnswersCommandsAndSwitchesModeOnTheMagicSequences)
{
	struct command_case {
		const char *what;
		bytes written, answer;
	};
	// The rows share one node and depend on their order: a mode set by one row lasts into the next
	// until the reset row. A row that writes seven bytes still expects two back, because only the
	// answer to the last command is left to read.
	const command_case cases[] = {
		{"get id", {0xf2}, {0xfa, 0x00}},
		{"status", {0xe9}, {0xfa, 0x60, 0x03, 200}},
		{"any other byte", {0xe6}, {0xfa}},
		{"IntelliMouse sequence and id", {0xf3, 200, 0xf3, 100, 0xf3, 80, 0xf2}, {0xfa, 0x03}},
		{"still IntelliMouse", {0xf2}, {0xfa, 0x03}},
		{"Explorer sequence and id", {0xf3, 200, 0xf3, 200, 0xf3, 80, 0xf2}, {0xfa, 0x04}},
		{"reset", {0xff}, {0xfa, 0xaa, 0x00}},
		{"back to PS/2", {0xf2}, {0xfa, 0x00}},
		{"broken sequence", {0xf3, 200, 0xf3, 99, 0xf3, 80, 0xf2}, {0xfa, 0x00}},
		{"read data without motion", {0xeb}, {0xfa, 0x08, 0x00, 0x00}},
	};
	// The mixer opens with no mouse registered, which is why the read-data row gets an empty
	// motion packet.
	node mice(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + MOUSEDEV_MIX);
	ASSERT_EQ(mice.open_error, 0);
	for (const command_case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(mice.write(c.written), (ssize_t)c.written.size());
		EXPECT_EQ(mice.read_all(), c.answer);
		EXPECT_EQ(mice.last_read, -EAGAIN);
	}
}

TEST_F(Mousedev, PsauxIsTheMixerToo)
{
	node psaux(MISC_MAJOR, PSMOUSE_MINOR);
	ASSERT_EQ(psaux.open_error, 0);
	// The mouse is added after the node was opened, so this also checks that an open mixer picks
	// up a new device.
	input_dev *dev = add_mouse();
	move(dev, 5, 0);
	EXPECT_EQ(psaux.read_all(), (bytes{0x08, 5, 0}));
	node missing(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + 5);
	EXPECT_EQ(missing.open_error, -ENODEV);
}

TEST_F(Mousedev, MotionIsCutToTheProtocolRange)
{
	input_dev *dev = add_mouse();
	node mice(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + MOUSEDEV_MIX);
	node mouse0(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + 0);
	ASSERT_EQ(mouse0.open_error, 0);
	move(dev, 300, 0);
	// 300 is sent as 127 + 127 + 46, one packet per three-byte read. The mixer and the mouse's own
	// node must each deliver the full sequence.
	const bytes want = {0x08, 127, 0, 0x08, 127, 0, 0x08, 46, 0};
	EXPECT_EQ(mice.read_all(3), want);
	EXPECT_EQ(mouse0.read_all(3), want);
	// Up is positive on the wire; negative motion sets the sign bits.
	move(dev, -2, 3);
	// dx -2 goes out as 0xfe with sign bit 0x10; dy 3 is negated to -3, which is 0xfd with sign
	// bit 0x20.
	EXPECT_EQ(mice.read_all(3), (bytes{0x08 | 0x10 | 0x20, 0xfe, 0xfd}));
}

TEST_F(Mousedev, WheelAndExtraButtonsFollowTheMode)
{
	struct mode_case {
		const char *what;
		bytes sequence;
		bytes want;
	};
	const mode_case cases[] = {
		{"PS/2: the wheel is dropped, side and extra in byte 0", {}, {0x08 | 0x02 | 0x04, 0, 0}},
		{"IntelliMouse: the wheel in byte 3", {0xf3, 200, 0xf3, 100, 0xf3, 80},
		 {0x08 | 0x02 | 0x04, 0, 0, 10}},
		{"Explorer: the wheel in 7 then 3, side and extra in bits 4 and 5", {0xf3, 200, 0xf3, 200, 0xf3, 80},
		 {0x08, 0, 0, 0x07 | 0x10 | 0x20, 0x08, 0, 0, 0x03 | 0x10 | 0x20}},
	};
	input_dev *dev = add_mouse();
	for (const mode_case &c : cases) {
		SCOPED_TRACE(c.what);
		// A new node per row starts in PS/2 mode, which the first row needs as it writes no
		// sequence.
		node mice(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + MOUSEDEV_MIX);
		mice.write(c.sequence);
		// Drops the command answer, so that the next read returns motion data alone.
		mice.read_all();
		input_event(dev, EV_KEY, BTN_SIDE, 1);
		input_event(dev, EV_KEY, BTN_EXTRA, 1);
		// The wheel is negated on its way out: -10 becomes 10, which fits one IntelliMouse packet
		// but is split into 7 + 3 for Explorer.
		move(dev, 0, 0, -10);
		EXPECT_EQ(mice.read_all(4), c.want);
		// The device outlives the row, so its buttons must go up again for the next row's press to
		// be a change.
		input_event(dev, EV_KEY, BTN_SIDE, 0);
		input_event(dev, EV_KEY, BTN_EXTRA, 0);
		input_sync(dev);
		mice.read_all();
	}
}

TEST_F(Mousedev, EachButtonChangeStartsANewPacket)
{
	input_dev *dev = add_mouse();
	node mice(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + MOUSEDEV_MIX);
	move(dev, 1, 0);
	input_event(dev, EV_KEY, BTN_LEFT, 1);
	move(dev, 2, 0);
	input_event(dev, EV_KEY, BTN_LEFT, 0);
	move(dev, 3, 0);
	// Nothing is read until all three moves are queued, yet they are not summed to 6: each button
	// change closes the packet before it. 0x09 is 0x08 plus the left button bit.
	const bytes want = {0x08, 1, 0, 0x09, 2, 0, 0x08, 3, 0};
	EXPECT_EQ(mice.read_all(3), want);
}

TEST_F(Mousedev, ShortTouchOnATouchpadIsAClick)
{
	// The finger tool and absolute axes replace the default mouse capabilities, so this device is
	// handled as a touchpad.
	input_dev *pad = add_mouse({{EV_KEY, BTN_TOOL_FINGER}, {EV_KEY, BTN_TOUCH}, {EV_ABS, ABS_X},
				    {EV_ABS, ABS_Y}, {EV_ABS, ABS_PRESSURE}, {EV_ABS, ABS_TOOL_WIDTH}});
	node mice(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + MOUSEDEV_MIX);
	input_event(pad, EV_KEY, BTN_TOUCH, 1);
	input_sync(pad);
	input_event(pad, EV_KEY, BTN_TOUCH, 0);
	input_sync(pad);
	// The tap yields a press and a release packet, both without motion, although the pad never
	// sent BTN_LEFT.
	EXPECT_EQ(mice.read_all(3), (bytes{0x09, 0, 0, 0x08, 0, 0}));
}

TEST_F(Mousedev, UnpluggedNodeHangsUp)
{
	input_dev *dev = add_mouse();
	node mouse0(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + 0);
	ASSERT_EQ(mouse0.open_error, 0);
	// The node stays open across the unregistration. Its read must then fail with -ENODEV instead
	// of the -EAGAIN of an empty queue, and its later release runs with the device already gone.
	input_unregister_device(dev);
	devs.clear();
	char buf[4];
	EXPECT_EQ(mouse0.filp.f_op->read(&mouse0.filp, buf, sizeof(buf), &mouse0.filp.f_pos), -ENODEV);
	EXPECT_EQ(mouse0.filp.f_op->poll(&mouse0.filp, nullptr), (unsigned)(POLLHUP | POLLERR));
	node again(INPUT_MAJOR, MOUSEDEV_MINOR_BASE + 0);
	EXPECT_EQ(again.open_error, -ENODEV);
}

}  // namespace
