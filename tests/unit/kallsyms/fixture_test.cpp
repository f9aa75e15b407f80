// The kernel's lookups over the table the kallsyms tool made from symbols.nm at build time:
// what the tool keeps and in which order, aliases, the text bounds, 127-character names, the
// %p symbol formats, and the module side for addresses outside the image's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"
#include "kallsyms_host.h"
#include "ksym_helpers.h"

#include <asm/sections.h>
#include <quorv/errno.h>
#include <quorv/kallsyms.h>

extern "C" {
// The prefix keeps these arrays apart from the kernel's own kallsyms_ ones, which read them only
// after SetUp has installed them.
extern const unsigned long fixture_kallsyms_num_syms;
extern const unsigned long fixture_kallsyms_addresses[];
extern const u8 fixture_kallsyms_names[];
extern const unsigned long fixture_kallsyms_markers[];
extern const u8 fixture_kallsyms_token_table[];
extern const u16 fixture_kallsyms_token_index[];
}

namespace {

// symbols.nm puts core text at 0xc1000000 and init text at 0xc1200000, each as long as the
// host's text blocks; the table holds every address relative to those starts.
unsigned long core(unsigned long off) { return (unsigned long)_stext + off; }
// Init text has a base of its own because the distance between the two texts on the host need not
// be the one in symbols.nm.
unsigned long init(unsigned long off) { return (unsigned long)_sinittext + off; }

// 127 characters and the NUL fill a KSYM_NAME_LEN buffer exactly.
const std::string name127 = ("a_name_of_exactly_one_hundred_and_twenty_seven_characters_" +
			     std::string(200, 'x')).substr(0, 127);
// Three characters too many, so the table holds only the first 127 of them.
const std::string name130 = ("a_name_too_long_for_the_kernel_buffers_" + std::string(200, 'y')).substr(0, 130);

// The table is installed for one test at a time and cleared afterwards, so tests that expect the
// empty default are not affected by the order in which they run.
class kallsyms_fixture : public testing::Test {
protected:
	void SetUp() override
	{
		// The sizes expected below are computed from this length, for example 0x100000 - 0x200 for
		// last_core_function. A failure here keeps the test body from running.
		ASSERT_EQ((unsigned long)(_etext - _stext), 0x100000ul) << "symbols.nm assumes this text size";
		host_kallsyms_install({fixture_kallsyms_num_syms, fixture_kallsyms_addresses,
				       fixture_kallsyms_names, fixture_kallsyms_markers,
				       fixture_kallsyms_token_table, fixture_kallsyms_token_index});
	}
	void TearDown() override { host_kallsyms_clear(); }
};

// Record i expanded straight from the arrays: type letter, then name.
std::string record(unsigned long i)
{
	// There is one marker for every 256 records, giving the offset of the first of them. Record
	// 300 starts from marker 1 and steps over 44 records.
	unsigned long off = kallsyms_markers[i / 256];
	// A record is a length byte followed by that many token numbers, so the next one begins length
	// + 1 bytes further on.
	for (unsigned long k = 0; k < i % 256; k++)
		off += kallsyms_names[off] + 1;
	std::string s;
	// The token numbers lead through the index to NUL-terminated strings. The expansion uses none
	// of the kernel's code, so it can serve as a check on it.
	for (unsigned t = 0; t < kallsyms_names[off]; t++)
		s += (const char *)&kallsyms_token_table[kallsyms_token_index[kallsyms_names[off + 1 + t]]];
	return s;
}

}  // namespace

TEST_F(kallsyms_fixture, ToolKeepsTextSymbolsInAddressOrderWithReadableAliasesFirst)
{
	// Addresses ascend. Among aliases, names with fewer leading underscores come first and weak
	// symbols last, so at 0x40 the order is printk, _printk, __printk, printk_weak_alias. The
	// order matters because an address lookup reports the first alias.
	struct {
		unsigned long addr;
		const char *rec;
	} want[] = {
		{core(0), "Tstartup_32"}, {core(0), "T_stext"}, {core(0), "T_text"},
		{core(0x10), "tearly_helper"},
		{core(0x40), "Tprintk"}, {core(0x40), "T_printk"}, {core(0x40), "t__printk"},
		{core(0x40), "Wprintk_weak_alias"},
		{core(0x80), nullptr}, {core(0x100), nullptr},  // the long names, below
		{core(0x200), "tlast_core_function"},
		{core(0x100000), "T_etext"},
		{init(0), "Tstart_kernel"}, {init(0), "T_sinittext"},
		{init(0x20), "tinit_helper"},
		{init(0x100000), "T_einittext"},
	};
	// The loop indexes want by record number, so a different count must end the test here.
	ASSERT_EQ(kallsyms_num_syms, std::size(want));
	EXPECT_EQ(kallsyms_markers[0], 0ul);
	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		EXPECT_EQ(kallsyms_addresses[i], want[i].addr) << i;
		if (want[i].rec) {
			EXPECT_EQ(record(i), want[i].rec) << i;
		}
	}
	// Records 8 and 9 are the entries at 0x80 and 0x100 that have no text in the list above.
	EXPECT_EQ(record(8), "T" + name127);
	EXPECT_EQ(record(9), "T" + name130.substr(0, 127));
}

// A character's own code must work as its token number, so that a byte which no longer token has
// replaced reads as plain text.
TEST_F(kallsyms_fixture, SingleCharacterTokensStandForThatCharacter)
{
	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		for (char c : record(i)) {
			const char *tok = (const char *)&kallsyms_token_table[kallsyms_token_index[(u8)c]];
			EXPECT_EQ(std::string(tok), std::string(1, c));
		}
	}
}

TEST_F(kallsyms_fixture, AddressesResolveToNameOffsetAndSize)
{
	// The size runs to the next greater address, and aliases at the same address do not count as
	// the next symbol. For 0x7f the symbol starts at 0x40 and the next address is 0x80, which
	// gives offset 0x3f and size 0x40. _etext is followed by the init symbols, so its size spans
	// the gap between the two texts.
	struct {
		unsigned long addr;
		std::string name;
		unsigned long offset, size;
	} cases[] = {
		{core(0), "startup_32", 0, 0x10},  // the first alias of three
		{core(0xf), "startup_32", 0xf, 0x10},
		{core(0x10), "early_helper", 0, 0x30},
		{core(0x40), "printk", 0, 0x40},  // the first alias of four
		{core(0x7f), "printk", 0x3f, 0x40},
		{core(0x80), name127, 0, 0x80},
		{core(0x1ff), name130.substr(0, 127), 0xff, 0x100},
		{core(0x205), "last_core_function", 5, 0x100000 - 0x200},  // ends at _etext
		{core(0x100000), "_etext", 0, (unsigned long)(_sinittext - _etext)},
		{init(0), "start_kernel", 0, 0x20},
		{init(0x21), "init_helper", 1, 0x100000 - 0x20},
		{init(0x100000), "_einittext", 0, 0},  // the last symbol: ends at _einittext
	};
	for (const auto &c : cases) {
		char name[KSYM_NAME_LEN];
		// The outputs start with wrong values, so an expected 0 or null proves that the lookup
		// wrote it.
		unsigned long size = 1, offset = 1;
		char *mod = (char *)"x";
		const char *r = kallsyms_lookup(c.addr, &size, &offset, &mod, name);
		// On success the result is the caller's own buffer, compared here as a pointer.
		ASSERT_EQ(r, name) << c.name;
		EXPECT_EQ(std::string(name), c.name);
		EXPECT_EQ(offset, c.offset) << c.name;
		EXPECT_EQ(size, c.size) << c.name;
		EXPECT_EQ(mod, nullptr) << c.name;

		size = offset = 1;
		EXPECT_TRUE(kallsyms_lookup_size_offset(c.addr, &size, &offset)) << c.name;
		EXPECT_EQ(offset, c.offset) << c.name;
		EXPECT_EQ(size, c.size) << c.name;

		char other[KSYM_NAME_LEN];
		ASSERT_EQ(lookup_symbol_name(c.addr, other), 0);
		EXPECT_EQ(std::string(other), c.name);
		// For a symbol of the image the module name must come back empty, not untouched.
		char modname[MODULE_NAME_LEN] = "junk";
		ASSERT_EQ(lookup_symbol_attrs(c.addr, &size, &offset, modname, other), 0);
		EXPECT_EQ(std::string(other), c.name);
		EXPECT_EQ(std::string(modname), "");
		EXPECT_EQ(size, c.size) << c.name;
	}
}

TEST_F(kallsyms_fixture, AddressesOutsideTheTextHaveNoSymbol)
{
	int local;
	// One address below _stext, one above _einittext, zero, and a stack address. The bounds
	// themselves are inside: _einittext has a symbol in the test before.
	for (unsigned long addr : {core(0) - 1, init(0x100000) + 1, 0ul, (unsigned long)&local}) {
		char name[KSYM_NAME_LEN] = "stale";
		unsigned long size, offset;
		EXPECT_EQ(kallsyms_lookup(addr, &size, &offset, nullptr, name), nullptr);
		EXPECT_EQ(name[0], 0);  // cleared even without a result
		EXPECT_FALSE(kallsyms_lookup_size_offset(addr, &size, &offset));
		EXPECT_EQ(lookup_symbol_name(addr, name), -ERANGE);
		char modname[MODULE_NAME_LEN];
		EXPECT_EQ(lookup_symbol_attrs(addr, &size, &offset, modname, name), -ERANGE);
	}
}

TEST_F(kallsyms_fixture, SymbolFormats)
{
	char buf[KSYM_SYMBOL_LEN];
	// The return value is the length without the NUL: 15 characters for printk+0x5/0x40.
	EXPECT_EQ(sprint_symbol(buf, core(0x45)), 15);
	EXPECT_STREQ(buf, "printk+0x5/0x40");
	EXPECT_EQ(sprint_symbol(buf, 0x1234), 6);
	EXPECT_STREQ(buf, "0x1234");

	const void *p = (const void *)core(0x45), *none = (const void *)0x1234;
	// S and F print name, offset and size and fall back to the address in hex; s and f print the
	// bare name and fall back to nothing. Width, left alignment and precision apply to the
	// finished text, so %-18pS pads its 15 characters with three spaces.
	const struct {
		const char *fmt;
		const void *ptr;
		const char *want;
	} formats[] = {
		{"%pS", p, "printk+0x5/0x40"},
		{"%pF", p, "printk+0x5/0x40"},
		{"%ps", p, "printk"},
		{"%pf", p, "printk"},
		{"%pS", (const void *)core(0), "startup_32+0x0/0x10"},
		{"%pS", none, "0x1234"},
		{"%pF", none, "0x1234"},
		{"[%ps]", none, "[]"},
		{"[%pf]", none, "[]"},
		{"%pS", nullptr, "(null)"},
		{"%9ps|", p, "   printk|"},
		{"%-18pS|", p, "printk+0x5/0x40   |"},
		{"%.3pS", p, "pri"},
	};
	for (const auto &f : formats)
		EXPECT_EQ(f.want, kfmt(f.fmt, f.ptr)) << f.fmt;

	// The longest kernel text fits the buffer whole.
	std::string want = name130.substr(0, 127) + "+0xff/0x100";
	// 127 characters of name and 11 of offset and size make 138.
	EXPECT_EQ(sprint_symbol(buf, core(0x1ff)), (int)want.size());
	EXPECT_EQ(std::string(buf), want);
}

TEST_F(kallsyms_fixture, PrintSymbolPutsTheTextIntoTheFormat)
{
	host_log_clear();
	// The search text leaves out the <4> level prefix, so it does not matter how the log stores
	// the level.
	__print_symbol("<4>at %s here\n", core(0x12));
	EXPECT_NE(host_log().find("at early_helper+0x2/0x30 here\n"), std::string::npos) << host_log();
}

TEST_F(kallsyms_fixture, NamesLeadToTheirAddresses)
{
	// The whole name must match: print finds nothing although printk begins with it. A name that
	// is not found gives 0.
	struct {
		std::string name;
		unsigned long addr;
	} cases[] = {
		{"printk", core(0x40)}, {"printk_weak_alias", core(0x40)}, {"__printk", core(0x40)},
		{"startup_32", core(0)}, {"_etext", core(0x100000)}, {"init_helper", init(0x20)},
		{name127, core(0x80)}, {name130.substr(0, 127), core(0x100)},
		{name130, 0},            // only its first 127 characters are in the table
		{"data_after_text", 0},  // not text
		{"absolute_in_range", 0}, {"undefined_symbol", 0}, {"", 0}, {"print", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(kallsyms_lookup_name(c.name.c_str()), c.addr) << c.name;
}

namespace {
struct walk {
	std::vector<std::string> names;
	std::vector<module *> owners;
	// No symbol has the default address, so such a walk runs to the end.
	unsigned long stop_at = ~0ul;
};

// The symbol is recorded before the stop test, so the one that stops the walk is in the list too.
// 7 is an arbitrary nonzero value that the caller can recognize when it is passed back.
int collect(void *data, const char *name, module *mod, unsigned long addr)
{
	walk *w = (walk *)data;
	w->names.push_back(name);
	w->owners.push_back(mod);
	return addr == w->stop_at ? 7 : 0;
}
}

TEST_F(kallsyms_fixture, EachSymbolInTableOrderUntilTheCallbackStops)
{
	walk all;
	EXPECT_EQ(kallsyms_on_each_symbol(collect, &all), 0);
	ASSERT_EQ(all.names.size(), kallsyms_num_syms);
	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		// substr(1) drops the type letter, which the callback does not receive.
		EXPECT_EQ(all.names[i], record(i).substr(1));
		EXPECT_EQ(all.owners[i], nullptr);
	}

	walk some;
	// early_helper is the fourth record, so four names are collected and the callback's 7 becomes
	// the result.
	some.stop_at = core(0x10);
	EXPECT_EQ(kallsyms_on_each_symbol(collect, &some), 7);
	EXPECT_EQ(some.names, (std::vector<std::string>{"startup_32", "_stext", "_text", "early_helper"}));
}

// Everything the image's text does not hold is the module loader's to answer.
TEST_F(kallsyms_fixture, OtherAddressesAndNamesGoToTheModules)
{
	// The buffer only lends its address, which lies outside the image's text.
	static char module_text[64];
	const unsigned long start = (unsigned long)module_text;
	host_set_module_symbol({start, 0x30, "mod_fn", "dummy"});

	char name[KSYM_NAME_LEN];
	unsigned long size, offset;
	char *mod = nullptr;
	ASSERT_NE(kallsyms_lookup(start + 4, &size, &offset, &mod, name), nullptr);
	EXPECT_STREQ(name, "mod_fn");
	EXPECT_STREQ(mod, "dummy");
	EXPECT_EQ(size, 0x30ul);
	EXPECT_EQ(offset, 4ul);
	EXPECT_TRUE(kallsyms_lookup_size_offset(start + 4, &size, &offset));

	char modname[MODULE_NAME_LEN];
	ASSERT_EQ(lookup_symbol_attrs(start + 4, &size, &offset, modname, name), 0);
	EXPECT_STREQ(modname, "dummy");
	// The symbol covers 0x30 bytes, so start + 0x30 is the first address that no longer belongs to
	// it.
	EXPECT_EQ(lookup_symbol_name(start + 0x30, name), -ERANGE);

	char buf[KSYM_SYMBOL_LEN];
	EXPECT_EQ(sprint_symbol(buf, start + 4), 23);
	EXPECT_STREQ(buf, "mod_fn+0x4/0x30 [dummy]");
	EXPECT_EQ("mod_fn+0x4/0x30 [dummy]", kfmt("%pS", (const void *)(start + 4)));
	EXPECT_EQ("mod_fn", kfmt("%ps", (const void *)(start + 4)));

	EXPECT_EQ(kallsyms_lookup_name("mod_fn"), start);
	EXPECT_EQ(kallsyms_lookup_name("printk"), core(0x40));  // the image first

	walk all;
	EXPECT_EQ(kallsyms_on_each_symbol(collect, &all), 0);
	// The module's symbol comes after all those of the image, hence one more name and the check of
	// the last entry.
	ASSERT_EQ(all.names.size(), kallsyms_num_syms + 1);
	EXPECT_EQ(all.names.back(), "mod_fn");
	ASSERT_NE(all.owners.back(), nullptr);
	EXPECT_STREQ(all.owners.back()->name, "dummy");
}

// Without a table (the host's default) nothing in the text has a name.
TEST(kallsyms, EmptyTableHasNoSymbols)
{
	char name[KSYM_NAME_LEN];
	unsigned long size, offset;
	// This is a plain TEST without the fixture, so no table is installed for it.
	EXPECT_EQ(kallsyms_num_syms, 0ul);
	EXPECT_EQ(kallsyms_lookup(core(0x40), &size, &offset, nullptr, name), nullptr);
	EXPECT_FALSE(kallsyms_lookup_size_offset(core(0x40), &size, &offset));
	EXPECT_EQ(kallsyms_lookup_name("printk"), 0ul);
	EXPECT_EQ("0x" + kfmt("%lx", core(0x40)), kfmt("%pS", (const void *)core(0x40)));
	EXPECT_EQ("", kfmt("%ps", (const void *)core(0x40)));
}
