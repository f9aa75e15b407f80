// Managed device resources: release order, groups nested and overlapping, lookups, and the
// misuse that warns or stops the system.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

#include <cstdint>
#include <string>

namespace {

std::string released;  // names of released records, in order

struct named {
	char name;
};

void release_named(device *, void *res) { released += static_cast<named *>(res)->name; }
int match_name(device *, void *res, void *data) { return static_cast<named *>(res)->name == *(char *)data; }

class DevresTest : public ::testing::Test {
protected:
	device dev{};

	void SetUp() override
	{
		host_reset();
		released.clear();
		// What device_initialize does for the resource list.
		spin_lock_init(&dev.devres_lock);
		INIT_LIST_HEAD(&dev.devres_head);
	}
	void TearDown() override
	{
		devres_release_all(&dev);
	}

	named *add(char name)
	{
		auto *res = static_cast<named *>(devres_alloc(release_named, sizeof(named), GFP_KERNEL));
		res->name = name;
		devres_add(&dev, res);
		return res;
	}

	size_t entries()
	{
		size_t n = 0;
		for (list_head *p = dev.devres_head.next; p != &dev.devres_head; p = p->next)
			n++;
		return n;
	}
};

TEST_F(DevresTest, ReleaseAllIsNewestFirst)
{
	add('A');
	add('B');
	add('C');
	EXPECT_EQ(devres_release_all(&dev), 3);
	EXPECT_EQ(released, "CBA");
	EXPECT_EQ(entries(), 0u);
	EXPECT_EQ(devres_release_all(&dev), 0);
}

TEST_F(DevresTest, NestedGroupsReleaseOnlyTheirOwn)
{
	struct {
		const char *what;
		bool release_outer;  // else the inner group
		const char *first;   // released by the group release
		int first_count;
		const char *rest;    // released afterwards by release_all
	} cases[] = {
		{"outer group, still open", true, "CBA", 3, ""},
		{"inner group", false, "B", 1, "CA"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		released.clear();
		void *g1 = devres_open_group(&dev, nullptr, GFP_KERNEL);
		ASSERT_NE(g1, nullptr);
		add('A');
		void *g2 = devres_open_group(&dev, nullptr, GFP_KERNEL);
		add('B');
		devres_close_group(&dev, g2);
		add('C');
		EXPECT_EQ(devres_release_group(&dev, c.release_outer ? g1 : g2), c.first_count);
		EXPECT_EQ(released, c.first);
		if (!c.release_outer) {
			// The outer group is still there and still open: add to it.
			add('D');
			devres_close_group(&dev, nullptr);
			EXPECT_EQ(devres_release_group(&dev, g1), 3);
			EXPECT_EQ(released, std::string(c.first) + "DCA");
		} else {
			EXPECT_EQ(entries(), 0u);
		}
		EXPECT_EQ(devres_release_all(&dev), 0);
		EXPECT_EQ(entries(), 0u);
	}
	EXPECT_EQ(host_warnings(), 0);
}

// A release range that holds only the closing marker of an earlier group leaves that
// group's markers alone.
TEST_F(DevresTest, PartlyOverlappingGroupKeepsItsMarkers)
{
	void *g1 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	add('A');
	void *g2 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	devres_close_group(&dev, g1);
	add('B');
	EXPECT_EQ(devres_release_group(&dev, g2), 1);
	EXPECT_EQ(released, "B");
	// g1's two markers and A are left; g2 is gone.
	EXPECT_EQ(entries(), 3u);
	EXPECT_EQ(devres_release_group(&dev, g1), 1);
	EXPECT_EQ(released, "BA");
	EXPECT_EQ(entries(), 0u);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(DevresTest, GroupIdsAndRemovedGroupsRecords)
{
	int tag;
	EXPECT_EQ(devres_open_group(&dev, &tag, GFP_KERNEL), &tag);
	add('A');
	devres_close_group(&dev, &tag);
	add('B');
	devres_remove_group(&dev, &tag);
	EXPECT_EQ(released, "");
	EXPECT_EQ(entries(), 2u);  // the records stay, outside any group
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(released, "BA");
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(DevresTest, MissingGroupWarns)
{
	int tag;
	devres_close_group(&dev, &tag);
	EXPECT_EQ(host_warnings(), 1);
	devres_remove_group(&dev, &tag);
	EXPECT_EQ(host_warnings(), 2);
	EXPECT_EQ(devres_release_group(&dev, &tag), 0);
	EXPECT_EQ(host_warnings(), 3);
	// Without an id only an open group is found.
	void *g = devres_open_group(&dev, nullptr, GFP_KERNEL);
	devres_close_group(&dev, g);
	devres_close_group(&dev, nullptr);
	EXPECT_EQ(host_warnings(), 4);
}

TEST_F(DevresTest, FindGetRemoveAndDestroy)
{
	add('A');
	named *a2 = add('A');
	named *b = add('B');
	char want = 'A';
	EXPECT_EQ(devres_find(&dev, release_named, match_name, &want), a2);  // newest match
	EXPECT_EQ(devres_find(&dev, release_named, nullptr, nullptr), b);   // any record of the release
	EXPECT_EQ(devres_find(&dev, [](device *, void *) {}, nullptr, nullptr), nullptr);

	// get: an existing match wins and the new record is freed; else the new one is added.
	auto *fresh = static_cast<named *>(devres_alloc(release_named, sizeof(named), GFP_KERNEL));
	fresh->name = 'A';
	EXPECT_EQ(devres_get(&dev, fresh, match_name, &want), a2);
	auto *c = static_cast<named *>(devres_alloc(release_named, sizeof(named), GFP_KERNEL));
	c->name = 'C';
	char want_c = 'C';
	EXPECT_EQ(devres_get(&dev, c, match_name, &want_c), c);

	// remove hands the record to the caller, unreleased; destroy frees it unreleased.
	EXPECT_EQ(devres_remove(&dev, release_named, match_name, &want), a2);
	devres_free(a2);
	EXPECT_EQ(devres_destroy(&dev, release_named, match_name, &want), 0);
	EXPECT_EQ(devres_destroy(&dev, release_named, match_name, &want), -ENOENT);
	EXPECT_EQ(released, "");
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(released, "CB");
}

TEST_F(DevresTest, ManagedMemoryIsZeroedAlignedAndFreedWithTheDevice)
{
	auto *p = static_cast<unsigned char *>(devm_kzalloc(&dev, 100, GFP_KERNEL));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(p[i], 0);
	void *q = devm_kzalloc(&dev, 8, GFP_KERNEL);
	devm_kfree(&dev, p);
	EXPECT_EQ(host_warnings(), 0);
	EXPECT_EQ(entries(), 1u);

	int unmanaged;
	devm_kfree(&dev, &unmanaged);
	EXPECT_EQ(host_warnings(), 1);
	devm_kfree(&dev, p);  // already freed: no longer managed
	EXPECT_EQ(host_warnings(), 2);
	EXPECT_EQ(devres_release_all(&dev), 1);
	(void)q;
	EXPECT_EQ(devm_kzalloc(&dev, SIZE_MAX - 4, GFP_KERNEL), nullptr);
}

TEST_F(DevresTest, UninitialisedDeviceIsRefused)
{
	device raw{};
	EXPECT_EQ(devres_release_all(&raw), -ENODEV);
	EXPECT_EQ(host_warnings(), 1);
}

using DevresDeathTest = DevresTest;

TEST_F(DevresDeathTest, LinkedRecordsCannotBeFreedOrAddedTwice)
{
	named *a = add('A');
	EXPECT_DEATH(devres_free(a), "");
	EXPECT_DEATH(devres_add(&dev, a), "");
}

} // namespace
