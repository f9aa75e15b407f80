// The system-call gate seen from user mode: numbers outside the table, or in its ranges that
// are never built, answer -ENOSYS and leave the caller running; a sigreturn whose frame cannot
// be read kills the caller and, with exception-trace on, says where it was. A fault in code
// run through an LDT code segment is judged by the instruction at the segment's base.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
long raw_call(long nr)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(0), "c"(0), "d"(0) : "memory");
	return ret;
}

TEST(SyscallGate, UnbuiltAndOutOfRangeNumbersGiveEnosys)
{
	for (long nr : {518L, 337L, 499L, 506L, 509L, 514L, 515L, 100000L, -1L})
		EXPECT_EQ(raw_call(nr), -ENOSYS) << "call " << nr;
}

TEST(SyscallGate, GetpidThroughTheGateMatchesTheLibrary)
{
	EXPECT_EQ(raw_call(20), getpid());
}

bool write_knob(const char *path, const char *value)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return false;
	bool ok = write(fd, value, strlen(value)) == (ssize_t)strlen(value);
	close(fd);
	return ok;
}

TEST(Sigreturn, UnreadableFrameKillsTheTaskAndNamesItsMapping)
{
	mkdir("/proc", 0555);
	if (access("/proc/sys/debug", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	ASSERT_TRUE(write_knob("/proc/sys/debug/exception-trace", "1"));
	pid_t pid = fork();
	if (pid == 0) {
		// The frame would be 8 bytes below the stack pointer: nothing is mapped there.
		__asm__ volatile("movl $0x1000, %%esp\n\tmovl $119, %%eax\n\tint $0x80" ::: "memory");
		_exit(1);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	write_knob("/proc/sys/debug/exception-trace", "0");
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << std::hex << status;
	std::vector<char> buf(1 << 17);
	int n = klogctl(3, buf.data(), (int)buf.size());
	ASSERT_GT(n, 0);
	std::string log(buf.data(), n);
	std::string line = "[" + std::to_string(pid) + "] bad frame in sigreturn frame:00000ff8 ip:";
	size_t at = log.rfind(line);
	ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
	std::string rest = log.substr(at, log.find('\n', at) - at);
	EXPECT_NE(rest.find(" orax:77 in syscall_tests["), std::string::npos) << rest;
}

// The record modify_ldt reads: entry, base, limit, then the flag bits (32-bit, contents,
// read-exec-only, limit in pages, not present, usable).
struct LdtEntry {
	uint32_t entry_number, base_addr, limit, flags;
};

// A load from address 0 made through an LDT code segment based one page up: at the same
// offset without the base lie the bytes of a prefetch. The fault is the load's, so the task
// gets SIGSEGV; taking the prefetch for the faulting instruction would retry it for ever.
TEST(PageFault, LdtCodeIsReadThroughItsSegmentBase)
{
	pid_t pid = fork();
	if (pid == 0) {
		rlimit no_core = {0, 0};
		setrlimit(RLIMIT_CORE, &no_core);
		auto *code = (unsigned char *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE | PROT_EXEC,
						   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (code == MAP_FAILED)
			_exit(2);
		const unsigned char prefetch[] = {0x0f, 0x18, 0x00};            // prefetchnta (%eax)
		const unsigned char load[] = {0xa1, 0x00, 0x00, 0x00, 0x00};   // movl 0, %eax
		memcpy(code, prefetch, sizeof(prefetch));
		memcpy(code + 4096, load, sizeof(load));
		// 32-bit readable code, 4 GiB in pages.
		LdtEntry seg = {0, 4096, 0xfffff, 0x1 | (2 << 1) | (1 << 4)};
		if (syscall(SYS_modify_ldt, 1, &seg, sizeof(seg)) != 0)
			_exit(3);
		struct __attribute__((packed)) {
			uint32_t offset;
			uint16_t selector;
		} target = {(uint32_t)(uintptr_t)code, 0x07};  // LDT slot 0, privilege 3
		alarm(5);
		__asm__ volatile("ljmp *%0" : : "m"(target) : "memory");
		_exit(4);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << std::hex << status;
}
}  // namespace
