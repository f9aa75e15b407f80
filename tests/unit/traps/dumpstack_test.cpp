// The oops report's pieces: the register block, the raw stack and the code bytes, the stack
// walker over a task's stack with its frame-pointer chain, saved traces, the serialisation
// of reports and the boot options that tune them.
#include <algorithm>
#include <regex>
#include <vector>

#include "sections_host.h"
#include "traps_fixture.h"

#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <quorv/hardirq.h>
#include <quorv/kdebug.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/stacktrace.h>

namespace {

class dumps : public processor_fixture {
protected:
	void SetUp() override
	{
		processor_fixture::SetUp();
		code = host_kernel_page();
		for (int i = 0; i < 256; i++)
			code[i] = (unsigned char)i;
		frame = {};
		frame.regs.cs = 0x60;
		frame.regs.flags = 0x246;
		frame.regs.ds = frame.regs.es = 0x7b;
		frame.regs.fs = 0xd8;
		for (int i = 0; i < 32; i++)
			frame.stack[i] = 0x1000 + i;
	}

	// The frame and the stack words above it that the dump prints, inside one stack-sized
	// block as on a kernel stack: the walk stops where a block ends.
	struct alignas(THREAD_SIZE) {
		pt_regs regs;
		unsigned long stack[32];
	} frame;
	unsigned char *code = nullptr;
};

TEST_F(dumps, RegisterBlockOfAKernelFrame)
{
	pt_regs &r = frame.regs;
	r.ax = 1, r.bx = 2, r.cx = 3, r.dx = 4, r.si = 5, r.di = 6, r.bp = 7;
	r.ip = 0xc1000010;
	host_cpu().cr0 = 0x8005003b;
	host_cpu().cr2 = 0xdead;
	host_cpu().cr3 = 0x1234000;
	host_cpu().cr4 = 0x6b0;
	host_cpu().debugreg[7] = 0x400;
	__show_regs(&r, 1);

	char esp[32];
	snprintf(esp, sizeof(esp), "EBP: 00000007 ESP: %08lx\n", (unsigned long)&r.sp);
	std::string log = host_log();
	EXPECT_NE(log.find("Pid: 0, comm: swapper Not tainted (0.1 #1) ve1 )\n"), std::string::npos) << log;
	EXPECT_NE(log.find("EIP: 0060:[<c1000010>] EFLAGS: 00000246 CPU: 0\n"), std::string::npos) << log;
	EXPECT_NE(log.find("EIP is at 0xc1000010\n"), std::string::npos) << log;
	EXPECT_NE(log.find("EAX: 00000001 EBX: 00000002 ECX: 00000003 EDX: 00000004\n"), std::string::npos);
	EXPECT_NE(log.find(std::string("ESI: 00000005 EDI: 00000006 ") + esp), std::string::npos) << log;
	EXPECT_NE(log.find(" DS: 007b ES: 007b FS: 00d8 GS: "), std::string::npos);
	EXPECT_NE(log.find("CR0: 8005003b CR2: 0000dead CR3: 01234000 CR4: 000006b0\n"), std::string::npos);
	EXPECT_NE(log.find("DR6: 00000000 DR7: 00000400\n"), std::string::npos);

	// A user-mode frame shows its own stack pointer and segments; without "all" no control
	// registers.
	host_log_clear();
	r.cs = 0x73;
	r.sp = 0xbffff000;
	r.ss = 0x7b;
	r.gs = 0x33;
	__show_regs(&r, 0);
	log = host_log();
	EXPECT_NE(log.find("EBP: 00000007 ESP: bffff000\n"), std::string::npos) << log;
	EXPECT_NE(log.find("GS: 0033 SS: 007b\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("CR0:"), std::string::npos);
}

// The code bytes around EIP, EIP's own in angle brackets.
TEST_F(dumps, CodeBytesAroundTheFaultingInstruction)
{
	struct code_case {
		unsigned bytes;
		unsigned long ip;
		const char *line;
	};
	const code_case cases[] = {
		// 8 bytes: the 5 before EIP (8 x 43 / 64), EIP's, and 2 after.
		{8, HOST_KERNEL_PAGE_ADDRESS + 0x10, "<0>Code: 0b 0c 0d 0e 0f <10> 11 12 \n"},
		// Too close to the start of kernel memory: from EIP, 64 - 43 + 1 bytes.
		{64, HOST_KERNEL_PAGE_ADDRESS + 3,
		 "<0>Code: <03> 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 \n"},
		{8, 0x00001000, "<0>Code:  Bad EIP value.\n"},
	};
	for (const code_case &k : cases) {
		host_log_clear();
		code_bytes = k.bytes;
		frame.regs.ip = k.ip;
		show_registers(&frame.regs);
		std::string log = host_log();
		EXPECT_NE(log.find(k.line), std::string::npos) << log;
	}
}

TEST_F(dumps, StackWordsThenTheCallTrace)
{
	frame.regs.ip = HOST_KERNEL_PAGE_ADDRESS + 0x40;
	kstack_depth_to_print = 10;
	show_registers(&frame.regs);
	std::string log = host_log();
	// The words above the frame, eight to a line, then the trace.
	// The words from the frame's sp slot: the two kernel frames lack sp and ss.
	std::string words = "<0>Stack:\n<0> 00000000 00000000 00001000 00001001 00001002 00001003 00001004 00001005\n"
			    "<0> 00001006 00001007\n<0>Call Trace:\n";
	EXPECT_NE(log.find(words), std::string::npos) << log;

	host_log_clear();
	kstack_depth_to_print = 0;
	show_registers(&frame.regs);
	log = host_log();
	EXPECT_NE(log.find("<0>Stack:\n<0>Call Trace:\n"), std::string::npos) << log;
}

// A task's 8 KB stack with its thread record at the base, and a frame-pointer chain in it.
class task_stack : public dumps {
protected:
	void SetUp() override
	{
		dumps::SetUp();
		memset(area, 0, sizeof(area));
		task.stack = area;
		unsigned long text = (unsigned long)_stext;
		for (int i = 0; i < 4; i++)
			texts[i] = text + 0x10 * (i + 1);
		// switch_to's last saved word is the frame pointer.
		area[100] = (unsigned long)&area[110];
		area[105] = texts[0];  // a stale return address
		area[110] = (unsigned long)&area[120];
		area[111] = texts[1];  // the return slot of the frame at 110
		area[115] = texts[2];
		area[120] = 0;
		area[121] = texts[3];  // the return slot of the frame at 120
		task.thread.sp = (unsigned long)&area[100];
	}

	alignas(THREAD_SIZE) static unsigned long area[THREAD_SIZE / sizeof(unsigned long)];
	task_struct task{};
	unsigned long texts[4];
};
alignas(THREAD_SIZE) unsigned long task_stack::area[THREAD_SIZE / sizeof(unsigned long)];

TEST_F(task_stack, FramePointerChainMarksReliableAddresses)
{
	show_trace(&task, nullptr, nullptr, 0);
	char expected[256];
	snprintf(expected, sizeof(expected),
		 "<4>Call Trace:\n<4> [<%08lx>] ? 0x%lx\n<4> [<%08lx>] 0x%lx\n<4> [<%08lx>] ? 0x%lx\n"
		 "<4> [<%08lx>] 0x%lx\n",
		 texts[0], texts[0], texts[1], texts[1], texts[2], texts[2], texts[3], texts[3]);
	EXPECT_EQ(host_log(), expected);
}

TEST_F(task_stack, SavedTracesKeepReliableAddressesAfterTheSkip)
{
	unsigned long entries[4];
	stack_trace trace = {0, 4, entries, 0};
	save_stack_trace_tsk(&task, &trace);
	ASSERT_EQ(trace.nr_entries, 3u);
	EXPECT_EQ(entries[0], texts[1]);
	EXPECT_EQ(entries[1], texts[3]);
	EXPECT_EQ(entries[2], 0xffffffffUL);

	stack_trace skipped = {0, 4, entries, 1};
	save_stack_trace_tsk(&task, &skipped);
	ASSERT_EQ(skipped.nr_entries, 2u);
	EXPECT_EQ(entries[0], texts[3]);

	stack_trace full = {0, 2, entries, 0};
	save_stack_trace_tsk(&task, &full);
	EXPECT_EQ(full.nr_entries, 2u) << "no room for the end marker";
	EXPECT_EQ(entries[1], texts[3]);
}

TEST_F(task_stack, WalkEndsAtTheStackArea)
{
	// A return slot beyond the area (the top word) is not read.
	area[THREAD_SIZE / sizeof(unsigned long) - 1] = texts[0];
	unsigned long entries[8];
	stack_trace trace = {0, 8, entries, 0};
	task.thread.sp = (unsigned long)&area[2040];
	save_stack_trace_tsk(&task, &trace);
	EXPECT_EQ(trace.nr_entries, 1u);
	EXPECT_EQ(entries[0], 0xffffffffUL);
}

// The current task's user stack: its frame-pointer chain, read from user memory.
class user_stack : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_stack = current->stack;
		saved_mm = current->mm;
		current->stack = area;
		current->mm = &mm;
		regs = task_pt_regs(current);
		*regs = {};
		regs->ip = 0x8048100;
		regs->sp = (unsigned long)&user[0];
		regs->bp = (unsigned long)&user[4];
		frame(4, &user[8], 0x8048200);
		frame(8, &user[12], 0);  // no return address: nothing to record
		frame(12, &user[12], 0x8048300);  // points at itself: the last frame
	}
	void TearDown() override
	{
		current->stack = saved_stack;
		current->mm = saved_mm;
	}
	void frame(int at, const void *next, unsigned long ret)
	{
		user[at] = (unsigned long)next;
		user[at + 1] = ret;
	}
	std::vector<unsigned long> walk(unsigned int room)
	{
		std::vector<unsigned long> entries(room + 1, 0x5a5a5a5a);
		stack_trace trace = {0, room, entries.data(), 0};
		save_stack_trace_user(&trace);
		entries.resize(trace.nr_entries);
		return entries;
	}

	alignas(THREAD_SIZE) static unsigned long area[THREAD_SIZE / sizeof(unsigned long)];
	unsigned long user[16] = {};
	mm_struct mm{};
	pt_regs *regs = nullptr;
	void *saved_stack = nullptr;
	mm_struct *saved_mm = nullptr;
};
alignas(THREAD_SIZE) unsigned long user_stack::area[THREAD_SIZE / sizeof(unsigned long)];

TEST_F(user_stack, FollowsTheChainToItsLastFrame)
{
	const std::vector<unsigned long> all = {0x8048100, 0x8048200, 0x8048300, 0xffffffffUL};
	EXPECT_EQ(walk(8), all);
	EXPECT_EQ(walk(2), std::vector<unsigned long>(all.begin(), all.begin() + 2)) << "no room for more";
}

TEST_F(user_stack, EndsAtAFrameItCannotTrust)
{
	frame(8, (const void *)16, 0x8048250);  // the next frame would fault
	EXPECT_EQ(walk(8), (std::vector<unsigned long>{0x8048100, 0x8048200, 0x8048250, 0xffffffffUL}));
	regs->sp = (unsigned long)&user[6];  // the first frame lies below the stack pointer
	EXPECT_EQ(walk(8), (std::vector<unsigned long>{0x8048100, 0xffffffffUL}));
	current->mm = nullptr;  // a kernel thread has no user stack
	EXPECT_EQ(walk(8), std::vector<unsigned long>{0xffffffffUL});
}

TEST_F(dumps, BootOptions)
{
	char big[] = "100000", eight[] = "8", panic_word[] = "panic", other[] = "oops", depth[] = "0x10";
	EXPECT_EQ(code_bytes_setup(big), 1);
	EXPECT_EQ(code_bytes, 8192u);
	EXPECT_EQ(code_bytes_setup(eight), 1);
	EXPECT_EQ(code_bytes, 8u);
	EXPECT_EQ(kstack_setup(nullptr), -EINVAL);
	EXPECT_EQ(kstack_setup(depth), 0);
	EXPECT_EQ(kstack_depth_to_print, 16);
	EXPECT_EQ(oops_setup(nullptr), -EINVAL);
	panic_on_oops = 0;
	EXPECT_EQ(oops_setup(other), 0);
	EXPECT_EQ(panic_on_oops, 0);
	EXPECT_EQ(oops_setup(panic_word), 0);
	EXPECT_EQ(panic_on_oops, 1);
}

TEST_F(dumps, NestedOopsOnTheReportingCpuGoesOn)
{
	unsigned long outer = oops_begin();
	EXPECT_EQ(die_owner, 0);
	EXPECT_EQ(console_loglevel, 15);
	unsigned long inner = oops_begin();  // would deadlock if it waited for the lock
	oops_end(inner, nullptr, 0);
	oops_end(outer, nullptr, 0);
	EXPECT_EQ(die_owner, -1);
	EXPECT_TRUE(test_taint(TAINT_DIE));
	// The lock is free again.
	oops_end(oops_begin(), nullptr, 0);
	std::string log = host_log();
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << "three end markers";
}

int stop_oops(notifier_block *, unsigned long val, void *)
{
	return val == DIE_OOPS ? NOTIFY_STOP : NOTIFY_DONE;
}

TEST_F(dumps, OopsHeaderAndANotifierThatTakesTheReport)
{
	frame.regs.ip = HOST_KERNEL_PAGE_ADDRESS;
	int before = die_counter;
	EXPECT_EQ(__die("Oops", &frame.regs, 0x10002), 0);
	char head[64];
	snprintf(head, sizeof(head), "<0>Oops: 0002 [#%d] SMP \n", before + 1);
	EXPECT_EQ(host_log().find(head), 0u) << host_log();
	EXPECT_TRUE(std::regex_search(host_log(), std::regex("<0>EIP: \\[<c0000000>\\] 0xc0000000 SS:ESP [0-9a-f]{4}:[0-9a-f]{8}\n")))
		<< host_log();

	notifier_block nb = {stop_oops, nullptr, 0};
	register_die_notifier(&nb);
	host_log_clear();
	EXPECT_EQ(__die("Oops", &frame.regs, 0), 1);
	unregister_die_notifier(&nb);
	EXPECT_EQ(host_log().find("Pid:"), std::string::npos) << "no register dump after the header";
}

void oops_in_interrupt(pt_regs *regs)
{
	panic_on_oops = 0;
	current_thread_info()->preempt_count += 0x10000;
	oops_end(oops_begin(), regs, SIGSEGV);
}

void oops_with_panic(pt_regs *regs)
{
	panic_on_oops = 1;
	oops_end(oops_begin(), regs, SIGKILL);
}

TEST_F(dumps, OopsEndsInPanicInInterruptsOrWhenAsked)
{
	EXPECT_DEATH(oops_in_interrupt(&frame.regs), "Kernel panic - not syncing: Fatal exception in interrupt");
	EXPECT_DEATH(oops_with_panic(&frame.regs), "Kernel panic - not syncing: Fatal exception\n");
}

TEST_F(dumps, BugSitesAreUd2AtKernelAddresses)
{
	code[0x80] = 0x0f;
	code[0x81] = 0x0b;
	EXPECT_EQ(is_valid_bugaddr(HOST_KERNEL_PAGE_ADDRESS + 0x80), 1);
	EXPECT_EQ(is_valid_bugaddr(HOST_KERNEL_PAGE_ADDRESS + 0x81), 0);
	static const unsigned char low[2] = {0x0f, 0x0b};
	EXPECT_EQ(is_valid_bugaddr((unsigned long)low), 0);
}

}  // namespace
