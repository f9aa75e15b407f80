// kexec_load (283) from user space: who may call it, which flags and segment lists it refuses,
// loading and unloading an image as /sys/kernel/kexec_loaded shows, a crash image outside any
// reserved area, and where the crash information note and each CPU's crash note lie.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "proc_text.h"

namespace {

struct Segment {
	const void *buf;
	size_t bufsz;
	unsigned long mem;
	size_t memsz;
};
static_assert(sizeof(Segment) == 16);

constexpr unsigned long kOnCrash = 1, kArch386 = 3ul << 16;
constexpr unsigned long kDest = 0x1000000;  // 16 MB
const char kPayload[] = "second kernel";

long kexec_load(unsigned long entry, std::vector<Segment> segs, unsigned long flags)
{
	long r = syscall(283, entry, (unsigned long)segs.size(), segs.data(), flags);
	return r < 0 ? -errno : r;
}

Segment page_at(unsigned long mem, size_t memsz = 4096) { return {kPayload, sizeof(kPayload), mem, memsz}; }

class Kexec : public ::testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/sys", 0555);
		if (access("/sys/kernel", F_OK) != 0)
			mount("sysfs", "/sys", "sysfs", 0, nullptr);
	}
	void TearDown() override { kexec_load(0, {}, 0); }
};

TEST_F(Kexec, RefusedRequests)
{
	std::vector<Segment> seventeen;
	for (unsigned long i = 0; i < 17; i++)
		seventeen.push_back(page_at(kDest + i * 4096));
	struct Case {
		const char *what;
		std::vector<Segment> segs;
		unsigned long flags;
		long err;
	} cases[] = {
		{"an unknown flag", {page_at(kDest)}, 0x2, -EINVAL},
		{"another architecture", {page_at(kDest)}, 1ul << 16, -EINVAL},
		{"17 segments", seventeen, 0, -EINVAL},
		{"an unaligned destination", {page_at(kDest + 0x800)}, 0, -EADDRNOTAVAIL},
		{"an unaligned end", {page_at(kDest, 100)}, 0, -EADDRNOTAVAIL},
		{"overlapping destinations", {page_at(kDest, 8192), page_at(kDest + 4096)}, 0, -EINVAL},
		{"more bytes than room", {{kPayload, 8192, kDest, 4096}}, 0, -EINVAL},
		{"a crash image with nothing reserved", {page_at(kDest)}, kOnCrash, -EADDRNOTAVAIL},
	};
	for (const Case &c : cases)
		EXPECT_EQ(kexec_load(kDest, c.segs, c.flags), c.err) << c.what;
	EXPECT_EQ(read_file("/sys/kernel/kexec_loaded"), "0\n");
	EXPECT_EQ(read_file("/sys/kernel/kexec_crash_loaded"), "0\n");
}

TEST_F(Kexec, LoadingAndUnloading)
{
	ASSERT_EQ(kexec_load(kDest, {page_at(kDest, 3 * 4096), page_at(kDest + 8 * 4096)}, kArch386), 0);
	EXPECT_EQ(read_file("/sys/kernel/kexec_loaded"), "1\n");
	// A second load replaces the first.
	ASSERT_EQ(kexec_load(kDest, {page_at(0x100000)}, 0), 0);
	EXPECT_EQ(read_file("/sys/kernel/kexec_loaded"), "1\n");
	EXPECT_EQ(kexec_load(0, {}, 0), 0);
	EXPECT_EQ(read_file("/sys/kernel/kexec_loaded"), "0\n");
}

TEST_F(Kexec, OnlyTheBootCapabilityMayLoad)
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
		data[0].effective &= ~(1u << 22);
		data[0].permitted &= ~(1u << 22);
		if (syscall(SYS_capset, &hdr, data))
			_exit(101);
		_exit(kexec_load(kDest, {page_at(kDest)}, 0) == -EPERM ? 0 : 1);
	}
	int status = 0;
	waitpid(child, &status, 0);
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Kexec, CrashInformationNote)
{
	std::string text = read_file("/sys/kernel/vmcoreinfo");
	EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]+ 1000\n"))) << text;
}

// Each CPU names its own note area, readable by root alone.
TEST_F(Kexec, EachCpuNamesItsCrashNote)
{
	std::vector<std::string> seen;
	for (int cpu = 0;; cpu++) {
		std::string path = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/crash_notes";
		struct stat st;
		if (stat(path.c_str(), &st) != 0)
			break;
		EXPECT_EQ(st.st_mode & 0777, 0400u) << path;
		std::string text = read_file(path.c_str());
		EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]+\n"))) << path << ": " << text;
		for (const std::string &other : seen)
			EXPECT_NE(text, other) << path;
		seen.push_back(text);
	}
	EXPECT_FALSE(seen.empty());
}

}  // namespace
