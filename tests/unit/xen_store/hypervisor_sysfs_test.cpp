// /sys/hypervisor read through the files' own operations, against the simulated hypervisor's
// answers and the store.
#include <string>

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "sysfs_files_host.h"

#include <quorv/errno.h>
#include <quorv/xen/platform.h>

namespace {

// Builds the hypervisor's sysfs tree anew for each test, on top of a running store client, and
// reads its files by paths relative to hypervisor_kobj.
class hypervisor_sysfs : public xenstore {
protected:
	void SetUp() override
	{
		xenstore::SetUp();
		ASSERT_EQ(hypervisor_subsys_init(), 0);
		ASSERT_EQ(hyper_sysfs_init(), 0);
	}
	void TearDown() override
	{
		hyper_sysfs_exit();
		// The uuid test lowers this flag, so it is raised again before the base teardown talks to
		// the store.
		xenstored_ready = 1;
		xenstore::TearDown();
	}
	static std::string file(const char *path) { return host_sysfs_read(hypervisor_kobj, path); }
};

TEST_F(hypervisor_sysfs, FilesDescribeXen)
{
	// The major number sits above bit 16 and the minor below it, so this value reads back as 4 and
	// 1.
	xensim::sim().cfg.version = (4u << 16) | 1;
	xensim::sim().cfg.features = 0x2d;
	static const struct {
		const char *path, *text;
	} files[] = {
		{"type", "xen\n"},
		{"version/major", "4\n"},
		{"version/minor", "1\n"},
		{"version/extra", ".0-sim\n"},
		{"compilation/compiler", "cc 12\n"},
		{"compilation/compiled_by", "builder\n"},
		{"compilation/compile_date", "Fri Dec 18 2026\n"},
		{"properties/capabilities", "xen-3.0-x86_32p\n"},
		{"properties/changeset", "unavailable\n"},
		{"properties/virtual_start", "f5800000\n"},
		{"properties/pagesize", "1000\n"},
		{"properties/features", "0000002d\n"},
	};
	for (const auto &f : files)
		EXPECT_EQ(file(f.path), f.text) << f.path;

	// A full extra-version record has no NUL of its own.
	xensim::sim().cfg.extraversion = std::string(XEN_EXTRAVERSION_LEN, 'x');
	// The reader has to stop at the record's length, since no terminator marks the end.
	EXPECT_EQ(file("version/extra"), std::string(XEN_EXTRAVERSION_LEN, 'x') + "\n");
	xensim::sim().cfg.version = 0;
	// host_sysfs_read turns a failed show into "<error N>", so the errno can be compared as text.
	EXPECT_EQ(file("version/major"), "<error " + std::to_string(-ENODEV) + ">");
	xensim::sim().cfg.features_fail = true;
	EXPECT_EQ(file("properties/features"), "<error " + std::to_string(-EINVAL) + ">");
}

TEST_F(hypervisor_sysfs, UuidComesFromTheStoreOnceItIsUp)
{
	// The lookup takes two steps: "vm" holds the path of the directory in which uuid lies.
	xensim::store_write("vm", "/vm/1234");
	xensim::store_write("/vm/1234/uuid", "5c2d3a0e-1111-2222-3333-444455556666");
	xenstored_ready = 0;
	// The nodes already exist here, so -EBUSY comes from the flag alone.
	EXPECT_EQ(file("uuid"), "<error " + std::to_string(-EBUSY) + ">");
	xenstored_ready = 1;
	EXPECT_EQ(file("uuid"), "5c2d3a0e-1111-2222-3333-444455556666\n");
	xensim::store_remove("/vm/1234/uuid");
	// A removed node shows at once: the value read a moment ago is not kept.
	EXPECT_EQ(file("uuid"), "<error " + std::to_string(-ENOENT) + ">");
}

}  // namespace
