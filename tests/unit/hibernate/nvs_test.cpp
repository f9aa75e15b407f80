// The firmware's NVS ranges kept for hibernation: a range that cannot be recorded leaves the
// ones recorded before it in place.
#include <gtest/gtest.h>

#include "fake_machine.h"
#include "slab_host.h"

#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/suspend.h>
#include <quorv/vmstat.h>

namespace {

class hibernation_nvs : public ::testing::Test {
protected:
	void SetUp() override { fake_machine::build({.dma = 512, .normal = 1024, .high = 0}); }
	void TearDown() override { host_kmalloc_fail_after(-1); }

	// Free pages with none held per CPU and every CPU's count folded in.
	static unsigned long free_pages()
	{
		drain_local_pages(nullptr);
		refresh_cpu_vm_stats(0);
		return nr_free_pages();
	}
	// Chunks recorded so far (one per page a range touches): each gets one copy page.
	static unsigned long chunks()
	{
		unsigned long before = free_pages();
		EXPECT_EQ(hibernate_nvs_alloc(), 0);
		unsigned long taken = before - free_pages();
		hibernate_nvs_free();
		return taken;
	}
};

TEST_F(hibernation_nvs, AFailedRangeLeavesTheRangesRecordedBefore)
{
	const unsigned long start = chunks();  // ranges of earlier tests stay recorded
	ASSERT_EQ(hibernate_nvs_register(0x9f000, 0x100), 0);
	EXPECT_EQ(chunks(), start + 1);

	// Across a page boundary: two chunks, the second of which cannot be allocated.
	host_kmalloc_fail_after(1);
	EXPECT_EQ(hibernate_nvs_register(0x9eff0, 0x20), -ENOMEM);
	host_kmalloc_fail_after(-1);
	EXPECT_EQ(chunks(), start + 1);

	ASSERT_EQ(hibernate_nvs_register(0x9eff0, 0x20), 0);
	EXPECT_EQ(chunks(), start + 3);
}

}  // namespace
