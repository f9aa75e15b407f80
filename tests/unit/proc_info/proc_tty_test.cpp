// /proc/tty: the drivers list (fixed lines, device ranges across majors, type texts, drivers
// of other containers left out) and the per-driver files under tty/driver.
#include <gtest/gtest.h>

#include <string>

#include "host_kernel.h"

#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/ve.h>

#include "../../../fs/proc/internal.h"

namespace {

const file_operations driver_file_fops = {.owner = nullptr};
const tty_operations ops_with_file = {.proc_fops = &driver_file_fops};

class ProcTty : public ::testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override
	{
		saved = tty_drivers;
		INIT_LIST_HEAD(&tty_drivers);
		proc_tty_init();
	}
	void TearDown() override
	{
		for (tty_driver &d : drivers)
			proc_tty_unregister_driver(&d);
		remove_proc_entry("tty/drivers", nullptr);
		remove_proc_entry("tty/ldiscs", nullptr);
		remove_proc_entry("tty/driver", nullptr);
		remove_proc_entry("tty/ldisc", nullptr);
		remove_proc_entry("tty", nullptr);
		tty_drivers = saved;
		if (!list_empty(&saved)) {
			saved.next->prev = &tty_drivers;
			saved.prev->next = &tty_drivers;
		}
	}

	// Appends a driver at the end of the list (the list is newest first).
	tty_driver *add(const char *driver_name, const char *name, int major, int minor, int num, short type,
			short subtype, ve_struct *owner = nullptr)
	{
		tty_driver &d = drivers[used++];
		d = {};
		d.driver_name = driver_name;
		d.name = name;
		d.major = major;
		d.minor_start = minor;
		d.num = num;
		d.type = type;
		d.subtype = subtype;
		d.owner_env = owner ? owner : get_exec_env();
		list_add_tail(&d.tty_drivers, &tty_drivers);
		return &d;
	}

	std::string read(const char *path)
	{
		proc_dir_entry *dir = proc_find_child(&proc_root, "tty", 3);
		if (!dir)
			return "(no tty)";
		proc_dir_entry *de = proc_find_child(dir, path, (unsigned)strlen(path));
		if (!de || !de->proc_fops)
			return "(none)";
		inode ino{};
		file filp{};
		EXPECT_EQ(de->proc_fops->open(&ino, &filp), 0);
		std::string out;
		char buf[256];
		ssize_t n;
		// Small reads: a record cut between two reads must come out whole.
		while ((n = seq_read(&filp, buf, sizeof(buf), &filp.f_pos)) > 0)
			out.append(buf, (size_t)n);
		de->proc_fops->release(&ino, &filp);
		return out;
	}

	list_head saved;
	tty_driver drivers[8];
	int used = 0;
};

const std::string fixed_lines = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
				"/dev/console         /dev/console    5       1 system:console\n"
				"/dev/ptmx            /dev/ptmx       5       2 system\n"
				"/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n";

TEST_F(ProcTty, DriversListStartsWithTheFixedLinesAndPrintsRanges)
{
	add("serial", "ttyS", 4, 64, 4, TTY_DRIVER_TYPE_SERIAL, 0);
	add(nullptr, "ttyX", 7, 3, 1, 9, 2);
	EXPECT_EQ(read("drivers"), fixed_lines +
					   "serial               /dev/ttyS       4 64-67 serial\n"
					   "unknown              /dev/ttyX       7       3 type:9.2\n");
}

TEST_F(ProcTty, TypeTexts)
{
	struct {
		short type, subtype;
		const char *text;
	} cases[] = {
		{TTY_DRIVER_TYPE_SYSTEM, 1, "system:/dev/tty"}, {TTY_DRIVER_TYPE_SYSTEM, 2, "system:vtmaster"},
		{TTY_DRIVER_TYPE_SYSTEM, 3, "system:console"},  {TTY_DRIVER_TYPE_SYSTEM, 0, "system"},
		{TTY_DRIVER_TYPE_CONSOLE, 0, "console"},        {TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, "pty:master"},
		{TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, "pty:slave"}, {TTY_DRIVER_TYPE_PTY, 0, "pty"},
	};
	for (const auto &c : cases) {
		TearDown();
		used = 0;
		SetUp();
		add("d", "n", 10, 0, 1, c.type, c.subtype);
		std::string text = read("drivers");
		EXPECT_EQ(text.substr(fixed_lines.size()),
			  std::string("d                    /dev/n         10       0 ") + c.text + "\n");
	}
}

TEST_F(ProcTty, RangePastTheLastMinorGoesOnInTheNextMajor)
{
	add("wide", "w", 200, (1 << 20) - 2, 5, TTY_DRIVER_TYPE_SERIAL, 0);
	EXPECT_EQ(read("drivers").substr(fixed_lines.size()),
		  "wide                 /dev/w        200 1048574-1048575 serial\n"
		  "wide                 /dev/w        201 0-2 serial\n");
}

TEST_F(ProcTty, DriversOfOtherContainersAreLeftOut)
{
	ve_struct other{};
	// Not first in the list: no fixed lines either.
	add("theirs", "t", 9, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0, &other);
	add("ours", "o", 8, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0);
	EXPECT_EQ(read("drivers"), "ours                 /dev/o          8       0 serial\n");
}

TEST_F(ProcTty, DriverFilesNeedANameAndAProcOperation)
{
	tty_driver *with = add("withfile", "a", 11, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0);
	with->ops = &ops_with_file;
	tty_driver *nameless = add(nullptr, "b", 12, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0);
	nameless->ops = &ops_with_file;
	tty_driver *no_ops = add("nofile", "c", 13, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0);

	proc_tty_register_driver(with);
	proc_tty_register_driver(nameless);
	proc_tty_register_driver(no_ops);
	proc_dir_entry *dir = proc_find_child(proc_find_child(&proc_root, "tty", 3), "driver", 6);
	ASSERT_NE(dir, nullptr);
	proc_dir_entry *de = proc_find_child(dir, "withfile", 8);
	ASSERT_NE(de, nullptr);
	EXPECT_EQ(with->proc_entry, de);
	EXPECT_EQ(de->data, with);
	EXPECT_EQ(de->proc_fops, &driver_file_fops);
	EXPECT_EQ(nameless->proc_entry, nullptr);
	EXPECT_EQ(no_ops->proc_entry, nullptr);
	EXPECT_EQ(proc_find_child(dir, "nofile", 6), nullptr);

	proc_tty_unregister_driver(with);
	EXPECT_EQ(with->proc_entry, nullptr);
	EXPECT_EQ(proc_find_child(dir, "withfile", 8), nullptr);
}

}  // namespace
