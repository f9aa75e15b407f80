// GoogleTest main for every host test binary: each test starts from a clean state.
#include "host_kernel.h"

#include <gtest/gtest.h>

namespace {
class reset_listener : public testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &) override { host_reset(); }
};
}

int main(int argc, char **argv)
{
	// Death tests re-execute the binary by default, which the user-mode emulator cannot do:
	// there the child is forked without re-executing.
#ifdef QUORV_EMULATED
	GTEST_FLAG_SET(death_test_style, "fast");
#else
	GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
	testing::InitGoogleTest(&argc, argv);
	testing::UnitTest::GetInstance()->listeners().Append(new reset_listener);
	return RUN_ALL_TESTS();
}
