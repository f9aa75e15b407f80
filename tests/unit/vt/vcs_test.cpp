// The screen devices over consoles of a fake display, opened through the character device as a
// program's open reaches them: text and cells with the header, seeks inside and past the end,
// writes that keep attributes or move the cursor, consoles that do not exist, and user buffers
// that fault.
#include <gtest/gtest.h>

#include "fake_display.h"
#include "host_kernel.h"

#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/tty.h>
#include <quorv/vt_kern.h>

#include <string>

namespace {

char *const bad_user = (char *)16;  // the host's faulting page
constexpr int header_bytes = 4;     // rows, columns, cursor x and y

struct node {
	inode ino{};
	dentry dent{};
	file filp{};
	int open_error;

	explicit node(unsigned minor)
	{
		ino.i_rdev = MKDEV(7, minor);
		dent.d_inode = &ino;
		filp.f_path.dentry = &dent;
		open_error = def_chr_fops.open(&ino, &filp);
	}
	~node()
	{
		if (ino.i_devices.next)
			cd_forget(&ino);
	}
	std::string read(size_t n)
	{
		std::string buf(n, '\0');
		ssize_t got = filp.f_op->read(&filp, buf.data(), n, &filp.f_pos);
		buf.resize(got > 0 ? (size_t)got : 0);
		return buf;
	}
	ssize_t write(const std::string &s) { return filp.f_op->write(&filp, s.data(), s.size(), &filp.f_pos); }
	loff_t seek(loff_t off, int origin) { return filp.f_op->llseek(&filp, off, origin); }
};

class vcs : public testing::Test {
protected:
	vc_data *vc = nullptr, *vc2 = nullptr;
	tty_struct tty{}, tty2{};

	void SetUp() override
	{
		host_reset();
		console_world();
		conswitchp = &fake_con;
		vc_cons[0].d = nullptr;
		vc_cons[1].d = nullptr;
		con_init();
		static bool registered;
		if (!registered) {
			registered = true;
			ASSERT_EQ(vcs_init(), 0);
		}
		vc = vc_cons[0].d;
		acquire_console_sem();
		ASSERT_EQ(vc_resize(vc, 80, 25), 0);
		reset_terminal(vc, 1);
		ASSERT_EQ(vc_allocate(1), 0);
		vc2 = vc_cons[1].d;
		release_console_sem();
		tty.driver_data = vc;
		tty2.driver_data = vc2;
	}
	void TearDown() override
	{
		acquire_console_sem();
		vc_deallocate(1);
		release_console_sem();
		do_softirq();
	}
	void write(tty_struct *t, const std::string &s)
	{
		ASSERT_EQ(do_con_write(t, (const unsigned char *)s.data(), (int)s.size()), (int)s.size());
	}
	u16 cell(vc_data *c, unsigned y, unsigned x) { return ((u16 *)c->vc_origin)[y * c->vc_cols + x]; }
};

TEST_F(vcs, TextAndCellsAsTheConsoleHasThem)
{
	write(&tty, "foo bar\r\n\x1b[31mX");
	node text(1), cells(129), shown(128);
	ASSERT_EQ(text.open_error, 0);
	EXPECT_EQ(text.read(7), "foo bar");
	EXPECT_EQ(text.filp.f_pos, 7);
	EXPECT_EQ(cells.read(4), std::string("\x19\x50\x01\x01", 4));  // 25 rows, 80 columns, x 1, y 1
	EXPECT_EQ(cells.read(2), std::string("f") + (char)(cell(vc, 0, 0) >> 8));
	// A read that starts inside a cell: the attribute byte of "o", then the whole "o".
	cells.seek(header_bytes + 3, SEEK_SET);
	std::string odd = cells.read(3);
	ASSERT_EQ(odd.size(), 3u);
	EXPECT_EQ((unsigned char)odd[0], cell(vc, 0, 1) >> 8);
	EXPECT_EQ(odd[1], 'o');
	cells.seek(header_bytes + 2 * 80 + 1, SEEK_SET);
	EXPECT_EQ((unsigned char)cells.read(1)[0], cell(vc, 1, 0) >> 8);  // the red X
	ASSERT_EQ(cells.seek(0, SEEK_SET), 0);
	EXPECT_EQ(shown.read(header_bytes + 2), cells.read(header_bytes + 2));  // the one shown
}

TEST_F(vcs, SeeksStayInsideTheScreen)
{
	node text(1), cells(129);
	struct {
		node *n;
		loff_t off;
		int origin;
		loff_t want;
	} cases[] = {
		{&text, 0, SEEK_END, 2000},     {&text, 2000, SEEK_SET, 2000}, {&text, 2001, SEEK_SET, -EINVAL},
		{&text, -1, SEEK_SET, -EINVAL}, {&text, 1, SEEK_END, -EINVAL}, {&text, 5, 3, -EINVAL},
		{&cells, 0, SEEK_END, 4004},    {&cells, -4, SEEK_END, 4000},  {&cells, 1, SEEK_CUR, 4001},
		{&cells, 4, SEEK_CUR, -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.off);
		EXPECT_EQ(c.n->seek(c.off, c.origin), c.want);
	}
	text.seek(2000, SEEK_SET);
	EXPECT_EQ(text.read(10), "");
	EXPECT_EQ(text.write("zz"), 0);  // nothing past the end
	text.filp.f_pos = 5000;          // a position set behind the device's back
	EXPECT_EQ(text.read(10), "");
	text.filp.f_pos = -1;
	EXPECT_EQ(text.filp.f_op->read(&text.filp, nullptr, 1, &text.filp.f_pos), -EINVAL);
}

TEST_F(vcs, WritesKeepAttributesOrMoveTheCursor)
{
	write(&tty, "\x1b[32mab");
	u16 green = cell(vc, 0, 0) & 0xff00;
	node text(1), cells(129), shown(128), second(130);
	EXPECT_EQ(text.write("XY"), 2);
	EXPECT_EQ(cell(vc, 0, 0), green | 'X');
	EXPECT_EQ(cell(vc, 0, 1), green | 'Y');

	cells.seek(header_bytes + 1, SEEK_SET);  // an attribute byte alone
	EXPECT_EQ(cells.write("\x4f"), 1);
	EXPECT_EQ(cell(vc, 0, 0), 0x4f00 | 'X');

	// Header bytes 2 and 3 move a numbered console's cursor, not the shown one's.
	shown.seek(2, SEEK_SET);
	EXPECT_EQ(shown.write("\x05\x03"), 2);
	EXPECT_EQ(vc->vc_x, 2u);
	EXPECT_EQ(vc->vc_y, 0u);
	second.seek(2, SEEK_SET);
	EXPECT_EQ(second.write("\x05\x03"), 2);
	EXPECT_EQ(vc2->vc_x, 5u);
	EXPECT_EQ(vc2->vc_y, 3u);
	EXPECT_EQ(second.write("q"), 1);  // the first cell's glyph, its attribute kept
	EXPECT_EQ(cell(vc2, 0, 0) & 0xff, 'q');
}

TEST_F(vcs, ConsolesThatDoNotExistAndFaultingBuffers)
{
	node missing(7), missing_cells(135);
	EXPECT_EQ(missing.open_error, -ENXIO);
	EXPECT_EQ(missing_cells.open_error, -ENXIO);

	node text(2);
	ASSERT_EQ(text.open_error, 0);
	EXPECT_EQ(text.filp.f_op->read(&text.filp, bad_user, 10, &text.filp.f_pos), -EFAULT);
	EXPECT_EQ(text.filp.f_op->write(&text.filp, bad_user, 10, &text.filp.f_pos), -EFAULT);
	EXPECT_EQ(text.filp.f_pos, 0);
	// The console goes while the device is open.
	acquire_console_sem();
	vc_deallocate(1);
	release_console_sem();
	EXPECT_EQ(text.read(1), "");
	EXPECT_EQ(text.filp.f_op->read(&text.filp, nullptr, 1, &text.filp.f_pos), -ENXIO);
	EXPECT_EQ(text.seek(0, SEEK_SET), -ENXIO);
}

}  // namespace
