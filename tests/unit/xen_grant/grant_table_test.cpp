// The grant table against the simulated hypervisor and a back end in domain 0: references and
// their free list, growth up to Xen's maximum, entries as Xen reads them, revocation while the
// back end still maps a frame, transfers and the free-reference callbacks.
#include <set>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"
#include "xensim.h"

#include <quorv/xen/grant_table.h>
#include <quorv/xen/xenbus.h>
#include <quorv/xen/xen.h>

namespace {

class grant_table : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 768, .high = 0});
		xen_domain_type = XEN_PV_DOMAIN;
	}
	void TearDown() override { xen_domain_type = XEN_NATIVE; }
	static grant_entry &entry(grant_ref_t ref) { return ((grant_entry *)xensim::grant_area())[ref]; }
	// Takes references one by one until the table would have to grow past its frames.
	static std::vector<int> take(unsigned int n)
	{
		std::vector<int> refs;
		for (unsigned int i = 0; i < n; i++)
			refs.push_back(gnttab_grant_foreign_access(0, 0x100 + i, 0));
		return refs;
	}
};

TEST_F(grant_table, FreshTableHandsOutReferencesFromEightOnward)
{
	ASSERT_EQ(gnttab_init(), 0);
	EXPECT_NE(host_log().find("Grant table initialized\n"), std::string::npos);
	EXPECT_EQ(xensim::sim().grant_frames, 1u);
	std::vector<int> refs = take(GREFS_PER_GRANT_FRAME - NR_RESERVED_ENTRIES);
	std::set<int> seen(refs.begin(), refs.end());
	EXPECT_EQ(seen.size(), refs.size());
	EXPECT_EQ(*seen.begin(), NR_RESERVED_ENTRIES);
	EXPECT_EQ(*seen.rbegin(), GREFS_PER_GRANT_FRAME - 1);
	EXPECT_EQ(xensim::sim().grant_frames, 1u) << "all fitted in the first frame";
	// An entry as Xen reads it: frame and domain, then the type.
	EXPECT_EQ(entry(refs[3]).flags, GTF_permit_access);
	EXPECT_EQ(entry(refs[3]).frame, 0x103u);
}

TEST_F(grant_table, FrontendRingIsGrantedReadWriteToItsBackend)
{
	ASSERT_EQ(gnttab_init(), 0);
	xenbus_device dev{};
	dev.otherend_id = 3;
	int ref = xenbus_grant_ring(&dev, 0x1234);
	ASSERT_GE(ref, NR_RESERVED_ENTRIES);
	EXPECT_EQ(entry(ref).flags, GTF_permit_access) << "not read-only";
	EXPECT_EQ(entry(ref).domid, 3);
	EXPECT_EQ(entry(ref).frame, 0x1234u);
}

TEST_F(grant_table, TableGrowsByWholeFramesUpToXensMaximum)
{
	struct {
		unsigned int max_frames;
		u16 first_chain;
		int result;
		unsigned int frames;
	} cases[] = {
		{4, 513, 0, 2},           // 504 free: one more frame
		{4, 1600, 0, 4},
		{2, 1600, -ENOSPC, 1},   // would need 4 frames: refused, table unchanged
	};
	for (const auto &c : cases) {
		xensim::reset();
		xensim::sim().cfg.max_grant_frames = c.max_frames;
		ASSERT_EQ(gnttab_init(), 0);
		grant_ref_t head;
		EXPECT_EQ(gnttab_alloc_grant_references(c.first_chain, &head), c.result) << c.first_chain;
		EXPECT_EQ(xensim::sim().grant_frames, c.frames) << c.first_chain;
	}
	// After 513 of 1024 - 8, the rest fit without another frame; one more needs it.
	xensim::reset();
	ASSERT_EQ(gnttab_init(), 0);
	grant_ref_t a, b, c;
	ASSERT_EQ(gnttab_alloc_grant_references(513, &a), 0);
	ASSERT_EQ(gnttab_alloc_grant_references(1024 - 8 - 513, &b), 0);
	EXPECT_EQ(xensim::sim().grant_frames, 2u);
	ASSERT_EQ(gnttab_alloc_grant_references(1, &c), 0);
	EXPECT_EQ(xensim::sim().grant_frames, 3u);
	// A private chain hands out its references, then says it is empty.
	unsigned int n = 0;
	std::set<int> refs;
	while (!gnttab_empty_grant_references(&a)) {
		int r = gnttab_claim_grant_reference(&a);
		ASSERT_GE(r, NR_RESERVED_ENTRIES);
		refs.insert(r);
		n++;
	}
	EXPECT_EQ(n, 513u);
	EXPECT_EQ(refs.size(), 513u);
	EXPECT_EQ(gnttab_claim_grant_reference(&a), -ENOSPC);
}

TEST_F(grant_table, RevokingAFrameTheBackEndStillMapsFailsAndLeaksIt)
{
	ASSERT_EQ(gnttab_init(), 0);
	int ref = gnttab_grant_foreign_access(0, 0x4321, 0);
	ASSERT_TRUE(xensim::backend_map((uint32_t)ref, false));
	EXPECT_NE(gnttab_query_foreign_access((grant_ref_t)ref), 0);
	EXPECT_EQ(gnttab_end_foreign_access_ref((grant_ref_t)ref, 0), 0);
	EXPECT_NE(host_log().find("WARNING: g.e. still in use!"), std::string::npos);
	gnttab_end_foreign_access((grant_ref_t)ref, 0, 0);
	EXPECT_NE(host_log().find("WARNING: leaking g.e. and page still in use!"), std::string::npos);

	xensim::backend_unmap((uint32_t)ref);
	EXPECT_EQ(gnttab_query_foreign_access((grant_ref_t)ref), 0);
	EXPECT_EQ(gnttab_end_foreign_access_ref((grant_ref_t)ref, 0), 1);
	EXPECT_EQ(entry((grant_ref_t)ref).flags, 0);

	// Read-only grants: flags 5, and a writable mapping is refused.
	int ro = gnttab_grant_foreign_access(0, 0x777, 1);
	EXPECT_EQ(entry((grant_ref_t)ro).flags, GTF_permit_access | GTF_readonly);
	EXPECT_FALSE(xensim::backend_map((uint32_t)ro, false));
	EXPECT_TRUE(xensim::backend_map((uint32_t)ro, true));
}

TEST_F(grant_table, TransferEndsWithTheFrameOrReclaimsAnUnstartedEntry)
{
	ASSERT_EQ(gnttab_init(), 0);
	int never = gnttab_grant_foreign_transfer(0, 0x55);
	EXPECT_EQ(entry((grant_ref_t)never).flags, GTF_accept_transfer);
	EXPECT_EQ(gnttab_end_foreign_transfer_ref((grant_ref_t)never), 0u);
	EXPECT_EQ(entry((grant_ref_t)never).flags, 0);

	int done = gnttab_grant_foreign_transfer(0, 0x56);
	ASSERT_TRUE(xensim::backend_transfer((uint32_t)done, 0x9999));
	EXPECT_EQ(gnttab_end_foreign_transfer((grant_ref_t)done), 0x9999u);
}

// A chain of no references is empty and takes nothing: every free reference of the one frame
// can still be had, and freeing the empty chain gives nothing back.
TEST_F(grant_table, AnEmptyChainTakesNoReference)
{
	xensim::sim().cfg.max_grant_frames = 1;
	ASSERT_EQ(gnttab_init(), 0);
	grant_ref_t none = 0;
	ASSERT_EQ(gnttab_alloc_grant_references(0, &none), 0);
	ASSERT_TRUE(gnttab_empty_grant_references(&none));
	EXPECT_EQ(gnttab_claim_grant_reference(&none), -ENOSPC);
	grant_ref_t all;
	ASSERT_EQ(gnttab_alloc_grant_references(GREFS_PER_GRANT_FRAME - NR_RESERVED_ENTRIES, &all), 0);
	std::set<int> refs;
	while (!gnttab_empty_grant_references(&all))
		refs.insert(gnttab_claim_grant_reference(&all));
	EXPECT_EQ(refs.size(), GREFS_PER_GRANT_FRAME - NR_RESERVED_ENTRIES);
	EXPECT_EQ(*refs.begin(), NR_RESERVED_ENTRIES);
	grant_ref_t more;
	EXPECT_EQ(gnttab_alloc_grant_references(1, &more), -ENOSPC) << "the one frame is used up";
	for (int r : refs)
		gnttab_free_grant_reference((grant_ref_t)r);
}

int called;
void count_call(void *) { called++; }

TEST_F(grant_table, CallbackWaitsUntilEnoughReferencesAreFree)
{
	xensim::sim().cfg.max_grant_frames = 1;
	ASSERT_EQ(gnttab_init(), 0);
	grant_ref_t all;
	ASSERT_EQ(gnttab_alloc_grant_references(GREFS_PER_GRANT_FRAME - NR_RESERVED_ENTRIES - 2, &all), 0);
	called = 0;
	gnttab_free_callback cb = {};
	gnttab_request_free_callback(&cb, count_call, nullptr, 5);
	EXPECT_EQ(called, 0) << "2 free, 5 wanted";
	grant_ref_t few;
	ASSERT_EQ(gnttab_alloc_grant_references(2, &few), 0);
	gnttab_free_grant_references(few);
	EXPECT_EQ(called, 0);
	for (int i = 0; i < 3; i++)
		gnttab_free_grant_reference((grant_ref_t)gnttab_claim_grant_reference(&all));
	EXPECT_EQ(called, 1);
	EXPECT_EQ(cb.next, nullptr);
	gnttab_free_grant_reference((grant_ref_t)gnttab_claim_grant_reference(&all));
	EXPECT_EQ(called, 1) << "called once, then off the list";

	gnttab_request_free_callback(&cb, count_call, nullptr, 100);
	gnttab_cancel_free_callback(&cb);
	gnttab_free_grant_references(all);
	EXPECT_EQ(called, 1) << "cancelled";
}

// A waiting driver asks again on every failed allocation. The only callback on the list has
// no successor, yet it is queued: asking again must neither queue it twice nor keep it on the
// list once cancelled.
TEST_F(grant_table, AskingAgainForAQueuedCallbackChangesNothing)
{
	xensim::sim().cfg.max_grant_frames = 1;
	ASSERT_EQ(gnttab_init(), 0);
	grant_ref_t all;
	ASSERT_EQ(gnttab_alloc_grant_references(GREFS_PER_GRANT_FRAME - NR_RESERVED_ENTRIES, &all), 0);
	called = 0;
	gnttab_free_callback cb = {};
	gnttab_request_free_callback(&cb, count_call, nullptr, 2);
	gnttab_request_free_callback(&cb, count_call, nullptr, 2);
	EXPECT_NE(cb.next, &cb) << "linked to itself";
	for (int i = 0; i < 2; i++)
		gnttab_free_grant_reference((grant_ref_t)gnttab_claim_grant_reference(&all));
	EXPECT_EQ(called, 1) << "one queued callback, one call";

	gnttab_request_free_callback(&cb, count_call, nullptr, 100);
	gnttab_request_free_callback(&cb, count_call, nullptr, 100);
	gnttab_cancel_free_callback(&cb);
	gnttab_free_grant_references(all);
	EXPECT_EQ(called, 1) << "cancelled, so never called again";
}

// The core-level start: a PV guest sets its table up there; an HVM guest leaves it to the
// platform device; a kernel outside Xen has none.
TEST_F(grant_table, StartUpSetsTheTableUpOnlyForAPvGuest)
{
	xen_domain_type = XEN_NATIVE;
	EXPECT_EQ(__gnttab_init(), -ENODEV);
	xen_domain_type = XEN_HVM_DOMAIN;
	EXPECT_EQ(__gnttab_init(), 0);
	EXPECT_EQ(host_log().find("Grant table initialized"), std::string::npos);
	xen_domain_type = XEN_PV_DOMAIN;
	EXPECT_EQ(__gnttab_init(), 0);
	EXPECT_NE(host_log().find("Grant table initialized\n"), std::string::npos);
	EXPECT_GE(gnttab_grant_foreign_access(0, 0x100, 0), NR_RESERVED_ENTRIES);
}

TEST_F(grant_table, MaximumIsFourFramesWhenXenWillNotSay)
{
	xensim::sim().cfg.grant_query_fails = true;
	xensim::sim().cfg.max_grant_frames = 8;
	ASSERT_EQ(gnttab_init(), 0);
	EXPECT_EQ(gnttab_max_grant_frames(), (unsigned)DEFAULT_MAX_NR_GRANT_FRAMES);
	xensim::sim().cfg.grant_query_fails = false;
	EXPECT_EQ(gnttab_max_grant_frames(), (unsigned)DEFAULT_MAX_NR_GRANT_FRAMES) << "the boot maximum caps it";
	EXPECT_EQ(gnttab_suspend(), 0);
	EXPECT_EQ(xensim::sim().grant_unmaps, 1);
	EXPECT_EQ(gnttab_resume(), 0);
}

}  // namespace
