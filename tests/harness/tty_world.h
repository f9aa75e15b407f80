// The tty core a terminal test stands on: the character-device table, the driver list, the
// line disciplines and the tty class, made again for each test; an open file on a terminal's
// device number, as the VFS hands it to tty_open; and, for the console tests, a line
// discipline that records what reaches the line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/fs.h>
#include <quorv/list.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_ldisc.h>
#include <quorv/workqueue.h>

// tty_class_init's result.
inline int tty_world_start()
{
	chrdev_init();
	INIT_LIST_HEAD(&tty_drivers);
	tty_ldisc_begin();
	return tty_class_init();
}

inline void tty_world_stop()
{
	class_destroy(tty_class);
	tty_class = nullptr;
}

// An open file on a device number, as the VFS would hand it to tty_open.
struct tty_open_file {
	inode ino{};
	file filp{};
	explicit tty_open_file(u32 devt)
	{
		ino.i_rdev = devt;
		INIT_LIST_HEAD(&filp.f_u.fu_list);
		filp.f_op = &tty_fops;
	}
	tty_struct *tty() const { return (tty_struct *)filp.private_data; }
};

// A line discipline that records what reaches it.
constexpr int RECORD_LDISC = 5;
inline std::string delivered;
inline void record_receive(tty_struct *, const unsigned char *cp, char *, int count)
{
	delivered.append((const char *)cp, (size_t)count);
}
inline tty_ldisc_ops record_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "record",
	.receive_buf = record_receive,
};

// A test with one terminal line open at a time, read through the recording discipline.
class recorded_line_test : public ::testing::Test {
protected:
	tty_open_file *line = nullptr;

	// The terminal core with the recording discipline registered, nothing delivered yet.
	void start_recorded_tty()
	{
		ASSERT_EQ(tty_world_start(), 0);
		delivered.clear();
		ASSERT_EQ(tty_register_ldisc(RECORD_LDISC, &record_ops), 0);
	}
	void stop_recorded_tty()
	{
		tty_unregister_ldisc(RECORD_LDISC);
		tty_world_stop();
	}
	void open_recorded_line(u32 devt)
	{
		line = new tty_open_file(devt);
		ASSERT_EQ(tty_open(&line->ino, &line->filp), 0);
		ASSERT_EQ(tty_set_ldisc(line->tty(), RECORD_LDISC), 0);
	}
	void close_line()
	{
		if (line && line->filp.private_data)
			tty_release(&line->ino, &line->filp);
		delete line;
		line = nullptr;
	}
	// What reached the line once the flip buffers' work ran.
	std::string received()
	{
		flush_scheduled_work();
		return delivered;
	}
};
