// Whether a module was built for this kernel: version magic (whole, or from the first blank
// when the module carries checksums), the staging mark, and each import's checksum.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../../../kernel/module_internal.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/panic.h>
#include <quorv/vermagic.h>

namespace {
// A module's ".modinfo" (section 1) and "__versions" (section 2) as the loader sees them.
struct info {
	std::string modinfo;
	modversion_info versions[2] = {};
	Elf32_Shdr sechdrs[3] = {};
	module mod = {};

	// The section headers keep the addresses of this object's own string and array, so a copy of
	// it would still point into the first one. The casts keep 32 bits, which is enough only while
	// the test's memory lies below 4 GB.
	explicit info(const std::string &text) : modinfo(text)
	{
		strcpy(mod.name, "m");
		sechdrs[1].sh_addr = (u32)(unsigned long)modinfo.data();
		sechdrs[1].sh_size = modinfo.size();
		versions[0] = {0x1234, "printk"};
		versions[1] = {0x5678, "module_layout"};
		sechdrs[2].sh_addr = (u32)(unsigned long)versions;
		sechdrs[2].sh_size = sizeof(versions);
	}
	// Section index 0 stands for a module without checksums.
	int check(bool with_versions) { return check_modinfo(&mod, sechdrs, 1, with_versions ? 2 : 0); }
};

// The zero byte is built by count, because appending the literal "\0" would add nothing.
std::string field(const std::string &kv) { return kv + std::string(1, '\0'); }

const std::string magic = VERMAGIC_STRING;
// The options keep their leading blank, so "9.9" + options differs from the kernel's magic in the
// release alone. It has to follow magic, which is initialised first because it is defined first.
const std::string options = magic.substr(magic.find(' '));

struct magic_case {
	const char *what;
	std::string modinfo;
	bool with_versions;
	int result;
	const char *log;  // what the log must hold, or ""
};

TEST(ModuleVersion, MagicDecidesTheLoad)
{
	const magic_case cases[] = {
		{"same magic", field("license=GPL") + field("vermagic=" + magic), false, 0, ""},
		{"other release with checksums", field("vermagic=9.9" + options), true, 0, ""},
		{"other release without checksums", field("vermagic=9.9" + options), false, -ENOEXEC,
		 "m: version magic '9.9"},
		{"other options", field("vermagic=" + magic + "preempt"), true, -ENOEXEC, "should be '" VERMAGIC_STRING "'"},
		{"a key that only ends in the tag", field("xvermagic=" + magic), false, 0, "m: bad vermagic: kernel tainted."},
	};
	for (const magic_case &c : cases) {
		// Without the reset, messages and taints of one case would be seen by the next.
		host_reset();
		info i(c.modinfo);
		EXPECT_EQ(i.check(c.with_versions), c.result) << c.what;
		// An empty expected text is found at position 0 of any log, so those rows check the result
		// only.
		EXPECT_NE(host_log().find(c.log), std::string::npos) << c.what << ": " << host_log();
	}
}

TEST(ModuleVersion, MissingMagicForcesTheLoadAndSaysSoOnce)
{
	// Both modules load against the same log and kernel taint: the second still gets its own taint
	// bit but adds no message.
	info a(field("license=GPL")), b(field("license=GPL"));
	EXPECT_EQ(a.check(false), 0);
	EXPECT_TRUE(test_taint(TAINT_FORCED_MODULE));
	EXPECT_EQ(a.mod.taints, 1u << 1);
	EXPECT_EQ(b.check(false), 0);
	EXPECT_EQ(b.mod.taints, 1u << 1);
	std::string log = host_log();
	EXPECT_NE(log.find("m: bad vermagic: kernel tainted.\n"), std::string::npos) << log;
	// Equal first and last positions mean one occurrence. They would be equal for no occurrence
	// too, which the check above rules out.
	EXPECT_EQ(log.find("kernel tainted"), log.rfind("kernel tainted")) << log;
}

TEST(ModuleVersion, StagingTaints)
{
	// The magic matches here, so the staging bit is the only one expected in the module's taints.
	info i(field("vermagic=" + magic) + field("staging=Y"));
	EXPECT_EQ(i.check(false), 0);
	EXPECT_TRUE(test_taint(TAINT_CRAP));
	EXPECT_EQ(i.mod.taints, 1u << 10);
	EXPECT_NE(host_log().find("m: module is from the staging directory"), std::string::npos);
}

TEST(ModuleVersion, ChecksumsOfImports)
{
	const unsigned long good = 0x1234, bad = 0x4321;
	info i(field("vermagic=" + magic));
	EXPECT_EQ(check_version(i.sechdrs, 2, "printk", &i.mod, &good), 1);
	// With no checksum from the exporting side there is nothing to compare, and the import is
	// accepted.
	EXPECT_EQ(check_version(i.sechdrs, 2, "printk", &i.mod, nullptr), 1);
	EXPECT_EQ(check_version(i.sechdrs, 2, "printk", &i.mod, &bad), 0);
	EXPECT_NE(host_log().find("m: disagrees about version of symbol printk\n"), std::string::npos);
	// A symbol absent from the table is refused even though the checksum passed in equals another
	// entry's.
	EXPECT_EQ(check_version(i.sechdrs, 2, "vfree", &i.mod, &good), 0);
	EXPECT_NE(host_log().find("m: no symbol version for vfree\n"), std::string::npos);
	// Refusals leave the module untainted. This is checked before the next call, which sets a bit.
	EXPECT_EQ(i.mod.taints, 0u);
	// Without a versions section, a checksummed import forces the load.
	EXPECT_EQ(check_version(i.sechdrs, 0, "printk", &i.mod, &bad), 1);
	EXPECT_EQ(i.mod.taints, 1u << 1);
}
}  // namespace
