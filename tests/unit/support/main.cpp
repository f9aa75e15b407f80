// GoogleTest main for every host test binary: each test starts with an empty log.
#include "host_kernel.h"

#include <gtest/gtest.h>

namespace {
class reset_listener : public testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &) override { host_reset(); }
};
}

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	testing::UnitTest::GetInstance()->listeners().Append(new reset_listener);
	return RUN_ALL_TESTS();
}
