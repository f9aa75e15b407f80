// Process tracing seen from a debugger: attaching and its refusals, signal and event stops,
// memory access, and what becomes of tracees when their tracer goes away.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_text.h"

namespace {
// The request numbers and options, as the kernel defines them.
enum : long {
	kTraceMe = 0,
	kPeekData = 2,
	kPokeData = 5,
	kCont = 7,
	kKill = 8,
	kAttach = 16,
	kDetach = 17,
	kSetOptions = 0x4200,
	kGetEventMsg = 0x4201,
	kGetSigInfo = 0x4202,
	kSetSigInfo = 0x4203,
};
enum : long { kOptFork = 0x2, kOptExec = 0x10, kOptExit = 0x40, kOptAll = 0x7f };

long trace(long request, pid_t pid, long addr = 0, long data = 0)
{
	return syscall(26, request, pid, addr, data);
}

// Waits for the tracee's next stop and returns its stop code ((event << 8) | signal).
int next_stop(pid_t pid)
{
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -errno;
	if (!WIFSTOPPED(status))
		return -1000 - status;
	return status >> 8;
}

// A child that asks to be traced and stops; the caller then holds it stopped.
template <class Body> pid_t traced_child(Body body)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (trace(kTraceMe, 0) != 0)
			_exit(100);
		raise(SIGSTOP);
		body();
		_exit(0);
	}
	EXPECT_EQ(next_stop(pid), SIGSTOP);
	return pid;
}

int exit_status(pid_t pid)
{
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	return status;
}

// Lets a tracee run to its end, passing on the signals it stops for; its final status.
int run_to_exit(pid_t pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
		int sig = WSTOPSIG(status);
		if (trace(kCont, pid, 0, sig == SIGTRAP ? 0 : sig) != 0)
			break;
	}
	return status;
}

volatile long shared_word;

TEST(Ptrace, AttachStopsTheTargetAndWaitidReportsItTrapped)
{
	pid_t pid = fork();
	if (pid == 0) {
		for (;;)
			pause();
	}
	ASSERT_EQ(trace(kAttach, pid), 0);
	siginfo_t info = {};
	ASSERT_EQ(waitid(P_PID, pid, &info, WSTOPPED), 0);
	EXPECT_EQ(info.si_code, CLD_TRAPPED);
	EXPECT_EQ(info.si_status, SIGSTOP);
	std::string tracer_line = "TracerPid:\t" + std::to_string(getpid());
	bool shown = false;
	for (const std::string &l : lines_of(read_file("/proc/" + std::to_string(pid) + "/status")))
		shown |= l == tracer_line;
	EXPECT_TRUE(shown) << "no " << tracer_line;

	// A second tracer, even the same one, is refused while the first holds it.
	errno = 0;
	EXPECT_EQ(trace(kAttach, pid), -1);
	EXPECT_EQ(errno, EPERM);
	kill(pid, SIGKILL);
	EXPECT_TRUE(WIFSIGNALED(exit_status(pid)));
}

TEST(Ptrace, RefusedRequests)
{
	pid_t idle = fork();
	if (idle == 0) {
		for (;;)
			pause();
	}
	struct Case {
		const char *what;
		long request;
		pid_t pid;
		int error;
	} cases[] = {
		{"attach to oneself", kAttach, getpid(), EPERM},
		{"no such process", kAttach, 0x7ffffff0, ESRCH},
		{"request to an untraced process", kCont, idle, ESRCH},
		{"unknown request", 0x1234, idle, ESRCH},
	};
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(trace(c.request, c.pid), -1) << c.what;
		EXPECT_EQ(errno, c.error) << c.what;
	}

	// Without privilege: pid 1 needs the administration capability, a root process the
	// tracing one.
	pid_t nobody = fork();
	if (nobody == 0) {
		if (setuid(65534) != 0)
			_exit(1);
		bool init_refused = trace(kAttach, 1) == -1 && errno == EPERM;
		bool root_refused = trace(kAttach, idle) == -1 && errno == EPERM;
		_exit(init_refused && root_refused ? 0 : 2);
	}
	EXPECT_EQ(exit_status(nobody), 0);
	kill(idle, SIGKILL);
	exit_status(idle);
}

TEST(Ptrace, TraceMeTwiceIsRefused)
{
	pid_t pid = fork();
	if (pid == 0) {
		bool first = trace(kTraceMe, 0) == 0;
		bool second = trace(kTraceMe, 0) == -1 && errno == EPERM;
		_exit(first && second ? 0 : 1);
	}
	EXPECT_EQ(exit_status(pid), 0);
}

TEST(Ptrace, PeekAndPokeReachTheTraceesMemory)
{
	shared_word = 0;
	pid_t pid = traced_child([] {
		while (shared_word == 0) {
		}
		_exit(shared_word == 0x5a5a ? 7 : 1);
	});
	long word = -1;
	ASSERT_EQ(trace(kPeekData, pid, (long)&shared_word, (long)&word), 0);
	EXPECT_EQ(word, 0);
	ASSERT_EQ(trace(kPokeData, pid, (long)&shared_word, 0x5a5a), 0);
	ASSERT_EQ(trace(kPeekData, pid, (long)&shared_word, (long)&word), 0);
	EXPECT_EQ(word, 0x5a5a);

	// An address the tracee has not mapped copies nothing.
	errno = 0;
	EXPECT_EQ(trace(kPeekData, pid, 0x10, (long)&word), -1);
	EXPECT_EQ(errno, EIO);
	ASSERT_EQ(trace(kDetach, pid), 0);
	EXPECT_EQ(exit_status(pid), 0x700);
}

TEST(Ptrace, OptionsRefuseUnknownBits)
{
	pid_t pid = traced_child([] {});
	errno = 0;
	EXPECT_EQ(trace(kSetOptions, pid, 0, 0x80), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(trace(kSetOptions, pid, 0, kOptAll), 0);
	errno = 0;
	EXPECT_EQ(trace(kCont, pid, 0, 65), -1) << "a resume signal above 64";
	EXPECT_EQ(errno, EIO);
	ASSERT_EQ(trace(kCont, pid), 0);
	// The exit option was among them: the tracee stops once more on its way out.
	EXPECT_EQ(next_stop(pid), (6 << 8) | SIGTRAP);
	ASSERT_EQ(trace(kCont, pid), 0);
	EXPECT_EQ(exit_status(pid), 0);
}

int handled_signal;
void note_signal(int sig) { handled_signal = sig; }

TEST(Ptrace, SignalsStopForTheTracerWhoCancelsOrReplacesThem)
{
	pid_t pid = traced_child([] {
		handled_signal = 0;
		signal(SIGUSR1, note_signal);
		signal(SIGUSR2, note_signal);
		raise(SIGUSR1);
		int after_first = handled_signal;
		raise(SIGUSR1);
		_exit(after_first == 0 && handled_signal == SIGUSR2 ? 0 : 1);
	});
	ASSERT_EQ(trace(kCont, pid), 0);
	ASSERT_EQ(next_stop(pid), SIGUSR1);
	siginfo_t info = {};
	ASSERT_EQ(trace(kGetSigInfo, pid, 0, (long)&info), 0);
	EXPECT_EQ(info.si_signo, SIGUSR1);
	EXPECT_EQ(info.si_pid, pid);
	ASSERT_EQ(trace(kCont, pid, 0, 0), 0) << "cancel the first";

	ASSERT_EQ(next_stop(pid), SIGUSR1);
	info.si_errno = 42;
	ASSERT_EQ(trace(kSetSigInfo, pid, 0, (long)&info), 0);
	siginfo_t back = {};
	ASSERT_EQ(trace(kGetSigInfo, pid, 0, (long)&back), 0);
	EXPECT_EQ(back.si_errno, 42);
	ASSERT_EQ(trace(kCont, pid, 0, SIGUSR2), 0) << "replace the second";
	EXPECT_EQ(exit_status(pid), 0);
}

TEST(Ptrace, ExecReportsAnEventOrASigtrap)
{
	for (long options : {(long)kOptExec, 0L}) {
		pid_t pid = traced_child([] {
			char *argv[] = {const_cast<char *>("/bin/exit3"), nullptr};
			char *envp[] = {nullptr};
			execve(argv[0], argv, envp);
			_exit(99);
		});
		ASSERT_EQ(trace(kSetOptions, pid, 0, options), 0);
		ASSERT_EQ(trace(kCont, pid), 0);
		if (options) {
			EXPECT_EQ(next_stop(pid), (4 << 8) | SIGTRAP);
			unsigned long msg = 1;
			ASSERT_EQ(trace(kGetEventMsg, pid, 0, (long)&msg), 0);
			EXPECT_EQ(msg, 0UL);
		} else {
			EXPECT_EQ(next_stop(pid), SIGTRAP);
		}
		ASSERT_EQ(trace(kCont, pid), 0);
		EXPECT_EQ(exit_status(pid), 0x300) << "options " << options;
	}
}

TEST(Ptrace, ForkEventNamesTheChildWhichStartsTraced)
{
	pid_t pid = traced_child([] {
		pid_t child = fork();
		if (child == 0)
			_exit(5);
		int status = 0;
		waitpid(child, &status, 0);
		_exit(WEXITSTATUS(status));
	});
	ASSERT_EQ(trace(kSetOptions, pid, 0, kOptFork), 0);
	ASSERT_EQ(trace(kCont, pid), 0);
	ASSERT_EQ(next_stop(pid), (1 << 8) | SIGTRAP);
	unsigned long child = 0;
	ASSERT_EQ(trace(kGetEventMsg, pid, 0, (long)&child), 0);
	ASSERT_GT(child, 0UL);

	EXPECT_EQ(next_stop((pid_t)child), SIGSTOP);
	ASSERT_EQ(trace(kCont, (pid_t)child), 0);
	// The tracer reaps the grandchild first; its real parent then sees it too, and the
	// SIGCHLD it gets stops it for us on the way.
	EXPECT_EQ(exit_status((pid_t)child), 0x500);
	ASSERT_EQ(trace(kCont, pid), 0);
	EXPECT_EQ(run_to_exit(pid), 0x500);
}

TEST(Ptrace, ExitEventCarriesTheExitCodeAndKillOfAZombieSucceeds)
{
	pid_t pid = traced_child([] { _exit(3); });
	ASSERT_EQ(trace(kSetOptions, pid, 0, kOptExit), 0);
	ASSERT_EQ(trace(kCont, pid), 0);
	ASSERT_EQ(next_stop(pid), (6 << 8) | SIGTRAP);
	unsigned long code = 0;
	ASSERT_EQ(trace(kGetEventMsg, pid, 0, (long)&code), 0);
	EXPECT_EQ(code, 0x300UL);
	ASSERT_EQ(trace(kCont, pid), 0);

	siginfo_t info = {};
	ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
	EXPECT_EQ(trace(kKill, pid), 0) << "kill of a tracee that has exited";
	EXPECT_EQ(exit_status(pid), 0x300);
}

TEST(Ptrace, TracerExitHandsAZombieTraceeBackToItsParent)
{
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t tracee = fork();
	if (tracee == 0) {
		for (;;)
			pause();
	}
	pid_t tracer = fork();
	if (tracer == 0) {
		if (trace(kAttach, tracee) != 0 || next_stop(tracee) != SIGSTOP)
			_exit(1);
		if (trace(kCont, tracee) != 0)
			_exit(2);
		(void)!write(ready[1], "x", 1);
		// Leave while the tracee dies: its report belongs to its real parent then.
		siginfo_t info = {};
		waitid(P_PID, tracee, &info, WEXITED | WNOWAIT);
		_exit(0);
	}
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	// While traced by another process, the tracee is not ours to report.
	int status = 0;
	EXPECT_EQ(waitpid(tracee, &status, WNOHANG), 0);
	kill(tracee, SIGKILL);
	EXPECT_EQ(exit_status(tracer), 0);
	status = exit_status(tracee);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << std::hex << status;
	close(ready[0]);
	close(ready[1]);
}
}  // namespace
