// Virtual-8086 mode from the caller's side: a program maps the first megabyte, runs a few
// real-mode instructions and reads back the reason code and register image vm86 returns.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

namespace {

constexpr long NR_VM86OLD = 113;
constexpr long NR_VM86 = 166;
constexpr int FN_INSTALL_CHECK = 0, FN_ENTER = 1, FN_REQUEST_IRQ = 3, FN_FREE_IRQ = 4, FN_GET_IRQ_BITS = 5,
	      FN_GET_AND_RESET_IRQ = 6;
constexpr int RET_SIGNAL = 0, RET_UNKNOWN = 1, RET_INT = 2, RET_STI = 3, RET_TRAP = 6;
constexpr uint32_t FL_TF = 0x100, FL_IF = 0x200, FL_AC = 0x40000, FL_VIF = 0x80000, FL_VIP = 0x100000,
		   FL_ID = 0x200000;

struct Regs {
	int32_t ebx, ecx, edx, esi, edi, ebp, eax;
	int32_t null_ds, null_es, null_fs, null_gs;
	int32_t orig_eax, eip;
	uint16_t cs, csh;
	int32_t eflags, esp;
	uint16_t ss, ssh, es, esh, ds, dsh, fs, fsh, gs, gsh;
};
struct Vm86Old {
	Regs regs;
	uint32_t flags, screen_bitmap, cpu_type;
	uint32_t int_revectored[8], int21_revectored[8];
};
struct Vm86Plus {
	Vm86Old base;
	uint32_t plus_flags;
	uint8_t dbg_intxxtab[32];
};
static_assert(sizeof(Regs) == 84 && sizeof(Vm86Old) == 160 && sizeof(Vm86Plus) == 196);

constexpr uint32_t LOW_SIZE = 0x110000;  // the first megabyte and the area above it
constexpr uint16_t CODE_SEG = 0x1000, STACK_SEG = 0x2000, HANDLER_SEG = 0x3000;
constexpr uint16_t STACK_TOP = 0xfff0;

unsigned char *linear(uint32_t seg, uint32_t off)
{
	uintptr_t addr = seg * 16 + off;
	__asm__("" : "+r"(addr));  // low addresses are mapped here: no null-pointer reasoning
	return reinterpret_cast<unsigned char *>(addr);
}

volatile sig_atomic_t signals_seen;
void count_signal(int) { signals_seen = signals_seen + 1; }

// Maps the real-mode address space at 0 for the duration of a test.
class Vm86 : public ::testing::Test {
protected:
	void SetUp() override
	{
		int fd = open("/proc/sys/vm/mmap_min_addr", O_RDWR);
		ASSERT_GE(fd, 0);
		ssize_t n = read(fd, saved_min_, sizeof(saved_min_) - 1);
		ASSERT_GT(n, 0);
		saved_min_[n] = 0;
		ASSERT_EQ(pwrite(fd, "0\n", 2, 0), 2);
		close(fd);
		void *p = mmap(nullptr, LOW_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
			       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_EQ(p, nullptr) << strerror(errno);
		mapped_ = true;
		memset(&v_, 0, sizeof(v_));
		v_.base.regs.cs = CODE_SEG;
		v_.base.regs.ss = STACK_SEG;
		v_.base.regs.esp = STACK_TOP;
		v_.base.regs.eflags = 0x2;
		v_.base.cpu_type = 5;
		signals_seen = 0;
	}
	void TearDown() override
	{
		if (mapped_)
			munmap(nullptr, LOW_SIZE);
		int fd = open("/proc/sys/vm/mmap_min_addr", O_WRONLY);
		if (fd >= 0) {
			(void)!write(fd, saved_min_, strlen(saved_min_));
			close(fd);
		}
	}
	// Places code at CODE_SEG:ip and runs it through vm86.
	long run(std::initializer_list<unsigned char> code, uint16_t ip = 0x100)
	{
		memcpy(linear(CODE_SEG, ip), std::data(code), code.size());
		v_.base.regs.eip = ip;
		return syscall(NR_VM86, FN_ENTER, &v_);
	}
	void set_vector(int n, uint16_t seg, uint16_t off)
	{
		auto *ivt = reinterpret_cast<uint16_t *>(linear(0, n * 4));
		ivt[0] = off;
		ivt[1] = seg;
	}

	Vm86Plus v_;
	bool mapped_ = false;
	char saved_min_[32] = "65536\n";
};

TEST(Vm86Calls, InstallCheckAndBadArguments)
{
	EXPECT_EQ(syscall(NR_VM86, FN_INSTALL_CHECK, 0), 0);
	errno = 0;
	EXPECT_EQ(syscall(NR_VM86, 99, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	for (long nr : {NR_VM86OLD, NR_VM86}) {
		errno = 0;
		long ret = nr == NR_VM86OLD ? syscall(nr, 0xfffff000UL) : syscall(nr, FN_ENTER, 0xfffff000UL);
		EXPECT_EQ(ret, -1) << nr;
		EXPECT_EQ(errno, EFAULT) << nr;
	}
}

TEST(Vm86Calls, InterruptLineRequestsAreChecked)
{
	struct Case {
		int fn;
		long arg;
		long ret;  // -errno or the value
	} cases[] = {
		{FN_REQUEST_IRQ, 2, -EPERM},
		{FN_REQUEST_IRQ, 16, -EPERM},
		{FN_REQUEST_IRQ, 5 | (SIGKILL << 8), -EPERM},
		{FN_FREE_IRQ, 2, -EPERM},
		{FN_FREE_IRQ, 7, 0},  // nobody owns it
		{FN_GET_IRQ_BITS, 0, 0},
		{FN_GET_AND_RESET_IRQ, 7, -EPERM},
	};
	for (const Case &c : cases) {
		errno = 0;
		long ret = syscall(NR_VM86, c.fn, c.arg);
		long got = ret == -1 ? -errno : ret;
		EXPECT_EQ(got, c.ret) << "function " << c.fn << " argument " << c.arg;
	}
}

TEST_F(Vm86, ReasonCodesOfTheReturnToTheCaller)
{
	struct Case {
		const char *what;
		std::vector<unsigned char> code;
		uint16_t cs;
		uint32_t eflags, eax;
		int revector, revector21;  // -1: none
		long ret;
		int ip_advance;
	} cases[] = {
		{"unknown instruction", {0xf4}, CODE_SEG, 0x2, 0, -1, -1, RET_UNKNOWN, 0},
		{"int in the BIOS segment", {0xcd, 0x10}, 0xf000, 0x2, 0, -1, -1, RET_INT + (0x10 << 8), 2},
		{"revectored int", {0xcd, 0x42}, CODE_SEG, 0x2, 0, 0x42, -1, RET_INT + (0x42 << 8), 2},
		{"revectored DOS function", {0xcd, 0x21}, CODE_SEG, 0x2, 0x3000, -1, 0x30, RET_INT + (0x21 << 8), 2},
		{"vector into the BIOS", {0xcd, 0x61}, CODE_SEG, 0x2, 0, -1, -1, RET_INT + (0x61 << 8), 2},
		{"sti with an interrupt pending", {0xfb, 0xf4}, CODE_SEG, 0x2 | FL_VIP, 0, -1, -1, RET_STI, 1},
	};
	set_vector(0x61, 0xf000, 0x1234);
	for (const Case &c : cases) {
		memset(&v_.base.int_revectored, 0, sizeof(v_.base.int_revectored));
		memset(&v_.base.int21_revectored, 0, sizeof(v_.base.int21_revectored));
		if (c.revector >= 0)
			v_.base.int_revectored[c.revector / 32] |= 1u << (c.revector % 32);
		if (c.revector21 >= 0)
			v_.base.int21_revectored[c.revector21 / 32] |= 1u << (c.revector21 % 32);
		v_.base.regs.cs = c.cs;
		v_.base.regs.eflags = c.eflags;
		v_.base.regs.eax = c.eax;
		v_.base.regs.esp = STACK_TOP;
		memcpy(linear(c.cs, 0x100), c.code.data(), c.code.size());
		v_.base.regs.eip = 0x100;
		EXPECT_EQ(syscall(NR_VM86, FN_ENTER, &v_), c.ret) << c.what;
		EXPECT_EQ(v_.base.regs.eip, 0x100 + c.ip_advance) << c.what;
		EXPECT_EQ(v_.base.regs.cs, c.cs) << c.what;
		EXPECT_EQ(v_.base.regs.esp, STACK_TOP) << c.what;
	}
}

TEST_F(Vm86, ReflectedIntRunsTheHandlerAndIretComesBack)
{
	// handler: mov ax, 0x1234; iret
	const unsigned char handler[] = {0xb8, 0x34, 0x12, 0xcf};
	memcpy(linear(HANDLER_SEG, 0), handler, sizeof(handler));
	set_vector(0x60, HANDLER_SEG, 0);
	v_.base.regs.eflags = 0x2 | FL_VIF;
	EXPECT_EQ(run({0xcd, 0x60, 0xf4}), RET_UNKNOWN);
	EXPECT_EQ(v_.base.regs.eax & 0xffff, 0x1234);
	EXPECT_EQ(v_.base.regs.cs, CODE_SEG);
	EXPECT_EQ(v_.base.regs.eip, 0x102);  // at the hlt after the int
	EXPECT_EQ(v_.base.regs.esp, STACK_TOP);
	EXPECT_TRUE(v_.base.regs.eflags & FL_VIF) << "iret restores the virtual IF";
	// The frame the int pushed: IP after the int, CS, then the flags with IF set.
	auto *frame = reinterpret_cast<uint16_t *>(linear(STACK_SEG, STACK_TOP - 6));
	EXPECT_EQ(frame[0], 0x102);
	EXPECT_EQ(frame[1], CODE_SEG);
	EXPECT_TRUE(frame[2] & FL_IF);
}

TEST_F(Vm86, PushfPopfShowTheFlagsTheCpuTypeAllows)
{
	struct Case {
		uint32_t cpu_type, visible;
	} cases[] = {{3, 0}, {4, FL_AC}, {5, FL_AC | FL_ID}};
	for (const Case &c : cases) {
		v_.base.cpu_type = c.cpu_type;
		v_.base.regs.esp = STACK_TOP;
		v_.base.regs.eflags = 0x2 | FL_VIF;
		// push dword 0x240000; popfd; pushfd; pop eax; hlt
		EXPECT_EQ(run({0x66, 0x68, 0x00, 0x00, 0x24, 0x00, 0x66, 0x9d, 0x66, 0x9c, 0x66, 0x58, 0xf4}),
			  RET_UNKNOWN);
		EXPECT_EQ((uint32_t)v_.base.regs.eax & (FL_AC | FL_ID), c.visible) << "cpu " << c.cpu_type;
		EXPECT_EQ((uint32_t)v_.base.regs.eflags & (FL_AC | FL_ID), c.visible) << "cpu " << c.cpu_type;
		EXPECT_FALSE(v_.base.regs.eflags & FL_VIF) << "popfd without IF clears the virtual IF";
		EXPECT_EQ(v_.base.regs.esp, STACK_TOP);
	}
	// 16 bits: push word 0x0201; popf; cli; pushf; pop ax; hlt
	v_.base.regs.esp = STACK_TOP;
	v_.base.regs.eflags = 0x2;
	EXPECT_EQ(run({0x68, 0x01, 0x02, 0x9d, 0x9c, 0x58, 0xfa, 0x9c, 0x5b, 0xf4}), RET_UNKNOWN);
	EXPECT_EQ(v_.base.regs.eax & 0xffff, 0x0203) << "IF and carry seen after popf";
	EXPECT_EQ(v_.base.regs.ebx & FL_IF, 0u) << "cli clears the IF the code sees";
	EXPECT_EQ(v_.base.regs.eflags & 1, 1) << "the carry reaches the real flags";
}

// A signal that arrives while the 16-bit code loops ends the call with the signal code; the
// handler runs before the call returns, with the 16-bit registers already saved. A child
// sends it, so it comes in through the scheduler's interrupt while vm86 mode runs.
TEST_F(Vm86, SignalEndsTheCallBeforeItsHandlerRuns)
{
	struct sigaction sa = {}, old = {};
	sa.sa_handler = count_signal;
	ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
	sigset_t usr1, saved;
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &usr1, &saved), 0);
	pid_t parent = getpid();
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		usleep(20000);
		kill(parent, SIGUSR1);
		_exit(0);
	}
	// mov dx, 0x4000; again: loop again; dec dx; jnz again; hlt: seconds of work, yet it
	// ends if no signal comes.
	EXPECT_EQ(run({0xba, 0x00, 0x40, 0xe2, 0xfe, 0x4a, 0x75, 0xfb, 0xf4}), RET_SIGNAL);
	EXPECT_EQ(signals_seen, 1);
	EXPECT_EQ(v_.base.regs.cs, CODE_SEG);
	EXPECT_GE(v_.base.regs.eip, 0x103);
	EXPECT_LT(v_.base.regs.eip, 0x108);
	int status;
	EXPECT_EQ(waitpid(child, &status, 0), child);
	sigprocmask(SIG_SETMASK, &saved, nullptr);
	sigaction(SIGUSR1, &old, nullptr);
}

// vm86old turns the step into SIGTRAP: the call returns the signal code first, then the
// handler runs.
TEST_F(Vm86, SingleStepIsReportedByVm86AndSignalledByVm86old)
{
	v_.base.regs.eflags = 0x2 | FL_TF;
	EXPECT_EQ(run({0x90, 0xf4}), RET_TRAP + (1 << 8));
	EXPECT_EQ(v_.base.regs.eip, 0x101);

	struct sigaction sa = {}, old = {};
	sa.sa_handler = count_signal;
	ASSERT_EQ(sigaction(SIGTRAP, &sa, &old), 0);
	Vm86Old o = v_.base;
	o.regs.eip = 0x100;
	o.regs.eflags = 0x2 | FL_TF;
	EXPECT_EQ(syscall(NR_VM86OLD, &o), RET_SIGNAL);
	EXPECT_EQ(signals_seen, 1);
	EXPECT_EQ(o.regs.eip, 0x101);
	sigaction(SIGTRAP, &old, nullptr);
}

TEST_F(Vm86, ScreenWritesAreTracked)
{
	volatile unsigned char *text = linear(0xb800, 0);
	text[0] = 0;        // present and writable before the call
	linear(0xa000, 0)[0] = 0;
	v_.base.flags = 1;  // track the screen window
	// mov ax, 0xb800; mov es, ax; mov byte es:[0], 0x41; hlt
	EXPECT_EQ(run({0xb8, 0x00, 0xb8, 0x8e, 0xc0, 0x26, 0xc6, 0x06, 0x00, 0x00, 0x41, 0xf4}), RET_UNKNOWN);
	EXPECT_EQ(text[0], 0x41);
	EXPECT_EQ(v_.base.screen_bitmap, 1u << ((0xb8000 - 0xa0000) >> 12));
}

}  // namespace
