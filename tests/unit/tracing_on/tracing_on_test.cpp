// The "tracing_on" file: the switch as text, what writes it accepts, and the permanent state.
#include "host_kernel.h"
#include "ramfs_world.h"

#include "../../../kernel/trace/trace.h"

#include <quorv/beancounter.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/ring_buffer.h>

namespace {

// Drives the tracing_on file through real opens, reads and writes on a mounted debugfs, and
// compares its text with the global ring_buffer_flags. The fixture makes debugfs the root
// directory, so the helpers can use absolute paths, and it resets the flags around each test
// because they outlive it.
class TracingOnTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		// The debugfs set-up runs once per program, while the mount below is made for each test.
		static bool ready = false;
		if (!ready) {
			ub_init_early();
			ASSERT_EQ(debugfs_init(), 0);
			ASSERT_EQ(rb_init_debugfs(), 0);
			ready = true;
		}
		dbg = vfs_kern_mount(&debug_fs_type, 0, "debugfs", nullptr);
		ASSERT_FALSE(IS_ERR(dbg));
		fs.root = fs.pwd = {dbg, dbg->mnt_root};
		ring_buffer_flags = RB_BUFFERS_ON;
	}
	void TearDown() override
	{
		// Root and working directory leave debugfs before its mount reference is dropped and the
		// base fixture cleans up.
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		mntput(dbg);
		ring_buffer_flags = RB_BUFFERS_ON;
		RamfsWorld::TearDown();
	}
	std::string read()
	{
		file *f = filp_open("/tracing/tracing_on", O_RDONLY, 0);
		if (IS_ERR(f))
			return "open failed";
		std::string buf(64, '\0');
		loff_t pos = 0;
		ssize_t r = vfs_read(f, buf.data(), buf.size(), &pos);
		fput(f);
		// A failed read yields an empty string, which matches no expected text.
		buf.resize(r > 0 ? (size_t)r : 0);
		return buf;
	}
	ssize_t write(const std::string &text, loff_t *at = nullptr)
	{
		file *f = filp_open("/tracing/tracing_on", O_WRONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		ssize_t r = vfs_write(f, text.data(), text.size(), &pos);
		fput(f);
		if (at)
			*at = pos;
		return r;
	}
	vfsmount *dbg = nullptr;
};

TEST_F(TracingOnTest, WritesSwitchAndReadsShowIt)
{
	EXPECT_EQ(read(), "1\n");
	// Cases run in order on one switch: "7\n" turns it on and reads back as 1, and the refused
	// writes follow a 0, so "1x" would show if it took effect.
	struct Case {
		std::string text;
		ssize_t ret;
		const char *after;
	} cases[] = {
		{"0", 1, "0\n"},
		{"7\n", 2, "1\n"},
		{"0\n", 2, "0\n"},
		{"yes", -EINVAL, "0\n"},
		{"", -EINVAL, "0\n"},
		{"1x", -EINVAL, "0\n"},
		{std::string(64, '1'), -EINVAL, "0\n"},
		{"1", 1, "1\n"},
	};
	for (const Case &c : cases) {
		loff_t pos = -1;
		ssize_t r = write(c.text, &pos);
		EXPECT_EQ(r, c.ret) << c.text;
		if (r > 0) {
			EXPECT_EQ(pos, 1) << c.text;  // the position moves by one, whatever was written
		}
		EXPECT_EQ(read(), c.after) << c.text;
	}
}

TEST_F(TracingOnTest, PermanentlyDisabledStaysSo)
{
	tracing_off_permanent();
	EXPECT_EQ(read(), "permanently disabled\n");
	// The write reports success, yet the exact flag comparison shows that the disabled bit
	// survives it.
	EXPECT_EQ(write("1"), 1);
	EXPECT_EQ(ring_buffer_flags, RB_BUFFERS_ON | RB_BUFFERS_DISABLED);  // bit 0 set...
	EXPECT_FALSE(tracing_is_on());  // ...and still nothing records
	EXPECT_EQ(read(), "permanently disabled\n");
}

}  // namespace
