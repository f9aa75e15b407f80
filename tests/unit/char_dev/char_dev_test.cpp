// Character device registry and device-number maps: range reservation and overlap, dynamic
// majors, opening through the map with driver binding and module requests, narrowest-first lookup.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "module_host.h"

#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kobj_map.h>
#include <quorv/mutex.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>

#include <string>
#include <vector>

namespace {

// Stubs record which path a request took: the loader stores the module names asked for, the
// driver's open counts its calls, and the map probes note their own number before they answer. The
// tests claim number ranges, open or look up numbers in them, and compare return codes with those
// records. Each fixture clears its own records before a test, so the counts belong to that test
// alone. Registry tests give back each range they claimed with the base and count used to claim
// it, while each map test starts from a newly initialised map.
std::vector<std::string> requests;

int record_loader(const char *name)
{
	requests.push_back(name);
	return 1;  // the loader ran and found nothing
}

int opens;
int count_open(inode *, file *)
{
	opens++;
	return 0;
}
// The owner is null, yet the open test still expects the references taken on it to be counted.
const file_operations drv_fops = {.owner = nullptr, .open = count_open};

class CharDevTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		chrdev_init();
		requests.clear();
		opens = 0;
		host_module_loader = record_loader;
	}
};

TEST_F(CharDevTest, MinorRangesOverlapRules)
{
	const u32 base = MKDEV(42, 0);
	ASSERT_EQ(register_chrdev_region(base, 10, "low"), 0);  // 0-9
	EXPECT_EQ(register_chrdev_region(base + 10, 11, "mid"), 0);  // 10-20
	EXPECT_EQ(register_chrdev_region(base + 5, 11, "x"), -EBUSY);  // 5-15
	EXPECT_EQ(register_chrdev_region(base + 30, 10, "hi"), 0);  // 30-39
	EXPECT_EQ(register_chrdev_region(base + 25, 10, "x"), -EBUSY);  // 25-34
	EXPECT_EQ(register_chrdev_region(base + 21, 9, "gap"), 0);  // 21-29 fits exactly
	unregister_chrdev_region(base, 10);
	// Dropping 0-9 frees only those minors; the neighbours still hold 10-39, so the wide claim
	// must fail until they go too.
	EXPECT_EQ(register_chrdev_region(base, 100, "x"), -EBUSY);  // 0-99 over 10-39
	unregister_chrdev_region(base + 10, 11);
	unregister_chrdev_region(base + 21, 9);
	unregister_chrdev_region(base + 30, 10);
	EXPECT_EQ(register_chrdev_region(base, 100, "all"), 0);
	unregister_chrdev_region(base, 100);
	EXPECT_EQ(register_chrdev_region(base, 0, "none"), -EINVAL);
	// 0xfffffff0 + 0x20 passes the top of 32 bits and comes round to 0x10, so the end would lie
	// below the start.
	EXPECT_EQ(register_chrdev_region(0xfffffff0u, 0x20, "wraps"), -EINVAL);
}

TEST_F(CharDevTest, CrossMajorRangeIsAllOrNothing)
{
	// Major 43 minors 0-4 taken: a range from the end of 42 into 43 fails and leaves 42 free.
	ASSERT_EQ(register_chrdev_region(MKDEV(43, 0), 5, "block"), 0);
	// Four numbers from the last but one minor of 42 cover two minors there and then 43:0 and
	// 43:1, which collide with 0-4.
	EXPECT_EQ(register_chrdev_region(MKDEV(42, MINORMASK - 1), 4, "span"), -EBUSY);
	// This claim succeeds only if the failed one gave back the part it had already taken in 42.
	EXPECT_EQ(register_chrdev_region(MKDEV(42, MINORMASK - 1), 2, "tail"), 0);
	unregister_chrdev_region(MKDEV(42, MINORMASK - 1), 2);
	unregister_chrdev_region(MKDEV(43, 0), 5);
	EXPECT_EQ(register_chrdev_region(MKDEV(42, MINORMASK - 1), 4, "span"), 0);
	unregister_chrdev_region(MKDEV(42, MINORMASK - 1), 4);
	EXPECT_EQ(register_chrdev_region(MKDEV(43, 0), 2, "free"), 0);
	unregister_chrdev_region(MKDEV(43, 0), 2);
}

TEST_F(CharDevTest, DynamicMajorsFromTheTopUntilBusy)
{
	u32 dev;
	ASSERT_EQ(alloc_chrdev_region(&dev, 3, 2, "dyn"), 0);
	EXPECT_EQ(dev, MKDEV(254u, 3u));
	ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "dyn"), 0);
	EXPECT_EQ(MAJOR(dev), 253u);
	// 254 and 253 are gone by now, so the loop takes 252 down to 1 and leaves no major to hand
	// out.
	for (unsigned major = 252; major >= 1; major--) {
		ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "dyn"), 0);
		ASSERT_EQ(MAJOR(dev), major);
	}
	EXPECT_EQ(alloc_chrdev_region(&dev, 0, 1, "dyn"), -EBUSY);
	// Major 0 asks for a dynamic major here too, so this call meets the same exhaustion.
	EXPECT_EQ(__register_chrdev(0, 0, 1, "drv", &drv_fops), -EBUSY);

	seq_file m{};
	char buf[64];
	m.buf = buf;
	m.size = sizeof(buf);
	chrdev_show(&m, 254);
	EXPECT_EQ(std::string(buf, m.count), "254 dyn\n");
	// The count is set back by hand so that the next call's output can be told from the first:
	// major 255 was never handed out and must print nothing.
	m.count = 0;
	chrdev_show(&m, 255);
	EXPECT_EQ(m.count, 0u);

	// The first range began at minor 3 with two minors, unlike the others, so it is released apart
	// from the loop.
	unregister_chrdev_region(MKDEV(254, 3), 2);
	for (unsigned major = 253; major >= 1; major--)
		unregister_chrdev_region(MKDEV(major, 0), 1);
	// On success with major 0 the return value is the chosen major, not 0; the caller needs it to
	// unregister.
	EXPECT_EQ(__register_chrdev(0, 0, 1, "drv", &drv_fops), 254);
	__unregister_chrdev(254, 0, 1, "drv");
}

// A bare inode with just what these open tests set up: a device number and an initialised list
// head, which has to point at itself before the inode can be linked or unlinked.
struct fake_node {
	inode ino{};
	fake_node(u32 dev)
	{
		INIT_LIST_HEAD(&ino.i_devices);
		ino.i_rdev = dev;
	}
};

TEST_F(CharDevTest, OpenUnknownNumberRequestsModulesThenFails)
{
	fake_node n(MKDEV(77, 5));
	file f{};
	EXPECT_EQ(chrdev_open(&n.ino, &f), -ENXIO);
	// The loader finds nothing, so the search goes on from the name with major and minor to the
	// one with the major alone before the open fails.
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0], "char-major-77-5");
	EXPECT_EQ(requests[1], "char-major-77");
	EXPECT_EQ(cdev_index(&n.ino), -1);
	EXPECT_EQ(host_module_refs, 0);
}

TEST_F(CharDevTest, OpenBindsInodeOnceAndHandsOverOperations)
{
	// The range covers minors 4-7, so minor 6 has index 6 - 4 = 2 in the check below.
	ASSERT_EQ(__register_chrdev(60, 4, 4, "drv", &drv_fops), 0);
	fake_node n(MKDEV(60, 6));
	file f1{}, f2{};
	ASSERT_EQ(chrdev_open(&n.ino, &f1), 0);
	ASSERT_NE(n.ino.i_cdev, nullptr);
	cdev *bound = n.ino.i_cdev;
	ASSERT_EQ(chrdev_open(&n.ino, &f2), 0);
	// The second open must reuse the binding made by the first instead of replacing it.
	EXPECT_EQ(n.ino.i_cdev, bound);
	EXPECT_EQ(f1.f_op, &drv_fops);
	EXPECT_EQ(f2.f_op, &drv_fops);
	EXPECT_EQ(opens, 2);
	EXPECT_EQ(host_module_refs, 4);  // each file: the device's owner and the operations' owner
	EXPECT_EQ(cdev_index(&n.ino), 2);
	EXPECT_TRUE(requests.empty());

	// The files' references keep the device; unbinding and deleting leaves nothing to open.
	cd_forget(&n.ino);
	EXPECT_EQ(n.ino.i_cdev, nullptr);
	__unregister_chrdev(60, 4, 4, "drv");
	EXPECT_EQ(chrdev_open(&n.ino, &f1), -ENXIO);
	// No release path runs for the two opened files, so the test drops by hand the device
	// reference each one still holds; bound was saved earlier because the inode no longer points
	// there.
	kobject_put(&bound->kobj);
	kobject_put(&bound->kobj);
}

// Device-number map on its own: probes that report which range answered.
std::vector<int> tried;
// The address returned by a lookup tells which probe answered. Two of the probes return null, and
// only the numbers in tried tell those apart.
kobject objects[4];
kobject *probe_a(u32, int *, void *) { tried.push_back(0); return &objects[0]; }
kobject *probe_b(u32, int *, void *) { tried.push_back(1); return &objects[1]; }
kobject *probe_none(u32, int *, void *) { tried.push_back(2); return nullptr; }
kobject *probe_base(u32, int *, void *) { tried.push_back(3); return nullptr; }

class KobjMapTest : public ::testing::Test {
protected:
	mutex lock;
	struct kobj_map *map = nullptr;
	void SetUp() override
	{
		host_reset();
		tried.clear();
		mutex_init(&lock);
		// The lock is initialised before the map is given it. The base probe answers for numbers
		// that no range covers.
		map = kobj_map_init(probe_base, &lock);
		ASSERT_NE(map, nullptr);
	}
};

TEST_F(KobjMapTest, EqualWidthLastRegisteredWinsAndNarrowBeatsWide)
{
	int idx = -1;
	ASSERT_EQ(kobj_map(map, MKDEV(8, 0), 16, nullptr, probe_a, nullptr, nullptr), 0);
	ASSERT_EQ(kobj_map(map, MKDEV(8, 0), 16, nullptr, probe_b, nullptr, nullptr), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(8, 3), &idx), &objects[1]);
	EXPECT_EQ(idx, 3);
	// Minors 2-3 now lie inside 0-15. The index counts from the start of the range that answers,
	// so minor 3 gives 3 - 2 = 1 here and 3 - 0 = 3 in the wide range.
	ASSERT_EQ(kobj_map(map, MKDEV(8, 2), 2, nullptr, probe_a, nullptr, nullptr), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(8, 3), &idx), &objects[0]);
	EXPECT_EQ(idx, 1);
	kobj_unmap(map, MKDEV(8, 2), 2);
	EXPECT_EQ(kobj_lookup(map, MKDEV(8, 3), &idx), &objects[1]);
	EXPECT_EQ(host_module_refs, 0);
}

TEST_F(KobjMapTest, EmptyNarrowestProbeEndsLookup)
{
	int idx;
	ASSERT_EQ(kobj_map(map, MKDEV(9, 0), 100, nullptr, probe_a, nullptr, nullptr), 0);
	ASSERT_EQ(kobj_map(map, MKDEV(9, 10), 5, nullptr, probe_none, nullptr, nullptr), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(9, 12), &idx), nullptr);
	// Only the narrow probe ran: its null is the final answer, and the wide range around it is not
	// tried.
	EXPECT_EQ(tried, std::vector<int>{2});
	tried.clear();
	// Outside the narrow range the wide one answers; beyond both, the base probe runs.
	EXPECT_EQ(kobj_lookup(map, MKDEV(9, 50), &idx), &objects[0]);
	EXPECT_EQ(kobj_lookup(map, MKDEV(9, 500), &idx), nullptr);
	EXPECT_EQ(tried, (std::vector<int>{0, 3}));
}

TEST_F(KobjMapTest, SharedChainsAndRangesAcrossMajors)
{
	int idx;
	ASSERT_EQ(kobj_map(map, MKDEV(1, 0), 4, nullptr, probe_a, nullptr, nullptr), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(256, 2), &idx), nullptr);  // same chain, other major
	EXPECT_EQ(kobj_lookup(map, MKDEV(1, 2), &idx), &objects[0]);

	// The range covers the last two minors of major 4 and then 5:0 and 5:1. The index runs on
	// across the major boundary, so 5:1 is 3 from the start.
	const u32 start = MKDEV(4, MINORMASK - 1);
	ASSERT_EQ(kobj_map(map, start, 4, nullptr, probe_b, nullptr, nullptr), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(5, 1), &idx), &objects[1]);
	EXPECT_EQ(idx, 3);
	EXPECT_EQ(kobj_lookup(map, start, &idx), &objects[1]);
	kobj_unmap(map, start, 4);
	tried.clear();
	EXPECT_EQ(kobj_lookup(map, MKDEV(5, 1), &idx), nullptr);
	// One unmap with the original start and count must clear the range under both majors, leaving
	// only the base probe to run for 5:1.
	EXPECT_EQ(tried, std::vector<int>{3});
}

}  // namespace
