// Core dumps seen from user space: a crashing child leaves an ELF core whose status note holds
// the registers it died with and whose loadable segments hold its memory; a zero core limit
// writes nothing; the name pattern is expanded.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The address of the undefined instruction the child dies on.
extern "C" char coredump_test_crash_site[];

namespace {

// The core file layout, as the kernel writes it (ELF32, little-endian).
struct Ehdr {
	unsigned char ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
static_assert(sizeof(Ehdr) == 52);
struct Phdr {
	uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
static_assert(sizeof(Phdr) == 32);
struct Prstatus {
	int32_t si_signo, si_code, si_errno;
	int16_t cursig;
	uint32_t sigpend, sighold;
	int32_t pid, ppid, pgrp, sid;
	int32_t times[8];
	uint32_t reg[17];
	int32_t fpvalid;
};
static_assert(sizeof(Prstatus) == 144);
enum : uint32_t { kPtLoad = 1, kPtNote = 4, kNtPrstatus = 1, kNtPrpsinfo = 3, kNtAuxv = 6 };
// Register positions in the status note's general set.
enum { kBx = 0, kSi = 3, kDi = 4, kIp = 12 };

constexpr uint32_t kBxMagic = 0x11223344, kSiMagic = 0x55667788, kDiMagic = 0x99aabbcc;
constexpr size_t kAreaPages = 3;
constexpr unsigned long kUnlimited = ~0UL;

// Loads known values and executes an undefined instruction at a known address.
[[noreturn]] __attribute__((noinline)) void crash_with_known_registers()
{
	asm volatile("movl %0, %%ebx\n\t"
		     "movl %1, %%esi\n\t"
		     "movl %2, %%edi\n\t"
		     ".globl coredump_test_crash_site\n"
		     "coredump_test_crash_site:\n\t"
		     "ud2"
		     :
		     : "i"(kBxMagic), "i"(kSiMagic), "i"(kDiMagic)
		     : "ebx", "esi", "edi", "memory");
	__builtin_unreachable();
}

std::string read_file(const std::string &path)
{
	std::string out;
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return out;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		out.append(buf, n);
	close(fd);
	return out;
}

bool write_file(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY | O_TRUNC);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	close(fd);
	return ok;
}

std::vector<std::string> dir_entries(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				names.push_back(e->d_name);
		closedir(d);
	}
	return names;
}

// Each test crashes a child in its own empty directory with the core pattern it chooses;
// the pattern settings are put back afterwards.
class CoreDump : public testing::Test {
protected:
	std::string dir;
	std::string saved_pattern, saved_uses_pid;
	unsigned char *area = nullptr;

	void SetUp() override
	{
		mkdir("/proc", 0555);
		if (access("/proc/sys/kernel/core_pattern", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		ASSERT_EQ(access("/proc/sys/kernel/core_pattern", W_OK), 0) << errno;
		saved_pattern = read_file("/proc/sys/kernel/core_pattern");
		saved_uses_pid = read_file("/proc/sys/kernel/core_uses_pid");
		char tmpl[] = "/tmp/coreXXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr) << errno;
		dir = tmpl;
		// Private anonymous memory with a pattern the core must carry (filter bit 2 is on
		// by default).
		void *p = mmap(nullptr, kAreaPages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			       -1, 0);
		ASSERT_NE(p, MAP_FAILED);
		area = static_cast<unsigned char *>(p);
		for (size_t i = 0; i < kAreaPages * 4096; i++)
			area[i] = (unsigned char)(i * 7 + 3);
	}

	void TearDown() override
	{
		write_file("/proc/sys/kernel/core_pattern", saved_pattern);
		write_file("/proc/sys/kernel/core_uses_pid", saved_uses_pid);
		for (const auto &name : dir_entries(dir))
			unlink((dir + "/" + name).c_str());
		rmdir(dir.c_str());
		if (area)
			munmap(area, kAreaPages * 4096);
	}

	void set_pattern(const char *pattern, const char *uses_pid)
	{
		ASSERT_TRUE(write_file("/proc/sys/kernel/core_pattern", pattern));
		ASSERT_TRUE(write_file("/proc/sys/kernel/core_uses_pid", uses_pid));
	}

	// Forks a child that crashes in dir with the given core limit after running prepare; the
	// wait status.
	int crash_child(unsigned long core_limit, pid_t *child, void (*prepare)() = nullptr)
	{
		pid_t pid = fork();
		if (pid == 0) {
			// The kernel's own call: the C library's goes through one this kernel lacks.
			unsigned long rl[2] = {core_limit, core_limit};
			if (syscall(SYS_setrlimit, RLIMIT_CORE, rl) != 0 || chdir(dir.c_str()) != 0)
				_exit(100);
			area[0] ^= 0;  // touch: the child's own copy is the one dumped
			if (prepare)
				prepare();
			crash_with_known_registers();
		}
		*child = pid;
		int status = 0;
		EXPECT_EQ(waitpid(pid, &status, 0), pid);
		return status;
	}
};

struct Note {
	uint32_t type;
	std::string name;
	std::string desc;
};

// The headers and notes of a core file; false when it is too short to hold them.
bool parse_core(const std::string &core, Ehdr *eh, std::vector<Phdr> *ph, std::vector<Note> *notes)
{
	if (core.size() < sizeof(Ehdr))
		return false;
	memcpy(eh, core.data(), sizeof(*eh));
	if (eh->phnum < 1 || core.size() < 52u + 32u * eh->phnum)
		return false;
	ph->resize(eh->phnum);
	memcpy(ph->data(), core.data() + 52, 32 * eh->phnum);
	const Phdr &n = (*ph)[0];
	if (n.type != kPtNote || n.offset + n.filesz > core.size())
		return false;
	for (size_t off = n.offset; off + 12 <= n.offset + n.filesz;) {
		uint32_t hdr[3];
		memcpy(hdr, core.data() + off, 12);
		size_t desc = off + 12 + ((hdr[0] + 3) & ~3u);
		if (hdr[0] == 0 || desc + hdr[1] > n.offset + n.filesz)
			return false;
		notes->push_back({hdr[2], std::string(core.data() + off + 12, hdr[0] - 1),
				  core.substr(desc, hdr[1])});
		off = desc + ((hdr[1] + 3) & ~3u);
	}
	return true;
}

TEST_F(CoreDump, ElfCoreHoldsStatusRegistersAndMemory)
{
	set_pattern("core", "0");
	pid_t pid;
	int status = crash_child(kUnlimited, &pid);
	ASSERT_TRUE(WIFSIGNALED(status)) << status;
	EXPECT_EQ(WTERMSIG(status), SIGILL);
	EXPECT_TRUE(WCOREDUMP(status));

	std::string core = read_file(dir + "/core");
	Ehdr eh;
	std::vector<Phdr> ph;
	std::vector<Note> notes;
	ASSERT_TRUE(parse_core(core, &eh, &ph, &notes)) << core.size();
	EXPECT_EQ(memcmp(eh.ident, "\177ELF\1\1\1", 7), 0);
	EXPECT_EQ(eh.type, 4);
	EXPECT_EQ(eh.machine, 3);
	EXPECT_EQ(eh.phoff, 52u);
	EXPECT_EQ(eh.ehsize, 52);
	EXPECT_EQ(eh.phentsize, 32);
	ASSERT_GE(eh.phnum, 2);

	// The note segment comes first, right after the headers; the dumping thread's status,
	// the process information and the auxiliary vector lead the notes.
	EXPECT_EQ(ph[0].offset, 52u + 32u * eh.phnum);
	ASSERT_GE(notes.size(), 3u);
	EXPECT_EQ(notes[0].type, (uint32_t)kNtPrstatus);
	EXPECT_EQ(notes[0].name, "CORE");
	EXPECT_EQ(notes[1].type, (uint32_t)kNtPrpsinfo);
	EXPECT_EQ(notes[1].desc.size(), 124u);
	EXPECT_EQ(notes[2].type, (uint32_t)kNtAuxv);
	EXPECT_EQ(notes[2].desc.size() % 8, 0u);
	EXPECT_EQ(notes[2].desc.substr(notes[2].desc.size() - 8), std::string(8, '\0'));
	ASSERT_EQ(notes[0].desc.size(), sizeof(Prstatus));
	Prstatus st;
	memcpy(&st, notes[0].desc.data(), sizeof(st));
	EXPECT_EQ(st.si_signo, SIGILL);
	EXPECT_EQ(st.cursig, SIGILL);
	EXPECT_EQ(st.pid, pid);
	EXPECT_EQ(st.ppid, getpid());
	EXPECT_EQ(st.reg[kBx], kBxMagic);
	EXPECT_EQ(st.reg[kSi], kSiMagic);
	EXPECT_EQ(st.reg[kDi], kDiMagic);
	EXPECT_EQ(st.reg[kIp], (uint32_t)(uintptr_t)coredump_test_crash_site);

	// Loadable segments: page-aligned data after the notes, in address order; ours holds the
	// pattern whole.
	uint32_t data = (ph[0].offset + ph[0].filesz + 4095) & ~4095u;
	const Phdr *mine = nullptr;
	for (size_t i = 1; i < ph.size(); i++) {
		EXPECT_EQ(ph[i].type, (uint32_t)kPtLoad);
		EXPECT_EQ(ph[i].offset, data) << i;
		EXPECT_EQ(ph[i].align, 4096u);
		if (i > 1) {
			EXPECT_GT(ph[i].vaddr, ph[i - 1].vaddr);
		}
		data += ph[i].filesz;
		if (ph[i].vaddr == (uint32_t)(uintptr_t)area)
			mine = &ph[i];
	}
	ASSERT_NE(mine, nullptr);
	EXPECT_EQ(mine->memsz, kAreaPages * 4096);
	ASSERT_EQ(mine->filesz, kAreaPages * 4096);
	EXPECT_EQ(mine->flags, 6u);  // readable, writable
	ASSERT_LE(mine->offset + mine->filesz, core.size());
	EXPECT_EQ(memcmp(core.data() + mine->offset, area, kAreaPages * 4096), 0);
}

TEST_F(CoreDump, NothingIsWrittenWhenTheLimitIsZeroOrTheProcessUndumpable)
{
	set_pattern("core", "0");
	struct {
		const char *what;
		unsigned long limit;
		void (*prepare)();
	} const cases[] = {
		{"zero core limit", 0, nullptr},
		{"not dumpable", kUnlimited, [] { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }},
	};
	for (const auto &c : cases) {
		pid_t pid;
		int status = crash_child(c.limit, &pid, c.prepare);
		ASSERT_TRUE(WIFSIGNALED(status)) << c.what << " " << status;
		EXPECT_EQ(WTERMSIG(status), SIGILL) << c.what;
		EXPECT_FALSE(WCOREDUMP(status)) << c.what;
		EXPECT_TRUE(dir_entries(dir).empty()) << c.what;
	}
}

void *block_forever(void *)
{
	for (;;)
		pause();
	return nullptr;
}

TEST_F(CoreDump, EveryThreadGetsAStatusNote)
{
	set_pattern("core", "0");
	pid_t pid;
	int status = crash_child(kUnlimited, &pid, [] {
		pthread_t t;
		if (pthread_create(&t, nullptr, block_forever, nullptr) != 0)
			_exit(101);
	});
	ASSERT_TRUE(WIFSIGNALED(status)) << status;
	EXPECT_TRUE(WCOREDUMP(status));

	Ehdr eh;
	std::vector<Phdr> ph;
	std::vector<Note> notes;
	ASSERT_TRUE(parse_core(read_file(dir + "/core"), &eh, &ph, &notes));
	std::vector<Prstatus> status_notes;
	for (const auto &n : notes) {
		if (n.type != kNtPrstatus)
			continue;
		ASSERT_EQ(n.desc.size(), sizeof(Prstatus));
		Prstatus st;
		memcpy(&st, n.desc.data(), sizeof(st));
		status_notes.push_back(st);
	}
	ASSERT_EQ(status_notes.size(), 2u);
	// The crashing thread first; the other one is another thread of the same process.
	EXPECT_EQ(status_notes[0].pid, pid);
	EXPECT_NE(status_notes[1].pid, pid);
	EXPECT_GT(status_notes[1].pid, 0);
	EXPECT_EQ(status_notes[1].ppid, getpid());
	EXPECT_EQ(status_notes[1].cursig, SIGILL);
}

// Run only by the set-id test, as the program it executes.
TEST(CoreDumpHelper, DISABLED_CrashWithKnownRegisters)
{
	crash_with_known_registers();
}

TEST_F(CoreDump, SetIdModeDumpsAsRootAndNeverReusesAFile)
{
	set_pattern("core", "0");
	const std::string saved_mode = read_file("/proc/sys/fs/suid_dumpable");
	ASSERT_TRUE(write_file("/proc/sys/fs/suid_dumpable", "2"));
	// A program executed with differing real and effective ids is dumpable only as root: the
	// core must belong to root although the process acts as another user. The program is a
	// copy of this one in the test directory, which that user may enter.
	const std::string self = read_file("/proc/self/exe");
	ASSERT_FALSE(self.empty());
	int fd = open((dir + "/helper").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, self.data(), self.size()), (ssize_t)self.size());
	close(fd);
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	auto run_helper = [] {
		if (setresuid(0, 1000, 1000) != 0)
			_exit(102);
		execl("./helper", "helper", "--gtest_also_run_disabled_tests",
		      "--gtest_filter=CoreDumpHelper.DISABLED_CrashWithKnownRegisters", nullptr);
		_exit(110 + errno);
	};

	const std::string core = dir + "/core";
	struct {
		const char *what;
		bool existing;
	} const cases[] = {{"no file yet", false}, {"a file of that name exists", true}};
	for (const auto &c : cases) {
		if (c.existing) {
			int keep = open(core.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			ASSERT_GE(keep, 0);
			ASSERT_EQ(write(keep, "keep", 4), 4);
			close(keep);
		}
		pid_t pid;
		int status = crash_child(kUnlimited, &pid, run_helper);
		ASSERT_TRUE(WIFSIGNALED(status)) << c.what << " " << status;
		EXPECT_EQ(WTERMSIG(status), SIGILL) << c.what;
		EXPECT_EQ(WCOREDUMP(status) != 0, !c.existing) << c.what;
		struct stat st;
		ASSERT_EQ(stat(core.c_str(), &st), 0) << c.what;
		EXPECT_EQ(st.st_uid, 0u) << c.what;
		EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
		if (c.existing)
			EXPECT_EQ(read_file(core), "keep");
		else
			EXPECT_GT(st.st_size, 4096);
		unlink(core.c_str());
	}
	write_file("/proc/sys/fs/suid_dumpable", saved_mode);
}

TEST_F(CoreDump, PatternNamesTheFile)
{
	struct {
		const char *pattern;
		const char *uses_pid;
		std::string (*expected)(pid_t);
	} const cases[] = {
		{"%%-%p-%s.dump%q", "1", [](pid_t p) { return "%-" + std::to_string(p) + "-4.dump"; }},
		{"core", "1", [](pid_t p) { return "core." + std::to_string(p); }},
	};
	for (const auto &c : cases) {
		set_pattern(c.pattern, c.uses_pid);
		pid_t pid;
		int status = crash_child(kUnlimited, &pid);
		EXPECT_TRUE(WIFSIGNALED(status) && WCOREDUMP(status)) << c.pattern;
		EXPECT_EQ(dir_entries(dir), std::vector<std::string>{c.expected(pid)}) << c.pattern;
		for (const auto &name : dir_entries(dir))
			unlink((dir + "/" + name).c_str());
	}
}

TEST_F(CoreDump, ForeignOrLinkedCoreFileIsNotOverwritten)
{
	set_pattern("core", "0");
	const std::string path = dir + "/core";
	struct {
		const char *what;
		void (*prepare)(const std::string &);
	} const cases[] = {
		{"owned by another user", [](const std::string &p) { ASSERT_EQ(chown(p.c_str(), 1234, 1234), 0); }},
		{"two links", [](const std::string &p) { ASSERT_EQ(link(p.c_str(), (p + ".other").c_str()), 0); }},
	};
	for (const auto &c : cases) {
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, "keep", 4), 4);
		close(fd);
		c.prepare(path);
		pid_t pid;
		int status = crash_child(kUnlimited, &pid);
		EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
		EXPECT_FALSE(WCOREDUMP(status)) << c.what;
		EXPECT_EQ(read_file(path), "keep") << c.what;
		for (const auto &name : dir_entries(dir))
			unlink((dir + "/" + name).c_str());
	}
}

}  // namespace
