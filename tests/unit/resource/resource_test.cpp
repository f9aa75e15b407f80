// Resource trees: placing, nesting, releasing, allocating with alignment, inserting
// windows that adopt children, moving ranges, and the checks over the memory tree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/slab.h>

namespace {

// The flags argument replaces the RES_BUSY default, so passing just RES_TYPE_MEM or 0 gives a
// range that is not busy. The links to parent, sibling and child start null. Trees link nodes by
// address, so a node must sit in its final variable before it is requested.
resource make(resource_size_t start, resource_size_t end, const char *name,
	      unsigned long flags = RES_BUSY)
{
	resource r = {};
	r.start = start;
	r.end = end;
	r.name = name;
	r.flags = flags;
	return r;
}

// The tree below root in pre-order, one "depth:name[start-end]" per node.
void dump_into(const resource *r, int depth, std::string &out)
{
	// Siblings are walked in list order, so the expected strings also fix the order by address.
	// Each entry ends with a space, which is why those strings do too.
	for (const resource *c = r->child; c; c = c->sibling) {
		char line[96];
		snprintf(line, sizeof(line), "%d:%s[%llx-%llx] ", depth, c->name,
			 (unsigned long long)c->start, (unsigned long long)c->end);
		out += line;
		// The text shows child and sibling links only; the parent link is checked here on the way
		// down.
		EXPECT_EQ(c->parent, r) << c->name;
		dump_into(c, depth + 1, out);
	}
}
std::string dump(const resource *root)
{
	std::string out;
	dump_into(root, 0, out);
	return out;
}

TEST(request_resource, ConflictIsTheOverlappingChildOrTheRoot)
{
	resource root = make(0, 0xffff, "root", RES_TYPE_IO);
	resource serial = make(0x3f8, 0x3ff, "serial");
	resource kbd = make(0x60, 0x64, "kbd");
	ASSERT_EQ(request_resource(&root, &serial), 0);
	ASSERT_EQ(request_resource(&root, &kbd), 0);

	// Ends are inclusive: 0x3f0-0x3f8 meets serial in the single byte 0x3f8, while 0x65-0x3f7
	// fills the space between kbd's last byte 0x64 and serial's first without touching either.
	struct {
		resource_size_t start, end;
		resource *conflict;
	} cases[] = {
		{0x3f8, 0x3ff, &serial},
		{0x3f0, 0x3f8, &serial},
		{0x3ff, 0x400, &serial},
		{0x00, 0x60, &kbd},
		{0x10, 0x5, &root},          // empty
		{0xfff0, 0x10000, &root},    // beyond the root
		{0x65, 0x3f7, nullptr},      // exactly the gap
	};
	for (const auto &c : cases) {
		resource r = make(c.start, c.end, "new");
		EXPECT_EQ(__request_resource(&root, &r), c.conflict) << std::hex << c.start;
		// A range that was accepted is now linked under root, and r dies with this iteration. It
		// has to be unlinked here, or root would keep a pointer to a dead local and later cases
		// would meet it.
		if (!c.conflict) {
			ASSERT_EQ(release_resource(&r), 0);
		}
	}
	resource dup = make(0x3f8, 0x3ff, "dup");
	EXPECT_EQ(request_resource(&root, &dup), -EBUSY);
	// kbd was requested second but comes first: children are kept sorted by address. None of the
	// refused ranges left a trace.
	EXPECT_EQ(dump(&root), "0:kbd[60-64] 0:serial[3f8-3ff] ");
}

TEST(release_resource, UnlinksOnceWithItsChildren)
{
	resource root = make(0, 0xfff, "root", RES_TYPE_MEM);
	resource a = make(0x100, 0x1ff, "a", 0);
	resource b = make(0x200, 0x2ff, "b");
	ASSERT_EQ(request_resource(&root, &a), 0);
	ASSERT_EQ(request_resource(&root, &b), 0);
	ASSERT_NE(__request_region(&a, 0x110, 0x10, "a-child", 0), nullptr);

	EXPECT_EQ(release_resource(&a), 0);
	EXPECT_EQ(dump(&root), "0:b[200-2ff] ");
	// The first release took a out of the tree, so the second finds nothing to unlink and fails
	// without harming b.
	EXPECT_EQ(release_resource(&a), -EINVAL);
	EXPECT_NE(a.child, nullptr) << "children leave with their parent";
	// The child node was allocated by __request_region, so it is given back through
	// __release_region. The detached a serves as the root of its own small tree.
	__release_region(&a, 0x110, 0x10);
}

TEST(request_region, DescendsIntoContainersButNotIntoBusyRanges)
{
	resource root = make(0, 0xffffffff, "root", RES_TYPE_MEM);
	resource window = make(0x1000, 0x1fff, "window", RES_TYPE_MEM);
	ASSERT_EQ(request_resource(&root, &window), 0);

	// The window is not busy, so the request goes down into it and dev becomes its child. The
	// length turns into an inclusive end: 0x1100 + 0x10 - 1 = 0x110f. RES_BUSY is added to the
	// flags the caller passed.
	resource *dev = __request_region(&root, 0x1100, 0x10, "dev", RES_EXCLUSIVE);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->parent, &window);
	EXPECT_EQ(dev->flags, RES_BUSY | RES_EXCLUSIVE);
	// 0x1108-0x110b lies wholly inside dev, but dev is busy and so is a conflict instead of a
	// container. The next request, 0x1f00-0x20ff, runs past the window's end at 0x1fff and fits
	// neither inside it nor beside it.
	EXPECT_EQ(__request_region(&root, 0x1108, 4, "inside-busy", 0), nullptr);
	EXPECT_EQ(__request_region(&root, 0x1f00, 0x200, "straddles", 0), nullptr);
	EXPECT_EQ(__request_region(&root, 0x10, 0, "empty", 0), nullptr);
	EXPECT_EQ(__check_region(&root, 0x1104, 1), -EBUSY);
	EXPECT_EQ(__check_region(&root, 0x1200, 0x100), 0);
	EXPECT_EQ(dump(&root), "0:window[1000-1fff] 1:dev[1100-110f] ");

	// A release must name the busy range exactly.
	__release_region(&root, 0x1100, 8);
	EXPECT_EQ(host_log(), "<4>Trying to free nonexistent resource "
			      "<0000000000001100-0000000000001107>\n");
	EXPECT_EQ(dump(&root), "0:window[1000-1fff] 1:dev[1100-110f] ");
	__release_region(&root, 0x1100, 0x10);
	EXPECT_EQ(dump(&root), "0:window[1000-1fff] ");
}

TEST(request_region, MultiplexedRequestWaitsForTheOwner)
{
	resource root = make(0, 0xffff, "root", RES_TYPE_IO);
	resource *first = __request_region(&root, 0x2e, 2, "first", RES_MUXED);
	ASSERT_NE(first, nullptr);
	// Without RES_MUXED the request fails at once, even though the present owner is multiplexed.
	EXPECT_EQ(__request_region(&root, 0x2e, 2, "plain", 0), nullptr);

	std::atomic<resource *> second{nullptr};
	fake_task *t = fake_task_start("muxed", [&] {
		second = __request_region(&root, 0x2e, 2, "second", RES_MUXED);
	});
	// Waiting until the task sleeps proves that the request blocked. If the region were released
	// earlier, the second request could succeed on a free range and the wait would go untested.
	fake_task_wait_sleeping(t);
	EXPECT_EQ(second.load(), nullptr);
	__release_region(&root, 0x2e, 2);
	// The join comes before reading the result and before root and second go out of scope, since
	// the task's lambda refers to both.
	fake_task_join(t);
	ASSERT_NE(second.load(), nullptr);
	EXPECT_EQ(dump(&root), "0:second[2e-2f] ");
	__release_region(&root, 0x2e, 2);
}

// Moves the candidate's start up to the next 0x400 boundary.
void align_to_1k(void *, resource *candidate, resource_size_t, resource_size_t)
{
	// 0x100 + 0x3ff = 0x4ff, masked to 0x400; a start already on a boundary stays where it is.
	candidate->start = (candidate->start + 0x3ff) & ~0x3ffULL;
}

TEST(allocate_resource, FindsTheFirstAlignedGapWithinLimits)
{
	// With low and mid in place the free gaps are 0x100-0xfff (0xf00 bytes) and 0x2000-0xffff. An
	// alignment of 0x1000 moves 0x100 up to 0x1000, past the first gap, so the answer is 0x2000.
	// In the row with max 0x30fe, 0x100 bytes from 0x3000 would end at 0x30ff, one too far.
	struct {
		resource_size_t size, min, max, align;
		resource_alignf alignf;
		int ret;
		resource_size_t start;
	} cases[] = {
		{0x100, 0, 0xffff, 0x100, nullptr, 0, 0x100},
		{0x100, 0, 0xffff, 0x1000, nullptr, 0, 0x2000},
		{0xf01, 0, 0xffff, 1, nullptr, 0, 0x2000},     // one byte too big for the first gap
		{0x100, 0x3000, 0x30ff, 1, nullptr, 0, 0x3000},
		{0x100, 0x3000, 0x30fe, 1, nullptr, -EBUSY, 0},
		{0x100, 0, 0xffff, 1, align_to_1k, 0, 0x400},
		{0x10000, 0, 0xffff, 1, nullptr, -EBUSY, 0},
		{0, 0, 0xffff, 1, nullptr, -EBUSY, 0},
	};
	for (const auto &c : cases) {
		// The tree is built anew for each case, because a successful allocation leaves r linked
		// under root and would shrink the gaps for the next row.
		resource root = make(0, 0xffff, "root", RES_TYPE_IO);
		resource low = make(0, 0xff, "low");
		resource mid = make(0x1000, 0x1fff, "mid");
		ASSERT_EQ(request_resource(&root, &low), 0);
		ASSERT_EQ(request_resource(&root, &mid), 0);

		resource r = make(0, 0, "new");
		EXPECT_EQ(allocate_resource(&root, &r, c.size, c.min, c.max, c.align, c.alignf,
					    nullptr), c.ret) << std::hex << c.size << " " << c.min;
		if (c.ret == 0) {
			EXPECT_EQ(r.start, c.start) << std::hex << c.size << " " << c.min;
			EXPECT_EQ(r.end, c.start + c.size - 1);
			EXPECT_EQ(r.parent, &root);
		}
	}
}

TEST(allocate_resource, EdgesOfTheSpace)
{
	// A gap must hold two bytes even for a one-byte request.
	resource small = make(0, 0xf, "small", RES_TYPE_IO);
	// Only address 8 is left free between these two.
	resource a = make(0, 7, "a"), b = make(9, 0xf, "b");
	ASSERT_EQ(request_resource(&small, &a), 0);
	ASSERT_EQ(request_resource(&small, &b), 0);
	resource r = make(0, 0, "r");
	EXPECT_EQ(allocate_resource(&small, &r, 1, 0, 0xf, 1, nullptr, nullptr), -EBUSY);

	// Rounding up past the top of the space does not wrap to address 0.
	resource mem = make(0, ~0ULL, "mem", RES_TYPE_MEM);
	resource top = make(0, 0, "top");
	// The lowest allowed start is 0xffffffffffffff00. Its next 0x1000 boundary would be 2^64,
	// which does not fit in 64 bits and would come out as 0. With an alignment of 0x10, as below,
	// the start is already aligned and is used as it is.
	EXPECT_EQ(allocate_resource(&mem, &top, 0x10, ~0ULL - 0xff, ~0ULL, 0x1000, nullptr, nullptr),
		  -EBUSY);
	EXPECT_EQ(mem.child, nullptr);
	EXPECT_EQ(allocate_resource(&mem, &top, 0x10, ~0ULL - 0xff, ~0ULL, 0x10, nullptr, nullptr), 0);
	EXPECT_EQ(top.start, ~0ULL - 0xff);
}

class insert_fixture : public testing::Test {
protected:
	resource root = make(0, 0xffff, "root", RES_TYPE_MEM);
	resource a = make(0x100, 0x1ff, "a");
	resource b = make(0x200, 0x2ff, "b");
	resource c = make(0x400, 0x4ff, "c");
	void SetUp() override
	{
		// The nodes are fixture members, so they stay valid while the tree points to them. The
		// space 0x300-0x3ff between b and c is left free for the tests.
		ASSERT_EQ(request_resource(&root, &a), 0);
		ASSERT_EQ(request_resource(&root, &b), 0);
		ASSERT_EQ(request_resource(&root, &c), 0);
	}
};

TEST_F(insert_fixture, WindowAdoptsTheRangesItCovers)
{
	resource w = make(0x100, 0x2ff, "w", RES_TYPE_MEM);
	EXPECT_EQ(insert_resource(&root, &w), 0);
	EXPECT_EQ(dump(&root), "0:w[100-2ff] 1:a[100-1ff] 1:b[200-2ff] 0:c[400-4ff] ");

	// Inside w but half over a: refused, naming a.
	resource half = make(0x180, 0x27f, "half");
	// half lies within w, so the search goes down a level, where it overlaps both a and b; the
	// first in address order is reported. __insert_resource returns the conflicting node, and
	// insert_resource turns that into -EBUSY.
	EXPECT_EQ(__insert_resource(&root, &half), &a);
	EXPECT_EQ(insert_resource(&root, &half), -EBUSY);

	// Wholly inside c: descends and lands below it.
	resource inner = make(0x410, 0x41f, "inner");
	EXPECT_EQ(insert_resource(&root, &inner), 0);
	// Identical to c: takes c as its child.
	resource twin = make(0x400, 0x4ff, "twin");
	EXPECT_EQ(insert_resource(&root, &twin), 0);
	// inner moved down to depth 2 along with c: adopting a node takes its whole subtree.
	EXPECT_EQ(dump(&root), "0:w[100-2ff] 1:a[100-1ff] 1:b[200-2ff] "
			       "0:twin[400-4ff] 1:c[400-4ff] 2:inner[410-41f] ");

	resource outside = make(0xff00, 0x1ffff, "outside");
	EXPECT_EQ(__insert_resource(&root, &outside), &root);
}

TEST_F(insert_fixture, ExpandToFitWidensOverPartialOverlaps)
{
	// The range grows one conflict at a time: a pulls the start from 0x150 to 0x100, then b pushes
	// the end from 0x250 to 0x2ff. After that n covers both fully and can adopt them.
	resource n = make(0x150, 0x250, "n", RES_TYPE_MEM);
	insert_resource_expand_to_fit(&root, &n);
	EXPECT_EQ(n.start, 0x100u);
	EXPECT_EQ(n.end, 0x2ffu);
	EXPECT_EQ(dump(&root), "0:n[100-2ff] 1:a[100-1ff] 1:b[200-2ff] 0:c[400-4ff] ");
	EXPECT_EQ(host_log(), "<4>Expanded resource n due to conflict with a\n"
			      "<4>Expanded resource n due to conflict with b\n");

	// Already in a tree: nothing happens.
	host_log_clear();
	insert_resource_expand_to_fit(&root, &n);
	EXPECT_EQ(host_log(), "");
}

TEST_F(insert_fixture, AdjustStaysInsideParentAndAroundNeighbours)
{
	ASSERT_NE(__request_region(&root, 0x300, 0x10, "x", 0), nullptr);  // between b and c
	// Siblings are in address order, so the region just requested at 0x300 is the one after b.
	resource *x = b.sibling;
	ASSERT_NE(x, nullptr);
	resource xc = make(0x304, 0x305, "xc");
	ASSERT_EQ(request_resource(x, &xc), 0);

	// The rows run in order on the same x, and each success leaves it changed. The wrapping row
	// would end at 0x300 + ~0 - 1 = 0x2fe, below its start. The last row restores 0x300-0x30f,
	// which the exact-match release at the end of the test depends on.
	struct {
		resource_size_t start, size;
		int ret;
	} cases[] = {
		{0x300, 0x100, 0},        // up to c's start - 1
		{0x300, 0x101, -EBUSY},   // touches c
		{0x2ff, 0x10, -EBUSY},    // touches b
		{0x305, 0x10, -EBUSY},    // drops half of its child
		{0x304, 2, 0},            // exactly its child
		{0x300, 0, -EBUSY},       // empty
		{0x300, ~0ULL, -EBUSY},   // wraps
		{0x300, 0x10, 0},
	};
	for (const auto &cs : cases) {
		EXPECT_EQ(adjust_resource(x, cs.start, cs.size), cs.ret) << std::hex << cs.start
									<< "+" << cs.size;
		if (cs.ret == 0) {
			EXPECT_EQ(x->start, cs.start);
			EXPECT_EQ(x->end, cs.start + cs.size - 1);
		}
	}
	resource root2 = make(0, 0xfff, "root2");
	EXPECT_EQ(adjust_resource(&root2, 0, 0x10), -EBUSY) << "a node without a parent";
	// b starts at 0x200, so a size of 0x200 ends right below it at 0x1ff and one more byte
	// collides.
	EXPECT_EQ(adjust_resource(&a, 0, 0x200), 0) << "a may grow down to the root's start";
	EXPECT_EQ(adjust_resource(&a, 0, 0x201), -EBUSY);
	// xc is unlinked before its parent x is released, so it is not left pointing at a node that is
	// gone.
	ASSERT_EQ(release_resource(&xc), 0);
	__release_region(&root, 0x300, 0x10);
}

TEST(resource_alignment, SizeOrStartByFlag)
{
	resource r = make(0x2000, 0x2fff, "r", RES_TYPE_MEM);
	EXPECT_EQ(resource_alignment(&r), 0u);
	r.flags |= RES_SIZEALIGN;
	EXPECT_EQ(resource_alignment(&r), 0x1000u);
	// SIZEALIGN is set and STARTALIGN clear at this point, so the exclusive or swaps them. Size
	// alignment gives the length 0x1000 and start alignment gives 0x2000; with neither flag or
	// with both, the result is 0.
	r.flags ^= RES_SIZEALIGN | RES_STARTALIGN;
	EXPECT_EQ(resource_alignment(&r), 0x2000u);
	r.flags |= RES_SIZEALIGN;
	EXPECT_EQ(resource_alignment(&r), 0u);
}

// Frees what a split reservation allocated.
void free_children(resource *root)
{
	// The link to the next node is read before the node holding it is freed. Every direct child
	// must come from the kernel allocator and have no children of its own: a local variable still
	// linked here would be passed to kfree, and grandchildren would be lost.
	while (resource *c = root->child) {
		root->child = c->sibling;
		kfree(c);
	}
}

TEST(reserve_region_with_split, ClaimsTheGapsAroundExistingRanges)
{
	resource root = make(0, 0xfff, "root", RES_TYPE_MEM);
	resource a = make(0x100, 0x1ff, "a"), b = make(0x300, 0x3ff, "b");
	ASSERT_EQ(request_resource(&root, &a), 0);
	ASSERT_EQ(request_resource(&root, &b), 0);

	reserve_region_with_split(&root, 0, 0x7ff, "rsv");
	EXPECT_EQ(dump(&root), "0:rsv[0-ff] 0:a[100-1ff] 0:rsv[200-2ff] 0:b[300-3ff] "
			       "0:rsv[400-7ff] ");
	// Beyond the root: only the part inside it is claimed.
	reserve_region_with_split(&root, 0xf00, 0x1fff, "tail");
	// The sixth child in address order, after rsv, a, rsv, b and rsv.
	EXPECT_EQ(root.child->sibling->sibling->sibling->sibling->sibling->name,
		  std::string("tail"));
	EXPECT_EQ(root.child->sibling->sibling->sibling->sibling->sibling->end, 0xfffu);
	reserve_region_with_split(&root, 0x2000, 0x3000, "none");
	// This range lies inside a and the one before it lies beyond the root, so neither adds a node;
	// the dump below would show it if one did.
	reserve_region_with_split(&root, 0x110, 0x120, "covered");

	// Take a and b out so only the allocated nodes remain to free.
	ASSERT_EQ(release_resource(&a), 0);
	ASSERT_EQ(release_resource(&b), 0);
	EXPECT_EQ(dump(&root), "0:rsv[0-ff] 0:rsv[200-2ff] 0:rsv[400-7ff] 0:tail[f00-fff] ");
	free_children(&root);
}

// The checks that walk the global memory tree get it to themselves.
class iomem_fixture : public testing::Test {
protected:
	// The trees' own children are set aside while a test runs and put back afterwards. Nodes a
	// test leaves linked are dropped when TearDown overwrites the child pointers, which does not
	// follow them. Strictness is saved and restored but not set, so a test starts with the value
	// the process has.
	resource *saved_mem, *saved_io;
	int saved_strict;
	void SetUp() override
	{
		saved_mem = iomem_resource.child;
		saved_io = ioport_resource.child;
		saved_strict = strict_iomem_checks;
		iomem_resource.child = nullptr;
		ioport_resource.child = nullptr;
	}
	void TearDown() override
	{
		iomem_resource.child = saved_mem;
		ioport_resource.child = saved_io;
		strict_iomem_checks = saved_strict;
	}
};

TEST_F(iomem_fixture, SanityCheckFlagsMappingsAcrossNonBusyRanges)
{
	resource acpi = make(0x10000, 0x11fff, "ACPI Tables", RES_TYPE_MEM);
	resource dev = make(0x20000, 0x20fff, "dev", RES_TYPE_MEM | RES_BUSY);
	ASSERT_EQ(request_resource(&iomem_resource, &acpi), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &dev), 0);

	EXPECT_EQ(iomem_map_sanity_check(0x10100, 0x100), 0) << "the node's pages hold it";
	// 0x20000-0x21fff runs past dev's end at 0x20fff, which would be a conflict if dev were not
	// busy.
	EXPECT_EQ(iomem_map_sanity_check(0x20000, 0x2000), 0) << "busy nodes do not count";
	EXPECT_EQ(iomem_map_sanity_check(0x30000, 0x1000), 0) << "no node there";
	EXPECT_EQ(host_log(), "");
	// 0x11800 + 0x1000 - 1 = 0x127ff, so the mapping starts inside the ACPI node and leaves it
	// after 0x11fff.
	EXPECT_EQ(iomem_map_sanity_check(0x11800, 0x1000), -1);
	EXPECT_EQ(host_log(), "<4>resource map sanity check conflict: 0x11800 0x127ff 0x10000 "
			      "0x11fff ACPI Tables\n");
}

TEST_F(iomem_fixture, ExclusiveNeedsBusyAndExclusiveInThePage)
{
	resource bus = make(0x40000, 0x4ffff, "bus", RES_TYPE_MEM);
	ASSERT_EQ(request_resource(&iomem_resource, &bus), 0);
	resource *ex = __request_region(&iomem_resource, 0x45000, 0x100, "ex", RES_EXCLUSIVE);
	ASSERT_NE(ex, nullptr);
	ASSERT_NE(__request_region(&iomem_resource, 0x46000, 0x100, "plain", 0), nullptr);

	// ex ends at 0x450ff, but the question is asked for the whole page 0x45000-0x45fff. This
	// expects strict checks to be on already; clearing them below makes even the exclusive range
	// answer 0.
	EXPECT_EQ(iomem_is_exclusive(0x45ff0), 1) << "same page as the exclusive range";
	EXPECT_EQ(iomem_is_exclusive(0x46000), 0);
	EXPECT_EQ(iomem_is_exclusive(0x44fff), 0);
	strict_iomem_checks = 0;
	EXPECT_EQ(iomem_is_exclusive(0x45000), 0);
	__release_region(&iomem_resource, 0x45000, 0x100);
	__release_region(&iomem_resource, 0x46000, 0x100);
}

struct ram_calls {
	std::vector<std::pair<unsigned long, unsigned long>> calls;
	// The callback count can't equal -1, so by default the walk is not stopped.
	int stop_after = -1;
};
int record_ram(unsigned long pfn, unsigned long nr, void *arg)
{
	auto *r = static_cast<ram_calls *>(arg);
	r->calls.emplace_back(pfn, nr);
	// A nonzero return ends the walk and becomes its result, so the stopped walk below must return
	// this same 7.
	return (int)r->calls.size() == r->stop_after ? 7 : 0;
}

TEST_F(iomem_fixture, RamWalkHandsOutWholeFramesOfSystemRam)
{
	// low ends partway through frame 0x9f, so its last whole frame is 0x9e. sliver holds no whole
	// frame, rom has another name, and nonbusy lacks RES_BUSY, so the walk passes over all three.
	resource low = make(0, 0x9fbff, "System RAM", RES_TYPE_MEM | RES_BUSY);
	resource sliver = make(0xa0100, 0xa01ff, "System RAM", RES_TYPE_MEM | RES_BUSY);
	resource rom = make(0xf0000, 0xfffff, "System ROM", RES_TYPE_MEM | RES_BUSY);
	resource high = make(0x100000, 0x7ffffff, "System RAM", RES_TYPE_MEM | RES_BUSY);
	resource nonbusy = make(0x8000000, 0x8ffffff, "System RAM", RES_TYPE_MEM);
	for (resource *r : {&low, &sliver, &rom, &high, &nonbusy})
		ASSERT_EQ(request_resource(&iomem_resource, r), 0);

	ram_calls r;
	EXPECT_EQ(walk_system_ram_range(0x10, 0x1f0, &r, record_ram), 0);
	// The walk covers frames 0x10 to 0x1ff. low gives 0x9f - 0x10 = 0x8f frames, and high starts
	// at frame 0x100 and is cut at 0x200, which gives 0x100.
	EXPECT_EQ(r.calls, (decltype(r.calls){{0x10, 0x8f}, {0x100, 0x100}}));

	ram_calls stop;
	stop.stop_after = 1;
	EXPECT_EQ(walk_system_ram_range(0, 0x10000, &stop, record_ram), 7);
	EXPECT_EQ(stop.calls.size(), 1u);

	ram_calls none;
	// Frame 0x8000 is address 0x8000000, where nonbusy starts. When the callback is not called at
	// all, the result is -1, as it is for an empty range.
	EXPECT_EQ(walk_system_ram_range(0x8000, 0x100, &none, record_ram), -1);
	EXPECT_EQ(walk_system_ram_range(0, 0, &none, record_ram), -1);
	EXPECT_TRUE(none.calls.empty());
}

obs_kernel_param *boot_option(const char *name)
{
	// Names are compared whole, so the caller must include the trailing equals sign. The result is
	// null if no entry matches.
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++) {
		if (strcmp(p->str, name) == 0)
			return p;
	}
	return nullptr;
}

// "reserve=" fills a table that lasts for the whole boot, so each run of this check starts
// from a fresh process: a child runs the option and reports the first difference.
void check_boot_options()
{
	// Leaving with status 1 makes the parent's expectation of status 0 fail, and the text on
	// stderr tells which step differed.
	auto fail = [](const char *what) {
		fprintf(stderr, "%s", what);
		exit(1);
	};
	obs_kernel_param *reserve = boot_option("reserve=");
	if (!reserve || reserve->early)
		fail("no late reserve= option");
	// The numbers are read as pairs of start and length: 0x300 with 32 gives ports 0x300-0x31f,
	// and 0x20000 with 0x1000 gives memory. The pair 0x310,4 falls inside the first range and adds
	// no node, and the lone 7 has no length and is dropped.
	char arg[] = "0x300,32,0x310,4,0x20000,0x1000,7";
	if (reserve->setup_func(arg) != 1)
		fail("reserve= not consumed");
	if (dump(&ioport_resource) != "0:reserved[300-31f] ")
		fail(("ports: " + dump(&ioport_resource)).c_str());
	if (dump(&iomem_resource) != "0:reserved[20000-20fff] ")
		fail(("memory: " + dump(&iomem_resource)).c_str());
	if (ioport_resource.child->flags != RES_BUSY)
		fail("reserved range not busy");

	obs_kernel_param *iomem = boot_option("iomem=");
	if (!iomem)
		fail("no iomem= option");
	char relaxed[] = "relaxed", both[] = "relaxed,strict";
	if (iomem->setup_func(relaxed) != 1 || strict_iomem_checks != 0)
		fail("iomem=relaxed");
	if (iomem->setup_func(both) != 1 || strict_iomem_checks != 1)
		fail("iomem=relaxed,strict: the last word counts");
	exit(0);
}

TEST_F(iomem_fixture, BootOptionsReserveRangesAndSetStrictness)
{
	// SetUp has already emptied both trees, so the dumps in the child show just what the option
	// added. The child's changes to the trees and to the option's table don't reach this process.
	EXPECT_EXIT(check_boot_options(), testing::ExitedWithCode(0), "");
}

} // namespace
