// "crashkernel=": a size with an optional base, or a list of RAM ranges with their sizes; the
// last option on the line counts, and each malformed one is refused with its message.
#include <gtest/gtest.h>

#include <string>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/kexec.h>

namespace {

constexpr unsigned long long MiB = 1ull << 20, GiB = 1ull << 30;

struct Parsed {
	int rc;
	unsigned long long size, base;
};

// Runs the parser on a private writable copy of the line. Size and base start at 99, a value no
// case expects, so a result the parser failed to write shows up.
Parsed parse(const std::string &line, unsigned long long ram)
{
	std::string copy = line;
	Parsed p = {0, 99, 99};
	p.rc = parse_crashkernel(copy.data(), ram, &p.size, &p.base);
	return p;
}

TEST(Crashkernel, SizesAndBases)
{
	const std::string ranges = "ro crashkernel=512M-2G:64M,2G-:128M quiet";
	// With the two ranges, 1 GiB falls in 512M-2G and reserves 64M, and 4 GiB falls in the
	// open-ended 2G- and reserves 128M. 256 MiB is below both, which is no error: the call returns
	// 0 with size 0. A base after the list applies whichever range matched.
	struct Case {
		std::string line;
		unsigned long long ram, size, base;
	} cases[] = {
		{"crashkernel=64M@16M", 1 * GiB, 64 * MiB, 16 * MiB},
		{"crashkernel=64M", 1 * GiB, 64 * MiB, 0},
		{"root=/dev/ram crashkernel=32M@48M crashkernel=64M", 1 * GiB, 64 * MiB, 0},  // the last counts
		{ranges, 1 * GiB, 64 * MiB, 0},
		{ranges, 4 * GiB, 128 * MiB, 0},
		{ranges, 256 * MiB, 0, 0},  // no range holds it
		{"crashkernel=512M-2G:64M,2G-:128M@16M", 3 * GiB, 128 * MiB, 16 * MiB},
		{"crashkernel=512M-2G:64M,2G-:128M@16M", 1 * GiB, 64 * MiB, 16 * MiB},
	};
	for (const Case &c : cases) {
		Parsed p = parse(c.line, c.ram);
		EXPECT_EQ(p.rc, 0) << c.line;
		EXPECT_EQ(p.size, c.size) << c.line << " on " << c.ram;
		EXPECT_EQ(p.base, c.base) << c.line << " on " << c.ram;
	}
}

TEST(Crashkernel, RefusalsSayWhatWasExpected)
{
	// The colon ending the ';' row is needed: a colon is what makes the parser read a list of
	// ranges. In the "invalid size" row, 2G is more than the 1 GiB of RAM passed in.
	struct Case {
		std::string line;
		const char *message;
	} cases[] = {
		{"crashkernel=x-2G:64M", "crashkernel: Memory value expected"},
		{"crashkernel=512M:64M", "crashkernel: '-' expected"},
		{"crashkernel=512M-x:64M", "crashkernel: Memory value expected"},
		{"crashkernel=2G-512M:64M", "crashkernel: end <= start"},
		{"crashkernel=512M-2G;64M:", "crashkernel: ':' expected"},
		{"crashkernel=512M-2G:x", "Memory value expected"},
		{"crashkernel=512M-2G:2G", "crashkernel: invalid size"},
		{"crashkernel=512M-2G:64M@x", "Memory value expected after '@'"},
		{"crashkernel=@16M", "crashkernel: memory value expected"},
	};
	for (const Case &c : cases) {
		// Several rows share the words "Memory value expected", so a message left from an earlier
		// row could satisfy the search.
		host_reset();
		EXPECT_EQ(parse(c.line, 1 * GiB).rc, -EINVAL) << c.line;
		EXPECT_NE(host_log().find(c.message), std::string::npos) << c.line << ": " << host_log();
	}
	// Without the option the call fails too, yet size and base are still set to 0.
	Parsed none = parse("root=/dev/ram", 1 * GiB);
	EXPECT_EQ(none.rc, -EINVAL);
	EXPECT_EQ(none.size, 0u);
	EXPECT_EQ(none.base, 0u);
}

}  // namespace
