// Whole-cache validation and the call-site tables behind sysfs: corruption found in a slab no
// operation touched is reported and repaired, slab counts are checked, and live objects are
// grouped by the site that allocated (or last freed) them.
#include <algorithm>
#include <string>

#include "host_kernel.h"
#include "slub_fixture.h"
#include "../../../mm/slub_internal.h"

#include <quorv/jiffies.h>

namespace {

using validate_test = slub_test;

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

TEST_F(validate_test, CorruptionOfAnIdleSlabIsFoundAndRepaired)
{
	kmem_cache *s = own_cache("idle", 40, SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER);
	auto *live = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	auto *freed = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, freed);
	live[40] = 0x11;   // past the live object: its red zone
	freed[5] = 0x22;   // inside the free one: its poison
	host_log_clear();
	EXPECT_EQ(validate_slab_cache(s), 1);
	EXPECT_TRUE(logged("BUG idle: Poison overwritten\n")) << host_log();
	EXPECT_EQ(freed[5], 0x6b);
	// The free chain failed first: the live objects are checked on the next pass.
	host_log_clear();
	EXPECT_EQ(validate_slab_cache(s), 1);
	EXPECT_TRUE(logged("BUG idle: Redzone overwritten\n")) << host_log();
	EXPECT_EQ(live[40], 0xcc);
	host_log_clear();
	EXPECT_EQ(validate_slab_cache(s), 1);
	EXPECT_FALSE(logged("BUG")) << host_log();
}

TEST_F(validate_test, WrongCountersAreReportedAndSet)
{
	kmem_cache *s = own_cache("counted", 64, SLAB_STORE_USER);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	flush_all(s);
	page *pg = slab_of(p);
	pg->inuse = 5;
	host_log_clear();
	validate_slab_cache(s);
	EXPECT_TRUE(logged("BUG counted: Wrong object count. Counter is 5 but counted were 1\n")) << host_log();
	EXPECT_TRUE(logged("FIX counted: Object count adjusted.\n"));
	EXPECT_EQ(pg->inuse, 1);
	// A slab the list counter does not know of.
	get_node(s)->nr_partial++;
	host_log_clear();
	validate_slab_cache(s);
	EXPECT_TRUE(logged("SLUB counted: 1 partial slabs counted but counter=2\n")) << host_log();
	get_node(s)->nr_partial--;
}

TEST_F(validate_test, DebugMarkMustFollowTheCacheFlags)
{
	kmem_cache *s = own_cache("marks", 64);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	flush_all(s);
	SetPageSlubDebug(slab_of(p));
	host_log_clear();
	validate_slab_cache(s);
	EXPECT_TRUE(logged("SLUB marks: SlubDebug set on slab 0x")) << host_log();
	ClearPageSlubDebug(slab_of(p));
}

noinline void *alloc_here(kmem_cache *s) { return kmem_cache_alloc(s, GFP_KERNEL); }
noinline void *alloc_there(kmem_cache *s) { return kmem_cache_alloc(s, GFP_KERNEL); }

std::string sites(kmem_cache *s, track_item which)
{
	static char buf[PAGE_SIZE];
	int n = list_locations(s, buf, which);
	return std::string(buf, n > 0 ? n : 0);
}

int count_lines(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }

TEST_F(validate_test, CallSitesGroupLiveObjects)
{
	kmem_cache *s = own_cache("sites", 64, SLAB_STORE_USER);
	EXPECT_EQ(sites(s, TRACK_ALLOC), "No data\n");
	for (int i = 0; i < 3; i++)
		alloc_here(s);
	void *p = alloc_there(s);
	void *gone = alloc_there(s);
	kmem_cache_free(s, gone);
	std::string text = sites(s, TRACK_ALLOC);
	ASSERT_EQ(count_lines(text), 2) << text;
	// Sorted by address, each with its count; a freed object is not counted.
	unsigned long here = (unsigned long)alloc_here, there = (unsigned long)alloc_there;
	const char *first = here < there ? "      3 " : "      1 ";
	const char *second = here < there ? "      1 " : "      3 ";
	EXPECT_EQ(text.substr(0, 8), first) << text;
	EXPECT_EQ(text.substr(text.find('\n') + 1, 8), second) << text;
	EXPECT_NE(text.find(" age="), std::string::npos);
	EXPECT_NE(text.find(" pid="), std::string::npos);
	// Live objects never freed have no free site.
	std::string frees = sites(s, TRACK_FREE);
	EXPECT_EQ(frees.substr(0, 24), "      4 <not-available> ") << frees;
	kmem_cache_free(s, p);
}

TEST_F(validate_test, CallSiteTableGrowsPastOnePage)
{
	kmem_cache *s = own_cache("many", 32, SLAB_STORE_USER);
	// More distinct sites than one page of entries holds.
	for (unsigned long i = 0; i < 150; i++) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		track *t = get_track(s, p, TRACK_ALLOC);
		t->addr = 0x1000 + 16 * i;
		t->when = jiffies;
	}
	std::string text = sites(s, TRACK_ALLOC);
	// The page fills before the table ends.
	EXPECT_GT(count_lines(text), 40) << text;
	EXPECT_LE(text.size(), PAGE_SIZE);
	EXPECT_EQ(text.substr(0, 8), "      1 ");
}

}  // namespace
