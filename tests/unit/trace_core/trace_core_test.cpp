// The tracing core: the text accumulator's limits, the record-type registry, the print
// routines, the tracer registry, the command-name cache, printk records, and the control and
// reading files through debugfs.
#include "host_kernel.h"
#include "ramfs_world.h"

#include "../../../kernel/trace/trace.h"

#include <string>
#include <vector>

#include <quorv/beancounter.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/ring_buffer.h>
#include <quorv/sched.h>

namespace {

std::string seq_text(const trace_seq &s) { return std::string((const char *)s.buffer, s.len); }

TEST(TraceSeq, WholeItemsOnlyAndOneByteFree)
{
	trace_seq s;
	trace_seq_init(&s);
	std::string big(4095, 'x');
	EXPECT_EQ(trace_seq_printf(&s, "%s", big.c_str()), 0);  // no room for the terminator
	EXPECT_EQ(s.len, 0u);
	big.resize(4094);
	EXPECT_EQ(trace_seq_printf(&s, "%s", big.c_str()), 1);
	EXPECT_EQ(trace_seq_putc(&s, 'y'), 1);
	EXPECT_EQ(s.len, 4095u);
	EXPECT_EQ(trace_seq_putc(&s, 'z'), 0);
	EXPECT_EQ(trace_seq_puts(&s, ""), 0);
	EXPECT_EQ(trace_seq_printf(&s, "a"), 0);

	trace_seq_init(&s);
	u32 v = 0x12345678;
	u8 b = 0xab;
	EXPECT_EQ(trace_seq_putmem_hex(&s, &v, sizeof(v)), 9);
	EXPECT_EQ(trace_seq_putmem_hex(&s, &b, sizeof(b)), 3);
	EXPECT_EQ(seq_text(s), "12345678 ab ");
	EXPECT_EQ(trace_seq_to_user(&s, nullptr, 0), 0);
	char out[8];
	EXPECT_EQ(trace_seq_to_user(&s, out, sizeof(out)), 8);
	EXPECT_EQ(trace_seq_to_user(&s, out, sizeof(out)), 4);
	EXPECT_EQ(trace_seq_to_user(&s, out, sizeof(out)), -EBUSY);
}

TEST(TracePrint, LatencyColumnsAndFlagTables)
{
	struct Case {
		unsigned char flags, pc;
		int lock_depth;
		const char *text;
	} cases[] = {
		{0, 0, -1, "....."},
		{TRACE_FLAG_IRQS_OFF | TRACE_FLAG_NEED_RESCHED, 0x1a, 0, "dN.1a0"},
		{TRACE_FLAG_IRQS_NOSUPPORT | TRACE_FLAG_HARDIRQ, 0, 2, "X.h.2"},
		{TRACE_FLAG_SOFTIRQ, 0, -1, "..s.."},
		{TRACE_FLAG_HARDIRQ | TRACE_FLAG_SOFTIRQ | TRACE_FLAG_IRQS_OFF, 3, -1, "d.H3."},
	};
	for (const Case &c : cases) {
		trace_seq s;
		trace_seq_init(&s);
		trace_entry e = {1, c.flags, c.pc, 5, c.lock_depth};
		EXPECT_EQ(trace_print_lat_fmt(&s, &e), 1);
		EXPECT_EQ(seq_text(s), c.text);
	}
	const trace_print_flags table[] = {{0x3, "AB"}, {0x1, "A"}, {0x4, "C"}, {0, nullptr}};
	trace_seq s;
	trace_seq_init(&s);
	EXPECT_STREQ(ftrace_print_flags_seq(&s, "|", 0x1 | 0x4 | 0x40, table), "A|C|0x40");
	EXPECT_STREQ(ftrace_print_flags_seq(&s, "|", 0x7, table), "AB|C");
	EXPECT_STREQ(ftrace_print_symbols_seq(&s, 0x4, table), "C");
	EXPECT_STREQ(ftrace_print_symbols_seq(&s, 0x9, table), "0x9");
	trace_seq_init(&s);
	EXPECT_EQ(seq_print_ip_sym(&s, 0, TRACE_ITER_SYM_ADDR), 1);
	EXPECT_EQ(seq_text(s), "0");
	EXPECT_EQ(ns2usecs(1499), 1u);
	EXPECT_EQ(ns2usecs(1500), 2u);
}

TEST(TraceEventRegistry, FixedAndDynamicNumbers)
{
	trace_event fixed19 = {.type = TRACE_BLK};
	trace_event again19 = {.type = TRACE_BLK};
	trace_event fixed21 = {.type = 21};
	EXPECT_EQ(register_ftrace_event(&fixed19), TRACE_BLK);
	EXPECT_EQ(register_ftrace_event(&again19), 0);
	EXPECT_EQ(register_ftrace_event(&fixed21), 0);
	EXPECT_EQ(ftrace_find_event(TRACE_BLK), &fixed19);
	EXPECT_EQ(fixed19.raw, trace_nop_print);
	unregister_ftrace_event(&fixed19);
	EXPECT_EQ(ftrace_find_event(TRACE_BLK), nullptr);

	// Every dynamic number in use (once per program: numbers are not handed out twice), then
	// one freed: the next registration reuses it.
	static std::vector<trace_event> events(65535 - 20);
	static bool filled = false;
	if (!filled) {
		for (trace_event &e : events)
			ASSERT_NE(register_ftrace_event(&e), 0);
		filled = true;
	}
	EXPECT_EQ(events.back().type, 65535);
	trace_event extra = {};
	EXPECT_EQ(register_ftrace_event(&extra), 0);
	trace_event *thirty = ftrace_find_event(30);
	ASSERT_NE(thirty, nullptr);
	unregister_ftrace_event(thirty);
	EXPECT_EQ(register_ftrace_event(&extra), 30);
	EXPECT_EQ(ftrace_find_event(30), &extra);
	unregister_ftrace_event(&extra);
	thirty->type = 0;
	EXPECT_EQ(register_ftrace_event(thirty), 30);
}

// The tracing directory on a debugfs mount, with the core started as at boot.
class TraceFilesTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		static bool ready = false;
		if (!ready) {
			ub_init_early();
			ASSERT_EQ(debugfs_init(), 0);
			ASSERT_EQ(tracer_alloc_buffers(), 0);
			ASSERT_EQ(init_events(), 0);
			ASSERT_EQ(rb_init_debugfs(), 0);
			ASSERT_EQ(tracer_init_debugfs(), 0);
			ready = true;
		}
		dbg = vfs_kern_mount(&debug_fs_type, 0, "debugfs", nullptr);
		ASSERT_FALSE(IS_ERR(dbg));
		fs.root = fs.pwd = {dbg, dbg->mnt_root};
		static unsigned long boot_flags = trace_flags;
		// Back to the state after boot: nop current, the buffer not yet expanded.
		ring_buffer_flags = RB_BUFFERS_ON;
		ASSERT_EQ(tracing_set_tracer("nop"), 0);
		trace_flags = boot_flags;
		tracer_enabled = 1;
		ASSERT_EQ(write("trace_options", "notest_nop_accept"), 17);
		ring_buffer_expanded = 0;
		ASSERT_GT(ring_buffer_resize(global_trace.buffer, 1), 0);
		global_trace.entries = ring_buffer_size(global_trace.buffer);
		tracing_reset_online_cpus(&global_trace);
	}
	void TearDown() override
	{
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		mntput(dbg);
		RamfsWorld::TearDown();
	}
	static std::string path(const std::string &name) { return "/tracing/" + name; }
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
			char buf[512];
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
	static int lines(const std::string &s)
	{
		int n = 0;
		for (char c : s)
			n += c == '\n';
		return n;
	}
	vfsmount *dbg = nullptr;
};

TEST_F(TraceFilesTest, BootStateOfTheControlFiles)
{
	std::string opts = read("trace_options");
	EXPECT_EQ(lines(opts), 23);  // 21 core options and nop's two
	EXPECT_EQ(opts.substr(0, 41), "print-parent\nnosym-offset\nnosym-addr\nnove");
	EXPECT_NE(opts.find("\ntrace_printk\n"), std::string::npos);
	EXPECT_NE(opts.find("\nnotest_nop_accept\nnotest_nop_refuse\n"), std::string::npos);
	EXPECT_EQ(read("current_tracer"), "nop\n");
	EXPECT_EQ(read("available_tracers"), "initcall nop\n");
	EXPECT_EQ(read("tracing_enabled"), "1\n");
	EXPECT_EQ(read("trace_clock"), "[local] global\n");
	EXPECT_EQ(read("options/print-parent"), "1\n");
	EXPECT_EQ(read("options/test_nop_accept"), "0\n");
	std::string readme = read("README");
	EXPECT_EQ(readme.substr(0, 21), "tracing mini-HOWTO:\n\n");
	EXPECT_EQ(lines(readme), 18);
}

TEST_F(TraceFilesTest, WritesTakeEffectOrFail)
{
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
	EXPECT_EQ(read("trace_options").find("\nprint-parent\n") == std::string::npos, true);
	EXPECT_EQ(read("trace_options").substr(0, 13), "print-parent\n");
}

TEST_F(TraceFilesTest, MarkerRecordsReadAsSnapshotThenConsumed)
{
	EXPECT_EQ(write("trace_marker", "hello"), 6);  // the text and its newline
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

	file *pipe = filp_open(path("trace_pipe").c_str(), O_RDONLY | O_NONBLOCK, 0);
	ASSERT_FALSE(IS_ERR(pipe));
	int err = 0;
	EXPECT_EQ(read("trace_pipe", &err), "open failed");
	EXPECT_EQ(err, -EBUSY);
	EXPECT_EQ(read("per_cpu/cpu0/trace_pipe", &err), "open failed");
	EXPECT_EQ(err, -EBUSY);
	std::string got;
	loff_t pos = 0;
	for (;;) {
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
	EXPECT_EQ(read("buffer_size_kb"), "7 (expanded: 1408)\n");
	EXPECT_EQ(write("buffer_size_kb", "64"), 2);
	EXPECT_EQ(read("buffer_size_kb"), "64\n");
	EXPECT_EQ(write("trace_marker", "kept"), 5);
	EXPECT_EQ(write("buffer_size_kb", "2048"), 4);
	EXPECT_EQ(read("buffer_size_kb"), "2048\n");
	EXPECT_EQ(is_tracing_stopped(), 0);
	EXPECT_EQ(write("trace_marker", "after"), 6);
	std::string trace = read("trace");
	EXPECT_NE(trace.find(": 0: after\n"), std::string::npos);
	EXPECT_EQ(write("buffer_size_kb", "7"), 1);
}

TEST_F(TraceFilesTest, PrintkRecordsAreCutAndCommandNamesCycle)
{
	std::string longtext(2000, 'p');
	EXPECT_EQ(mark_printk("%s", longtext.c_str()), 1023);
	std::string trace = read("trace");
	EXPECT_NE(trace.find(": 0: " + std::string(1023, 'p')), std::string::npos);
	EXPECT_EQ(trace.find(std::string(1024, 'p')), std::string::npos);

	trace_cmdlines_reset();
	task_struct *t = current;
	pid_t saved_pid = t->pid;
	char saved_comm[TASK_COMM_LEN];
	memcpy(saved_comm, t->comm, TASK_COMM_LEN);
	char comm[TASK_COMM_LEN];
	for (int i = 1; i <= 129; i++) {
		t->pid = 1000 + i;
		snprintf(t->comm, TASK_COMM_LEN, "task%d", i);
		tracing_record_cmdline(t);
	}
	EXPECT_EQ(trace_saved_cmdline(1, comm), 1129);  // the 129th took slot 1 again
	EXPECT_EQ(trace_saved_cmdline(0, comm), 1128);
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
int init_calls;
int counting_init(trace_array *)
{
	init_calls++;
	return 0;
}
tracer counting_tracer = {.name = "counting", .init = counting_init};

TEST_F(TraceFilesTest, TracerRegistryRules)
{
	static std::string n101(101, 't'), n100(100, 't');
	init_calls = 0;
	long_name_tracer.name = n101.c_str();
	max_name_tracer.name = n100.c_str();
	EXPECT_EQ(register_tracer(&long_name_tracer), -1);
	EXPECT_EQ(register_tracer(&max_name_tracer), 0);
	EXPECT_EQ(register_tracer(&twin_tracer), -1);
	EXPECT_EQ(register_tracer(&counting_tracer), 0);
	EXPECT_EQ(read("available_tracers"), "counting " + n100 + " initcall nop\n");
	EXPECT_EQ(write("current_tracer", "counting\n"), 9);
	EXPECT_EQ(init_calls, 1);
	EXPECT_EQ(write("trace_marker", "stays"), 6);
	EXPECT_EQ(write("current_tracer", "counting"), 8);  // already current: no reset
	EXPECT_EQ(init_calls, 1);
	EXPECT_NE(read("trace").find("# tracer: counting\n"), std::string::npos);
	EXPECT_NE(read("trace").find(": 0: stays\n"), std::string::npos);
	unregister_tracer(&counting_tracer);
	unregister_tracer(&max_name_tracer);
	EXPECT_EQ(read("current_tracer"), "nop\n");
	tracer_enabled = 1;
	tracing_start();
	EXPECT_EQ(is_tracing_stopped(), 0);
	tracing_start();  // without a stop: warns once, stays at 0
	EXPECT_EQ(is_tracing_stopped(), 0);
}

}  // namespace
