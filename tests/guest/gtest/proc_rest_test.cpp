// The /proc files that need a running kernel to show anything: the kernel core file, the
// module and page-block listings, and a process's wait channel, I/O counters and control
// group; a new pid name space gets its own /proc.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "proc_text.h"

namespace {

constexpr long proc_magic = 0x9fa0;

class ProcRest : public ::testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/proc", 0555);
		struct statfs sfs;
		if (statfs("/proc", &sfs) == 0 && sfs.f_type == proc_magic)
			return;
		ASSERT_EQ(mount("proc", "/proc", "proc", 0, nullptr), 0) << strerror(errno);
	}
};


// Runs fn in a child that stays root but gives up the capability cap; the child's exit status.
template <typename Fn>
int without_cap(int cap, Fn fn)
{
	pid_t child = fork();
	if (child == 0) {
		struct {
			uint32_t version;
			int pid;
		} hdr = {0x20080522, 0};
		struct {
			uint32_t effective, permitted, inheritable;
		} data[2] = {};
		if (syscall(SYS_capget, &hdr, data))
			_exit(100);
		data[cap / 32].effective &= ~(1u << (cap % 32));
		data[cap / 32].permitted &= ~(1u << (cap % 32));
		if (syscall(SYS_capset, &hdr, data))
			_exit(101);
		_exit(fn());
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A child asleep in a read of the pipe p until wake; waits until it sleeps.
pid_t sleeper(int p[2])
{
	pid_t child = fork();
	if (child == 0) {
		char c;
		close(p[1]);
		_exit(read(p[0], &c, 1) == 1 ? 0 : 1);
	}
	close(p[0]);
	std::string path = "/proc/" + std::to_string(child) + "/stat";
	for (int i = 0; i < 2000 && !stat_shows_asleep(path); i++)
		usleep(1000);
	// Its state reads S a moment before it leaves its CPU; until it has, its stack reads from
	// where it last left one (the fork). It sleeps once the pipe read shows on its stack.
	std::string stack = "/proc/" + std::to_string(child) + "/stack";
	for (int i = 0; i < 2000 && read_file(stack).find("pipe_") == std::string::npos; i++)
		usleep(1000);
	return child;
}

// Lets the sleeper go; whether it read its byte.
bool wake(pid_t child, int p[2])
{
	bool ok = write(p[1], "x", 1) == 1;
	close(p[1]);
	int status = 0;
	waitpid(child, &status, 0);
	return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ELF records of the core file, as a reader sees them.
struct ehdr {
	unsigned char ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
static_assert(sizeof(ehdr) == 52);
struct phdr {
	uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
static_assert(sizeof(phdr) == 32);

TEST_F(ProcRest, KcoreIsACoreFileOfTheKernelRanges)
{
	int fd = open("/proc/kcore", O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	ehdr eh;
	ASSERT_EQ(pread(fd, &eh, sizeof(eh), 0), (ssize_t)sizeof(eh));
	EXPECT_EQ(memcmp(eh.ident, "\177ELF\1\1\1", 7), 0);
	EXPECT_EQ(eh.type, 4);  // core
	EXPECT_EQ(eh.machine, 3);
	EXPECT_EQ(eh.phoff, 52u);
	// The note, the vmalloc and module ranges (one area) and the directly mapped memory.
	ASSERT_EQ(eh.phnum, 4);

	phdr ph[4];
	ASSERT_EQ(pread(fd, ph, sizeof(ph), 52), (ssize_t)sizeof(ph));
	EXPECT_EQ(ph[0].type, 4u);
	EXPECT_EQ(ph[0].offset, 52u + 4 * 32);
	EXPECT_EQ(ph[0].filesz, 3 * 20u + 144 + 124 + 1220);
	const uint32_t header = 4096;  // the header and notes rounded up to a page
	uint64_t end = 0;
	for (int i = 1; i < 4; i++) {
		EXPECT_EQ(ph[i].type, 1u);
		EXPECT_EQ(ph[i].flags, 7u);
		EXPECT_EQ(ph[i].align, 4096u);
		EXPECT_EQ(ph[i].filesz, ph[i].memsz);
		EXPECT_EQ(ph[i].offset, ph[i].vaddr - 0xc0000000u + header) << i;
		end = std::max(end, (uint64_t)ph[i].offset + ph[i].filesz);
	}
	EXPECT_EQ(ph[1].vaddr, ph[2].vaddr);
	EXPECT_EQ(ph[3].vaddr, 0xc0000000u);
	struct stat st;
	ASSERT_EQ(fstat(fd, &st), 0);
	EXPECT_EQ((uint64_t)st.st_size, end);

	// The process-information note names the kernel.
	char note[20 + 144 + 20 + 124];
	ASSERT_EQ(pread(fd, note, sizeof(note), ph[0].offset), (ssize_t)sizeof(note));
	uint32_t n[3];
	memcpy(n, note, sizeof(n));
	EXPECT_EQ(n[0], 5u);
	EXPECT_EQ(n[1], 144u);
	EXPECT_EQ(n[2], 1u);
	EXPECT_STREQ(note + 12, "CORE");
	const char *info = note + 20 + 144;
	memcpy(n, info, sizeof(n));
	EXPECT_EQ(n[1], 124u);
	EXPECT_EQ(n[2], 3u);
	EXPECT_EQ(info[20 + 1], 'R');
	EXPECT_STREQ(info + 20 + 28, "corekern");

	// The kernel's code: the functions on a sleeper's stack start by saving the frame
	// pointer (push %ebp); each entry is "[<address>] name+offset/size".
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t child = sleeper(p);
	unsigned checked = 0;
	for (const std::string &l : lines_of(read_file("/proc/" + std::to_string(child) + "/stack"))) {
		unsigned long addr, off;
		char name[128];
		if (sscanf(l.c_str(), "[<%lx>] %127[^+]+0x%lx", &addr, name, &off) != 3)
			continue;
		if (strncmp(name, "sys_", 4) && strncmp(name, "vfs_", 4) && strncmp(name, "pipe_", 5))
			continue;
		unsigned char first = 0;
		ASSERT_EQ(pread(fd, &first, 1, (off_t)(addr - off - 0xc0000000u + header)), 1);
		EXPECT_EQ(first, 0x55) << l;
		checked++;
	}
	EXPECT_GT(checked, 0u);
	wake(child, p);
	// Between the directly mapped memory and the vmalloc area nothing is mapped: zeros.
	char gap[64];
	memset(gap, 1, sizeof(gap));
	ASSERT_EQ(pread(fd, gap, sizeof(gap), (off_t)(ph[1].offset - 8192)), (ssize_t)sizeof(gap));
	EXPECT_EQ(gap[0], 0);
	EXPECT_EQ(memcmp(gap, gap + 1, sizeof(gap) - 1), 0);
	// Past the end: nothing.
	EXPECT_EQ(pread(fd, gap, sizeof(gap), (off_t)end), 0);
	close(fd);

	constexpr int cap_sys_rawio = 17;
	EXPECT_EQ(without_cap(cap_sys_rawio, [] { return open("/proc/kcore", O_RDONLY) < 0 ? errno : 0; }), EPERM);
}

TEST_F(ProcRest, ModulesListsEveryModuleOnOneLine)
{
	int err = -1;
	std::string m = read_file("/proc/modules", &err);
	ASSERT_EQ(err, 0);
	for (const std::string &l : lines_of(m))
		EXPECT_TRUE(std::regex_match(
			l, std::regex("[A-Za-z0-9_]+ [0-9]+ [0-9]+ (-|\\[permanent\\],|([A-Za-z0-9_]+,)+) "
				      "(Live|Loading|Unloading) 0x[0-9a-f]+( \\([FC+-]*\\))?")))
			<< l;
}

TEST_F(ProcRest, PagetypeinfoCountsFreeListsAndBlocks)
{
	std::vector<std::string> l = lines_of(read_file("/proc/pagetypeinfo"));
	ASSERT_GT(l.size(), 5u);
	EXPECT_EQ(l[0], "Page block order: 9");
	EXPECT_EQ(l[1], "Pages per block:  512");
	EXPECT_EQ(l[2], "");
	EXPECT_TRUE(std::regex_match(l[3], std::regex("Free pages count per migrate type at order +( +[0-9]+){11} ")))
		<< l[3];
	size_t i = 4;
	const char *types[] = {"Unmovable", "Reclaimable", "Movable", "Reserve", "Isolate"};
	unsigned zones = 0;
	for (; i < l.size() && !l[i].empty(); i++) {
		std::smatch m;
		ASSERT_TRUE(std::regex_match(l[i], m, std::regex("Node +0, zone +[A-Za-z]+, type +([A-Za-z]+)( +[0-9]+){11} ")))
			<< l[i];
		EXPECT_EQ(m[1].str(), types[(i - 4) % 5]);
		zones += (i - 4) % 5 == 0;
	}
	ASSERT_GT(zones, 0u);
	ASSERT_LT(i + 1, l.size());
	EXPECT_EQ(l[i + 1], "Number of blocks type     Unmovable  Reclaimable      Movable      Reserve      Isolate ");
	unsigned block_lines = 0;
	for (i += 2; i < l.size(); i++, block_lines++)
		EXPECT_TRUE(std::regex_match(l[i], std::regex("Node 0, zone +[A-Za-z]+( +[0-9]+){5} "))) << l[i];
	EXPECT_EQ(block_lines, zones);
}

TEST_F(ProcRest, WchanNamesWhereASleeperWaits)
{
	// Reading one's own: running, so no wait channel, shown as the number 0.
	EXPECT_EQ(read_file("/proc/self/wchan"), "0");

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t child = sleeper(p);
	std::string path = "/proc/" + std::to_string(child);
	// Its state reads S a moment before it leaves its CPU, and only then has a wait channel.
	std::string w = read_file(path + "/wchan");
	for (int i = 0; i < 2000 && w == "0"; i++) {
		usleep(1000);
		w = read_file(path + "/wchan");
	}
	EXPECT_TRUE(std::regex_match(w, std::regex("[A-Za-z_][A-Za-z0-9_.]*"))) << w;
	// The sleeping functions themselves are passed over.
	for (const char *inner : {"schedule", "schedule_timeout", "__switch_to"})
		EXPECT_NE(w, inner);
	EXPECT_EQ(read_file(path + "/task/" + std::to_string(child) + "/wchan"), w);
	EXPECT_TRUE(wake(child, p));
}

std::map<std::string, unsigned long long> io_of(const std::string &path)
{
	std::map<std::string, unsigned long long> out;
	for (const std::string &l : lines_of(read_file(path))) {
		size_t colon = l.find(": ");
		if (colon != std::string::npos)
			out[l.substr(0, colon)] = std::stoull(l.substr(colon + 2));
	}
	return out;
}

constexpr size_t thread_bytes = 3000;
int write_thread(void *arg)
{
	static char buf[thread_bytes];
	syscall(SYS_write, *(int *)arg, buf, sizeof(buf));
	return 0;
}

TEST_F(ProcRest, IoCountsCallsAndBytesOfTheThreadAndTheGroup)
{
	auto before = io_of("/proc/self/io");
	ASSERT_EQ(before.size(), 7u);
	for (const char *k : {"rchar", "wchar", "syscr", "syscw", "read_bytes", "write_bytes", "cancelled_write_bytes"})
		EXPECT_EQ(before.count(k), 1u) << k;

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	char buf[1000] = {};
	ASSERT_EQ(write(p[1], buf, 700), 700);
	ASSERT_EQ(read(p[0], buf, sizeof(buf)), 700);
	auto after = io_of("/proc/self/io");
	EXPECT_GE(after["wchar"], before["wchar"] + 700);
	EXPECT_GE(after["rchar"], before["rchar"] + 700);
	EXPECT_GE(after["syscw"], before["syscw"] + 1);
	EXPECT_GE(after["syscr"], before["syscr"] + 1);

	// A thread's writes stay in the group's counters after the thread is gone, and are not
	// the main thread's own.
	std::string own = "/proc/self/task/" + std::to_string(getpid()) + "/io";
	auto own_before = io_of(own);
	auto group_before = io_of("/proc/self/io");
	static char stack[16384];
	pid_t ctid = 1;
	pid_t tid = clone(write_thread, stack + sizeof(stack),
			  CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
				  CLONE_CHILD_CLEARTID,
			  &p[1], nullptr, nullptr, &ctid);
	ASSERT_GT(tid, 0) << strerror(errno);
	for (int i = 0; i < 5000 && __atomic_load_n(&ctid, __ATOMIC_SEQ_CST) != 0; i++)
		usleep(1000);
	ASSERT_EQ(ctid, 0);
	// The thread's record is released just after it clears its id.
	std::string thread_dir = "/proc/self/task/" + std::to_string(tid);
	struct stat st;
	for (int i = 0; i < 5000 && stat(thread_dir.c_str(), &st) == 0; i++)
		usleep(1000);
	auto group_after = io_of("/proc/self/io");
	auto own_after = io_of(own);
	EXPECT_GE(group_after["wchar"], group_before["wchar"] + thread_bytes);
	EXPECT_LT(own_after["wchar"], own_before["wchar"] + thread_bytes);
	close(p[0]);
	close(p[1]);
}

TEST_F(ProcRest, ReapedChildsIoJoinsTheParentsCounters)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	auto before = io_of("/proc/self/io");
	pid_t pid = fork();
	if (pid == 0) {
		static char buf[thread_bytes];
		_exit(write(p[1], buf, sizeof(buf)) == (ssize_t)sizeof(buf) ? 0 : 1);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
	auto after = io_of("/proc/self/io");
	EXPECT_GE(after["wchar"], before["wchar"] + thread_bytes);
	EXPECT_GE(after["syscw"], before["syscw"] + 1);
	close(p[0]);
	close(p[1]);
}

TEST_F(ProcRest, CgroupShowsTheSetToAdministratorsOnly)
{
	std::string c = read_file("/proc/self/cgroup");
	EXPECT_TRUE(std::regex_match(c, std::regex("[0-9a-f]+\n"))) << c;
	constexpr int cap_sys_admin = 21;
	EXPECT_EQ(without_cap(cap_sys_admin, [] { return open("/proc/self/cgroup", O_RDONLY) < 0 ? errno : 0; }),
		  EPERM);
}

TEST_F(ProcRest, NewPidNameSpaceHasItsOwnProc)
{
	for (int round = 0; round < 2; round++) {
		pid_t child = (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0);
		if (child < 0 && (errno == EINVAL || errno == ENOSYS))
			GTEST_SKIP() << "no pid name spaces";
		ASSERT_GE(child, 0) << strerror(errno);
		if (child == 0) {
			if (getpid() != 1)
				_exit(1);
			mkdir("/nsproc", 0555);
			if (mount("proc", "/nsproc", "proc", 0, nullptr))
				_exit(2);
			char link[16] = {};
			int bad = readlink("/nsproc/self", link, sizeof(link) - 1) < 0 || strcmp(link, "1") != 0;
			umount("/nsproc");
			_exit(bad ? 3 : 0);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		// The reaped child is gone from the host's /proc.
		struct stat st;
		EXPECT_NE(stat(("/proc/" + std::to_string(child)).c_str(), &st), 0);
	}
}

}  // namespace
