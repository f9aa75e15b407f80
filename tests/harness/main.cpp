// GoogleTest main for every host test binary: each test starts from a clean state.
#include "host_kernel.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {
class reset_listener : public testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &) override { host_reset(); }
};
}

int main(int argc, char **argv)
{
	// Death tests re-execute the binary by default, which the user-mode emulator cannot do:
	// there (build/host/run-i386 says so) the child is forked without re-executing.
	const char *emulated = getenv("QUORV_EMULATED");
	GTEST_FLAG_SET(death_test_style, emulated && *emulated ? "fast" : "threadsafe");
	testing::InitGoogleTest(&argc, argv);
	testing::UnitTest::GetInstance()->listeners().Append(new reset_listener);
	return RUN_ALL_TESTS();
}
