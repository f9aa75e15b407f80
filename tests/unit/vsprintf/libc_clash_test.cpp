// Test code calls the kernel's formatter and scanner under their C-library names, while
// GoogleTest and the C++ runtime keep formatting through the C library.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <sstream>
#include <string>

#include <quorv/sprintf.h>

namespace {

const u8 addr[4] = {10, 0, 0, 1};

TEST(libc_clash, TestCodeReachesTheKernelsFormatterAndScanner)
{
	char buf[32];
	EXPECT_EQ(8, snprintf(buf, sizeof(buf), "%pI4", addr));
	EXPECT_STREQ("10.0.0.1", buf);
	EXPECT_EQ(8, sprintf(buf, "%pI4", addr));
	EXPECT_STREQ("10.0.0.1", buf);

	// The kernel's scanner ignores the width of an integer conversion; the C library's does not.
	int v = 0;
	EXPECT_EQ(1, sscanf("12345", "%3d", &v));
	EXPECT_EQ(12345, v);
}

TEST(libc_clash, TheCLibrarysFormatterIsStillThereAndDifferent)
{
	using fn = int (*)(char *, size_t, const char *, ...);
	auto libc = (fn)dlsym(RTLD_DEFAULT, "snprintf");
	ASSERT_NE(nullptr, libc);
	EXPECT_NE((void *)libc, (void *)&snprintf);

	char buf[64], want[32];
	libc(buf, sizeof(buf), "%pI4", addr);
	libc(want, sizeof(want), "%p", addr);
	EXPECT_EQ(std::string(want) + "I4", buf);
	libc(buf, sizeof(buf), "%.2f", 1.5);
	EXPECT_STREQ("1.50", buf);
}

TEST(libc_clash, GoogleTestMessagesStillFormatFloatingPoint)
{
	EXPECT_EQ("1.5", testing::PrintToString(1.5));
	std::ostringstream os;
	os << 0.25;
	EXPECT_EQ("0.25", os.str());
	EXPECT_NONFATAL_FAILURE(EXPECT_EQ(0.25, 1.5), "0.25");
	EXPECT_NONFATAL_FAILURE(EXPECT_DOUBLE_EQ(2.75, 3.0), "2.75");
}

}  // namespace
