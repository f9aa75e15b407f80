// Tracing from user space, the register half: the user area, whole register sets, the
// privilege rules a tracer cannot break, single-stepping and system-call stops.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Request numbers and user-area offsets of the tracing call.
enum : long {
	TRACEME = 0, PEEKUSR = 3, POKEUSR = 6, CONT = 7, KILL = 8, SINGLESTEP = 9, GETREGS = 12,
	SETREGS = 13, GETFPREGS = 14, SETFPREGS = 15, GETFPXREGS = 18, SYSCALL = 24,
	GET_THREAD_AREA = 25, SYSEMU = 31,
	SETOPTIONS = 0x4200,
};
enum : long {
	EAX = 24, DS = 28, GS = 40, ORIG_EAX = 44, EIP = 48, CS = 52, EFL = 56, SS = 64, DR0 = 252, DR6 = 276,
	DR7 = 280,
};

long pt(long request, pid_t pid, long addr, long data)
{
	long r = syscall(26, request, pid, addr, data);
	return r < 0 ? -errno : r;
}

long peek(pid_t pid, long offset, long *value) { return pt(PEEKUSR, pid, offset, (long)value); }

// A child that asks to be traced and stops itself; `then` runs after it is resumed.
template <typename F>
pid_t start_tracee(F then)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (syscall(26, TRACEME, 0, 0, 0) != 0)
			_exit(90);
		syscall(SYS_kill, getpid(), SIGSTOP);
		_exit(then());
	}
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) << std::hex << status;
	return pid;
}

__attribute__((noinline)) int watched_function()
{
	__asm__ __volatile__("" ::: "memory");
	return 0;
}

void kill_tracee(pid_t pid)
{
	kill(pid, SIGKILL);
	int status;
	waitpid(pid, &status, 0);
}

TEST(PtraceRegs, UserAreaOffsets)
{
	pid_t pid = start_tracee([] { return 0; });
	long v = 0x5a5a;
	EXPECT_EQ(peek(pid, 284, &v), -EIO);
	EXPECT_EQ(peek(pid, 49, &v), -EIO);
	EXPECT_EQ(peek(pid, 100, &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(pt(POKEUSR, pid, 100, 1), -EIO);
	EXPECT_EQ(peek(pid, CS, &v), 0);
	EXPECT_EQ(v, 0x73);
	kill_tracee(pid);
}

TEST(PtraceRegs, TracerCannotRaisePrivilege)
{
	pid_t pid = start_tracee([] { return 0; });
	long fl;
	ASSERT_EQ(peek(pid, EFL, &fl), 0);
	EXPECT_EQ(pt(POKEUSR, pid, EFL, fl | 0x3000), 0);  // IOPL 3 is masked
	long now;
	ASSERT_EQ(peek(pid, EFL, &now), 0);
	EXPECT_EQ(now & 0x3000, 0);
	EXPECT_EQ(pt(POKEUSR, pid, EFL, fl | 0x100), 0);  // TF is the program's and shows
	ASSERT_EQ(peek(pid, EFL, &now), 0);
	EXPECT_TRUE(now & 0x100);
	EXPECT_EQ(pt(POKEUSR, pid, EFL, fl), 0);

	struct {
		long offset, value, result;
	} cases[] = {
		{CS, 0x60, -EIO}, {SS, 0, -EIO}, {DS, 0, 0}, {DS, 0x7b, 0},
		{DR0, (long)0xbffffffcL, 0}, {DR0, (long)0xbffffffdL, -EIO},
		{DR7, 0x2 | (0x2 << 16), -EIO},  // I/O breakpoint
		{DR7, 0x2 | (0x9 << 16), -EIO},  // 8-byte watch
		{DR7, 0x2, 0},                   // 1-byte execute breakpoint
		{DR7, 0, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(pt(POKEUSR, pid, c.offset, c.value), c.result) << c.offset << " " << std::hex << c.value;
	long dr0;
	EXPECT_EQ(peek(pid, DR0, &dr0), 0);
	EXPECT_EQ((unsigned long)dr0, 0xbffffffcUL);
	kill_tracee(pid);
}

TEST(PtraceRegs, WholeSetsRoundTrip)
{
	pid_t pid = start_tracee([] { return 0; });
	long regs[17];
	ASSERT_EQ(pt(GETREGS, pid, 0, (long)regs), 0);
	long eip;
	ASSERT_EQ(peek(pid, EIP, &eip), 0);
	EXPECT_EQ(regs[12], eip);
	EXPECT_EQ(regs[13], 0x73);

	regs[3] = 0x1234;  // esi
	EXPECT_EQ(pt(SETREGS, pid, 0, (long)regs), 0);
	long si;
	ASSERT_EQ(peek(pid, 12, &si), 0);
	EXPECT_EQ(si, 0x1234);
	regs[13] = 0x60;
	EXPECT_EQ(pt(SETREGS, pid, 0, (long)regs), -EIO);

	// Buffers in kernel space are refused before anything is moved.
	EXPECT_EQ(pt(GETREGS, pid, 0, (long)0xc0000000L), -EIO);
	EXPECT_EQ(pt(GETFPXREGS, pid, 0, (long)0xbfffff00L), -EIO);
	kill_tracee(pid);
}

TEST(PtraceRegs, FpuSetsShowTheTraceesControlWord)
{
	pid_t pid = start_tracee([] { return 0; });
	// The tracee never touched the FPU before its stop: it gets the initial state.
	unsigned long fp[27];
	ASSERT_EQ(pt(GETFPREGS, pid, 0, (long)fp), 0);
	EXPECT_EQ(fp[0] & 0xffff, 0x37fu);

	fp[0] = 0x27f;
	EXPECT_EQ(pt(SETFPREGS, pid, 0, (long)fp), 0);
	alignas(16) unsigned char fx[512];
	ASSERT_EQ(pt(GETFPXREGS, pid, 0, (long)fx), 0);
	unsigned short cwd;
	memcpy(&cwd, fx, 2);
	EXPECT_EQ(cwd, 0x27f);
	kill_tracee(pid);
}

TEST(PtraceRegs, SingleStepAdvancesEipAndReportsSigtrap)
{
	pid_t pid = start_tracee([] { return 0; });
	long before, after;
	ASSERT_EQ(peek(pid, EIP, &before), 0);
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(pt(SINGLESTEP, pid, 0, 0), 0);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << std::hex << status;
		ASSERT_EQ(peek(pid, EIP, &after), 0);
		EXPECT_NE(after, before);
		// The tracer's TF is not shown.
		long fl;
		ASSERT_EQ(peek(pid, EFL, &fl), 0);
		EXPECT_FALSE(fl & 0x100);
		before = after;
	}
	// Resumed without stepping, it runs to its end.
	ASSERT_EQ(pt(CONT, pid, 0, 0), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

TEST(PtraceRegs, ExecuteBreakpointStopsTheTraceeThere)
{
	pid_t pid = start_tracee([] { return watched_function(); });
	ASSERT_EQ(pt(POKEUSR, pid, DR0, (long)&watched_function), 0);
	ASSERT_EQ(pt(POKEUSR, pid, DR7, 0x1), 0);  // local enable of DR0, execute, 1 byte
	ASSERT_EQ(pt(CONT, pid, 0, 0), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << std::hex << status;
	long eip, dr6;
	ASSERT_EQ(peek(pid, EIP, &eip), 0);
	EXPECT_EQ(eip, (long)&watched_function);
	ASSERT_EQ(peek(pid, DR6, &dr6), 0);
	EXPECT_TRUE(dr6 & 0x1) << std::hex << dr6;

	ASSERT_EQ(pt(POKEUSR, pid, DR7, 0), 0);
	ASSERT_EQ(pt(CONT, pid, 0, 0), 0);
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

TEST(PtraceRegs, ThreadAreaOfTheTracee)
{
	pid_t pid = start_tracee([] { return 0; });
	long gs;
	ASSERT_EQ(peek(pid, GS, &gs), 0);
	struct {
		unsigned int entry_number, base_addr, limit, flags;
	} desc = {};
	ASSERT_EQ(pt(GET_THREAD_AREA, pid, gs >> 3, (long)&desc), 0);
	EXPECT_EQ(desc.entry_number, (unsigned)(gs >> 3));
	EXPECT_NE(desc.base_addr, 0u);  // the C library's thread pointer
	EXPECT_EQ(pt(GET_THREAD_AREA, pid, -1, (long)&desc), -EIO);
	EXPECT_EQ(pt(GET_THREAD_AREA, pid, 1, (long)&desc), -EINVAL);
	kill_tracee(pid);
}

TEST(PtraceRegs, SysgoodSyscallStops)
{
	pid_t pid = start_tracee([] { return syscall(SYS_getppid) > 0 ? 0 : 1; });
	ASSERT_EQ(pt(SETOPTIONS, pid, 0, 1), 0);
	for (int stop = 0; stop < 2; stop++) {  // entry, then exit
		ASSERT_EQ(pt(SYSCALL, pid, 0, 0), 0);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFSTOPPED(status)) << std::hex << status;
		EXPECT_EQ(WSTOPSIG(status), 0x85);
		long nr;
		ASSERT_EQ(peek(pid, ORIG_EAX, &nr), 0);
		EXPECT_EQ(nr, SYS_getppid);
	}
	ASSERT_EQ(pt(CONT, pid, 0, 0), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

TEST(PtraceRegs, SysemuSkipsTheCallAndKeepsTheTracersResult)
{
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
	pid_t pid = start_tracee([&] { return syscall(SYS_write, fds[1], "x", 1) == 42 ? 0 : 1; });
	ASSERT_EQ(pt(SYSEMU, pid, 0, 0), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << std::hex << status;
	long nr;
	ASSERT_EQ(peek(pid, ORIG_EAX, &nr), 0);
	EXPECT_EQ(nr, SYS_write);
	ASSERT_EQ(pt(POKEUSR, pid, EAX, 42), 0);
	ASSERT_EQ(pt(CONT, pid, 0, 0), 0);
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	char c;
	EXPECT_EQ(read(fds[0], &c, 1), -1);  // nothing was written
	EXPECT_EQ(errno, EAGAIN);
	close(fds[0]);
	close(fds[1]);
}

// The vDSO mapped into this process (with "vdso=1"), or 0.
unsigned long vdso_base()
{
	mkdir("/proc", 0555);
	if (access("/proc/self", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	FILE *f = fopen("/proc/self/maps", "r");
	if (!f)
		return 0;
	char line[256];
	unsigned long base = 0;
	while (fgets(line, sizeof(line), f))
		if (strstr(line, "[vdso]"))
			base = strtoul(line, nullptr, 16);
	fclose(f);
	return base;
}

// Stepping into the vDSO's sysenter traps on the kernel entry's first instruction, still on
// the processor's entry stack: the call runs, and the next stop is the instruction after it
// with the call's result, as for int 0x80.
TEST(PtraceRegs, SteppingIntoSysenterStopsAfterTheCall)
{
	const unsigned long base = vdso_base();
	if (!base)
		GTEST_SKIP() << "no vDSO mapped (boot with vdso=1)";
	// The sysenter vDSO's entry, its sysenter instruction and the return point after it.
	const long entry = (long)base + 0x414, sysenter = (long)base + 0x419, after = (long)base + 0x424;
	pid_t pid = start_tracee([entry] {
		long ret;
		__asm__ volatile("call *%[entry]" : "=a"(ret) : "a"((long)SYS_getpid), [entry] "r"(entry) : "memory");
		return ret == getpid() ? 0 : 1;
	});
	bool at_sysenter = false, past = false;
	int status = 0;
	for (int steps = 0; steps < 100000; steps++) {
		ASSERT_EQ(pt(SINGLESTEP, pid, 0, 0), 0);
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (WIFEXITED(status))
			break;
		ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << std::hex << status;
		long eip, eax;
		ASSERT_EQ(peek(pid, EIP, &eip), 0);
		if (at_sysenter && !past) {
			EXPECT_EQ(eip, after);
			ASSERT_EQ(peek(pid, EAX, &eax), 0);
			EXPECT_EQ(eax, (long)pid);
			past = true;
		}
		at_sysenter = at_sysenter || eip == sysenter;
	}
	EXPECT_TRUE(at_sysenter && past);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	if (!WIFEXITED(status))
		kill_tracee(pid);
}

}  // namespace
