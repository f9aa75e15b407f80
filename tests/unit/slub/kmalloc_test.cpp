// kmalloc's size classes, the zero-size pointer, large blocks, and the DMA and charged twins.
#include "host_kernel.h"
#include "slub_fixture.h"
#include "ub_kmem_host.h"

#include <quorv/slab.h>

namespace {

using kmalloc_test = slub_test;

TEST_F(kmalloc_test, StartUpReportsTheGeneralCaches)
{
	EXPECT_NE(host_log().find("SLUB: Genslabs=13, HWalign=64, Order=0-3, MinObjects=0, CPUs=4, Nodes=1\n"),
		  std::string::npos);
	EXPECT_TRUE(slab_is_available());
}

}  // namespace
