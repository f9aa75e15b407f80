// The tty core against a fake driver: the driver table and device names, open and release
// counting, write chunking, line-discipline switching with its restore on failure, and the
// flip buffers' steps, limit and delivery order.
#include <gtest/gtest.h>

#include "capable_host.h"
#include "device_class_host.h"
#include "host_kernel.h"
#include "n_tty_record_host.h"
#include "tty_world.h"

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/ve.h>
#include <quorv/workqueue.h>

#include <string>
#include <vector>

namespace {

// The number above this one must stay without a driver, because the open-error test expects
// -ENODEV there.
constexpr int FAKE_MAJOR = 240;

// What the driver callbacks record, and the result the next opens are to return. SetUp clears it,
// so counts start at 0 in each test.
struct fake_driver_state {
	int opens, closes;
	int open_error;
	std::string written;
};
fake_driver_state fake;

int fake_open(tty_struct *, file *)
{
	// Counted before the error is returned, so a failed open shows up in opens as well.
	fake.opens++;
	return fake.open_error;
}
void fake_close(tty_struct *, file *) { fake.closes++; }
int fake_write(tty_struct *, const unsigned char *buf, int count)
{
	fake.written.append((const char *)buf, (size_t)count);
	return count;
}
int fake_write_room(tty_struct *) { return 4096; }

// There is no put_char or chars_in_buffer entry here on purpose of the fallback test: adding one
// would take the core's default path out of its reach.
const tty_operations fake_ops = {
	.open = fake_open,
	.close = fake_close,
	.write = fake_write,
	.write_room = fake_write_room,
};

class TtyTest : public ::testing::Test {
protected:
	// A driver stored here is unregistered and put by TearDown. A test that makes a further driver
	// has to put it itself.
	tty_driver *driver = nullptr;

	void SetUp() override
	{
		host_reset();
		fake = {};
		ASSERT_EQ(tty_world_start(), 0);
	}
	void TearDown() override
	{
		if (driver) {
			tty_unregister_driver(driver);
			put_tty_driver(driver);
		}
		// Releasing a line leaves work on the shared queue. It has to run before the tty world it
		// uses is stopped.
		flush_scheduled_work();
		tty_world_stop();
	}
	// Allocates and fills a driver without registering it, so that a test can still change its
	// type, major or flags first.
	tty_driver *make_driver(int lines, const char *name = "fake", int flags = 0)
	{
		tty_driver *d = alloc_tty_driver(lines);
		d->owner = nullptr;
		d->driver_name = name;
		d->name = name;
		d->major = FAKE_MAJOR;
		d->minor_start = 0;
		d->type = TTY_DRIVER_TYPE_SERIAL;
		d->init_termios = tty_std_termios;
		d->flags = flags;
		tty_set_operations(d, &fake_ops);
		return d;
	}
	void register_fake(int lines = 4)
	{
		driver = make_driver(lines);
		ASSERT_EQ(tty_register_driver(driver), 0);
	}
};

TEST_F(TtyTest, RegistrationFillsTheTableAndNamesEveryLine)
{
	register_fake(3);
	EXPECT_TRUE(driver->flags & TTY_DRIVER_INSTALLED);
	// The newest driver sits at the front of the list.
	EXPECT_EQ(tty_drivers.next, &driver->tty_drivers);
	const auto &nodes = host_class_devices();
	ASSERT_EQ(nodes.size(), 3u);
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ(nodes[i].name, "fake" + std::to_string(i));
		EXPECT_EQ(nodes[i].devt, MKDEV(FAKE_MAJOR, i));
		EXPECT_EQ(nodes[i].class_name, "tty");
	}
	// The same numbers cannot be taken twice.
	tty_driver *again = make_driver(3, "again");
	// The refused driver is not the one in the fixture's field, so it is put by hand on the next
	// line.
	EXPECT_EQ(tty_register_driver(again), -EBUSY);
	put_tty_driver(again);
}

TEST_F(TtyTest, DeviceNamesOfPtyAndInvalidLines)
{
	// With the dynamic flag, registration creates no device nodes. The loop below can therefore
	// register single lines and look at the name each one gets.
	driver = make_driver(256, "pty", TTY_DRIVER_DYNAMIC_DEV);
	driver->type = TTY_DRIVER_TYPE_PTY;
	driver->subtype = PTY_TYPE_MASTER;
	ASSERT_EQ(tty_register_driver(driver), 0);
	EXPECT_TRUE(host_class_devices().empty());

	struct {
		unsigned index;
		short subtype;
		const char *name;
	} cases[] = {
		{31, PTY_TYPE_MASTER, "ptyqf"},
		{0, PTY_TYPE_MASTER, "ptyp0"},
		{255, PTY_TYPE_SLAVE, "ttyef"},
	};
	// The index gives two characters: its high four bits pick from p to z and then a to e, and its
	// low four bits are a hex digit. 31 is 0x1f, hence q and f; 255 is 0xff, hence e and f. The
	// subtype chooses between the pty and tty prefixes.
	for (auto &c : cases) {
		driver->subtype = c.subtype;
		tty_register_device(driver, c.index, nullptr);
		ASSERT_FALSE(host_class_devices().empty());
		EXPECT_EQ(host_class_devices().back().name, c.name);
		tty_unregister_device(driver, c.index);
	}
	host_log_clear();
	// The driver has 256 lines, so 255 is the last valid index. The error comes back encoded in
	// the pointer.
	EXPECT_EQ(PTR_ERR(tty_register_device(driver, 256, nullptr)), -EINVAL);
	EXPECT_NE(host_log().find("Attempt to register invalid tty line number  (256)."),
		  std::string::npos);
}

// A container's pty driver takes the host's numbers again: opens from inside it reach its own
// driver, opens from the host the host's, and dropping it leaves the host's numbers held.
TEST_F(TtyTest, AContainersPtyDriverSharesTheHostsNumbers)
{
	auto make_pts = [this] {
		tty_driver *d = make_driver(4, "pts");
		d->major = 136;
		d->type = TTY_DRIVER_TYPE_PTY;
		d->subtype = PTY_TYPE_SLAVE;
		return d;
	};
	driver = make_pts();
	ASSERT_EQ(tty_register_driver(driver), 0);

	static ve_struct ve1;
	ve1 = {};
	ve1.veid = 101;
	ve1.counter.counter = 1;  // held by its management code
	// From here until the saved environment is put back, registrations and opens act as if made
	// inside the container.
	ve_struct *saved = set_exec_env(&ve1);
	tty_driver *own = make_pts();
	ASSERT_EQ(tty_register_driver(own), 0);
	tty_open_file in_ve(MKDEV(136, 1));
	// The device number is the same as the host's. The current environment decides which of the
	// two drivers answers.
	ASSERT_EQ(tty_open(&in_ve.ino, &in_ve.filp), 0);
	EXPECT_EQ(in_ve.tty()->driver, own);
	EXPECT_EQ(tty_release(&in_ve.ino, &in_ve.filp), 0);
	// Lets the work left by the release run before the container's driver is taken away.
	flush_scheduled_work();
	tty_unregister_driver(own);
	put_tty_driver(own);
	tty_open_file none(MKDEV(136, 1));
	// With its own driver gone, the container gets an error and does not fall back to the host's
	// driver, which is still registered.
	EXPECT_EQ(tty_open(&none.ino, &none.filp), -ENODEV);
	set_exec_env(saved);
	// The count is back at the 1 it started with, so registration and opens left no reference on
	// the container behind.
	EXPECT_EQ(ve1.counter.counter, 1);

	tty_open_file host(MKDEV(136, 1));
	ASSERT_EQ(tty_open(&host.ino, &host.filp), 0);
	EXPECT_EQ(host.tty()->driver, driver);
	EXPECT_EQ(tty_release(&host.ino, &host.filp), 0);
	EXPECT_EQ(register_chrdev_region(MKDEV(136, 0), 1, "again"), -EBUSY);
}

TEST_F(TtyTest, OpenAndReleaseCountTheLine)
{
	register_fake();
	// Two files on the same device number: they must share one tty_struct.
	tty_open_file a(MKDEV(FAKE_MAJOR, 2)), b(MKDEV(FAKE_MAJOR, 2));
	ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
	tty_struct *tty = a.tty();
	ASSERT_NE(tty, nullptr);
	EXPECT_EQ(tty->count, 1);
	EXPECT_STREQ(tty->name, "fake2");
	EXPECT_EQ(driver->ttys[2], tty);
	EXPECT_EQ(tty->termios, driver->termios[2]);
	EXPECT_EQ(tty->termios->c_ospeed, 38400u);
	EXPECT_EQ(host_n_tty.opens, 1);

	ASSERT_EQ(tty_open(&b.ino, &b.filp), 0);
	EXPECT_EQ(b.tty(), tty);
	EXPECT_EQ(tty->count, 2);
	EXPECT_EQ(fake.opens, 2);
	EXPECT_EQ(host_n_tty.opens, 1);  // the discipline opens once per line

	EXPECT_EQ(tty_release(&b.ino, &b.filp), 0);
	EXPECT_EQ(tty->count, 1);
	EXPECT_EQ(driver->ttys[2], tty);
	EXPECT_EQ(host_n_tty.closes, 0);

	// Noted while the line is open, to compare with the pointer found after the line is gone.
	ktermios *saved = driver->termios[2];
	EXPECT_EQ(tty_release(&a.ino, &a.filp), 0);
	// The driver's close runs for each file released, while the discipline's close runs once, at
	// the last release.
	EXPECT_EQ(fake.closes, 2);
	// The slot is already empty when the release returns, before the queued work has run.
	EXPECT_EQ(driver->ttys[2], nullptr);
	EXPECT_EQ(host_n_tty.closes, 1);
	flush_scheduled_work();
	// Settings outlive the line unless the driver resets them.
	EXPECT_EQ(driver->termios[2], saved);

	// A new open builds a new line on the saved settings.
	tty_open_file c(MKDEV(FAKE_MAJOR, 2));
	ASSERT_EQ(tty_open(&c.ino, &c.filp), 0);
	EXPECT_EQ(c.tty()->termios, saved);
	EXPECT_EQ(tty_release(&c.ino, &c.filp), 0);
}

TEST_F(TtyTest, OpenErrorsLeaveTheLineAsItWas)
{
	register_fake();
	tty_open_file none(MKDEV(FAKE_MAJOR + 1, 0));
	EXPECT_EQ(tty_open(&none.ino, &none.filp), -ENODEV);
	// The driver has four lines, 0 to 3, so minor 4 belongs to nobody.
	tty_open_file beyond(MKDEV(FAKE_MAJOR, 4));
	EXPECT_EQ(tty_open(&beyond.ino, &beyond.filp), -ENODEV);

	// A driver open that fails releases the new line again.
	fake.open_error = -EIO;
	tty_open_file a(MKDEV(FAKE_MAJOR, 1));
	EXPECT_EQ(tty_open(&a.ino, &a.filp), -EIO);
	EXPECT_EQ(driver->ttys[1], nullptr);
	// The driver's close is called even though its open failed, so a driver must cope with a close
	// after a failed open.
	EXPECT_EQ(fake.closes, 1);

	// On a line open elsewhere, the failure leaves the count of the other opener.
	fake.open_error = 0;
	tty_open_file b(MKDEV(FAKE_MAJOR, 1));
	ASSERT_EQ(tty_open(&b.ino, &b.filp), 0);
	fake.open_error = -EIO;
	EXPECT_EQ(tty_open(&a.ino, &a.filp), -EIO);
	// The failed opener's own count was taken back, and the other file's line stays in its slot.
	EXPECT_EQ(b.tty()->count, 1);
	EXPECT_EQ(driver->ttys[1], b.tty());

	// A discipline that cannot open clears the slot.
	fake.open_error = 0;
	// This time the driver's open would succeed, so the error can only come from the discipline.
	host_n_tty.open_error = -ENOMEM;
	tty_open_file c(MKDEV(FAKE_MAJOR, 3));
	EXPECT_EQ(tty_open(&c.ino, &c.filp), -ENOMEM);
	EXPECT_EQ(driver->ttys[3], nullptr);
	host_n_tty.open_error = 0;

	EXPECT_EQ(tty_release(&b.ino, &b.filp), 0);
}

TEST_F(TtyTest, ClosingLineCannotBeReopened)
{
	register_fake();
	tty_open_file a(MKDEV(FAKE_MAJOR, 0)), b(MKDEV(FAKE_MAJOR, 0));
	ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
	// Set by hand to imitate a last release in progress. The open must fail without raising the
	// count, and the bit is cleared again before the real release.
	set_bit(TTY_CLOSING, &a.tty()->flags);
	EXPECT_EQ(tty_open(&b.ino, &b.filp), -EIO);
	EXPECT_EQ(a.tty()->count, 1);
	clear_bit(TTY_CLOSING, &a.tty()->flags);
	EXPECT_EQ(tty_release(&a.ino, &a.filp), 0);
}

TEST_F(TtyTest, ExclusiveLineRefusesUnprivilegedOpeners)
{
	register_fake();
	tty_open_file a(MKDEV(FAKE_MAJOR, 0)), b(MKDEV(FAKE_MAJOR, 0)), c(MKDEV(FAKE_MAJOR, 0));
	ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
	set_bit(TTY_EXCLUSIVE, &a.tty()->flags);
	host_set_capable(false);
	EXPECT_EQ(tty_open(&b.ino, &b.filp), -EBUSY);
	EXPECT_EQ(a.tty()->count, 1);
	// The exclusive bit is still set: a privileged opener passes it, and is counted like any
	// other.
	host_set_capable(true);
	ASSERT_EQ(tty_open(&c.ino, &c.filp), 0);
	EXPECT_EQ(a.tty()->count, 2);
	EXPECT_EQ(tty_release(&c.ino, &c.filp), 0);
	EXPECT_EQ(tty_release(&a.ino, &a.filp), 0);
}

TEST_F(TtyTest, HungUpFileOperations)
{
	file f{};
	char c;
	// The comma expression installs the operations first and then yields f, whose address is
	// passed on.
	EXPECT_TRUE(tty_hung_up_p(&(f.f_op = &hung_up_tty_fops, f)));
	// After a hangup a reader sees end of file, while a writer gets an error.
	EXPECT_EQ(hung_up_tty_fops.read(&f, &c, 1, nullptr), 0);
	EXPECT_EQ(hung_up_tty_fops.write(&f, &c, 1, nullptr), -EIO);
	EXPECT_EQ(hung_up_tty_fops.poll(&f, nullptr), 0x15Du);
	// Hung-up ioctls do not share one error: this request gets -ENOTTY and the next one -EIO.
	EXPECT_EQ(hung_up_tty_fops.unlocked_ioctl(&f, 0x5410, 0), -ENOTTY);
	EXPECT_EQ(hung_up_tty_fops.unlocked_ioctl(&f, 0x5401, 0), -EIO);
	f.f_op = &tty_fops;
	EXPECT_FALSE(tty_hung_up_p(&f));
}

TEST_F(TtyTest, WritesGoInChunksThroughAGrowingBounceBuffer)
{
	register_fake();
	tty_open_file a(MKDEV(FAKE_MAJOR, 0));
	ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
	tty_struct *tty = a.tty();

	std::string small(100, 'x');
	EXPECT_EQ(tty_write(&a.filp, small.data(), small.size(), nullptr), 100);
	// write_cnt is the size of the bounce buffer and not the bytes written. A 100-byte write still
	// allocates 1024.
	EXPECT_EQ(tty->write_cnt, 1024);

	std::string big(10000, 'y');
	host_n_tty.writes.clear();
	EXPECT_EQ(tty_write(&a.filp, big.data(), big.size(), nullptr), 10000);
	EXPECT_EQ(tty->write_cnt, TTY_WRITE_CHUNK);
	// Four full chunks of 2048 make 8192, and the remaining 1808 bytes go last.
	EXPECT_EQ(host_n_tty.writes, (std::vector<size_t>{2048, 2048, 2048, 2048, 1808}));

	// The buffer never shrinks; without splitting the chunk is 64 KiB.
	set_bit(TTY_NO_WRITE_SPLIT, &tty->flags);
	host_n_tty.writes.clear();
	EXPECT_EQ(tty_write(&a.filp, big.data(), big.size(), nullptr), 10000);
	// 10000 bytes are below the 64 KiB chunk, so the discipline gets them in one call and the
	// buffer grows to hold them.
	EXPECT_EQ(host_n_tty.writes, (std::vector<size_t>{10000}));
	EXPECT_EQ(tty->write_cnt, 10000);

	set_bit(TTY_IO_ERROR, &tty->flags);
	EXPECT_EQ(tty_write(&a.filp, small.data(), small.size(), nullptr), -EIO);
	char c;
	EXPECT_EQ(tty_read(&a.filp, &c, 1, nullptr), -EIO);
	// Cleared so that the release below works on a line in its normal state.
	clear_bit(TTY_IO_ERROR, &tty->flags);
	EXPECT_EQ(tty_release(&a.ino, &a.filp), 0);
}

TEST_F(TtyTest, PutCharAndWriteRoomFallBackWithoutDriverSlots)
{
	register_fake();
	tty_open_file a(MKDEV(FAKE_MAJOR, 0));
	ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
	// The fake driver has no slot for single characters, so the byte arrives through its ordinary
	// write.
	EXPECT_EQ(tty_put_char(a.tty(), 'Q'), 1);
	EXPECT_EQ(fake.written, "Q");
	EXPECT_EQ(tty_write_room(a.tty()), 4096);
	// Without a driver slot the count of waiting characters is reported as 0.
	EXPECT_EQ(tty_chars_in_buffer(a.tty()), 0);
	char buf[64];
	EXPECT_STREQ(tty_name(nullptr, buf), "NULL tty");
	EXPECT_EQ(tty_devnum(a.tty()), MKDEV(FAKE_MAJOR, 0));
	EXPECT_EQ(tty_release(&a.ino, &a.filp), 0);
}

// A second discipline for the switching tests.
struct other_ldisc_state {
	int opens, closes, open_error;
};
other_ldisc_state other;
int other_open(tty_struct *)
{
	// Unlike fake_open, a refused open is not counted, so opens holds successes only.
	if (other.open_error)
		return other.open_error;
	other.opens++;
	return 0;
}
void other_close(tty_struct *) { other.closes++; }
// The core keeps its reference count in this object, so the tests share it. Each one must drop its
// uses before number 5 can be unregistered.
tty_ldisc_ops other_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "other",
	.open = other_open,
	.close = other_close,
};

class TtyLdiscTest : public TtyTest {
protected:
	// Only the device number is fixed here. The open itself waits until SetUp has registered the
	// driver.
	tty_open_file a{MKDEV(FAKE_MAJOR, 0)};
	void SetUp() override
	{
		TtyTest::SetUp();
		other = {};
		ASSERT_EQ(tty_register_ldisc(5, &other_ops), 0);
		register_fake();
		ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
	}
	void TearDown() override
	{
		// A test may have released the file already, as the switching test does. A second release
		// must then be skipped.
		if (a.filp.private_data)
			tty_release(&a.ino, &a.filp);
		// The line's teardown has to finish first, because a discipline still in use cannot be
		// unregistered.
		flush_scheduled_work();
		tty_unregister_ldisc(5);
		TtyTest::TearDown();
	}
};

TEST_F(TtyLdiscTest, SwitchClosesTheOldAndOpensTheNew)
{
	tty_struct *tty = a.tty();
	ASSERT_EQ(tty_set_ldisc(tty, 5), 0);
	EXPECT_EQ(tty->ldisc->ops, &other_ops);
	EXPECT_EQ(tty->termios->c_line, 5);
	EXPECT_EQ(other.opens, 1);
	// The one close is N_TTY's, opened when SetUp opened the line.
	EXPECT_EQ(host_n_tty.closes, 1);
	EXPECT_TRUE(test_bit(TTY_LDISC, &tty->flags));
	EXPECT_FALSE(test_bit(TTY_LDISC_CHANGING, &tty->flags));

	// To the number it already runs: nothing closes or opens.
	EXPECT_EQ(tty_set_ldisc(tty, 5), 0);
	EXPECT_EQ(other.opens, 1);
	EXPECT_EQ(other.closes, 0);

	// In use: the kind cannot go.
	EXPECT_EQ(tty_unregister_ldisc(5), -EBUSY);

	// The last release closes it and the next line starts on N_TTY.
	tty_release(&a.ino, &a.filp);
	EXPECT_EQ(other.closes, 1);
	flush_scheduled_work();
	// The other settings of a line are kept for the next open, but the discipline number goes back
	// to the default.
	EXPECT_EQ(driver->termios[0]->c_line, N_TTY);
	EXPECT_EQ(tty_unregister_ldisc(5), 0);
	// Puts number 5 back as SetUp left it, ready for the unregistration in TearDown.
	EXPECT_EQ(tty_register_ldisc(5, &other_ops), 0);
}

TEST_F(TtyLdiscTest, FailedOpenRestoresTheOldDiscipline)
{
	tty_struct *tty = a.tty();
	other.open_error = -ENOSPC;
	EXPECT_EQ(tty_set_ldisc(tty, 5), -ENOSPC);
	EXPECT_EQ(tty->ldisc->ops, &tty_ldisc_N_TTY);
	EXPECT_EQ(tty->termios->c_line, N_TTY);
	EXPECT_EQ(host_n_tty.closes, 1);
	// One open from SetUp and one from the restore.
	EXPECT_EQ(host_n_tty.opens, 2);  // reopened
	EXPECT_TRUE(test_bit(TTY_LDISC_OPEN, &tty->flags));
	EXPECT_TRUE(test_bit(TTY_LDISC, &tty->flags));
	// The failed kind holds no reference.
	EXPECT_EQ(other_ops.refcount, 0);
}

TEST_F(TtyLdiscTest, NumbersOutsideTheTableOrUnregistered)
{
	for (int n : {-1, NR_LDISCS, 100})
		EXPECT_EQ(tty_register_ldisc(n, &other_ops), -EINVAL) << n;
	EXPECT_EQ(tty_unregister_ldisc(NR_LDISCS), -EINVAL);
	EXPECT_EQ(tty_set_ldisc(a.tty(), NR_LDISCS), -EINVAL);
	// 7 lies within the table but has no discipline registered, and gives the same error as a
	// number outside it.
	EXPECT_EQ(tty_set_ldisc(a.tty(), 7), -EINVAL);
	EXPECT_EQ(a.tty()->ldisc->ops, &tty_ldisc_N_TTY);
}

TEST_F(TtyLdiscTest, ReferencesOnlyWhileUsable)
{
	tty_struct *tty = a.tty();
	tty_ldisc *ld = tty_ldisc_ref(tty);
	ASSERT_NE(ld, nullptr);
	// One use belongs to the tty itself and one to the reference just taken.
	EXPECT_EQ(ld->users.counter, 2);
	tty_ldisc_deref(ld);
	// With this bit clear the discipline is still attached but hands out no new references, as
	// during a switch. tty_ldisc_enable sets it again.
	clear_bit(TTY_LDISC, &tty->flags);
	EXPECT_EQ(tty_ldisc_ref(tty), nullptr);
	tty_ldisc_enable(tty);
	ld = tty_ldisc_ref(tty);
	EXPECT_NE(ld, nullptr);
	tty_ldisc_deref(ld);
}

class TtyFlipTest : public TtyTest {
protected:
	tty_open_file a{MKDEV(FAKE_MAJOR, 0)};
	tty_struct *tty = nullptr;
	void SetUp() override
	{
		TtyTest::SetUp();
		register_fake();
		ASSERT_EQ(tty_open(&a.ino, &a.filp), 0);
		tty = a.tty();
	}
	void TearDown() override
	{
		// The file must go before the base TearDown unregisters the driver it uses.
		tty_release(&a.ino, &a.filp);
		TtyTest::TearDown();
	}
	// Lists the allocated size of each buffer from the head on, not the bytes stored in it.
	std::vector<int> chain_sizes()
	{
		std::vector<int> v;
		for (tty_buffer *b = tty->buf.head; b; b = b->next)
			v.push_back(b->size);
		return v;
	}
};

TEST_F(TtyFlipTest, InsertStepsAndCapacity)
{
	std::string data(5000, 'a');
	EXPECT_EQ(tty_insert_flip_string(tty, (const unsigned char *)data.data(), data.size()), 5000);
	// Two full steps take 3584 of the 5000 bytes. The last 1416 are rounded up to 1536, a multiple
	// of 256. memory_used adds up these sizes, so it is 5120 and not 5000.
	EXPECT_EQ(chain_sizes(), (std::vector<int>{1792, 1792, 1536}));
	EXPECT_EQ(tty->buf.memory_used, 1792 + 1792 + 1536);
	tty_buffer_flush(tty);
	EXPECT_EQ(tty->buf.head, nullptr);
	EXPECT_EQ(tty->buf.memory_used, 0);
}

TEST_F(TtyFlipTest, FloodPastTheLimitDropsInput)
{
	std::string data(TTY_BUFFER_LIMIT + 5000, 'f');
	int stored = tty_insert_flip_string(tty, (const unsigned char *)data.data(), data.size());
	// 36 steps are 64512 bytes, and one more would make 66304. The insert returns what it stored
	// and drops the rest, so callers have to check the result.
	EXPECT_EQ(stored, 36 * TTY_BUFFER_PAGE);  // a 37th step of 1792 would pass the limit
	// Single bytes still fit in small buffers up to the limit exactly, then nothing does.
	int singles = 0;
	// The second condition ends the loop even if the limit were not enforced.
	while (tty_insert_flip_char(tty, 'z', TTY_NORMAL) == 1 && singles < TTY_BUFFER_LIMIT)
		singles++;
	EXPECT_EQ(stored + singles, TTY_BUFFER_LIMIT);
	EXPECT_EQ(tty->buf.memory_used, TTY_BUFFER_LIMIT);
	const unsigned char more[4] = {1, 2, 3, 4};
	const char flags[4] = {};
	// A full queue is reported as 0 bytes taken, not as a negative error, by all three calls here.
	EXPECT_EQ(tty_insert_flip_string(tty, more, 4), 0);
	EXPECT_EQ(tty_insert_flip_string_flags(tty, more, flags, 4), 0);
	EXPECT_EQ(tty_buffer_request_room(tty, 1), 0);

	// Once delivered, the queue takes input again.
	tty->low_latency = 1;
	// With low_latency set, the push delivers before it returns, so the result can be checked at
	// once without flushing work.
	tty_flip_buffer_push(tty);
	EXPECT_EQ(host_n_tty.received.size(), (size_t)TTY_BUFFER_LIMIT);
	EXPECT_EQ(tty_insert_flip_string(tty, more, 4), 4);
}

TEST_F(TtyFlipTest, DeliveryIsInOrderAndOnlyAfterPush)
{
	const char *first = "hello ", *second = "world";
	tty_insert_flip_string(tty, (const unsigned char *)first, 6);
	// Neither this flush nor the queued work hands over bytes that were not pushed yet.
	tty_flush_to_ldisc(tty);
	flush_scheduled_work();
	EXPECT_EQ(host_n_tty.received, "");

	tty->low_latency = 1;
	tty_flip_buffer_push(tty);
	EXPECT_EQ(host_n_tty.received, "hello ");

	tty_insert_flip_string(tty, (const unsigned char *)second, 5);
	tty_insert_flip_char(tty, '!', TTY_NORMAL);
	// One push covers both inserts, the string and the single character after it.
	tty_flip_buffer_push(tty);
	EXPECT_EQ(host_n_tty.received, "hello world!");
}

TEST_F(TtyFlipTest, DeliveryStopsAtTheDisciplinesRoom)
{
	std::string data(3000, 'r');
	// A repeating alphabet makes lost, doubled or swapped pieces show up in the comparison, which
	// equal bytes would hide.
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)('a' + i % 26);
	tty_insert_flip_string(tty, (const unsigned char *)data.data(), data.size());
	// 3000 bytes at no more than 100 at a time need at least 30 calls to the discipline, all from
	// the one push below.
	tty->receive_room = 100;
	tty->low_latency = 1;
	tty_flip_buffer_push(tty);
	EXPECT_EQ(host_n_tty.received, data);
	for (int n : host_n_tty.pieces)
		EXPECT_LE(n, 100);

	// No room: nothing is handed over until there is.
	host_n_tty.received.clear();
	tty->receive_room = 0;
	tty_insert_flip_string(tty, (const unsigned char *)"abc", 3);
	// The three bytes stay queued and a retry is armed, so no second push is needed later.
	tty_flip_buffer_push(tty);
	EXPECT_EQ(host_n_tty.received, "");
	// The retry may read the room on another thread at this moment, so a plain store would be a
	// data race.
	__atomic_store_n(&tty->receive_room, 4095u, __ATOMIC_SEQ_CST);
	// On a slow host the retry may be running and have read no room before the store: it
	// arms itself once more, and the second flush runs that one.
	tty_flush_to_ldisc(tty);
	tty_flush_to_ldisc(tty);
	EXPECT_EQ(host_n_tty.received, "abc");
}

}  // namespace
