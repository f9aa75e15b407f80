// ISA DMA channels: the cascade channel is taken from boot, others are held once.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/dma.h>
#include <quorv/errno.h>

namespace {

TEST(isa_dma, ChannelsAreHeldOnceAndFreedOnce)
{
	EXPECT_EQ(request_dma(4, "floppy"), -EBUSY) << "cascade from boot";
	EXPECT_STREQ(dma_chan_busy[4].device_id, "cascade");
	EXPECT_EQ(request_dma(8, "bad"), -EINVAL);

	EXPECT_EQ(request_dma(3, "sound"), 0);
	EXPECT_STREQ(dma_chan_busy[3].device_id, "sound");
	EXPECT_EQ(request_dma(3, "other"), -EBUSY);
	EXPECT_STREQ(dma_chan_busy[3].device_id, "sound");

	free_dma(3);
	EXPECT_EQ(host_log(), "");
	free_dma(3);
	free_dma(9);
	EXPECT_EQ(host_log(), "<4>Trying to free free DMA3\n<4>Trying to free DMA9\n");
	EXPECT_EQ(request_dma(3, "again"), 0);
	free_dma(3);
}

} // namespace
