// The DMI scan over structure tables built in host memory: strings, short structures, the
// UUID and chassis type, devices, matching, dates and the module alias.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/reboot.h>
#include <quorv/dmi.h>

namespace {

using bytes = std::vector<u8>;

// Builds one raw structure. The length byte counts the 4-byte header and the formatted area but
// not the strings, so five formatted bytes give 9. Strings follow, each ended by a NUL, and one
// more NUL closes the set. With no strings an extra NUL is added, because the end mark is two NULs
// in either case.
bytes structure(u8 type, bytes formatted, const std::vector<std::string> &strings)
{
	bytes s = {type, (u8)(4 + formatted.size()), 0, 0};
	s.insert(s.end(), formatted.begin(), formatted.end());
	for (const std::string &str : strings) {
		s.insert(s.end(), str.begin(), str.end());
		s.push_back(0);
	}
	if (strings.empty())
		s.push_back(0);
	s.push_back(0);
	return s;
}

// Scans a table of the given structures through an entry point naming it.
struct dmi_fixture {
	bytes table;
	u8 entry[15] = {};

	// The entry point holds the address of the table's buffer, so the table must not grow or move
	// once this has run. A negative num means the real number of structures is written.
	explicit dmi_fixture(const std::vector<bytes> &structs, int num = -1)
	{
		for (const bytes &s : structs)
			table.insert(table.end(), s.begin(), s.end());
		memcpy(entry, "_DMI_", 5);
		u16 len = (u16)table.size();
		u32 base = (u32)host_phys_of(table.data());
		u16 n = (u16)(num < 0 ? structs.size() : num);
		memcpy(entry + 6, &len, 2);
		memcpy(entry + 8, &base, 4);
		memcpy(entry + 12, &n, 2);
		entry[14] = 0x26;
		u8 sum = 0;
		for (u8 b : entry)
			sum = (u8)(sum + b);
		// Byte 5 was still zero while summing, so storing the negated sum makes all 15 bytes add
		// up to 0 modulo 256.
		entry[5] = (u8)-sum;
	}
};

// The first four formatted bytes are string numbers, counted from 1, for vendor, product, version
// and serial. The UUID repeats one byte 16 times, so its byte order cannot affect the expected
// text.
bytes system_struct(const std::vector<std::string> &strs, u8 uuid_byte)
{
	bytes f = {1, 2, 3, 4};
	f.insert(f.end(), 16, uuid_byte);
	return structure(1, f, strs);
}

// An empty slot is a null pointer, which std::string cannot be built from, so it gets a visible
// name.
std::string info(int field)
{
	const char *s = dmi_get_system_info(field);
	return s ? s : "(null)";
}

class Dmi : public ::testing::Test {
protected:
	void SetUp() override { host_reset(); }
};

// dmi_present keeps its strings in the scan's boot memory, which each test starts afresh; the
// identity slots are written once per boot, so every test scans one table of its own.
TEST_F(Dmi, FirstStructureWinsAndStringsAreKept)
{
	// A string number of 0 means no string. In the chassis structure 0x83 carries a flag in its
	// top bit, and the type that remains is 3.
	dmi_fixture f({structure(0, {1, 2, 0, 0, 3}, {"SeaBIOS", "1.16", "04/01/2014"}),
		       system_struct({"LENOVO", "7664WGF", "ThinkPad T61", "   "}, 0x11),
		       system_struct({"Other", "Other", "Other", "X"}, 0x22),
		       structure(3, {1, 0x83, 0, 0, 0}, {"QEMU"})});
	ASSERT_EQ(dmi_present(f.entry), 0);
	EXPECT_NE(host_log().find("DMI 2.6 present."), std::string::npos);
	EXPECT_EQ(info(DMI_BIOS_VENDOR), "SeaBIOS");
	EXPECT_EQ(info(DMI_BIOS_DATE), "04/01/2014");
	EXPECT_EQ(info(DMI_SYS_VENDOR), "LENOVO");
	EXPECT_EQ(info(DMI_PRODUCT_VERSION), "ThinkPad T61");
	// Three spaces are kept as they are (fewer than eight).
	EXPECT_EQ(info(DMI_PRODUCT_SERIAL), "   ");
	EXPECT_EQ(info(DMI_PRODUCT_UUID), "11111111-1111-1111-1111-111111111111");
	EXPECT_EQ(info(DMI_CHASSIS_TYPE), "3");
	EXPECT_EQ(info(DMI_BOARD_NAME), "(null)");

	int year, month, day;
	EXPECT_TRUE(dmi_get_date(DMI_BIOS_DATE, &year, &month, &day));
	EXPECT_EQ(year, 2014);
	EXPECT_EQ(month, 4);
	EXPECT_EQ(day, 1);
	EXPECT_TRUE(dmi_name_in_vendors("T61"));
	EXPECT_FALSE(dmi_name_in_vendors("QEMU"));  // chassis strings are not searched
	EXPECT_TRUE(dmi_match(DMI_SYS_VENDOR, "LENOVO"));
	// A null string matches a slot that was never filled: this table has no board structure.
	EXPECT_TRUE(dmi_match(DMI_BOARD_NAME, nullptr));

	char alias[256];
	ssize_t n = dmi_get_modalias(alias, sizeof(alias));
	// Spaces are dropped, and slots that were never filled leave out their whole field, as the
	// board ones do here. The chassis version has string number 0, which gives an empty string and
	// not a null slot, so "cvr:" still appears.
	EXPECT_STREQ(alias, "dmi:bvnSeaBIOS:bvr1.16:bd04/01/2014:svnLENOVO:pn7664WGF:pvrThinkPadT61:cvnQEMU:ct3:cvr:");
	EXPECT_EQ(n, (ssize_t)strlen(alias));
}

// A system structure of 8 bytes has no UUID field: the bytes after its formatted area are its
// strings, which must not be read as a UUID.
TEST_F(Dmi, ShortStructureStaysInside)
{
	dmi_fixture f({structure(1, {1, 2, 3, 4}, {"ShortVendor", "ShortProduct", "V", "S"})});
	ASSERT_EQ(dmi_present(f.entry), 0);
	EXPECT_EQ(info(DMI_SYS_VENDOR), "ShortVendor");
	EXPECT_EQ(info(DMI_PRODUCT_UUID), "(null)");
}

TEST_F(Dmi, ShorterStillReadsNoFieldPastItsLength)
{
	// Two formatted bytes: only the vendor's string number is inside.
	dmi_fixture f({structure(1, {1, 9}, {"TinyVendor"})});
	ASSERT_EQ(dmi_present(f.entry), 0);
	EXPECT_EQ(info(DMI_SYS_VENDOR), "TinyVendor");
	// The version's string number would be at offset 6, the first byte beyond this structure's
	// length of 4 + 2.
	EXPECT_EQ(info(DMI_PRODUCT_VERSION), "(null)");
}

TEST_F(Dmi, AllOnesUuidAndBlankStrings)
{
	dmi_fixture f({system_struct({"          ", "P", "V", "S"}, 0xff)});
	ASSERT_EQ(dmi_present(f.entry), 0);
	EXPECT_EQ(info(DMI_PRODUCT_UUID), "(null)");
	// Ten blanks come back as eight: a long blank string is replaced by a fixed one.
	EXPECT_EQ(info(DMI_SYS_VENDOR), "        ");
}

TEST_F(Dmi, UnterminatedStructureEndsTheWalk)
{
	bytes broken = structure(0, {1, 0, 0, 0, 0}, {"Vendor"});
	broken.pop_back();
	broken.pop_back();  // no double NUL before the table ends
	dmi_fixture f({broken});
	// The entry point itself is valid, so the scan succeeds, but the structure without an end is
	// not decoded.
	ASSERT_EQ(dmi_present(f.entry), 0);
	EXPECT_EQ(info(DMI_BIOS_VENDOR), "(null)");
}

TEST_F(Dmi, BadEntryPoints)
{
	dmi_fixture f({structure(0, {1, 0, 0, 0, 0}, {"V"})});
	// One more in the checksum byte makes the sum 1 instead of 0.
	f.entry[5]++;
	EXPECT_NE(dmi_present(f.entry), 0);
	f.entry[5]--;
	f.entry[0] = '-';
	EXPECT_NE(dmi_present(f.entry), 0);
}

TEST_F(Dmi, DevicesAreListedOnceAndOemStringsKept)
{
	// Each pair is a device type and a string number, and the top bit of the type means enabled.
	// 0x83 is enabled video, listed twice, and 0x05 is Ethernet without that bit.
	dmi_fixture f({structure(10, {0x83, 1, 0x83, 1, 0x05, 2}, {"VGA", "NIC"}),
		       structure(11, {2}, {"oem one", "oem two"})});
	ASSERT_EQ(dmi_present(f.entry), 0);
	const dmi_device *vga = dmi_find_device(DMI_DEV_TYPE_VIDEO, "VGA", nullptr);
	ASSERT_NE(vga, nullptr);
	// Passing the last hit continues the search after it, so null proves that the repeated pair
	// was stored once.
	EXPECT_EQ(dmi_find_device(DMI_DEV_TYPE_VIDEO, "VGA", vga), nullptr);
	EXPECT_EQ(dmi_find_device(DMI_DEV_TYPE_ETHERNET, "NIC", nullptr), nullptr);  // not enabled
	EXPECT_NE(dmi_find_device(DMI_DEV_TYPE_OEM_STRING, "oem two", nullptr), nullptr);
}

struct date_case {
	const char *text;
	int year, month, day;
};

class DmiDates : public Dmi, public ::testing::WithParamInterface<date_case> {};

TEST_P(DmiDates, Parse)
{
	const date_case &c = GetParam();
	dmi_fixture f({structure(0, {1, 0, 0, 0, 1}, {c.text})});
	ASSERT_EQ(dmi_present(f.entry), 0);
	// The -1 start values show that each output is written even when its part of the date is bad.
	int y = -1, m = -1, d = -1;
	EXPECT_TRUE(dmi_get_date(DMI_BIOS_DATE, &y, &m, &d));
	EXPECT_EQ(y, c.year);
	EXPECT_EQ(m, c.month);
	EXPECT_EQ(d, c.day);
}

// Two-digit years from 96 on belong to the 1900s and lower ones to the 2000s, so 96 gives 1996 and
// 95 gives 2095. A bad month also zeroes the day, a bad day zeroes only itself, and a string
// without slashes gives all zeros. A year out of range becomes 0 but keeps its month and day.
INSTANTIATE_TEST_SUITE_P(Cases, DmiDates,
			 ::testing::Values(date_case{"03/15/07", 2007, 3, 15}, date_case{"12/31/96", 1996, 12, 31},
					   date_case{"01/01/95", 2095, 1, 1}, date_case{"13/01/2001", 2001, 0, 0},
					   date_case{"2001", 0, 0, 0}, date_case{"02/40/2010", 2010, 2, 0},
					   date_case{"5/6/99999", 0, 5, 6}));

int calls;
int count_call(const dmi_system_id *) { return ++calls == 2; }

TEST_F(Dmi, CheckSystemRunsMatchingRowsUntilOneStops)
{
	dmi_fixture f({system_struct({"LENOVO", "7664WGF", "ThinkPad T61", "S"}, 0)});
	ASSERT_EQ(dmi_present(f.entry), 0);
	calls = 0;
	// Values match as substrings, so "LENO" is enough, and slots after DMI_NONE are not compared,
	// which is why the first row matches despite "nope". Rows one and three make the two calls,
	// and the second call's nonzero result ends the walk. The empty row marks the end of the
	// table.
	const dmi_system_id table[] = {
		{count_call, "vendor only", {{DMI_SYS_VENDOR, "LENO"}, {DMI_NONE, ""}, {DMI_PRODUCT_NAME, "nope"}}, nullptr},
		{count_call, "no match", {{DMI_SYS_VENDOR, "LENOVO"}, {DMI_PRODUCT_NAME, "nope"}}, nullptr},
		{count_call, "both", {{DMI_SYS_VENDOR, "LENOVO"}, {DMI_PRODUCT_VERSION, "T61"}}, nullptr},
		{count_call, "never reached", {{DMI_SYS_VENDOR, "LENOVO"}}, nullptr},
		{},
	};
	EXPECT_EQ(dmi_check_system(table), 2);
	EXPECT_EQ(calls, 2);
	EXPECT_STREQ(dmi_first_match(table + 1)->ident, "both");
}

// Machines whose identity selects the PCI or the BIOS method at start-up, over "reboot=".
TEST(dmi_quirks, FirmwareIdentityPicksTheResetMethod)
{
	struct {
		const char *vendor, *product, *board_vendor, *board;
		int type;
		const char *message;
	} cases[] = {
		{"Apple Inc.", "MacBook5,1", "", "", BOOT_CF9,
		 "<6>Apple MacBook5 series board detected. Selecting PCI-method for reboots.\n"},
		{"Dell Inc.", "OptiPlex 745", "", "0MM599", BOOT_BIOS,
		 "<6>Dell OptiPlex 745 series board detected. Selecting BIOS-method for reboots.\n"},
		{"", "", "ASUSTeK Computer INC.", "P4S800", BOOT_BIOS,
		 "<6>ASUS P4S800 series board detected. Selecting BIOS-method for reboots.\n"},
		{"Dell Inc.", "OptiPlex 330", "", "0XXXXX", BOOT_KBD, ""},  // a board not in the table
		{"QEMU", "Standard PC", "", "", BOOT_KBD, ""},
	};
	const char *saved[DMI_STRING_MAX];
	// The identity slots are global, so they are put back at the end for later tests.
	memcpy(saved, dmi_ident, sizeof(saved));
	int was_initialized = dmi_initialized;
	// No scan runs here. The slots are filled by hand, so the flag that a scan has finished is set
	// by hand too.
	dmi_initialized = 1;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.product);
		host_log_clear();
		dmi_ident[DMI_SYS_VENDOR] = c.vendor;
		dmi_ident[DMI_PRODUCT_NAME] = c.product;
		dmi_ident[DMI_BOARD_VENDOR] = c.board_vendor;
		dmi_ident[DMI_BOARD_NAME] = c.board;
		// Without this reset a row that matches nothing would keep the method chosen by the row
		// before.
		reboot_type = BOOT_KBD;
		pci_reboot_init();
		reboot_init();
		EXPECT_EQ(reboot_type, c.type);
		// Comparing the whole log shows that at most one of the two set-up calls above reacts to a
		// machine.
		EXPECT_EQ(host_log(), c.message);
	}
	memcpy(dmi_ident, saved, sizeof(saved));
	dmi_initialized = was_initialized;
	reboot_type = BOOT_KBD;
}

}  // namespace
