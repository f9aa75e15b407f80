// The i386 half of tracing seen on a stopped task of its own: the user area, the rules that
// keep a tracer from raising the tracee's privilege, the general register set, and stepping.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/desc.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/ptrace_arch.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/mm_types.h>
#include <quorv/mutex.h>
#include <quorv/ptrace.h>

namespace {

// The code bytes the stepping tests place at the tracee's EIP.
unsigned char code_at_ip[15];
int code_len;

}  // namespace

// The tracee's memory, as the stepping code reads it.
extern "C" int access_process_vm(task_struct *, unsigned long, void *buf, int len, int write)
{
	int n = len < code_len ? len : code_len;
	if (!write)
		memcpy(buf, code_at_ip, n);
	return n;
}

namespace {

constexpr unsigned long OFF_DS = 28, OFF_ES = 32, OFF_FS = 36, OFF_GS = 40, OFF_CS = 52, OFF_FLAGS = 56,
			OFF_SS = 64;

class PtraceArch : public ::testing::Test {
protected:
	struct tracee {
		alignas(THREAD_SIZE) unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
		task_struct ts;
	};
	tracee *t;

	void SetUp() override
	{
		t = new tracee;
		memset(t, 0, sizeof(*t));
		t->ts.stack = t->stack;
		task_thread_info(&t->ts)->task = &t->ts;
		pt_regs *r = regs();
		r->cs = 0x73;
		r->ss = r->ds = r->es = 0x7b;
		r->flags = X86_EFLAGS_IF;
		r->ip = 0x08048000;
		code_len = 0;
	}
	void TearDown() override { delete t; }

	task_struct *task() { return &t->ts; }
	pt_regs *regs() { return task_pt_regs(&t->ts); }
	bool flag(int bit) { return test_bit(bit, &task_thread_info(&t->ts)->flags); }
	void set_flag(int bit) { set_bit(bit, &task_thread_info(&t->ts)->flags); }
	void set_code(std::initializer_list<unsigned char> bytes)
	{
		code_len = 0;
		for (unsigned char b : bytes)
			code_at_ip[code_len++] = b;
	}
};

TEST_F(PtraceArch, GetregShowsSelectorsAs16BitsAndHidesTheTracersTf)
{
	regs()->gs = 0xdead0033;
	regs()->fs = 0xffff0000;
	regs()->flags = X86_EFLAGS_IF | X86_EFLAGS_TF;
	EXPECT_EQ(getreg(task(), OFF_GS), 0x33u);
	EXPECT_EQ(getreg(task(), OFF_FS), 0u);
	EXPECT_EQ(getreg(task(), OFF_FLAGS), (unsigned long)(X86_EFLAGS_IF | X86_EFLAGS_TF));
	set_flag(THR_FORCED_TF);
	EXPECT_EQ(getreg(task(), OFF_FLAGS), (unsigned long)X86_EFLAGS_IF);
}

TEST_F(PtraceArch, PutregRefusesSelectorsThatRaisePrivilege)
{
	struct {
		unsigned long offset, value;
		int result;
		unsigned long stored;
	} cases[] = {
		{OFF_CS, 0x60, -EIO, 0x73},        // privilege 0
		{OFF_CS, 0, -EIO, 0x73},
		{OFF_SS, 0, -EIO, 0x7b},
		{OFF_SS, 0x10000, -EIO, 0x7b},     // null in its low 16 bits
		{OFF_DS, 0, 0, 0},                 // null data selectors are fine
		{OFF_ES, 0x68, -EIO, 0x7b},
		{OFF_FS, 0xabcd00fb, 0, 0xfb},     // only the low 16 bits are kept
		{OFF_GS, 0x33, 0, 0x33},
		{OFF_CS, 0x23, 0, 0x23},
	};
	const pt_regs initial = *regs();
	for (auto &c : cases) {
		*regs() = initial;
		EXPECT_EQ(putreg(task(), c.offset, c.value), c.result) << c.offset << " " << c.value;
		EXPECT_EQ(getreg(task(), c.offset), c.stored) << c.offset << " " << c.value;
	}
}

TEST_F(PtraceArch, PutregEflagsTakesOnlyTheUserBitsAndKeepsTheTracersTf)
{
	// IOPL 3, NT, VM and a cleared IF are all ignored.
	EXPECT_EQ(putreg(task(), OFF_FLAGS, 0x3000 | 0x4000 | X86_EFLAGS_VM | 0x1 | 0x400), 0);
	EXPECT_EQ(regs()->flags, (unsigned long)(X86_EFLAGS_IF | 0x1 | 0x400));

	// The tracer's TF survives a write without TF, and stays hidden.
	set_flag(THR_FORCED_TF);
	regs()->flags |= X86_EFLAGS_TF;
	EXPECT_EQ(putreg(task(), OFF_FLAGS, 0x1), 0);
	EXPECT_TRUE(regs()->flags & X86_EFLAGS_TF);
	EXPECT_TRUE(flag(THR_FORCED_TF));

	// A write with TF hands TF to the program, and it shows.
	EXPECT_EQ(putreg(task(), OFF_FLAGS, X86_EFLAGS_TF), 0);
	EXPECT_FALSE(flag(THR_FORCED_TF));
	EXPECT_TRUE(getreg(task(), OFF_FLAGS) & X86_EFLAGS_TF);
}

TEST_F(PtraceArch, UserAreaOffsets)
{
	unsigned long word = 0x5a5a5a5a;
	EXPECT_EQ(ptrace_peekusr(task(), 284, &word), -EIO);
	EXPECT_EQ(ptrace_peekusr(task(), 49, &word), -EIO);
	EXPECT_EQ(ptrace_peekusr(task(), -4, &word), -EIO);
	EXPECT_EQ(word, 0x5a5a5a5au);

	EXPECT_EQ(ptrace_peekusr(task(), 100, &word), 0);  // between the frame and the debug registers
	EXPECT_EQ(word, 0u);
	EXPECT_EQ(ptrace_pokeusr(task(), 100, 1), -EIO);
	EXPECT_EQ(ptrace_pokeusr(task(), 284, 1), -EIO);
	EXPECT_EQ(ptrace_pokeusr(task(), 2, 1), -EIO);

	EXPECT_EQ(ptrace_pokeusr(task(), 48, 0x1234), 0);  // EIP
	EXPECT_EQ(ptrace_peekusr(task(), 48, &word), 0);
	EXPECT_EQ(word, 0x1234u);
	EXPECT_EQ(regs()->ip, 0x1234u);
	EXPECT_EQ(ptrace_pokeusr(task(), 44, (unsigned long)-1), 0);  // orig_ax as is
	EXPECT_EQ(regs()->orig_ax, (unsigned long)-1);

	EXPECT_EQ(ptrace_peekusr(task(), 0, (unsigned long *)16), -EFAULT);
}

TEST_F(PtraceArch, DebugRegisterRules)
{
	const unsigned long DR0 = 252, DR4 = 268, DR6 = 276, DR7 = 280;
	struct {
		unsigned long offset, value;
		int result;
	} cases[] = {
		{DR0, 0xbffffffc, 0},
		{DR0, 0xbffffffd, -EIO},
		{DR0 + 12, 0xc0000000, -EIO},          // DR3
		{DR4, 0xffffffff, 0},                  // ignored
		{DR7, 0x2 | (0x0 << 16), 0},            // 1-byte execute breakpoint 0
		{DR7, 0x2 | (0x2 << 16), -EIO},         // I/O breakpoint
		{DR7, 0x8 | (0xeUL << 28), -EIO},         // I/O breakpoint in slot 3, 4-byte length
		{DR7, 0x2 | (0x4 << 16), -EIO},         // execute with length 2
		{DR7, 0x2 | (0x9 << 16), -EIO},         // 8-byte write watch
		{DR7, 0x2 | (0xd << 16), 0},            // 4-byte write watch
		{DR7, 0x2 | (0xf << 16), 0},            // 4-byte read/write watch
	};
	for (auto &c : cases)
		EXPECT_EQ(ptrace_pokeusr(task(), c.offset, c.value), c.result) << c.offset << " " << std::hex << c.value;

	unsigned long word;
	EXPECT_EQ(ptrace_peekusr(task(), DR0, &word), 0);
	EXPECT_EQ(word, 0xbffffffcu);
	EXPECT_EQ(ptrace_peekusr(task(), DR4, &word), 0);
	EXPECT_EQ(word, 0u);

	EXPECT_EQ(ptrace_pokeusr(task(), DR6, 0x4001), 0);
	EXPECT_EQ(ptrace_peekusr(task(), DR6, &word), 0);
	EXPECT_EQ(word, 0x4001u);

	// Reserved bits are cleared; a non-zero DR7 arms the switch-in load, zero disarms it.
	EXPECT_EQ(ptrace_pokeusr(task(), DR7, 0xfc01), 0);
	EXPECT_EQ(task()->thread.debugreg7, 0x1u);
	EXPECT_TRUE(flag(THR_DEBUG));
	EXPECT_EQ(ptrace_pokeusr(task(), DR7, 0), 0);
	EXPECT_FALSE(flag(THR_DEBUG));
}

TEST_F(PtraceArch, GeneralSetRoundTripsAndStopsAtTheFirstRefusal)
{
	const user_regset *set = nullptr;  // the callbacks of these sets do not use it
	unsigned long words[17];
	ASSERT_EQ(genregs_get(task(), set, 0, sizeof(words), nullptr, words), 0);
	EXPECT_EQ(words[13], 0x73u);
	EXPECT_EQ(words[12], 0x08048000u);

	words[0] = 11;             // bx
	words[12] = 0x8049000;     // ip
	ASSERT_EQ(genregs_set(task(), set, 0, sizeof(words), words, nullptr), 0);
	EXPECT_EQ(regs()->bx, 11u);
	EXPECT_EQ(regs()->ip, 0x8049000u);

	// CS 0 is refused: the words before it are in, those after are not.
	words[12] = 0x804a000;
	words[13] = 0;
	words[15] = 0xbf000000;    // sp
	EXPECT_EQ(genregs_set(task(), set, 0, sizeof(words), nullptr, words), -EIO);
	EXPECT_EQ(regs()->ip, 0x804a000u);
	EXPECT_EQ(regs()->cs, 0x73u);
	EXPECT_NE(regs()->sp, 0xbf000000u);

	// A window: only sp and ss.
	unsigned long tail[2] = {0xbf000000, 0x7b};
	EXPECT_EQ(genregs_set(task(), set, 60, 8, tail, nullptr), 0);
	EXPECT_EQ(regs()->sp, 0xbf000000u);

	EXPECT_EQ(genregs_get(task(), set, 0, 68, nullptr, (void *)16), -EFAULT);
	EXPECT_EQ(genregs_set(task(), set, 0, 68, nullptr, (const void *)16), -EFAULT);
}

TEST_F(PtraceArch, IoPermissionSet)
{
	const user_regset *set = nullptr;  // the callbacks of these sets do not use it
	unsigned char out[8];
	EXPECT_EQ(ioperm_active(task(), set), 0);
	EXPECT_EQ(ioperm_get(task(), set, 0, 8, out, nullptr), -ENXIO);

	static unsigned long bitmap[IO_BITMAP_LONGS];
	memset(bitmap, 0xff, sizeof(bitmap));
	bitmap[1] = 0x12345678;
	task()->thread.io_bitmap_ptr = bitmap;
	task()->thread.io_bitmap_max = 16;
	EXPECT_EQ(ioperm_active(task(), set), 4);
	EXPECT_EQ(ioperm_get(task(), set, 4, 4, out, nullptr), 0);
	EXPECT_EQ(memcmp(out, &bitmap[1], 4), 0);
}

TEST_F(PtraceArch, TlsSet)
{
	const user_regset *set = nullptr;  // the callbacks of these sets do not use it
	EXPECT_EQ(regset_tls_active(task(), set), 0);
	task()->thread.tls_array[1] = desc_struct{0x0000ffff, 0x00cff200};
	EXPECT_EQ(regset_tls_active(task(), set), 2);

	user_desc out[3];
	ASSERT_EQ(regset_tls_get(task(), set, 0, sizeof(out), out, nullptr), 0);
	EXPECT_EQ(out[1].entry_number, 7u);
	EXPECT_EQ(out[1].limit, 0xfffffu);
	EXPECT_EQ(out[2].entry_number, 8u);
	EXPECT_EQ(regset_tls_get(task(), set, 8, 16, out, nullptr), -EINVAL);
	EXPECT_EQ(regset_tls_get(task(), set, 64, 16, out, nullptr), -EINVAL);
}

TEST_F(PtraceArch, LinearAddressOfTheInstruction)
{
	EXPECT_EQ(convert_ip_to_linear(task(), regs()), 0x08048000u);

	regs()->flags |= X86_EFLAGS_VM;
	regs()->cs = 0x1234;
	regs()->ip = 0xabcd0010;
	EXPECT_EQ(convert_ip_to_linear(task(), regs()), 0x12340u + 0x10);
	regs()->flags &= ~X86_EFLAGS_VM;

	// LDT entries: 1 a 32-bit code segment based at 0x100000, 2 a 16-bit one at 0x2000.
	desc_struct ldt[3] = {{0, 0}, {0x0000ffff, 0x00cffa10}, {0x2000ffff, 0x000ffa00}};
	mm_struct mm;
	memset(&mm, 0, sizeof(mm));
	mutex_init(&mm.context.lock);
	mm.context.ldt = ldt;
	mm.context.size = 3;
	task()->mm = &mm;
	regs()->ip = 0x12345;
	regs()->cs = (1 << 3) | 4 | 3;
	EXPECT_EQ(convert_ip_to_linear(task(), regs()), 0x100000u + 0x12345);
	regs()->cs = (2 << 3) | 4 | 3;
	EXPECT_EQ(convert_ip_to_linear(task(), regs()), 0x2000u + 0x2345);
	regs()->cs = (3 << 3) | 4 | 3;
	EXPECT_EQ(convert_ip_to_linear(task(), regs()), 0xffffffffu);
	task()->mm = nullptr;
}

TEST_F(PtraceArch, InstructionsThatSetTf)
{
	struct {
		std::initializer_list<unsigned char> code;
		int sets;
	} cases[] = {
		{{0x9d}, 1},                    // popf
		{{0xcf}, 1},                    // iret
		{{0x66, 0x9d}, 1},              // operand-size popf
		{{0xf3, 0x2e, 0x65, 0xcf}, 1},  // prefixes are skipped
		{{0x90, 0x9d}, 0},              // nop first
		{{0x66, 0x66}, 0},              // only prefixes
		{{}, 0},                        // unreadable
	};
	for (auto &c : cases) {
		set_code(c.code);
		EXPECT_EQ(is_setting_trap_flag(task(), regs()), c.sets) << c.code.size();
	}
}

TEST_F(PtraceArch, SingleStepSetsTheTracersTfAndDisableRemovesOnlyThat)
{
	set_code({0x90});
	user_enable_single_step(task());
	EXPECT_TRUE(regs()->flags & X86_EFLAGS_TF);
	EXPECT_TRUE(flag(THR_SINGLESTEP));
	EXPECT_TRUE(flag(THR_FORCED_TF));
	EXPECT_FALSE(getreg(task(), OFF_FLAGS) & X86_EFLAGS_TF);
	user_disable_single_step(task());
	EXPECT_FALSE(regs()->flags & X86_EFLAGS_TF);
	EXPECT_FALSE(flag(THR_SINGLESTEP));
	EXPECT_FALSE(flag(THR_FORCED_TF));

	// The program's own TF stays through a step and its end.
	regs()->flags |= X86_EFLAGS_TF;
	user_enable_single_step(task());
	EXPECT_FALSE(flag(THR_FORCED_TF));
	user_disable_single_step(task());
	EXPECT_TRUE(regs()->flags & X86_EFLAGS_TF);
}

TEST_F(PtraceArch, StepOverPopfLeavesTfToTheProgram)
{
	set_code({0x9d});
	user_enable_single_step(task());
	EXPECT_TRUE(regs()->flags & X86_EFLAGS_TF);
	EXPECT_FALSE(flag(THR_FORCED_TF));
	// The popf cleared TF; ending the step does not set it back.
	regs()->flags &= ~X86_EFLAGS_TF;
	user_disable_single_step(task());
	EXPECT_FALSE(regs()->flags & X86_EFLAGS_TF);
}

TEST_F(PtraceArch, BlockStepOnlyWhenTheTracerOwnsTf)
{
	set_code({0x90});
	user_enable_block_step(task());
	EXPECT_EQ(task()->thread.debugctlmsr, DEBUGCTLMSR_BTF);
	EXPECT_TRUE(flag(THR_DEBUGCTLMSR));
	// A following single step drops the branch flag again.
	user_enable_single_step(task());
	EXPECT_EQ(task()->thread.debugctlmsr, 0u);
	EXPECT_FALSE(flag(THR_DEBUGCTLMSR));
	user_disable_single_step(task());

	// TF set by the program: no block step, stepping only.
	regs()->flags |= X86_EFLAGS_TF;
	user_enable_block_step(task());
	EXPECT_EQ(task()->thread.debugctlmsr, 0u);
	EXPECT_TRUE(flag(THR_SINGLESTEP));

	// Detach clean-up also ends emulation.
	set_flag(THR_SYSCALL_EMU);
	ptrace_disable(task());
	EXPECT_FALSE(flag(THR_SINGLESTEP));
	EXPECT_FALSE(flag(THR_SYSCALL_EMU));
}

}  // namespace
