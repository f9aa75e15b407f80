// The system-call gate seen from user mode: numbers outside the table, or in its ranges that
// are never built, answer -ENOSYS and leave the caller running.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
}  // namespace
