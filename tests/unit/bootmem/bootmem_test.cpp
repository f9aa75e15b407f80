// The boot-time allocator over a block of host memory posing as physical frames: the block's
// frame numbers are those whose direct-mapped addresses fall inside it.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "host_kernel.h"
#include "buddy_host.h"
#include "slab_host.h"

#include <asm/e820.h>
#include <asm/page_types.h>
#include <quorv/bootmem.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/syslog.h>
#include <quorv/ve.h>
#include <string>

namespace {

// Drives the boot-time allocator against a static 512 KiB block and checks frame bits, returned
// addresses, log text and the frames handed to the page allocator. The fixture points mem_map at
// its own descriptors and keeps the slab switched off, so requests are met from the block. A test
// first sets up node 0, usually through node(), then reserves, frees or allocates, and reads the
// outcome through reserved() and offset_of(). Allocator state is global, so a test has to
// initialise the node before anything else. The last two tests do the same for the log ring and
// the early reservation table.
constexpr unsigned long block_pages = 128;
// Aligned to 32 pages so that a 32-bit map word of a node starting here covers one naturally
// aligned order-5 block.
alignas(32 * 4096) unsigned char block[block_pages * 4096];
page descriptors[block_pages + 64];

unsigned long phys_of(const void *p) { return __pa(p); }

class bootmem : public testing::Test {
protected:
	unsigned long base_pfn = phys_of(block) >> PAGE_SHIFT;
	unsigned long base = phys_of(block);
	page *saved_mem_map = nullptr;

	void SetUp() override
	{
		// Reset before each test because the slab test switches it on and does not switch it back.
		host_set_slab_available(false);
		bootmem_debug = 0;
		saved_mem_map = mem_map;
		// Biased so that mem_map[base_pfn + i] is descriptors[i]; without it a frame number of the
		// block would index far outside the array.
		mem_map = descriptors - base_pfn;
		memset(descriptors, 0, sizeof(descriptors));
		// Tests that count in map words or ask for 8-page alignment rely on this.
		ASSERT_EQ(base_pfn % 32, 0u);
	}
	void TearDown() override { mem_map = saved_mem_map; }

	// A node over [first, first + pages) of the block, its map in the block's first page,
	// everything free but the map's page.
	void node(unsigned long first = 0, unsigned long pages = block_pages)
	{
		// Initialisation leaves all frames reserved, hence the free that follows. The map's page
		// must then be reserved again when it lies inside the node, or an allocation could
		// overwrite the map.
		init_bootmem_node(nullptr, base_pfn, base_pfn + first, base_pfn + first + pages);
		free_bootmem(base + (first << PAGE_SHIFT), pages << PAGE_SHIFT);
		if (first == 0)
			reserve_bootmem(base, PAGE_SIZE, BOOTMEM_DEFAULT);
	}

	// Takes a frame counted from the block's start, not the node's, and converts it to a bit
	// counted from node_min_pfn. With a node at the block's start, frame 40 is bit 8 of word 1.
	// There is no range check, so the frame must lie in the node.
	bool reserved(unsigned long frame) const
	{
		const unsigned long *map = (const unsigned long *)bootmem_node_data[0].node_bootmem_map;
		unsigned long idx = base_pfn + frame - bootmem_node_data[0].node_min_pfn;
		return map[idx / 32] & (1UL << (idx % 32));
	}

	unsigned long offset_of(const void *p) const { return phys_of(p) - base; }
};

TEST_F(bootmem, MapSizesAreWholeWordsAndPages)
{
	EXPECT_EQ(bootmem_bootmap_pages(1), 1u);
	// One map page holds 4096 * 8 = 32768 bits; one frame more needs a second page.
	EXPECT_EQ(bootmem_bootmap_pages(32768), 1u);
	EXPECT_EQ(bootmem_bootmap_pages(32769), 2u);
	// 33 bits need 5 bytes, rounded up to two 4-byte words.
	EXPECT_EQ(init_bootmem_node(nullptr, base_pfn, base_pfn, base_pfn + 33), 8u);
	for (unsigned long f = 0; f < 33; f++)
		EXPECT_TRUE(reserved(f)) << "every frame starts reserved";
}

TEST_F(bootmem, FreeTakesWholeFramesAndReserveTouchedOnes)
{
	node();
	reserve_bootmem(base + 5 * PAGE_SIZE + 100, 1, BOOTMEM_DEFAULT);
	EXPECT_TRUE(reserved(5));
	EXPECT_FALSE(reserved(6));
	// The start rounds up to frame 6 and the end rounds down to frame 6, which leaves an empty
	// range.
	free_bootmem(base + 5 * PAGE_SIZE + 1, PAGE_SIZE);
	EXPECT_TRUE(reserved(5)) << "a range covering no whole frame frees nothing";
	// Two bytes, the last of frame 8 and the first of frame 9.
	reserve_bootmem(base + 9 * PAGE_SIZE - 1, 2, BOOTMEM_DEFAULT);
	EXPECT_TRUE(reserved(8));
	EXPECT_TRUE(reserved(9));
}

TEST_F(bootmem, ExclusiveReserveOverAReservationFailsAndUndoesItself)
{
	node();
	reserve_bootmem(base + 10 * PAGE_SIZE, PAGE_SIZE, BOOTMEM_DEFAULT);
	EXPECT_EQ(reserve_bootmem(base + 7 * PAGE_SIZE, 5 * PAGE_SIZE, BOOTMEM_EXCLUSIVE), -EBUSY);
	// Frames 7 to 9 come before the conflict and must be free again, while frame 10 keeps its
	// earlier reservation.
	for (unsigned long f = 7; f < 12; f++)
		EXPECT_EQ(reserved(f), f == 10) << f;
	EXPECT_EQ(reserve_bootmem(base + 7 * PAGE_SIZE, 5 * PAGE_SIZE, BOOTMEM_DEFAULT), 0)
		<< "without the flag a double reserve is tolerated";
}

TEST_F(bootmem, SmallAllocationsShareAPage)
{
	node();
	char *a = (char *)__alloc_bootmem(100, 32, 0);
	char *b = (char *)__alloc_bootmem(100, 32, 0);
	EXPECT_EQ(offset_of(a), PAGE_SIZE) << "first free frame after the map";
	// The first block ends at byte 100, and the next multiple of 32 is 128.
	EXPECT_EQ(b, a + 128);
	char *c = (char *)__alloc_bootmem(5000, 4096, 0);
	EXPECT_EQ(offset_of(c), 2 * PAGE_SIZE) << "page alignment starts a new frame";
	char *d = (char *)__alloc_bootmem(10, 0, 0);
	// c fills frame 2 and 904 bytes of frame 3; with no alignment asked for, d starts right there.
	EXPECT_EQ(d, c + 5000) << "the next block merges into the partly used page";
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(d[i], 0);
	EXPECT_TRUE(reserved(3));
	EXPECT_FALSE(reserved(4));
}

TEST_F(bootmem, AllocationIsZeroFilledAndAligned)
{
	node();
	// Dirties frames 1 to 16 so that zeros in the result must come from the allocator. The aligned
	// request lands inside them, at frame 8, since frame 0 holds the map.
	memset(block + PAGE_SIZE, 0x5a, 16 * PAGE_SIZE);
	char *p = (char *)__alloc_bootmem(3 * PAGE_SIZE, 8 * PAGE_SIZE, 0);
	EXPECT_EQ((phys_of(p) >> PAGE_SHIFT) % 8, 0u) << "alignment of the absolute frame";
	for (unsigned long i = 0; i < 3 * PAGE_SIZE; i++)
		ASSERT_EQ(p[i], 0);
}

TEST_F(bootmem, GoalIsAPreferenceAndLimitIsARule)
{
	node();
	void *q = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, base + 4096 * PAGE_SIZE);
	EXPECT_EQ(offset_of(q), PAGE_SIZE) << "a goal above every node falls back to the lowest address";
	void *p = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, base + 64 * PAGE_SIZE);
	EXPECT_EQ(offset_of(p), 64 * PAGE_SIZE);
	// 0xfffff800 + 0x1000 passes 4 GB. The death check runs in a child process, so this test's
	// node stays as it was.
	EXPECT_DEATH(__alloc_bootmem_low_node(nullptr, PAGE_SIZE, 0, 0xfffff800), "BUG")
		<< "goal + size beyond the limit";
}

TEST_F(bootmem, FreedFramesBelowTheHintAreFoundAgain)
{
	node();
	void *a = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0);
	__alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0);
	free_bootmem(phys_of(a), PAGE_SIZE);
	EXPECT_EQ(__alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0), a);

	// Everything above the hint taken: the search retries from the start.
	void *low = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0);
	// Covers frames already taken, which the default flag tolerates.
	reserve_bootmem(base, block_pages * PAGE_SIZE, BOOTMEM_DEFAULT);
	free_bootmem(phys_of(low), PAGE_SIZE);
	// Set after the free, so that the search starts at 100 whatever the free did to the hint. The
	// sole free frame is 3, below it.
	bootmem_node_data[0].hint_idx = 100;
	EXPECT_EQ(__alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0), low);
}

TEST_F(bootmem, FailureReturnsNullOrPanics)
{
	node();
	// The map's page is taken, so a request for the whole block cannot fit.
	EXPECT_EQ(__alloc_bootmem_nopanic(block_pages * PAGE_SIZE, 0, 0), nullptr);
	EXPECT_EQ(__alloc_bootmem_nopanic(0xfffff000, 0, 0), nullptr) << "sizes near 4 GB do not wrap";
	EXPECT_DEATH(__alloc_bootmem(block_pages * PAGE_SIZE, 0, 0),
		     "bootmem alloc of 524288 bytes failed!(.|\n)*Kernel panic - not syncing: Out of memory");
}

TEST_F(bootmem, MisuseIsABug)
{
	node();
	EXPECT_DEATH(__alloc_bootmem(0, 0, 0), "BUG");
	// 48 is not a power of two.
	EXPECT_DEATH(__alloc_bootmem(8, 48, 0), "BUG");
	// node() has left frame 20 free, so this frees a frame that is not reserved.
	EXPECT_DEATH(free_bootmem(base + 20 * PAGE_SIZE, PAGE_SIZE); free_bootmem(base + 20 * PAGE_SIZE, PAGE_SIZE),
		     "BUG");
	EXPECT_DEATH(reserve_bootmem(base + (block_pages + 5) * PAGE_SIZE, PAGE_SIZE, 0), "BUG");
}

TEST_F(bootmem, SlabTakesOverOnceItIsUp)
{
	node();
	host_set_slab_available(true);
	char *p = (char *)__alloc_bootmem(64, 32, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(p < (char *)block || p >= (char *)block + sizeof(block)) << "from the slab allocator";
	// The warning may already have been spent earlier in the process, so zero is accepted too.
	EXPECT_LE(host_warnings(), 1) << "a one-time warning";
	kfree(p);
}

TEST_F(bootmem, ReleaseGivesWholeFreeWordsAsBlocksAndTheRestPageByPage)
{
	node();
	reserve_bootmem(base + 40 * PAGE_SIZE, PAGE_SIZE, BOOTMEM_DEFAULT);
	// 128 frames less the map's page and frame 40, plus the map's page, which is given back at the
	// end: 127.
	EXPECT_EQ(free_all_bootmem(), block_pages - 2 + 1);
	std::vector<host_freed> want;
	// Bit 0 of the first word is set for the map's page, so its other 31 frames go singly; frame
	// 40 does the same to the second word.
	for (unsigned long f = 1; f < 32; f++)
		want.push_back({base_pfn + f, 0});
	for (unsigned long f = 32; f < 64; f++)
		if (f != 40)
			want.push_back({base_pfn + f, 0});
	// The third word is wholly free and goes as one order-5 block of 32 frames.
	want.push_back({base_pfn + 64, 5});
	// The last full word ends at the node's end: page by page.
	for (unsigned long f = 96; f < 128; f++)
		want.push_back({base_pfn + f, 0});
	want.push_back({base_pfn, 0});  // the map's own page
	EXPECT_EQ(host_buddy_freed(), want);
	EXPECT_EQ(descriptors[64].flags & (1UL << 10), 0u);
	// The head page of the block carries the reference, the pages after it none.
	EXPECT_EQ(descriptors[64]._count.counter, 1);
	EXPECT_EQ(descriptors[65]._count.counter, 0);
}

TEST_F(bootmem, UnalignedNodeReleasesEveryPageOnItsOwn)
{
	// The node starts one frame past a multiple of 32, so its map words do not line up with
	// order-5 blocks. The map's page lies outside the node and is still released, which gives the
	// extra 1.
	init_bootmem_node(nullptr, base_pfn, base_pfn + 1, base_pfn + 1 + 64);
	free_bootmem(base + PAGE_SIZE, 64 * PAGE_SIZE);
	EXPECT_EQ(free_all_bootmem(), 64u + 1);
	for (const host_freed &f : host_buddy_freed())
		EXPECT_EQ(f.order, 0u);
	EXPECT_EQ(host_buddy_freed().back().pfn, base_pfn) << "the map's page";
}

TEST_F(bootmem, ReleaseOfAFullNodeStillGivesTheMapBack)
{
	// Nothing is freed after initialisation, so the map's page is all there is to give back.
	init_bootmem_node(nullptr, base_pfn, base_pfn, base_pfn + 64);
	EXPECT_EQ(free_all_bootmem(), 1u);
	EXPECT_EQ(host_buddy_freed(), (std::vector<host_freed>{{base_pfn, 0}}));
}

}  // namespace

namespace {

// The larger log ring comes from boot memory and keeps the text logged so far.
TEST_F(bootmem, LargerLogRingComesFromBootMemory)
{
	node();
	printk(KERN_INFO "before the move\n");
	char *old_buf = log_buf;
	// The ring and its indexes are globals that outlive the test, so they are saved here and put
	// back at the end.
	unsigned old_len = log_buf_len, old_start = log_start, old_con = con_start, old_end = log_end;
	char size[] = "200k";
	EXPECT_EQ(log_buf_len_setup(size), 1);
	EXPECT_EQ(log_buf_len, 262144u) << "rounded up to a power of two";
	EXPECT_GE((unsigned char *)log_buf, block);
	EXPECT_LT((unsigned char *)log_buf, block + sizeof(block));
	// Reading from 0 to log_end gives the whole text as long as the ring has not wrapped.
	std::string ring(log_buf, log_end);
	EXPECT_NE(ring.find("before the move\n"), std::string::npos);
	EXPECT_NE(ring.find("log_buf_len: 262144\n"), std::string::npos);

	// 4 MB exceeds the whole block, so the allocation fails and the 256 KiB ring must stay in use.
	char too_big[] = "4M";
	EXPECT_EQ(log_buf_len_setup(too_big), 1);
	EXPECT_EQ(log_buf_len, 262144u);
	EXPECT_NE(std::string(log_buf, log_end).find("log_buf_len: allocation failed\n"), std::string::npos);

	// Later tests reuse the block, so neither log_buf nor ve0.log_buf may keep pointing into it.
	log_buf = old_buf;
	log_buf_len = old_len;
	log_start = old_start;
	con_start = old_con;
	log_end = old_end;
	ve0.log_buf = old_buf;
}

}  // namespace

namespace {

// The early reservations become boot-memory reservations, clipped to the node's range.
TEST_F(bootmem, EarlyReservationsAreCarriedOverClipped)
{
	init_bootmem_node(nullptr, base_pfn, base_pfn, base_pfn + 64);
	free_bootmem(base, 64 * PAGE_SIZE);
	memset(early_res, 0, sizeof(early_res));
	reserve_early(0, 0x1000, "BIOS data page");
	// The end is one byte into frame 3, so that frame is reserved as well.
	reserve_early(base + 2 * PAGE_SIZE, base + 3 * PAGE_SIZE + 1, "TABLE");
	// Frames 62 to 69, of which the 64-frame node has 62 and 63.
	reserve_early(base + 62 * PAGE_SIZE, base + 70 * PAGE_SIZE, "ACROSS");
	host_log_clear();
	early_res_to_bootmem(base, base + 64 * PAGE_SIZE);
	for (unsigned long f = 0; f < 64; f++)
		EXPECT_EQ(reserved(f), f == 2 || f == 3 || f >= 62) << f;
	char line[160];
	// Entry 0 lies outside the node, so its line ends after the name with no carried-over range;
	// entry 2 below shows its clipped one.
	snprintf(line, sizeof(line), "<6>(3 early reservations) ==> bootmem [%010lx - %010lx]\n"
		 "<6>  #0 [0000000000 - 0000001000]   BIOS data page\n",
		 base, base + 64 * PAGE_SIZE);
	EXPECT_NE(host_log().find(line), std::string::npos) << host_log();
	snprintf(line, sizeof(line), "<6>  #2 [%010lx - %010lx]           ACROSS ==> [%010lx - %010lx]\n",
		 base + 62 * PAGE_SIZE, base + 70 * PAGE_SIZE, base + 62 * PAGE_SIZE, base + 64 * PAGE_SIZE);
	EXPECT_NE(host_log().find(line), std::string::npos) << host_log();
	// SetUp does not touch early_res, so the test's entries are cleared here and entry 0 is filled
	// in again.
	memset(early_res, 0, sizeof(early_res));
	early_res[0] = {0, 0x1000, "BIOS data page", 0};
}

}  // namespace
