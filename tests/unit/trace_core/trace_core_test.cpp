// The tracing core through its files in debugfs: the control files, the tracer registry, the
// command-name cache, printk records, the readers and the trace events.
#include "host_kernel.h"
#include "ramfs_world.h"
#include "slab_host.h"

#include "../../../kernel/trace/trace_filter.h"
#include "../../../kernel/trace/trace_stat.h"

#include <string>
#include <vector>

#include <asm/ptrace.h>
#include <quorv/beancounter.h>
#include <quorv/debugfs.h>
#include <quorv/ftrace.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/ring_buffer.h>
#include <quorv/sched.h>
#include <quorv/workqueue.h>
#include <trace/irq.h>
#include <quorv/hrtimer.h>
#include <quorv/module.h>
#include <quorv/percpu.h>
#include <quorv/seq_file.h>
#include <quorv/timer.h>
#include <trace/kmem.h>
#include <trace/module.h>
#include <trace/power.h>
#include <trace/sched.h>
#include <trace/syscall.h>
#include <trace/timer.h>
#include <trace/workqueue.h>

namespace {

// The tracing directory on a debugfs mount, with the core started as at boot.
class TraceFilesTest : public RamfsWorld {
protected:
	// Starts the core on the first test of the process and then, for each test, mounts debugfs and
	// resets tracer, options, events and buffer. Event filters and the trace clock are not reset
	// here, so a test that changes them has to put them back itself. A failed ASSERT leaves SetUp
	// at once, and gtest then skips the test body.
	void SetUp() override
	{
		RamfsWorld::SetUp();
		static bool ready = false;
		if (!ready) {
			// debugfs comes before the calls that create files in it, and the trace buffers before
			// the events and control files that use them.
			ub_init_early();
			ASSERT_EQ(debugfs_init(), 0);
			ASSERT_EQ(tracer_alloc_buffers(), 0);
			ASSERT_EQ(init_events(), 0);
			ASSERT_EQ(rb_init_debugfs(), 0);
			ASSERT_EQ(tracer_init_debugfs(), 0);
			ASSERT_EQ(event_trace_init(), 0);
			ASSERT_EQ(init_trace_printk_function_export(), 0);
			// Set only after all steps passed, since a failing ASSERT returns before this line.
			ready = true;
		}
		dbg = vfs_kern_mount(&debug_fs_type, 0, "debugfs", nullptr);
		ASSERT_FALSE(IS_ERR(dbg));
		// With root and working directory on the debugfs mount, the paths built by path() start at
		// its top: "/tracing/..." is looked up there and not in the ramfs of the base class.
		fs.root = fs.pwd = {dbg, dbg->mnt_root};
		// Runs once, on the first test, and so keeps the option bits as they were before a test
		// changed them.
		static unsigned long boot_flags = trace_flags;
		// Back to the state after boot: nop current, the buffer not yet expanded.
		ring_buffer_flags = RB_BUFFERS_ON;
		// nop has to be current before the option write below, because test_nop_accept belongs to
		// the nop tracer and is known only while that tracer is selected.
		ASSERT_EQ(tracing_set_tracer("nop"), 0);
		trace_flags = boot_flags;
		tracer_enabled = 1;
		// The tracer's own options are kept apart from trace_flags, so restoring the flags does
		// not clear this one.
		ASSERT_EQ(write("trace_options", "notest_nop_accept"), 17);
		ASSERT_EQ(write("events/enable", "0"), 1);
		// Clearing the flag makes the core treat the buffer as never expanded. The request for 1
		// byte is rounded up to the smallest buffer, so the real size is read back into entries
		// and not assumed.
		ring_buffer_expanded = 0;
		ASSERT_GT(ring_buffer_resize(global_trace.buffer, 1), 0);
		global_trace.entries = ring_buffer_size(global_trace.buffer);
		// Comes last, so the test starts with an empty buffer of the final size.
		tracing_reset_online_cpus(&global_trace);
	}
	void TearDown() override
	{
		// Root and working directory move back to the ramfs mount before the debugfs reference is
		// dropped, because the base class's TearDown works on its own mount.
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		mntput(dbg);
		RamfsWorld::TearDown();
	}
	static std::string path(const std::string &name) { return "/tracing/" + name; }
	// Opens the file anew on each call and reads until the end. A failed open yields the text
	// "open failed" and its error code in err; otherwise err receives the result of the last read,
	// which is 0 at end of file or a negative error. Text read before an error is still returned.
	std::string read(const std::string &name, int *err = nullptr)
	{
		file *f = filp_open(path(name).c_str(), O_RDONLY, 0);
		if (IS_ERR(f)) {
			if (err)
				*err = (int)PTR_ERR(f);
			return "open failed";
		}
		std::string all;
		loff_t pos = 0;
		for (;;) {
			char buf[8192];  // the read-once files give their text to the first read only
			ssize_t r = vfs_read(f, buf, sizeof(buf), &pos);
			if (r <= 0) {
				if (err)
					*err = (int)r;
				break;
			}
			all.append(buf, (size_t)r);
		}
		fput(f);
		return all;
	}
	// Sends the whole text in one vfs_write and returns its result unchanged. A failed open comes
	// back the same way as a failed write, so the tables can expect a byte count or a negative
	// error in a single column.
	ssize_t write(const std::string &name, const std::string &text)
	{
		file *f = filp_open(path(name).c_str(), O_WRONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		ssize_t r = vfs_write(f, text.data(), text.size(), &pos);
		fput(f);
		return r;
	}
	// Counts newlines, so a last line without one is not counted. The record checks rely on this:
	// the header of the trace file is 4 lines, and each record adds one.
	static int lines(const std::string &s)
	{
		int n = 0;
		for (char c : s)
			n += c == '\n';
		return n;
	}
	// Holds the mount reference taken in SetUp and given back in TearDown.
	vfsmount *dbg = nullptr;
};

TEST_F(TraceFilesTest, BootStateOfTheControlFiles)
{
	std::string opts = read("trace_options");
	EXPECT_EQ(lines(opts), 23);  // 21 core options and nop's two
	// The 41 characters end inside the fourth option's name. They fix the order of the list and
	// show that a cleared option is listed with "no" in front.
	EXPECT_EQ(opts.substr(0, 41), "print-parent\nnosym-offset\nnosym-addr\nnove");
	EXPECT_NE(opts.find("\ntrace_printk\n"), std::string::npos);
	EXPECT_NE(opts.find("\nnotest_nop_accept\nnotest_nop_refuse\n"), std::string::npos);
	EXPECT_EQ(read("current_tracer"), "nop\n");
	EXPECT_EQ(read("available_tracers"), "initcall nop\n");
	EXPECT_EQ(read("tracing_enabled"), "1\n");
	EXPECT_EQ(read("trace_clock"), "[local] global\n");
	EXPECT_EQ(read("options/print-parent"), "1\n");
	// The current tracer's own options appear in the same directory as the core's.
	EXPECT_EQ(read("options/test_nop_accept"), "0\n");
	std::string readme = read("README");
	EXPECT_EQ(readme.substr(0, 21), "tracing mini-HOWTO:\n\n");
	EXPECT_EQ(lines(readme), 18);
}

TEST_F(TraceFilesTest, WritesTakeEffectOrFail)
{
	// The rows run in order on one state, so a later row reads what an earlier one left. A
	// successful write returns the full length with its newline, such as 15 for "noprint-parent"
	// and a newline. A refused value leaves the old one readable: options/raw refuses 2 and still
	// shows 0, while tracing_enabled takes 5 as true and shows 1.
	struct Case {
		const char *file, *text;
		ssize_t ret;
		const char *reads;  // null: not checked
	} cases[] = {
		{"trace_options", "noprint-parent\n", 15, nullptr},
		{"options/print-parent", "0", 1, "0\n"},
		{"trace_options", "print-parent", 12, nullptr},
		{"options/print-parent", "1\n", 2, "1\n"},
		{"trace_options", "nosuch", -EINVAL, nullptr},
		{"trace_options", "test_nop_refuse", -EINVAL, nullptr},
		{"options/test_nop_refuse", "1", -EINVAL, "0\n"},
		{"trace_options", "test_nop_accept", 15, nullptr},
		{"options/test_nop_accept", "0", 1, "0\n"},
		{"options/raw", "2", -EINVAL, "0\n"},
		{"current_tracer", "nosuch\n", -EINVAL, "nop\n"},
		{"current_tracer", "nop\n", 4, "nop\n"},
		{"trace_clock", "global\n", 7, "local [global]\n"},
		{"trace_clock", "hpet", -EINVAL, "local [global]\n"},
		{"trace_clock", "local", 5, "[local] global\n"},
		{"buffer_size_kb", "0", -EINVAL, nullptr},
		{"buffer_size_kb", "abc", -EINVAL, nullptr},
		{"buffer_size_kb", "4194304", -EINVAL, nullptr},  // 4 GiB does not fit in bytes
		{"tracing_enabled", "", -EINVAL, "1\n"},
		{"tracing_enabled", "0\n", 2, "0\n"},
		{"tracing_enabled", "5", 1, "1\n"},
		{"tracing_cpumask", "zz", -EINVAL, nullptr},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(write(c.file, c.text), c.ret) << c.file << " " << c.text;
		if (c.reads) {
			EXPECT_EQ(read(c.file), c.reads) << c.file << " " << c.text;
		}
	}
	// print-parent is the first option listed, so no newline stands before it and this search must
	// fail even though the option is set. The next line finds it at the very start of the text.
	EXPECT_EQ(read("trace_options").find("\nprint-parent\n") == std::string::npos, true);
	EXPECT_EQ(read("trace_options").substr(0, 13), "print-parent\n");
}

TEST_F(TraceFilesTest, MarkerRecordsReadAsSnapshotThenConsumed)
{
	EXPECT_EQ(write("trace_marker", "hello"), 6);  // the text and its newline
	// Only the text up to the first newline is taken, and the return value says so: "two" and its
	// newline are 4 bytes. The rest must not show up in the trace.
	EXPECT_EQ(write("trace_marker", "two\nlines"), 4);
	std::string trace = read("trace");
	EXPECT_EQ(trace.substr(0, 17), "# tracer: nop\n#\n#");
	EXPECT_NE(trace.find("#           TASK-PID    CPU#    TIMESTAMP  FUNCTION\n"
			     "#              | |       |          |         |\n"),
		  std::string::npos);
	EXPECT_NE(trace.find("] "), std::string::npos);
	EXPECT_NE(trace.find(": 0: hello\n"), std::string::npos);
	EXPECT_NE(trace.find(": 0: two\n"), std::string::npos);
	EXPECT_EQ(trace.find("lines"), std::string::npos);
	EXPECT_EQ(read("trace"), trace);  // the snapshot leaves the records

	// Opened without blocking, so that the loop below ends with -EAGAIN when the records run out
	// and does not wait for new ones.
	file *pipe = filp_open(path("trace_pipe").c_str(), O_RDONLY | O_NONBLOCK, 0);
	ASSERT_FALSE(IS_ERR(pipe));
	int err = 0;
	// One open trace_pipe claims the records of all CPUs, so a second open of it and an open of
	// CPU 0's own pipe are both refused as busy.
	EXPECT_EQ(read("trace_pipe", &err), "open failed");
	EXPECT_EQ(err, -EBUSY);
	EXPECT_EQ(read("per_cpu/cpu0/trace_pipe", &err), "open failed");
	EXPECT_EQ(err, -EBUSY);
	std::string got;
	loff_t pos = 0;
	for (;;) {
		// The buffer is small, so the records may arrive in several reads; got collects them
		// before the lines are counted.
		char buf[256];
		ssize_t r = vfs_read(pipe, buf, sizeof(buf), &pos);
		if (r <= 0) {
			EXPECT_EQ(r, -EAGAIN);
			break;
		}
		got.append(buf, (size_t)r);
	}
	fput(pipe);
	EXPECT_EQ(lines(got), 2);
	EXPECT_NE(got.find(": 0: hello\n"), std::string::npos);
	// Consumed: the snapshot has only its header now.
	EXPECT_EQ(lines(read("trace")), 4);
}

TEST_F(TraceFilesTest, BufferSizeExpandsAndResizesWhileRecording)
{
	// The buffer is still at its small boot size. The file shows that size and, in brackets, the
	// one it will take once it is expanded.
	EXPECT_EQ(read("buffer_size_kb"), "7 (expanded: 1408)\n");
	EXPECT_EQ(write("buffer_size_kb", "64"), 2);
	EXPECT_EQ(read("buffer_size_kb"), "64\n");
	EXPECT_EQ(write("trace_marker", "kept"), 5);
	EXPECT_EQ(write("buffer_size_kb", "2048"), 4);
	EXPECT_EQ(read("buffer_size_kb"), "2048\n");
	// Resizing while events are recorded has to leave the stop count balanced. A count above 0
	// would silently drop the marker written next.
	EXPECT_EQ(is_tracing_stopped(), 0);
	EXPECT_EQ(write("trace_marker", "after"), 6);
	std::string trace = read("trace");
	EXPECT_NE(trace.find(": 0: after\n"), std::string::npos);
	EXPECT_EQ(write("buffer_size_kb", "7"), 1);
}

TEST_F(TraceFilesTest, PrintkRecordsAreCutAndCommandNamesCycle)
{
	std::string longtext(2000, 'p');
	// The text is formatted into 1024 bytes including the NUL, so 1023 of the 2000 characters
	// remain. The searches below confirm the cut from both sides: a run of 1023 is present and a
	// run of 1024 is not.
	EXPECT_EQ(mark_printk("%s", longtext.c_str()), 1023);
	std::string trace = read("trace");
	EXPECT_NE(trace.find(": 0: " + std::string(1023, 'p')), std::string::npos);
	EXPECT_EQ(trace.find(std::string(1024, 'p')), std::string::npos);

	// Empties the cache so that the slot numbers checked below do not depend on the names earlier
	// tests recorded.
	trace_cmdlines_reset();
	// The running task itself carries the made-up pids and names. Its own values are saved here
	// and must be put back before the test ends, as later tests read current.
	task_struct *t = current;
	pid_t saved_pid = t->pid;
	char saved_comm[TASK_COMM_LEN];
	memcpy(saved_comm, t->comm, TASK_COMM_LEN);
	char comm[TASK_COMM_LEN];
	// 129 names go into 128 slots, filled from slot 1 and wrapping at 128. Pid 1128 lands in slot
	// 0, and pid 1129 takes slot 1 from pid 1001.
	for (int i = 1; i <= 129; i++) {
		t->pid = 1000 + i;
		snprintf(t->comm, TASK_COMM_LEN, "task%d", i);
		tracing_record_cmdline(t);
	}
	EXPECT_EQ(trace_saved_cmdline(1, comm), 1129);  // the 129th took slot 1 again
	EXPECT_EQ(trace_saved_cmdline(0, comm), 1128);
	// A pid whose slot was taken over must not return the newcomer's name, so 1001 gives the
	// placeholder, while 1002 still has its slot. Pid 0 has a fixed name and needs no slot.
	trace_find_cmdline(1001, comm);
	EXPECT_STREQ(comm, "<...>");
	trace_find_cmdline(1002, comm);
	EXPECT_STREQ(comm, "task2");
	trace_find_cmdline(0, comm);
	EXPECT_STREQ(comm, "<idle>");
	t->pid = saved_pid;
	memcpy(t->comm, saved_comm, TASK_COMM_LEN);
	EXPECT_NE(read("saved_cmdlines").find("1002 task2\n"), std::string::npos);
}

tracer long_name_tracer = {};
tracer max_name_tracer = {};
tracer twin_tracer = {.name = "nop"};
// Counts how often the core started the tracer, which tells a real switch from a write that names
// the tracer already in use.
int init_calls;
// Returning 0 reports success, which lets the switch to this tracer go through.
int counting_init(trace_array *)
{
	init_calls++;
	return 0;
}
// The registry links the object itself, so it lives at namespace scope and is unregistered before
// the test ends.
tracer counting_tracer = {.name = "counting", .init = counting_init};

TEST_F(TraceFilesTest, TracerRegistryRules)
{
	// Static, because the tracers keep only the pointers to these characters. The two lengths lie
	// on either side of the limit: 100 characters are accepted and 101 refused.
	static std::string n101(101, 't'), n100(100, 't');
	init_calls = 0;
	long_name_tracer.name = n101.c_str();
	max_name_tracer.name = n100.c_str();
	EXPECT_EQ(register_tracer(&long_name_tracer), -1);
	EXPECT_EQ(register_tracer(&max_name_tracer), 0);
	// A second tracer named "nop" is refused, because tracers are selected by name.
	EXPECT_EQ(register_tracer(&twin_tracer), -1);
	EXPECT_EQ(register_tracer(&counting_tracer), 0);
	// New tracers are put at the front of the list, so the one registered last is shown first. The
	// refused ones do not appear.
	EXPECT_EQ(read("available_tracers"), "counting " + n100 + " initcall nop\n");
	EXPECT_EQ(write("current_tracer", "counting\n"), 9);
	EXPECT_EQ(init_calls, 1);
	EXPECT_EQ(write("trace_marker", "stays"), 6);
	EXPECT_EQ(write("current_tracer", "counting"), 8);  // already current: no reset
	EXPECT_EQ(init_calls, 1);
	EXPECT_NE(read("trace").find("# tracer: counting\n"), std::string::npos);
	EXPECT_NE(read("trace").find(": 0: stays\n"), std::string::npos);
	// This tracer is the current one, so unregistering it also makes the core fall back to nop and
	// stop recording.
	unregister_tracer(&counting_tracer);
	unregister_tracer(&max_name_tracer);
	EXPECT_EQ(read("current_tracer"), "nop\n");
	tracer_enabled = 1;
	// Makes up for the stop that came with unregistering, after which the count is 0 again.
	tracing_start();
	EXPECT_EQ(is_tracing_stopped(), 0);
	tracing_start();  // without a stop: warns once, stays at 0
	EXPECT_EQ(is_tracing_stopped(), 0);
}

TEST_F(TraceFilesTest, EventsSwitchedByNameAndGroup)
{
	EXPECT_NE(read("available_events").find("sched:sched_switch\n"), std::string::npos);
	EXPECT_EQ(read("set_event"), "");
	// Each row continues from the state the previous one left. A group shows 1 when all its events
	// are on, 0 when none is and X when they differ. "sched", "sched:" and "sched:*" all select
	// the whole group, a leading "!" switches off, and an empty group name matches the event in
	// any group. A null set_event skips the list, which would be long with the whole group on.
	struct Case {
		const char *file, *text;
		ssize_t ret;
		const char *set_event, *group_enable;
	} cases[] = {
		{"set_event", "sched:sched_switch", 18, "sched:sched_switch\n", "X\n"},
		{"set_event", "!sched:sched_switch", 19, "", "0\n"},
		{"set_event", "sched:", 6, nullptr, "1\n"},
		{"set_event", "!:sched_wakeup", 14, nullptr, "X\n"},
		{"set_event", "sched:*", 7, nullptr, "1\n"},
		{"set_event", "!sched", 6, "", "0\n"},
		{"set_event", "sched", 5, nullptr, "1\n"},
		{"set_event", "!sched:*", 8, "", "0\n"},
		{"set_event", "nosuch", -EINVAL, "", "0\n"},
		{"set_event", "nosuch:", -EINVAL, "", "0\n"},
		{"set_event", "   ", 3, "", "0\n"},
		{"set_event", "", 0, "", "0\n"},
		{"events/sched/sched_wakeup/enable", "1", 1, "sched:sched_wakeup\n", "X\n"},
		{"events/sched/sched_wakeup/enable", "2", -EINVAL, "sched:sched_wakeup\n", "X\n"},
		{"events/sched/enable", "1\n", 2, nullptr, "1\n"},
		{"events/enable", "0", 1, "", "0\n"},
		{"events/enable", "x", -EINVAL, "", "0\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(write(c.file, c.text), c.ret) << c.file << " " << c.text;
		if (c.set_event) {
			EXPECT_EQ(read("set_event"), c.set_event) << c.text;
		}
		// Checked after refused writes as well, since those must not change any switch.
		EXPECT_EQ(read("events/sched/enable"), c.group_enable) << c.text;
	}
	// One event of all: the top-level file is mixed too.
	EXPECT_EQ(write("set_event", "sched:sched_switch"), 18);
	EXPECT_EQ(read("events/enable"), "X\n");
	EXPECT_EQ(write("set_event", "!sched:sched_switch"), 19);
	// Kernel code chooses by group and name.
	EXPECT_EQ(trace_set_clr_event("sched", "sched_wakeup", 1), 0);
	EXPECT_EQ(read("set_event"), "sched:sched_wakeup\n");
	// A null event name stands for the whole group, so this also turns off the event switched on
	// above.
	EXPECT_EQ(trace_set_clr_event("sched", nullptr, 0), 0);
	EXPECT_EQ(trace_set_clr_event("nosuch", nullptr, 1), -EINVAL);
	EXPECT_EQ(read("set_event"), "");
}

TEST_F(TraceFilesTest, EventFormatIdAndRecords)
{
	std::string id = read("events/sched/sched_switch/id");
	EXPECT_EQ(id, std::to_string(event_sched_switch.id) + "\n");
	EXPECT_GT(event_sched_switch.id, 20);
	// The common header takes 2 + 1 + 1 + 4 + 4 = 12 bytes, so the event's own fields start at
	// offset 12. The long prev_state has size 4, which puts next_comm at 36 + 4 = 40. Programs
	// that decode raw records rely on this text, so a changed field order or type has to show up
	// here.
	EXPECT_EQ(read("events/sched/sched_switch/format"),
		  "name: sched_switch\nID: " + id +
			  "format:\n"
			  "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\n"
			  "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\n"
			  "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\n"
			  "\tfield:int common_pid;\toffset:4;\tsize:4;\n"
			  "\tfield:int common_lock_depth;\toffset:8;\tsize:4;\n\n"
			  "\tfield:char prev_comm[TASK_COMM_LEN];\toffset:12;\tsize:16;\n"
			  "\tfield:pid_t prev_pid;\toffset:28;\tsize:4;\n"
			  "\tfield:int prev_prio;\toffset:32;\tsize:4;\n"
			  "\tfield:long prev_state;\toffset:36;\tsize:4;\n"
			  "\tfield:char next_comm[TASK_COMM_LEN];\toffset:40;\tsize:16;\n"
			  "\tfield:pid_t next_pid;\toffset:56;\tsize:4;\n"
			  "\tfield:int next_prio;\toffset:60;\tsize:4;\n\n"
			  "print fmt: \"task %s:%d [%d] (%s) ==> %s:%d [%d]\", REC->prev_comm, "
			  "REC->prev_pid, REC->prev_prio, REC->prev_state ? __print_flags(REC->prev_state, "
			  "\"|\", { 1, \"S\"} , { 2, \"D\" }, { 4, \"T\" }, { 8, \"t\" }, { 16, \"Z\" }, "
			  "{ 32, \"X\" }, { 64, \"x\" }, { 128, \"W\" }) : \"R\", REC->next_comm, "
			  "REC->next_pid, REC->next_prio\n");
	// The page header is an 8-byte timestamp and a 4-byte commit count, which leaves 4096 - 12 =
	// 4084 bytes for data.
	EXPECT_EQ(read("events/header_page"),
		  "\tfield: u64 timestamp;\toffset:0;\tsize:8;\n"
		  "\tfield: local_t commit;\toffset:8;\tsize:4;\n"
		  "\tfield: char data;\toffset:12;\tsize:4084;\n");
	// Type values 29 and 30 mark padding and time extension, so 28 is the largest value that can
	// stand for a data length.
	EXPECT_EQ(read("events/header_event"),
		  "# compressed entry header\n"
		  "\ttype_len    :    5 bits\n"
		  "\ttime_delta  :   27 bits\n"
		  "\tarray       :   32 bits\n\n"
		  "\tpadding     : type == 29\n"
		  "\ttime_extend : type == 30\n"
		  "\tdata max type_len  == 28\n");
	// The text goes to the first read only, however little it asks for.
	file *f = filp_open(path("events/sched/sched_switch/format").c_str(), O_RDONLY, 0);
	ASSERT_FALSE(IS_ERR(f));
	char part[16];
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, part, sizeof(part), &pos), 16);
	EXPECT_EQ(std::string(part, 16), "name: sched_swit");
	// The second read returns 0 although most of the text was never delivered, which is why the
	// read helper uses a large buffer.
	EXPECT_EQ(vfs_read(f, part, sizeof(part), &pos), 0);
	fput(f);

	// Fired at its site, the switch point writes one record per state.
	EXPECT_EQ(write("set_event", "sched:sched_switch"), 18);
	// Both tasks are zeroed and only the fields that the record copies are filled in.
	task_struct prev = {}, next = {};
	strcpy(prev.comm, "writer");
	prev.pid = 42;
	prev.prio = 120;
	strcpy(next.comm, "reader");
	next.pid = 43;
	next.prio = 110;
	// State 0 prints as R, and known bits print as letters joined by a bar: 2 | 64 gives D|x.
	// 0x300 has no bit with a letter, so the number itself is printed.
	struct Case {
		long state;
		const char *shown;
	} cases[] = {{0, "R"}, {1, "S"}, {2 | 64, "D|x"}, {0x300, "0x300"}};
	for (const Case &c : cases) {
		prev.state = c.state;
		trace_sched_switch(nullptr, &prev, &next);
	}
	EXPECT_EQ(write("set_event", "!sched:sched_switch"), 19);
	// Fired once more with the event off. It must add no record, which the line count at the end
	// confirms: 4 header lines and 4 records.
	trace_sched_switch(nullptr, &prev, &next);
	std::string trace = read("trace");
	for (const Case &c : cases)
		EXPECT_NE(trace.find(std::string("sched_switch: task writer:42 [120] (") + c.shown +
				     ") ==> reader:43 [110]\n"),
			  std::string::npos)
			<< c.shown;
	EXPECT_EQ(lines(trace), 4 + 4);
}

// Context switches fired at their site with the given pids and names.
void fire_switch(const char *prev_comm, pid_t prev_pid, const char *next_comm, pid_t next_pid)
{
	task_struct prev = {}, next = {};
	strcpy(prev.comm, prev_comm);
	prev.pid = prev_pid;
	prev.prio = 120;
	strcpy(next.comm, next_comm);
	next.pid = next_pid;
	// A negative priority shows that the field is recorded and printed as a signed number.
	next.prio = -5;
	trace_sched_switch(nullptr, &prev, &next);
}

TEST_F(TraceFilesTest, EventFilterKeepsOnlyMatchingRecords)
{
	const std::string filter = "events/sched/sched_switch/filter";
	EXPECT_EQ(read(filter), "none\n");
	const std::string idle_only = "prev_pid == 0 || next_pid == 0";
	// The two blanks and the newline count towards the return value, hence the 3, but they are cut
	// from the stored filter, as the read below shows.
	ASSERT_EQ(write(filter, idle_only + "  \n"), (ssize_t)idle_only.size() + 3);
	EXPECT_EQ(read(filter), idle_only + "\n");
	EXPECT_EQ(write("set_event", "sched:sched_switch"), 18);
	// Neither pid is 0 here, so this record is dropped. The next two pass, one through each side
	// of the "or".
	fire_switch("writer", 42, "reader", 43);
	fire_switch("swapper", 0, "reader", 43);
	fire_switch("writer", 42, "swapper", 0);
	// Writing "0" removes the filter, so the following switch is recorded although it has no pid
	// 0. Three records remain in total.
	EXPECT_EQ(write(filter, "0"), 1);
	EXPECT_EQ(read(filter), "none\n");
	fire_switch("after", 7, "clear", 8);
	EXPECT_EQ(write("set_event", "!sched:sched_switch"), 19);
	std::string trace = read("trace");
	EXPECT_EQ(lines(trace), 4 + 3) << trace;
	EXPECT_EQ(trace.find("writer:42 [120] (R) ==> reader:43"), std::string::npos);
	EXPECT_NE(trace.find("swapper:0 [120] (R) ==> reader:43"), std::string::npos);
	EXPECT_NE(trace.find("writer:42 [120] (R) ==> swapper:0"), std::string::npos);
	EXPECT_NE(trace.find("after:7 [120] (R) ==> clear:8"), std::string::npos);
}

// What an expression keeps, judged on one record through the event's own program.
TEST_F(TraceFilesTest, EventFilterComparisons)
{
	const std::string filter = "events/sched/sched_switch/filter";
	// Mirrors the record of sched_switch field by field, since the filter reads its operands at
	// the offsets given in the event's format. Changing the order or a type here would make the
	// comparisons read the wrong bytes.
	struct {
		trace_entry ent;
		char prev_comm[16];
		pid_t prev_pid;
		int prev_prio;
		long prev_state;
		char next_comm[16];
		pid_t next_pid;
		int next_prio;
	} rec = {};
	rec.ent.pid = 1;
	strcpy(rec.prev_comm, "bash");
	rec.prev_pid = 16;
	rec.prev_prio = -3;
	strcpy(rec.next_comm, "bashful");
	rec.next_pid = 12;
	// Numbers may be decimal, hex or octal: 0x10 and 020 are both 16. Blanks inside an operand are
	// dropped, so "1 2" is 12 and "ba sh" is bash. Names are compared in full, which is why
	// bashful does not equal bash, and signed fields compare as signed: -3 is below -2.
	struct Case {
		const char *text;
		int match;
	} cases[] = {
		{"prev_pid == 0x10", 1},
		{"prev_pid == 020", 1},
		{"prev_pid != 16", 0},
		{"next_pid == 1 2", 1},
		{"prev_prio < -2", 1},
		{"prev_prio > -2", 0},
		{"prev_prio >= -3 && prev_prio <= -3", 1},
		{"common_pid != 1", 0},
		{"prev_comm == bash", 1},
		{"prev_comm == \"bash\"", 1},
		{"prev_comm == ba sh", 1},
		{"next_comm == bash", 0},
		{"next_comm != bash", 1},
		{"(prev_pid == 1 || next_pid == 12) && prev_comm == bash", 1},
		{"prev_pid == 1 || next_pid == 12 && prev_comm == nobody", 0},
		{"common_type == 0 || common_flags == 0", 1},
	};
	for (const Case &c : cases) {
		ASSERT_EQ(write(filter, c.text), (ssize_t)strlen(c.text)) << c.text;
		// Confirms that the new expression is in force, so that a match below comes from its
		// evaluation and not from a missing filter.
		EXPECT_EQ(event_sched_switch.filter_active, 1) << c.text;
		// Runs the filter directly on rec, without firing the event or writing to the trace
		// buffer.
		EXPECT_EQ(filter_match_preds(&event_sched_switch, &rec), c.match) << c.text;
	}
	EXPECT_EQ(write(filter, "0"), 1);
	EXPECT_EQ(event_sched_switch.filter_active, 0);
}

// A refused expression is read back with a marker line and the reason; a syntax error leaves
// no filter in force.
TEST_F(TraceFilesTest, EventFilterErrors)
{
	const std::string filter = "events/sched/sched_switch/filter";
	// Builds an expression at the limit: 16 comparisons joined by 15 "&&" are accepted, and a
	// seventeenth comparison with its "&&" is refused with -ENOSPC.
	std::string sixteen = "prev_pid == 0", seventeen;
	for (int i = 1; i < 16; i++)
		sixteen += " && prev_pid == " + std::to_string(i);
	seventeen = sixteen + " && prev_pid == 99";
	// An operand of 256 characters is too long, whatever field it is compared with.
	std::string too_long = "prev_comm == " + std::string(256, 'x');
	// Each row breaks one rule of the parser, and the reason has to name that rule. Except for the
	// one with too many terms, which gives -ENOSPC, they all return -EINVAL.
	struct Case {
		std::string text;
		ssize_t err;
		const char *reason;
	} cases[] = {
		{"nosuch == 1", -EINVAL, "Field not found"},
		{"(prev_pid == 1", -EINVAL, "Unbalanced parens"},
		{"prev_pid == 1)", -EINVAL, "Unbalanced parens"},
		{"prev_pid = 1", -EINVAL, "Invalid operator"},
		{"prev_pid ! 1", -EINVAL, "Invalid operator"},
		{"prev_pid", -EINVAL, "Meaningless filter expression"},
		{"prev_pid == 1 && && next_pid == 2", -EINVAL, "Meaningless filter expression"},
		{"prev_comm < bash", -EINVAL, "Illegal operation for field type"},
		{"prev_pid == 1x", -EINVAL, "Illegal integer value"},
		{"prev_pid == 1 == 2", -EINVAL, "Missing field name and/or value"},
		{"prev_pid == 1 && next_pid <", -EINVAL, "Missing field name and/or value"},
		{"(prev_pid)(prev_prio) == 1", -EINVAL, "Too many operands"},
		{too_long, -EINVAL, "Operand too long"},
		{seventeen, -ENOSPC, "Too many terms in predicate expression"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(write(filter, c.text), c.err) << c.text;
		// Reading the filter file after a refused write gives the text as written, a caret in the
		// first column and the reason, so a user can see what was wrong without looking at a log.
		EXPECT_EQ(read(filter), c.text + "\n^\nparse_error: " + c.reason + "\n\n") << c.text;
	}
	// Follows a syntax error with a look at the active flag: the refused text is kept for reading
	// but does not filter records.
	EXPECT_EQ(write(filter, "(prev_pid == 1"), -EINVAL);
	EXPECT_EQ(event_sched_switch.filter_active, 0);
	EXPECT_EQ(write(filter, sixteen), (ssize_t)sixteen.size());
	EXPECT_EQ(event_sched_switch.filter_active, 1);
	EXPECT_EQ(write(filter, "0"), 1);
}

// A group's filter reaches the events that have its fields and leaves the others alone.
TEST_F(TraceFilesTest, GroupFilter)
{
	EXPECT_EQ(read("events/sched/filter"), "none\n");
	// Gives one event a filter of its own first, to see whether the group write below leaves it in
	// place.
	EXPECT_EQ(write("events/sched/sched_wakeup/filter", "pid == 5"), 8);
	EXPECT_EQ(write("events/sched/filter", "prev_pid == 0"), 13);
	EXPECT_EQ(read("events/sched/filter"), "prev_pid == 0\n");
	EXPECT_EQ(read("events/sched/sched_switch/filter"), "prev_pid == 0\n");
	// sched_wakeup has no prev_pid field, so the group's expression skips it and its own filter
	// stays.
	EXPECT_EQ(read("events/sched/sched_wakeup/filter"), "pid == 5\n");
	EXPECT_EQ(event_sched_switch.filter_active, 1);
	// common_pid is in the header shared by all events, so this expression reaches the whole group
	// and replaces both earlier filters.
	EXPECT_EQ(write("events/sched/filter", "common_pid == 3"), 15);
	EXPECT_EQ(read("events/sched/sched_wakeup/filter"), "common_pid == 3\n");
	EXPECT_EQ(read("events/sched/sched_wakeup_new/filter"), "common_pid == 3\n");
	// No event of the group has this field, so the write fails and the group's file keeps the text
	// and the reason.
	EXPECT_EQ(write("events/sched/filter", "nosuch == 1"), -EINVAL);
	EXPECT_EQ(read("events/sched/filter"),
		  "nosuch == 1\n^\nparse_error: Couldn't find or set field in one of a subsystem's "
		  "events\n\n");
	EXPECT_EQ(write("events/sched/filter", "0"), 1);
	EXPECT_EQ(read("events/sched/filter"), "none\n");
	// Clearing the group's filter clears those of its events too. Otherwise they would go on
	// dropping records in later tests.
	for (const char *e : {"sched_switch", "sched_wakeup", "sched_wakeup_new"})
		EXPECT_EQ(read(std::string("events/sched/") + e + "/filter"), "none\n") << e;
	EXPECT_EQ(event_sched_switch.filter_active, 0);
	// 4096 bytes of text, a whole page, are refused.
	EXPECT_EQ(write("events/sched/filter", std::string(4096, ' ')), -EINVAL);
}

// The tracers' record kinds described as events of the ftrace group: layouts, no switch, and
// filters that the tracers' own writes obey.
TEST_F(TraceFilesTest, TracerRecordEvents)
{
	// buf has size 0 because the text has no fixed length: it starts at offset 16, right after ip,
	// and runs to the end of the record.
	EXPECT_EQ(read("events/ftrace/print/format"),
		  "name: print\nID: 5\nformat:\n"
		  "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\n"
		  "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\n"
		  "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\n"
		  "\tfield:int common_pid;\toffset:4;\tsize:4;\n"
		  "\tfield:int common_lock_depth;\toffset:8;\tsize:4;\n\n"
		  "\tfield:unsigned long ip;\toffset:12;\tsize:4;\n"
		  "\tfield:char buf;\toffset:16;\tsize:0;\n\n"
		  "print fmt: \"%08lx %s\", REC->ip, REC->buf\n");
	std::string boot_ret = read("events/ftrace/boot_ret/format");
	// func ends at 12 + 223 = 235, so the int after it is moved to the next multiple of 4, offset
	// 236.
	EXPECT_NE(boot_ret.find("\tfield:char func[KSYM_SYMBOL_LEN];\toffset:12;\tsize:223;\n"
				"\tfield:int result;\toffset:236;\tsize:4;\n"
				"\tfield:unsigned long duration;\toffset:240;\tsize:8;\n"),
		  std::string::npos)
		<< boot_ret;
	std::string stack = read("events/ftrace/kernel_stack/format");
	EXPECT_NE(stack.find("print fmt: \"\\t=> (%08lx)\\n\\t=> (%08lx)\\n\\t=> (%08lx)\\n\\t=> "
			     "(%08lx)\\n\" \"\\t=> (%08lx)\\n"),
		  std::string::npos)
		<< stack;
	EXPECT_NE(read("events/ftrace/wakeup/format").find("print fmt: \"%u:%u:%u  ==+ %u:%u:%u [%03u]\""),
		  std::string::npos);
	// These events only describe records the tracers write themselves. They have no switch and no
	// number to hand out, so both files are absent.
	int err = 0;
	for (const char *file : {"events/ftrace/function/enable", "events/ftrace/function/id"}) {
		EXPECT_EQ(read(file, &err), "open failed") << file;
		EXPECT_EQ(err, -ENOENT) << file;
	}
	EXPECT_EQ(read("available_events").find("ftrace:"), std::string::npos);
	// A group with nothing to switch: its state is unknown, and switching it selects nothing.
	EXPECT_EQ(read("events/ftrace/enable"), "?\n");
	EXPECT_EQ(write("events/ftrace/enable", "1"), -EINVAL);

	// The text of a print record is not offered to filters, so naming it gives the same error as a
	// field that does not exist.
	EXPECT_EQ(write("events/ftrace/print/filter", "buf == x"), -EINVAL);
	EXPECT_NE(read("events/ftrace/print/filter").find("parse_error: Field not found\n"),
		  std::string::npos);
	// The filter also applies to records written by a direct call to trace_function. Of the two
	// below, only the one with parent 0x2000 is kept, which leaves 4 header lines and 1 record.
	EXPECT_EQ(write("events/ftrace/function/filter", "parent_ip == 0x2000"), 19);
	trace_function(&global_trace, 0x1000, 0x2000, 0, 0);
	trace_function(&global_trace, 0x1100, 0x3000, 0, 0);
	EXPECT_EQ(write("events/ftrace/function/filter", "0"), 1);
	std::string trace = read("trace");
	EXPECT_EQ(lines(trace), 4 + 1) << trace;
	EXPECT_NE(trace.find("1000"), std::string::npos) << trace;
}

TEST_F(TraceFilesTest, KmemEventsRecordsAndFormats)
{
	for (ftrace_event_call *call : {&event_kmalloc, &event_mm_page_alloc_extfrag})
		EXPECT_EQ(read("events/kmem/" + std::string(call->name) + "/id"),
			  std::to_string(call->id) + "\n");
	EXPECT_EQ(write("set_event", "kmem:"), 5);
	// The page frame number printed is the distance from mem_map, so this page shows as pfn=5.
	page *pg = mem_map + 5;
	const void *obj = (const void *)0x1234;
	// Each call uses a different call site address, so an expected line can match only the event
	// it was written for.
	trace_kmalloc(0xc0100000, obj, 10, 16, GFP_KERNEL);
	trace_kmalloc(0xc0100004, obj, 10, 16, GFP_KERNEL | GFP_ZERO);
	trace_kmem_cache_alloc(0xc0100008, obj, 20, 32, 0);
	trace_kmalloc_node(0xc010000c, obj, 30, 32, GFP_ATOMIC, 0);
	trace_kfree(0xc0100010, nullptr);
	// The extra bit has no name in the flag table, so it is printed as a hex remainder after the
	// named flags.
	trace_mm_page_alloc(pg, 1, GFP_HIGHUSER_MOVABLE | 0x01000000, 2);
	trace_mm_page_alloc_zone_locked(pg, 0, 1);
	// Fragmenting is reported when the fallback order is below the pageblock order of 9: 10 gives
	// 0, and 3 in the next call gives 1. The ownership flag is 1 only in the second call, where
	// both migrate types are 2.
	trace_mm_page_alloc_extfrag(pg, 0, 10, 1, 2);
	trace_mm_page_alloc_extfrag(pg, 0, 3, 2, 2);
	trace_mm_pagevec_free(pg, 1);
	trace_mm_page_free_direct(pg, 3);
	EXPECT_EQ(write("set_event", "!kmem:"), 6);
	// Fired after the group is off, with a call site of its own, so that a stray record could be
	// recognised by its address.
	trace_kfree(0xc0100014, obj);
	std::string trace = read("trace");
	// Lines that contain the address of a page, or a pointer printed in a special way, are matched
	// in parts around it, since that text is not fixed.
	const char *expected[] = {
		"kmalloc: call_site=c0100000 ptr=00001234 bytes_req=10 bytes_alloc=16 "
		"gfp_flags=GFP_KERNEL\n",
		"kmalloc: call_site=c0100004 ptr=00001234 bytes_req=10 bytes_alloc=16 "
		"gfp_flags=GFP_KERNEL|GFP_ZERO\n",
		"kmem_cache_alloc: call_site=c0100008 ptr=00001234 bytes_req=20 bytes_alloc=32 "
		"gfp_flags=GFP_NOWAIT\n",
		"kmalloc_node: call_site=c010000c ptr=00001234 bytes_req=30 bytes_alloc=32 "
		"gfp_flags=GFP_ATOMIC node=0\n",
		"kfree: call_site=c0100010 ptr=",
		"order=1 migratetype=2 gfp_flags=GFP_HIGHUSER_MOVABLE|0x1000000\n",
		"pfn=5 order=0 migratetype=1 percpu_refill=1\n",
		"alloc_order=0 fallback_order=10 pageblock_order=9 alloc_migratetype=1 "
		"fallback_migratetype=2 fragmenting=0 change_ownership=0\n",
		"alloc_order=0 fallback_order=3 pageblock_order=9 alloc_migratetype=2 "
		"fallback_migratetype=2 fragmenting=1 change_ownership=1\n",
		"mm_pagevec_free: page=",
		"pfn=5 order=0 cold=1\n",
		"mm_page_free_direct: page=",
	};
	for (const char *e : expected)
		EXPECT_NE(trace.find(e), std::string::npos) << e << "\n" << trace;
	EXPECT_EQ(trace.find("c0100014"), std::string::npos);

	// The flag names are listed in the print line as value and name pairs. The largest combination
	// comes first, so that a full match is not split into its single bits.
	std::string format = read("events/kmem/kmalloc_node/format");
	EXPECT_NE(format.find("\tfield:gfp_t gfp_flags;\toffset:28;\tsize:4;\n"
			      "\tfield:int node;\toffset:32;\tsize:4;\n\n"
			      "print fmt: \"call_site=%lx ptr=%p bytes_req=%zu bytes_alloc=%zu "
			      "gfp_flags=%s node=%d\", REC->call_site, REC->ptr, REC->bytes_req, "
			      "REC->bytes_alloc, (REC->gfp_flags) ? __print_flags(REC->gfp_flags, \"|\", "
			      "{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u) | ((gfp_t)0x80u) | "
			      "((gfp_t)0x20000u) | ((gfp_t)0x02u) | ((gfp_t)0x08u)), "
			      "\"GFP_HIGHUSER_MOVABLE\"}, "),
		  std::string::npos)
		<< format;
	EXPECT_NE(format.find("{(unsigned long)((gfp_t)0x08u), \"GFP_MOVABLE\"} ) : \"GFP_NOWAIT\", "
			      "REC->node\n"),
		  std::string::npos)
		<< format;
	// pfn and percpu_refill are not stored: the print line computes them from the page pointer and
	// the order, so the record has just three fields of its own.
	format = read("events/kmem/mm_page_alloc_zone_locked/format");
	EXPECT_NE(format.find("\tfield:struct page * page;\toffset:12;\tsize:4;\n"
			      "\tfield:unsigned int order;\toffset:16;\tsize:4;\n"
			      "\tfield:int migratetype;\toffset:20;\tsize:4;\n\n"
			      "print fmt: \"page=%p pfn=%lu order=%u migratetype=%d percpu_refill=%d\", "
			      "REC->page, ((unsigned long)((REC->page) - mem_map) + (0UL)), REC->order, "
			      "REC->migratetype, REC->order == 0\n"),
		  std::string::npos)
		<< format;
	// Guards against kmalloc sharing the layout of kmalloc_node, which has one field more.
	EXPECT_EQ(read("events/kmem/kmalloc/format").find("node"), std::string::npos);
}


TEST_F(TraceFilesTest, IrqAndSyscallEventsRecordsAndFormats)
{
	for (ftrace_event_call *call : {&event_irq_handler_entry, &event_softirq_exit, &event_sys_enter})
		EXPECT_EQ(read("events/" + std::string(call->system) + "/" + call->name + "/id"),
			  std::to_string(call->id) + "\n");
	EXPECT_EQ(write("set_event", "irq:"), 4);
	EXPECT_EQ(write("set_event", "syscalls:"), 9);
	// The handler's name travels in the record's tail; a filter on it reads it through its
	// locator.
	EXPECT_EQ(write("events/irq/irq_handler_entry/filter", "name != serial"), 14);
	// The three handlers cover a name that passes the filter, the name it excludes, and an empty
	// name, which passes too and prints nothing after "handler=".
	irqaction timer = {}, serial = {}, unnamed = {};
	timer.name = "timer";
	serial.name = "serial";
	unnamed.name = "";
	trace_irq_handler_entry(0, &timer);
	trace_irq_handler_entry(4, &serial);
	trace_irq_handler_entry(9, &unnamed);
	trace_irq_handler_exit(0, &timer, 1);
	// The filter belongs to the entry event alone, so the exit of interrupt 4 is still recorded.
	// The exit line carries no name, so the search for "serial" below still has to fail.
	trace_irq_handler_exit(4, &serial, 0);
	// The softirq number is the position of the action within this array. Number 1 has a name,
	// while 11 has none and is printed as 0xb.
	softirq_action vec[12] = {};
	trace_softirq_entry(&vec[1], vec);
	trace_softirq_exit(&vec[11], vec);
	pt_regs regs = {};
	// The six arguments are taken in the order bx, cx, dx, si, di, bp. Setting the first two and
	// the last shows that the order holds: 1, 2a, 0, 0, 0, bfff0000.
	regs.bx = 1, regs.cx = 0x2a, regs.bp = 0xbfff0000, regs.orig_ax = 4;
	trace_sys_enter(&regs, 4);
	trace_sys_exit(&regs, -14);
	EXPECT_EQ(write("set_event", "!irq:"), 5);
	EXPECT_EQ(write("set_event", "!syscalls:"), 10);
	EXPECT_EQ(write("events/irq/irq_handler_entry/filter", "0"), 1);
	std::string trace = read("trace");
	for (const char *e : {"irq_handler_entry: irq=0 handler=timer\n",
			      "irq_handler_entry: irq=9 handler=\n", "irq_handler_exit: irq=0 return=handled\n",
			      "irq_handler_exit: irq=4 return=unhandled\n",
			      "softirq_entry: softirq=1 action=TIMER\n", "softirq_exit: softirq=11 action=0xb\n",
			      "sys_enter: NR 4 (1, 2a, 0, 0, 0, bfff0000)\n", "sys_exit: NR 4 = -14\n"})
		EXPECT_NE(trace.find(e), std::string::npos) << e << "\n" << trace;
	EXPECT_EQ(trace.find("serial"), std::string::npos) << trace;

	std::string format = read("events/irq/irq_handler_entry/format");
	// A string of varying length is stored behind the fixed fields. The field listed here is a
	// 4-byte locator that says where the string lies.
	EXPECT_NE(format.find("\tfield:int irq;\toffset:12;\tsize:4;\n"
			      "\tfield:__data_loc char[] name;\toffset:16;\tsize:4;\n\n"
			      "print fmt: \"irq=%d handler=%s\", REC->irq, __get_str(name)\n"),
		  std::string::npos)
		<< format;
	format = read("events/syscalls/sys_enter/format");
	EXPECT_NE(format.find("\tfield:long id;\toffset:12;\tsize:4;\n"
			      "\tfield:unsigned long args[6];\toffset:16;\tsize:24;\n\n"
			      "print fmt: \"NR %ld (%lx, %lx, %lx, %lx, %lx, %lx)\", REC->id, "
			      "REC->args[0], REC->args[1], REC->args[2], REC->args[3], REC->args[4], "
			      "REC->args[5]\n"),
		  std::string::npos)
		<< format;
}

// Its body never runs; the events record only its address.
void noop_work(work_struct *) {}

TEST_F(TraceFilesTest, WorkqueueEventsRecordTheThreadAndItsTail)
{
	EXPECT_EQ(read("events/workqueue/workqueue_creation/id"),
		  std::to_string(event_workqueue_creation.id) + "\n");
	EXPECT_EQ(write("set_event", "workqueue:"), 10);
	// A plain structure stands in for the worker thread, because the events copy only its name and
	// pid.
	task_struct worker = {};
	strcpy(worker.comm, "events/0");
	worker.pid = 7;
	work_struct work = {};
	work.func = noop_work;
	trace_workqueue_creation(&worker, 1);
	trace_workqueue_insertion(&worker, &work);
	trace_workqueue_execution(&worker, &work);
	trace_workqueue_destruction(&worker);
	EXPECT_EQ(write("set_event", "!workqueue:"), 11);
	std::string trace = read("trace");
	// The function is printed as a symbol, whose text is not fixed here, so the two lines that
	// have one are matched up to "func=".
	for (const char *e : {"workqueue_creation: thread=events/0:7 cpu=1\n",
			      "workqueue_insertion: thread=events/0:7 func=",
			      "workqueue_execution: thread=events/0:7 func=",
			      "workqueue_destruction: thread=events/0:7\n"})
		EXPECT_NE(trace.find(e), std::string::npos) << e << "\n" << trace;
	EXPECT_NE(read("events/workqueue/workqueue_execution/format")
			  .find("\tfield:pid_t thread_pid;\toffset:28;\tsize:4;\n"
				"\tfield:work_func_t func;\toffset:32;\tsize:4;\n\n"
				"print fmt: \"thread=%s:%d func=%pf\", REC->thread_comm, "
				"REC->thread_pid, REC->func\n"),
		  std::string::npos);
}

// A group's events fired through their tracepoints while the group is on: each line is the
// record as its printer writes it; nothing is recorded once the group is off again.
class TraceGroupTest : public TraceFilesTest {
protected:
	// Runs fire twice, once with the group on and once after it is off, and returns the snapshot
	// of the trace. A record from the second run would appear as a duplicate, which expect_lines
	// reports. The snapshot also holds earlier records, so a second call in one test needs a
	// buffer reset before it.
	template <typename Fire>
	std::string record(const std::string &group, Fire fire)
	{
		// The return value is the length of the group name plus one for the colon, and plus two
		// when "!" stands in front.
		EXPECT_EQ(write("set_event", group + ":"), (ssize_t)group.size() + 1);
		fire();
		EXPECT_EQ(write("set_event", "!" + group + ":"), (ssize_t)group.size() + 2);
		fire();
		return read("trace");
	}
	static void expect_lines(const std::string &trace, std::initializer_list<const char *> lines)
	{
		for (const char *e : lines) {
			size_t at = trace.find(e);
			EXPECT_NE(at, std::string::npos) << e << "\n" << trace;
			// Searching again from the next position makes sure the line occurs once. If it was
			// missing, at + 1 wraps to 0 and this search fails as well, so only the first check
			// reports.
			EXPECT_EQ(trace.find(e, at + 1), std::string::npos) << "twice: " << e;
		}
	}
	// A task whose thread_info says it is on CPU 1.
	void make_task(task_struct *t, thread_info *ti, const char *comm, pid_t pid)
	{
		*t = {};
		*ti = {};
		// The CPU of a task is read through its thread_info, so the test can place the task on CPU
		// 1 without running it there. The migrate event shows it as "from: 1".
		ti->cpu = 1;
		t->stack = ti;
		strcpy(t->comm, comm);
		t->pid = pid;
		t->prio = 120;
	}
};

TEST_F(TraceGroupTest, EachGroupListsItsEventsWithTheirNumbers)
{
	std::string avail = read("available_events");
	// Takes events from four groups. Each must have a directory under its group, show its own
	// number in id and be listed as group:name.
	for (ftrace_event_call *call :
	     {&event_sched_stat_iowait, &event_sched_kthread_stop, &event_timer_init,
	      &event_itimer_expire, &event_module_request, &event_module_load, &event_power_start,
	      &event_power_frequency}) {
		std::string dir = "events/" + std::string(call->system) + "/" + call->name;
		EXPECT_EQ(read(dir + "/id"), std::to_string(call->id) + "\n") << dir;
		EXPECT_NE(avail.find(std::string(call->system) + ":" + call->name + "\n"), std::string::npos)
			<< dir;
	}
}

TEST_F(TraceGroupTest, SchedEventsRecordTasksAndStatistics)
{
	task_struct worker, parent;
	thread_info wti, pti;
	make_task(&worker, &wti, "worker", 7);
	make_task(&parent, &pti, "sh", 3);
	// The large statistics are above 32 bits on purpose: 4294967296 would print as 0 and
	// 5000000000 as 705032704 if a field or its printing were cut to 32 bits.
	std::string trace = record("sched", [&] {
		trace_sched_kthread_stop(&worker);
		trace_sched_kthread_stop_ret(-4);
		trace_sched_wait_task(nullptr, &worker);
		trace_sched_migrate_task(&worker, 0);
		trace_sched_process_free(&worker);
		trace_sched_process_exit(&worker);
		// A null pid means any process and must be printed as 0, not followed.
		trace_sched_process_wait(nullptr);
		trace_sched_process_fork(&parent, &worker);
		trace_sched_signal_send(9, &worker);
		trace_sched_stat_wait(&worker, 42);
		trace_sched_stat_runtime(&worker, 1000, 5000000000ULL);
		trace_sched_stat_sleep(&worker, 4294967296ULL);
		trace_sched_stat_iowait(&worker, 0);
	});
	expect_lines(trace, {
		"sched_kthread_stop: task worker:7\n",
		"sched_kthread_stop_ret: ret -4\n",
		"sched_wait_task: task worker:7 [120]\n",
		"sched_migrate_task: task worker:7 [120] from: 1  to: 0\n",
		"sched_process_free: task worker:7 [120]\n",
		"sched_process_exit: task worker:7 [120]\n",
		"sched_process_fork: parent sh:3  child worker:7\n",
		"sched_signal_send: sig: 9  task worker:7\n",
		"sched_stat_wait: task: worker:7 wait: 42 [ns]\n",
		"sched_stat_runtime: task: worker:7 runtime: 1000 [ns], vruntime: 5000000000 [ns]\n",
		"sched_stat_sleep: task: worker:7 sleep: 4294967296 [ns]\n",
		"sched_stat_iowait: task: worker:7 iowait: 0 [ns]\n",
	});
	// The waiting task is the caller; 0 is "any process".
	std::string wait = "sched_process_wait: task " + std::string(current->comm) + ":0 [" +
			   std::to_string(current->prio) + "]\n";
	EXPECT_NE(trace.find(wait), std::string::npos) << wait << trace;
}

// These two handlers are never called by the test; the events need only a function address to
// record.
void timer_fn(unsigned long) {}
hrtimer_restart hrtimer_fn(hrtimer *) { return HRTIMER_NORESTART; }

TEST_F(TraceGroupTest, TimerEventsRecordTimersAndIntervals)
{
	timer_list t = {};
	t.function = timer_fn;
	hrtimer h = {};
	h.function = hrtimer_fn;
	// All hrtimer values lie above 32 bits, so a cut in the record or its printing would change
	// the expected text. The time in now, 4294967297, would turn into 1.
	h._expires = 5000000000LL;
	h._softexpires = 4999000000LL;
	ktime_t now = 4294967297LL;
	itimerval value = {};
	value.it_value.tv_sec = 2, value.it_value.tv_usec = 500;
	value.it_interval.tv_sec = 1;
	// Taken once, so that the expiry and the expected lines are built from the same value. The
	// test does not move the counter while the events fire.
	unsigned long j = jiffies;
	std::string trace = record("timer", [&] {
		trace_timer_init(&t);
		// The expiry lies 5 ticks back, so the timeout has to be printed as signed, -5, and not as
		// a huge unsigned number.
		trace_timer_start(&t, j - 5);
		trace_timer_expire_entry(&t);
		trace_timer_expire_exit(&t);
		trace_timer_cancel(&t);
		trace_hrtimer_init(&h, CLOCK_REALTIME, HRTIMER_MODE_ABS);
		trace_hrtimer_init(&h, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		trace_hrtimer_start(&h);
		trace_hrtimer_expire_entry(&h, &now);
		trace_hrtimer_expire_exit(&h);
		trace_hrtimer_cancel(&h);
		trace_itimer_state(ITIMER_VIRTUAL, &value, 301);
		// A null pid is recorded as 0, as in the scheduler's wait event.
		trace_itimer_expire(ITIMER_PROF, nullptr, 77);
	});
	char tp[16], hp[16];
	// Pointers appear in the trace as 8 hex digits with leading zeros, so the expected text is
	// formatted the same way from the real addresses.
	snprintf(tp, sizeof(tp), "%08lx", (unsigned long)&t);
	snprintf(hp, sizeof(hp), "%08lx", (unsigned long)&h);
	auto line = [](const char *fmt, const char *p, const std::string &rest = "") {
		return std::string(fmt) + p + rest;
	};
	// The start lines are matched in two parts, around the function symbol. In the interval timer
	// line, 2.500 means 2 seconds and 500 microseconds: the microseconds follow the dot as a plain
	// number.
	for (const std::string &e :
	     {line("timer_init: timer ", tp, "\n"),
	      line("timer_start: timer ", tp, ": func "),
	      ", expires " + std::to_string(j - 5) + ", timeout -5\n",
	      line("timer_expire_entry: timer ", tp, ": now " + std::to_string(j) + "\n"),
	      line("timer_expire_exit: timer ", tp, "\n"), line("timer_cancel: timer ", tp, "\n"),
	      line("hrtimer_init: hrtimer ", hp, ", clockid CLOCK_REALTIME, mode HRTIMER_MODE_ABS\n"),
	      line("hrtimer_init: hrtimer ", hp, ", clockid CLOCK_MONOTONIC, mode HRTIMER_MODE_REL\n"),
	      line("hrtimer_start: hrtimer ", hp, ", func "),
	      std::string(", expires 5000000000, softexpires 4999000000\n"),
	      line("hrtimer_expire_entry: hrtimer ", hp, ", now 4294967297\n"),
	      line("hrtimer_expire_exit: hrtimer ", hp, "\n"), line("hrtimer_cancel: hrtimer ", hp, "\n"),
	      std::string("itimer_state: which 1, expires 301, it_value 2.500, it_interval 1.0\n"),
	      std::string("itimer_expire: which 2, pid 0, now 77\n")})
		EXPECT_NE(trace.find(e), std::string::npos) << e << "\n" << trace;
}

TEST_F(TraceGroupTest, ModuleAndPowerEventsCarryNamesAndMarkers)
{
	static module mod;
	strcpy(mod.name, "zqdev");
	// Two taint bits are set, and they show up after the name as the letters F and C.
	mod.taints = (1U << MODULE_TAINT_FORCED_MODULE) | (1U << MODULE_TAINT_CRAP);
	static module plain;
	// An empty name and no taint leave nothing but the separating blanks after "module_load:",
	// which gives the line with two spaces.
	strcpy(plain.name, "");
	char wanted[] = "net-pf-99";
	std::string trace = record("module", [&] {
		trace_module_load(&mod);
		trace_module_load(&plain);
		// The call site is passed as 0, so the record prints "(null)" and the expected lines need
		// no symbol name.
		trace_module_get(&mod, 0, 2);
		trace_module_put(&mod, 0, 1);
		trace_module_request(wanted, true, 0);
		trace_module_free(&mod);
	});
	expect_lines(trace, {"module_load: zqdev FC\n", "module_load:  \n",
			     "module_get: zqdev call_site=(null) refcnt=2\n",
			     "module_put: zqdev call_site=(null) refcnt=1\n",
			     "module_request: net-pf-99 wait=1 call_site=(null)\n", "module_free: zqdev\n"});
	// The name is the record's tail: the filter reads it through its locator.
	EXPECT_EQ(write("events/module/module_load/filter", "name == zqdev"), 13);
	// Drops the records of the first round. Without this the snapshot would still hold the
	// unfiltered module_load lines, and the checks below would count them.
	tracing_reset_online_cpus(&global_trace);
	// The filtered event fires for both modules, first the one whose name does not match. Only the
	// record of zqdev may remain.
	trace = record("module", [&] {
		trace_module_load(&plain);
		trace_module_load(&mod);
	});
	EXPECT_EQ(write("events/module/module_load/filter", "0"), 1);
	expect_lines(trace, {"module_load: zqdev FC\n"});
	EXPECT_EQ(trace.find("module_load:  \n"), std::string::npos) << trace;

	tracing_reset_online_cpus(&global_trace);
	trace = record("power", [] {
		trace_power_start(POWER_CSTATE, 1);
		// The event has no state of its own to report, so the record carries the fixed value 65535
		// whatever is passed here.
		trace_power_end(0);
		trace_power_frequency(POWER_PSTATE, 2400000);
	});
	expect_lines(trace, {"power_start: type=1 state=1\n", "power_end: dummy=65535\n",
			     "power_frequency: type=2 state=2400000\n"});
}

// Each layout as user space decodes raw records by it: offsets, sizes and the print line.
TEST_F(TraceFilesTest, NewGroupFormats)
{
	// Only the telling part of each format is compared. A 1-byte bool at 12 is followed by an
	// unsigned long at 16, while 8-byte fields need just 4-byte alignment and may start at 12, 20
	// or 28. Programs that apply other alignment rules would read the wrong bytes, so these
	// offsets must not shift.
	struct Case {
		const char *event, *text;
	} cases[] = {
		{"sched/sched_stat_runtime",
		 "\tfield:pid_t pid;\toffset:28;\tsize:4;\n"
		 "\tfield:u64 runtime;\toffset:32;\tsize:8;\n"
		 "\tfield:u64 vruntime;\toffset:40;\tsize:8;\n\n"
		 "print fmt: \"task: %s:%d runtime: %Lu [ns], vruntime: %Lu [ns]\", REC->comm, REC->pid, "
		 "(unsigned long long)REC->runtime, (unsigned long long)REC->vruntime\n"},
		{"sched/sched_signal_send",
		 "\tfield:int sig;\toffset:12;\tsize:4;\n"
		 "\tfield:char comm[TASK_COMM_LEN];\toffset:16;\tsize:16;\n"
		 "\tfield:pid_t pid;\toffset:32;\tsize:4;\n\n"
		 "print fmt: \"sig: %d  task %s:%d\", REC->sig, REC->comm, REC->pid\n"},
		{"sched/sched_kthread_stop",
		 "\tfield:pid_t pid;\toffset:28;\tsize:4;\n\n"
		 "print fmt: \"task %s:%d\", REC->comm, REC->pid\n"},
		{"sched/sched_process_fork",
		 "\tfield:char child_comm[TASK_COMM_LEN];\toffset:32;\tsize:16;\n"
		 "\tfield:pid_t child_pid;\toffset:48;\tsize:4;\n\n"},
		{"sched/sched_migrate_task",
		 "\tfield:int orig_cpu;\toffset:36;\tsize:4;\n"
		 "\tfield:int dest_cpu;\toffset:40;\tsize:4;\n\n"},
		{"timer/hrtimer_start",
		 "\tfield:void * function;\toffset:16;\tsize:4;\n"
		 "\tfield:s64 expires;\toffset:20;\tsize:8;\n"
		 "\tfield:s64 softexpires;\toffset:28;\tsize:8;\n\n"
		 "print fmt: \"hrtimer %p, func %pf, expires %llu, softexpires %llu\", REC->timer, "
		 "REC->function, (unsigned long long)(((ktime_t) { .tv64 = REC->expires }).tv64), "
		 "(unsigned long long)(((ktime_t) { .tv64 = REC->softexpires }).tv64)\n"},
		{"timer/timer_start",
		 "\tfield:unsigned long expires;\toffset:20;\tsize:4;\n"
		 "\tfield:unsigned long now;\toffset:24;\tsize:4;\n\n"
		 "print fmt: \"timer %p: func %pf, expires %lu, timeout %ld\", REC->timer, "
		 "REC->function, REC->expires, (long)REC->expires - REC->now\n"},
		{"timer/hrtimer_init",
		 "\tfield:clockid_t clockid;\toffset:16;\tsize:4;\n"
		 "\tfield:enum hrtimer_mode mode;\toffset:20;\tsize:4;\n\n"},
		{"timer/itimer_state",
		 "\tfield:cputime_t expires;\toffset:16;\tsize:4;\n"
		 "\tfield:long value_sec;\toffset:20;\tsize:4;\n"},
		{"timer/itimer_expire",
		 "\tfield:cputime_t now;\toffset:20;\tsize:4;\n\n"
		 "print fmt: \"which %d, pid %d, now %lu\", REC->which, (int) REC->pid, REC->now\n"},
		{"module/module_request",
		 "\tfield:bool wait;\toffset:12;\tsize:1;\n"
		 "\tfield:unsigned long ip;\toffset:16;\tsize:4;\n"
		 "\tfield:__data_loc char[] name;\toffset:20;\tsize:4;\n\n"},
		{"module/module_load",
		 "\tfield:unsigned int taints;\toffset:12;\tsize:4;\n"
		 "\tfield:__data_loc char[] name;\toffset:16;\tsize:4;\n\n"},
		{"module/module_free", "\tfield:__data_loc char[] name;\toffset:12;\tsize:4;\n\n"},
		{"power/power_end",
		 "\tfield:u64 dummy;\toffset:12;\tsize:8;\n\n"
		 "print fmt: \"dummy=%lu\", (unsigned long)REC->dummy\n"},
		{"power/power_frequency",
		 "\tfield:u64 state;\toffset:20;\tsize:8;\n\n"
		 "print fmt: \"type=%lu state=%lu\", (unsigned long)REC->type, (unsigned long) REC->state\n"},
	};
	for (const Case &c : cases)
		EXPECT_NE(read(std::string("events/") + c.event + "/format").find(c.text), std::string::npos)
			<< c.event << "\n" << read(std::string("events/") + c.event + "/format");
}

// trace_printk writes only while its option is set; the binary record keeps the format's
// address, which "printk_formats" lists with the format escaped.
TEST_F(TraceFilesTest, TracePrintkRecordsAndFormats)
{
	// The same two calls run with the option on and then off. The second round must find neither
	// text, so the table holds the option to write and whether records are expected.
	struct Case {
		const char *option;
		bool recorded;
	} cases[] = {{"trace_printk", true}, {"notrace_printk", false}};
	for (const Case &c : cases) {
		// Without the reset the second round would still find the records of the first.
		tracing_reset_online_cpus(&global_trace);
		EXPECT_EQ(write("trace_options", c.option), (ssize_t)strlen(c.option));
		// The format is a literal with a tab, quotes and a backslash, each of which needs an
		// escape when the format list is checked below. __trace_printk on the next line covers the
		// form that stores the finished text.
		trace_printk("tab\there \"q\" back\\slash %d\n", 42);
		__trace_printk(0, "text form %s\n", "kept");
		std::string trace = read("trace");
		EXPECT_EQ(trace.find("tab\there \"q\" back\\slash 42\n") != std::string::npos, c.recorded)
			<< c.option << "\n" << trace;
		EXPECT_EQ(trace.find("text form kept\n") != std::string::npos, c.recorded) << trace;
	}
	// Switches the option back on first, so that the 0 returned for a null format comes from the
	// null and not from the cleared option.
	EXPECT_EQ(write("trace_options", "trace_printk"), 12);
	EXPECT_EQ(__trace_bprintk(0, nullptr), 0);
	std::string formats = read("printk_formats");
	// The search text is the format as it would stand in C source: the tab, the quotes, the
	// backslash and the newline are each escaped once more here for the C++ literal.
	size_t at = formats.find(" : \"tab\\there \\\"q\\\" back\\\\slash %d\\n\"\n");
	ASSERT_NE(at, std::string::npos) << formats;
	// Finds the start of the entry's line. If it is the first line, rfind returns npos, and adding
	// 1 wraps to 0, the start of the text.
	size_t line = formats.rfind('\n', at) + 1;
	EXPECT_EQ(formats.compare(line, 2, "0x"), 0) << formats;
}

// A statistics provider over a table of numbers; each entry it hands out is given back once.
int stat_values[] = {5, 1, 9, 5};
// Counts the entries given back, to be compared with the 4 that were handed out.
int stat_released;
void *stat_start(tracer_stat *) { return &stat_values[0]; }
// idx is the number of the wanted entry, starting at 1 after stat_start has given entry 0; null
// ends the walk.
void *stat_next(void *, int idx) { return idx < 4 ? &stat_values[idx] : nullptr; }
// Orders ascending as usual; the file lists the largest first, so the core reverses the sense. The
// values are small, so the subtraction cannot overflow.
int stat_cmp(void *a, void *b) { return *(int *)a - *(int *)b; }
int stat_show(seq_file *s, void *p) { return seq_printf(s, "%d\n", *(int *)p); }
void stat_release(void *) { stat_released++; }
int stat_headers(seq_file *s) { return seq_puts(s, "value\n"); }

TEST_F(TraceFilesTest, StatisticsFilesShowSortedSnapshots)
{
	// The first provider is sorted and prints a heading. The second has no comparison and keeps
	// the order of arrival, 5 1 9 5, without a heading. The third has no show function and is
	// refused at registration.
	struct Case {
		tracer_stat ts;
		int ret;
		const char *text;
	} cases[] = {
		{{"sorted", stat_start, stat_next, stat_cmp, stat_show, stat_release, stat_headers}, 0,
		 "value\n9\n5\n5\n1\n"},
		{{"arrival", stat_start, stat_next, nullptr, stat_show, stat_release, nullptr}, 0,
		 "5\n1\n9\n5\n"},
		{{"noshow", stat_start, stat_next, stat_cmp, nullptr, nullptr, nullptr}, -EINVAL, nullptr},
	};
	for (Case &c : cases) {
		ASSERT_EQ(register_stat_tracer(&c.ts), c.ret) << c.ts.name;
		if (c.ret)
			continue;
		// Registering the same provider again must fail, since its name is already in use as a
		// file.
		EXPECT_EQ(register_stat_tracer(&c.ts), -EINVAL) << c.ts.name;
		stat_released = 0;
		EXPECT_EQ(read(std::string("trace_stat/") + c.ts.name), c.text) << c.ts.name;
		// Reading takes a snapshot of all 4 entries, and each must be given back by the time the
		// file is closed.
		EXPECT_EQ(stat_released, 4) << c.ts.name;
		// A second open builds a new snapshot, so the same text comes again and nothing was used
		// up by the first.
		EXPECT_EQ(read(std::string("trace_stat/") + c.ts.name), c.text) << c.ts.name;
		// The provider sits in a local array, so it has to leave the registry before the test
		// returns.
		unregister_stat_tracer(&c.ts);
		int err = 0;
		read(std::string("trace_stat/") + c.ts.name, &err);
		EXPECT_EQ(err, -ENOENT) << c.ts.name;
	}
}

// The sample of this CPU in the profile area, as a record of Rec's layout.
const unsigned char *profile_sample()
{
	// Reads the area of CPU 0, where the tests run. The pointer is valid only while at least one
	// event is profiled, since the areas are freed with the last user.
	return (const unsigned char *)per_cpu_ptr(trace_profile_buf, 0);
}
int sample_int(int offset)
{
	// Copied byte by byte, so the offset needs no alignment and no int pointer is laid over the
	// raw bytes.
	int v;
	memcpy(&v, profile_sample() + offset, sizeof(v));
	return v;
}

TEST_F(TraceFilesTest, ProfileUsersShareTheProbeAndTheAreas)
{
	const int sw = event_sched_switch.id, irq = event_irq_handler_entry.id;
	// The areas are allocated with the first user, so a leftover from an earlier test would show
	// here.
	ASSERT_EQ(trace_profile_buf, nullptr);
	ASSERT_EQ(ftrace_profile_enable(sw), 0);
	// The count starts at -1 for no users, so 0 means one user and 1 means two.
	EXPECT_EQ(event_sched_switch.profile_count, 0);
	ASSERT_NE(trace_profile_buf, nullptr);
	ASSERT_NE(trace_profile_buf_nmi, nullptr);
	// A hit becomes a sample in this CPU's area; the trace event itself is off.
	fire_switch("writer", 42, "reader", 43);
	// The first 2 bytes of a record are its type, which are the low 16 bits of this word on x86.
	// The offsets used below, 12, 28, 40 and 56, are those of the event's format.
	EXPECT_EQ(sample_int(0) & 0xffff, sw);
	EXPECT_STREQ((const char *)profile_sample() + 12, "writer");
	EXPECT_EQ(sample_int(28), 42);
	EXPECT_STREQ((const char *)profile_sample() + 40, "reader");
	EXPECT_EQ(sample_int(56), 43);
	EXPECT_EQ(read("trace").find("sched_switch:"), std::string::npos);
	// With the event on too, each hit writes both a record and a sample.
	EXPECT_EQ(write("set_event", "sched:sched_switch"), 18);
	fire_switch("both", 7, "idle", 0);
	EXPECT_EQ(write("set_event", "!sched:sched_switch"), 19);
	EXPECT_NE(read("trace").find("sched_switch: task both:7 [120] (R) ==> idle:0 [-5]"),
		  std::string::npos);
	EXPECT_STREQ((const char *)profile_sample() + 12, "both");

	// A second user only counts; the areas stay while any event is profiled.
	ASSERT_EQ(ftrace_profile_enable(sw), 0);
	EXPECT_EQ(event_sched_switch.profile_count, 1);
	ASSERT_EQ(ftrace_profile_enable(irq), 0);
	// Removes one of two users of the switch event. The count falls to 0 but the probe stays
	// attached, so the next hit still overwrites the sample.
	ftrace_profile_disable(sw);
	EXPECT_EQ(event_sched_switch.profile_count, 0);
	fire_switch("again", 44, "reader", 43);
	EXPECT_STREQ((const char *)profile_sample() + 12, "again");
	// The last user of this event leaves and the probe is detached. The areas remain because the
	// interrupt event still uses them.
	ftrace_profile_disable(sw);
	EXPECT_EQ(event_sched_switch.profile_count, -1);
	ASSERT_NE(trace_profile_buf, nullptr);
	fire_switch("detached", 45, "reader", 43);
	// The old sample is still there, which shows that the switch above was not recorded.
	EXPECT_STREQ((const char *)profile_sample() + 12, "again");
	ftrace_profile_disable(irq);
	EXPECT_EQ(event_irq_handler_entry.profile_count, -1);
	EXPECT_EQ(trace_profile_buf, nullptr);
	EXPECT_EQ(trace_profile_buf_nmi, nullptr);
	// Fired after the areas are gone. A probe still attached would write through a null area here.
	fire_switch("none", 46, "reader", 43);
}

// Fails in place of attaching a probe, so the caller has to undo what it set up before.
int refuse_profile() { return -ENOSPC; }

TEST_F(TraceFilesTest, ProfileRefusesUnknownEventsAndPassesFailuresOn)
{
	// Any event of the ftrace group will do; the loop keeps the number of the last one. These
	// events have numbers but cannot be profiled, which is a different case from the unknown
	// number tried after it.
	int ftrace_id = 0;
	ftrace_event_call *call;
	list_for_each_entry(call, &ftrace_events, list)
		if (!strcmp(call->system, "ftrace"))
			ftrace_id = call->id;
	ASSERT_NE(ftrace_id, 0);
	EXPECT_EQ(ftrace_profile_enable(ftrace_id), -EINVAL);
	EXPECT_EQ(ftrace_profile_enable(0xfff0), -EINVAL);
	// An event whose probe cannot be attached: everything taken is given back.
	static ftrace_event_call failing = {};
	// Only the fields that ftrace_profile_enable needs are filled in. A count of -1 marks the
	// event as unused, and so makes this call the one that would allocate the areas.
	failing.name = "failing";
	failing.system = "test";
	failing.id = 0xfff1;
	failing.profile_count = -1;
	failing.profile_enable = refuse_profile;
	// The list of events is changed under event_mutex, here and when the entry is taken out again.
	mutex_lock(&event_mutex);
	list_add_tail(&failing.list, &ftrace_events);
	mutex_unlock(&event_mutex);
	// The callback's own error has to come through unchanged, with the count back at -1 and both
	// areas freed.
	EXPECT_EQ(ftrace_profile_enable(0xfff1), -ENOSPC);
	EXPECT_EQ(failing.profile_count, -1);
	EXPECT_EQ(trace_profile_buf, nullptr);
	EXPECT_EQ(trace_profile_buf_nmi, nullptr);
	mutex_lock(&event_mutex);
	// The entry is only half filled in, so it must be gone before another test reads the list of
	// events.
	list_del(&failing.list);
	mutex_unlock(&event_mutex);
}

TEST_F(TraceFilesTest, OversizedProfileSampleIsDroppedWithOneWarning)
{
	ASSERT_EQ(ftrace_profile_enable(event_irq_handler_entry.id), 0);
	// 20 fixed bytes and the name with its NUL: 2023 characters make a sample of 2044 bytes,
	// 2024 one of 2052.
	std::string fits(2023, 'f'), big(2024, 'b');
	irqaction action = {};
	action.name = fits.c_str();
	trace_irq_handler_entry(3, &action);
	EXPECT_EQ(sample_int(12), 3);
	// The fixed part ends at 20 bytes: the header, the interrupt number at 12 and the 4-byte
	// locator at 16. The name follows directly.
	EXPECT_EQ((const char *)profile_sample() + 20, fits);
	action.name = big.c_str();
	trace_irq_handler_entry(5, &action);
	// A second oversized sample, to show that the warning is given once and not for each drop.
	trace_irq_handler_entry(6, &action);
	// The area still holds the interrupt number 3 from the sample that fitted, so a dropped sample
	// does not overwrite it.
	EXPECT_EQ(sample_int(12), 3);
	// One warning for the event in the program's life (the suite runs twice).
	static bool first_run = true;
	// On a second run of the suite the warning has already been given, so neither the count nor
	// the log may show it again.
	EXPECT_EQ(host_warnings(), first_run ? 1 : 0);
	EXPECT_EQ(host_log().find("profile buffer not large enough") != std::string::npos, first_run);
	first_run = false;
	ftrace_profile_disable(event_irq_handler_entry.id);
}

// The record layout of the made-up module events: the common header and one int. The field
// description below takes its offset from this structure, so the two stay in step.
struct module_event_record {
	trace_entry ent;
	int value;
};
const ftrace_event_field_desc module_event_fields[] = {
	{"int", "value", (int)offsetof(module_event_record, value), 4, 1},
};
// Reports success without attaching anything, so the events can be switched on with no tracepoint
// behind them.
int module_event_reg(void *) { return 0; }
// Whether a reader could have taken the output types' registry while a probe was removed.
int registry_readable_at_unreg = -1;
void module_event_unreg(void *)
{
	// Tries to take the lock as a reader while the core removes the probe. 0 means a writer holds
	// it, so no reader can be printing a record whose type is about to go. The initial -1 would
	// mean that this function was never called.
	registry_readable_at_unreg = down_read_trylock(&trace_event_mutex);
	if (registry_readable_at_unreg)
		up_read(&trace_event_mutex);
}
int module_event_profile_enable(void) { return 0; }
// Returning 0 tells the core that the text did not fit, and the format file then shows "FORMAT TOO
// BIG" instead.
int module_event_format_too_big(ftrace_event_call *, trace_seq *) { return 0; }
void module_event_profile_disable(void) {}

// A module's events arrive and leave through the module notifier: the group directory comes
// with them and goes with the last, their output types are given back with no reader printing
// meanwhile, and only the event performance events can count shows its number.
TEST_F(TraceFilesTest, ModuleEventsComeAndGoWithTheirGroup)
{
	// Static, because the core links these objects into its lists and keeps pointers to them while
	// the module is present.
	static trace_event counted_type, plain_type;
	static ftrace_event_call counted, plain;
	// Cleared by hand, since static objects keep their values when the suite runs a second time.
	counted_type = {};
	plain_type = {};
	for (ftrace_event_call *call : {&counted, &plain}) {
		*call = {};
		call->system = "modgrp";
		call->regfunc = module_event_reg;
		call->unregfunc = module_event_unreg;
		call->raw_init = ftrace_event_raw_init;
		call->show_format = ftrace_event_show_format;
		call->define_fields = ftrace_event_define_fields;
		// -1 means no profile user, the state in which an event has to start.
		call->profile_count = -1;
		call->field_descs = module_event_fields;
		call->nr_fields = 1;
		call->print_fmt = "value=%d";
		call->print_args = "REC->value";
	}
	counted.name = "counted";
	counted.event = &counted_type;
	// Only this event can be profiled, and therefore only it gets an id file; the plain one must
	// do without.
	counted.profile_enable = module_event_profile_enable;
	counted.profile_disable = module_event_profile_disable;
	plain.name = "plain";
	plain.event = &plain_type;
	plain.show_format = module_event_format_too_big;
	static ftrace_event_call *events[] = {&counted, &plain};
	static module mod;
	mod.trace_events = events;
	mod.num_trace_events = 2;

	// Announces the module as it loads. The core then adds its events, and the group directory is
	// made for the first of them.
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &mod);
	std::string avail = read("available_events");
	EXPECT_NE(avail.find("modgrp:counted\n"), std::string::npos);
	EXPECT_NE(avail.find("modgrp:plain\n"), std::string::npos);
	EXPECT_EQ(read("events/modgrp/counted/id"), std::to_string(counted.id) + "\n");
	int err = 0;
	read("events/modgrp/plain/id", &err);
	// The missing id file is the visible sign that the plain event has no profile callbacks.
	EXPECT_EQ(err, -ENOENT);
	EXPECT_EQ(read("events/modgrp/plain/enable"), "0\n");
	EXPECT_NE(read("events/modgrp/counted/format").find("field:int value;"), std::string::npos);
	EXPECT_EQ(read("events/modgrp/plain/format"), "FORMAT TOO BIG\n");
	EXPECT_EQ(read("events/modgrp/plain/filter"), "none\n");
	// Both events are switched on so that the unload has something to undo: removing them must go
	// through unregfunc, where the lock is probed.
	EXPECT_EQ(write("set_event", "modgrp:"), 7);
	EXPECT_EQ(read("events/modgrp/enable"), "1\n");

	// The numbers are saved before the unload, for looking up the output types afterwards.
	int ids[] = {counted.id, plain.id};
	// Set back to -1, so that the value checked below comes from this unload.
	registry_readable_at_unreg = -1;
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, &mod);
	EXPECT_FALSE(counted.enabled || plain.enabled);
	// Exactly 0 is expected: the lock was held for writing when the probe was removed.
	EXPECT_EQ(registry_readable_at_unreg, 0);
	EXPECT_EQ(read("available_events").find("modgrp:"), std::string::npos);
	read("events/modgrp/enable", &err);
	// With its last event gone the group's directory is removed too, so the open fails.
	EXPECT_EQ(err, -ENOENT);
	for (int id : ids)
		EXPECT_EQ(ftrace_find_event(id), nullptr) << id;

	// No memory for the module's file tables: its event is not added, and its type, already
	// registered, does not outlive the module either.
	counted_type = {};
	// One event is enough for the failure case.
	static ftrace_event_call *first_only[] = {&counted};
	mod.trace_events = first_only;
	mod.num_trace_events = 1;
	// Makes the next allocation fail, and -1 below turns the failures off again. The notifier call
	// alone runs in between, so the helper that reads files is not affected.
	host_kmalloc_fail_after(0);
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &mod);
	host_kmalloc_fail_after(-1);
	EXPECT_EQ(read("available_events").find("modgrp:"), std::string::npos);
	// The event has a real number, so the lookup below searches for a type that was registered and
	// must be gone again.
	EXPECT_GT(counted.id, 0);
	EXPECT_EQ(ftrace_find_event(counted.id), nullptr);
}

}  // namespace
