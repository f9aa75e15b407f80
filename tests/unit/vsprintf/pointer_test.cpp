// The %p extensions: addresses, MAC and IP addresses, resources and symbols.
#include <gtest/gtest.h>

#include <string>

#include "format_helpers.h"

#include <quorv/ioport.h>

namespace {

// Formats pointers through kfmt with letters after %p and compares the result with literal text.
// Those letters decide whether the pointer is read as an address array or a resource, looked up as
// a symbol, or printed as a plain value. Tables cover the forms with many variants, and the later
// tests cover field width, null pointers and the fallbacks.
struct ip6_case {
	u8 addr[16];
	const char *compressed;
};

TEST(pointer, ExtensionsOfTheAddressFormats)
{
	const u8 mac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
	const u8 ip4[4] = {10, 0, 0, 1};
	const u8 ip4b[4] = {192, 168, 1, 255};
	const u8 loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

	EXPECT_EQ("00:11:22:aa:bb:cc", kfmt("%pM", mac));
	EXPECT_EQ("001122aabbcc", kfmt("%pm", mac));
	EXPECT_EQ("10.0.0.1", kfmt("%pI4", ip4));
	EXPECT_EQ("010.000.000.001", kfmt("%pi4", ip4));
	EXPECT_EQ("192.168.1.255", kfmt("%pI4", ip4b));
	EXPECT_EQ("0000:0000:0000:0000:0000:0000:0000:0001", kfmt("%pI6", loop6));
	EXPECT_EQ("00000000000000000000000000000001", kfmt("%pi6", loop6));
	// The c has no effect on the form without colons.
	EXPECT_EQ("00000000000000000000000000000001", kfmt("%pi6c", loop6));
}

TEST(pointer, CompressedIp6)
{
	// The longest run of zero groups becomes "::", and the first one wins a tie: 1,0,0,2,0,0,3,4
	// gives "1::2:0:0:3:4". A single zero group is written out, as in "1:0:2:0:3:0:4:0". The last
	// four bytes appear as dotted decimal in the ::ffff: cases and in those with 5efe before them.
	const ip6_case cases[] = {
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
		{{0}, "::"},
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, "::ffff:1.2.3.4"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, "::ffff:0.0.0.0"},
		{{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "1::"},
		{{0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0}, "1:0:2:0:3:0:4:0"},
		{{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}, "1::2:0:0:3:4"},
		{{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}, "1:0:0:2::3"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x5e, 0xfe, 192, 168, 1, 1},
		 "fe80::200:5efe:192.168.1.1"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x5e, 0xfe, 10, 0, 0, 1},
		 "fe80::5efe:10.0.0.1"},
		{{0x0a, 0xbc, 0, 0x0d, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "abc:d:1234::"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.compressed, kfmt("%pI6c", c.addr));
}

TEST(pointer, ResourceRangesArePaddedByKind)
{
	// The padding is a minimum: two hex digits for I/O ports, six for memory, none for an
	// interrupt. Longer values keep all their digits, as 0x3f8 and 0x100000000 do.
	struct {
		resource res;
		const char *expected;
	} cases[] = {
		{{0x3f8, 0x3ff, "serial", RES_TYPE_IO}, "[0x3f8-0x3ff]"},
		{{0x0, 0xf, "dma1", RES_TYPE_IO}, "[0x00-0x0f]"},
		{{0xfee00000, 0xfee00fff, "apic", RES_TYPE_MEM}, "[0xfee00000-0xfee00fff]"},
		{{0xa0000, 0xbffff, "video", RES_TYPE_MEM}, "[0x0a0000-0x0bffff]"},
		{{0x100000000ULL, 0x1ffffffffULL, "high", RES_TYPE_MEM}, "[0x100000000-0x1ffffffff]"},
		{{5, 5, "irq", RES_TYPE_IRQ}, "[0x5-0x5]"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.expected, kfmt("%pR", &c.res)) << c.res.name;
}

TEST(pointer, CallersWidthPrecisionAndAlignmentApplyToTheText)
{
	const u8 ip4[4] = {10, 0, 0, 1};
	EXPECT_EQ("    10.0.0.1|", kfmt("%12pI4|", ip4));
	EXPECT_EQ("10.0.0.1    |", kfmt("%-12pI4|", ip4));
	// The precision cuts the finished text, not the number of address bytes.
	EXPECT_EQ("10.0", kfmt("%.4pI4", ip4));
}

TEST(pointer, NullAndPlainPointers)
{
	EXPECT_EQ("(null)", kfmt("%pI4", nullptr));
	EXPECT_EQ("(null)", kfmt("%pM", nullptr));
	EXPECT_EQ("(null)", kfmt("%p", nullptr));
	// The width applies to the replacement text as well: 8 - 6 leaves two blanks.
	EXPECT_EQ("  (null)", kfmt("%8pR", nullptr));

	void *p = (void *)0x1234;
	// p points to no object of this test, so unknown letters must print its value without reading
	// through it.
	EXPECT_EQ("00001234!", kfmt("%pXyz9!", p));   // letters and digits after the p are dropped
	EXPECT_EQ("00001234-x", kfmt("%p-x", p));
	EXPECT_EQ("00001234", kfmt("%pI5", p));       // no such address format
	EXPECT_EQ("00001234", kfmt("%pr", p));
	EXPECT_EQ("c1001234", kfmt("%p", (void *)0xc1001234));
}

// No symbol holds the address (the host has no table): the address, or nothing for the
// name-only forms. The symbol-table tests show the names.
TEST(pointer, SymbolsWithoutATable)
{
	void *fn = (void *)0xc1001234;
	// The fallback address carries a 0x prefix, which plain %p leaves out.
	for (const char *f : {"%pF", "%pS"})
		EXPECT_EQ("0xc1001234", kfmt(f, fn)) << f;
	for (const char *f : {"[%pf]", "[%ps]"})
		EXPECT_EQ("[]", kfmt(f, fn)) << f;
	// The ten characters of the fallback are padded to 12 like any other text.
	EXPECT_EQ("  0xc1001234", kfmt("%12pS", fn));
}

}  // namespace
