// The kallsyms tool's table code: reading nm's listing, choosing and ordering symbols, the
// token compression and its read-back, and the kernel's lookups over tables of every size
// against a plain search of the symbol list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ksym_helpers.h"

#include <asm/sections.h>
#include <quorv/kallsyms.h>

namespace {

// The tool works with 32-bit addresses, so the host's section bounds are narrowed to u32 to be
// usable as its input.
ksym::text_bounds host_bounds()
{
	ksym::text_bounds b;
	b.stext = (u32)(unsigned long)_stext;
	b.etext = (u32)(unsigned long)_etext;
	b.has_init = true;
	b.sinittext = (u32)(unsigned long)_sinittext;
	b.einittext = (u32)(unsigned long)_einittext;
	return b;
}

// A small set of fragments repeats often enough for the token compression to pay, and the
// underscores produce aliases that the ordering has to rank.
const char *const words[] = {"sched", "lock", "page", "alloc", "init", "do", "sys", "irq", "tcp",
			     "rcu", "x86", "free", "get", "put", "_", "__", "0", "1", "v"};

// A name has one to eight fragments and is therefore not empty, which matters because selection
// drops empty names. About one in fifty gets a tail of up to 159 characters.
std::string random_name(std::mt19937 &rng)
{
	std::string s;
	size_t parts = 1 + rng() % 8;
	for (size_t i = 0; i < parts; i++)
		s += words[rng() % std::size(words)];
	if (rng() % 50 == 0)
		s += std::string(rng() % 160, 'z');  // some longer than the kernel keeps
	return s;
}

// n symbols over both text blocks, about one in five an alias of the one before.
std::vector<ksym::symbol> random_symbols(size_t n, std::mt19937 &rng)
{
	const ksym::text_bounds b = host_bounds();
	std::vector<ksym::symbol> syms;
	for (size_t i = 0; i < n; i++) {
		u32 addr;
		// The test of i keeps back() away from an empty list. The + 1 in the ranges below lets an
		// address fall on the end symbol itself, which still counts as text.
		if (i && rng() % 5 == 0)
			addr = syms.back().addr;
		else if (rng() % 4 == 0)
			addr = b.sinittext + rng() % (b.einittext - b.sinittext + 1);
		else
			addr = b.stext + rng() % (b.etext - b.stext + 1);
		const char types[] = "tTtTW";
		syms.push_back({addr, types[rng() % 5], random_name(rng)});
	}
	return syms;
}

// The reference answer for a lookup; without a symbol the other fields stay empty or zero.
struct expected {
	bool found;
	std::string name;
	unsigned long offset, size;
};

// The symbol holding addr by a plain walk over the selected list.
expected plain_lookup(const std::vector<ksym::symbol> &sel, unsigned long addr)
{
	const ksym::text_bounds b = host_bounds();
	const ksym::symbol *best = nullptr;
	// The strict comparison keeps the first of several aliases, and selection has already put the
	// preferred one in front.
	for (const auto &s : sel)
		if (s.addr <= addr && (!best || s.addr > best->addr))
			best = &s;
	if (!best)
		return {false, "", 0, 0};
	// The next greater address, even one in the other text; else the end of addr's text.
	const ksym::symbol *next = nullptr;
	// Only a strictly greater address counts, so aliases of the found symbol do not cut its size
	// to zero.
	for (const auto &s : sel)
		if (s.addr > best->addr && (!next || s.addr < next->addr))
			next = &s;
	// With no later symbol, the end of the text that holds addr closes the last symbol.
	unsigned long end = next ? next->addr
				 : addr >= b.sinittext && addr <= b.einittext ? b.einittext : b.etext;
	return {true, best->name, addr - best->addr, end - best->addr};
}

// Tests that install tables: the empty table again afterwards, however they end.
class kallsyms_tables : public testing::Test {
protected:
	void TearDown() override { host_kallsyms_clear(); }
};

}  // namespace

TEST(kallsyms_table, NmListingIsReadLineByLine)
{
	std::vector<ksym::symbol> syms;
	std::string err;
	ASSERT_TRUE(ksym::parse_nm("c1000000 T _stext\n         U missing\n\n"
				   "00000000c1000010 t\tlocal_fn\r\n         w weakref\nC1000020 W UP",
				   syms, err)) << err;
	// Three of the lines count. The blank line and the undefined symbols without an address are
	// skipped, while a tab, a carriage return, leading zeros, upper-case digits and a last line
	// without a newline are accepted.
	ASSERT_EQ(syms.size(), 3u);
	EXPECT_EQ(syms[0].addr, 0xc1000000u);
	EXPECT_EQ(syms[0].type, 'T');
	EXPECT_EQ(syms[0].name, "_stext");
	EXPECT_EQ(syms[1].addr, 0xc1000010u);
	EXPECT_EQ(syms[1].name, "local_fn");
	EXPECT_EQ(syms[2].addr, 0xc1000020u);

	for (const char *bad : {"c1000000 T", "xyz T name", "c1000000 TT name", "c1000000 T a b",
				"1c1000000 T too_wide", "c10000000000000000 T wider"}) {
		std::vector<ksym::symbol> out;
		std::string e;
		EXPECT_FALSE(ksym::parse_nm(std::string("0 T ok\n") + bad + "\n", out, e)) << bad;
		EXPECT_NE(e.find("line 2"), std::string::npos) << e;
	}
}

TEST(kallsyms_table, BoundsNeedCoreTextAndBothEndsOfInitText)
{
	auto bounds_of = [](std::vector<ksym::symbol> syms, ksym::text_bounds &b) {
		std::string err;
		return ksym::find_bounds(syms, b, err);
	};
	ksym::text_bounds b;
	ASSERT_TRUE(bounds_of({{0x10, 'T', "_stext"}, {0x20, 'T', "_etext"}}, b));
	// Init text is optional, but it needs both of its ends: the last case below has only
	// _sinittext and is refused.
	EXPECT_FALSE(b.has_init);
	ASSERT_TRUE(bounds_of({{0x10, 'T', "_stext"}, {0x20, 'T', "_etext"}, {0x30, 'T', "_sinittext"},
			       {0x40, 'T', "_einittext"}}, b));
	EXPECT_TRUE(b.has_init);
	EXPECT_EQ(b.sinittext, 0x30u);
	EXPECT_EQ(b.einittext, 0x40u);
	EXPECT_FALSE(bounds_of({{0x10, 'T', "_stext"}}, b));
	EXPECT_FALSE(bounds_of({{0x20, 'T', "_stext"}, {0x10, 'T', "_etext"}}, b));
	EXPECT_FALSE(bounds_of({{0x10, 'T', "_stext"}, {0x20, 'T', "_etext"}, {0x30, 'T', "_sinittext"}}, b));
}

TEST(kallsyms_table, SelectionKeepsTextSymbolsAndOrdersAliases)
{
	ksym::text_bounds b;
	b.stext = 0x100;
	b.etext = 0x200;
	// The bounds are inclusive, so 0x100 and 0x200 stay while 0xff and 0x201 go. Absolute and
	// debug symbols, the empty name and the .L label are dropped as well. The type r is kept
	// because its address lies in the text.
	const std::vector<ksym::symbol> all = {
		{0x180, 'W', "weak"}, {0x180, 't', "__two"}, {0x180, 'T', "_one"}, {0x180, 't', "none"},
		{0x180, 't', "_one_again"}, {0x100, 'T', "start"}, {0x200, 'T', "end"},
		{0xff, 't', "before"}, {0x201, 't', "after"}, {0x150, 'a', "absolute"},
		{0x150, 'N', "debug"}, {0x150, 't', ""}, {0x150, 'r', "data_in_text"},
		{0x160, 't', std::string(200, 'q')}, {0x170, 't', ".L42"},
	};
	std::vector<std::string> got;
	for (const auto &s : ksym::select_symbols(all, b))
		got.push_back(s.name);
	// At 0x180 the names come by leading underscores, none before one before two, and the weak
	// symbol follows although it has no underscore.
	EXPECT_EQ(got, (std::vector<std::string>{"start", "data_in_text", std::string(127, 'q'), "none",
						 "_one", "_one_again", "__two", "weak", "end"}));
}

TEST(kallsyms_table, LinkerNamesBecomeTheNamesOfTheCode)
{
	// Parameters, template arguments and the anonymous namespace disappear, while named scopes and
	// suffixes such as .cold or .part.0 stay. In the mangled form a number gives the length of the
	// part after it: 12 for _GLOBAL__N_1, then 15 for spawn_ksoftirqd.
	struct {
		const char *linker, *readable;
	} const cases[] = {
		{"printk", "printk"},
		{"_stext", "_stext"},
		{"_ZN12_GLOBAL__N_115spawn_ksoftirqdEv", "spawn_ksoftirqd"},
		{"_ZN12_GLOBAL__N_116run_init_processEPKc", "run_init_process"},
		{"_ZL10no_contextP7pt_regsmm.cold", "no_context.cold"},
		{"_ZN12_GLOBAL__N_116wb_clear_pendingEP13bdi_writebackPNS_8bdi_workE.part.0.isra.0",
		 "wb_clear_pending.part.0.isra.0"},
		{"_Z10set_in_cr4m", "set_in_cr4"},
		{"_ZN12_GLOBAL__N_18name_buf3addEPKcz", "name_buf::add"},
		{"_ZN14futex_internal10hash_futexEPK9futex_key", "futex_internal::hash_futex"},
		{"_ZNK6tstats4sizeEv", "tstats::size"},
		{"_ZN12_GLOBAL__N_116platform_pm_slotIXadL_ZN10dev_pm_ops7prepareEEELNS_6legacyE0ELi0EEEiP6device",
		 "platform_pm_slot"},
		{"_ZN12_GLOBAL__N_112strict_parseIyEEiPKcjPT_", "strict_parse"},
		{"_ZN14futex_internal15for_each_waiterIZN12_GLOBAL__N_110wake_plainEP17futex_hash_bucketPK9"
		 "futex_keyiEUlP7futex_qE_EEvS3_S6_T_",
		 "futex_internal::for_each_waiter"},
		{"_ZZ10inode_initENUlPvE_4_FUNES_", "inode_init::{lambda#1}::_FUN"},
		{"_ZL12__param_time", "__param_time"},
		// Not a name the demangler knows: kept.
		{"_Zebra", "_Zebra"},
		{"_Z", "_Z"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ksym::readable_name(c.linker), c.readable) << c.linker;

	// The table holds the readable name, cut to the kernel's buffers after the change.
	ksym::text_bounds b;
	b.stext = 0x100;
	b.etext = 0x200;
	// The readable name has 130 characters and is cut to 127. Cutting the linker name first would
	// leave its length of 130 without enough characters, and it could no longer be demangled.
	const std::string long_local = "_ZN12_GLOBAL__N_1130" + std::string(130, 'z') + "Ev";
	std::vector<std::string> got;
	for (const auto &sym : ksym::select_symbols({{0x100, 't', "_ZN12_GLOBAL__N_115spawn_ksoftirqdEv"},
						      {0x140, 't', long_local}}, b))
		got.push_back(sym.name);
	EXPECT_EQ(got, (std::vector<std::string>{"spawn_ksoftirqd", std::string(127, 'z')}));
}

TEST(kallsyms_table, RecordsExpandBackToTheirNames)
{
	std::mt19937 rng(11);
	// The sizes lie around the marker step of 256: 255 and 256 records need one marker, 257 need
	// two, and an empty table needs none.
	for (size_t n : {0u, 1u, 255u, 256u, 257u, 1000u, 3000u}) {
		const auto sel = ksym::select_symbols(random_symbols(n, rng), host_bounds());
		// All random symbols lie in the text and have names, so selection may reorder them but
		// must not drop one.
		ASSERT_EQ(sel.size(), n);
		const ksym::table t = ksym::encode(sel);
		std::string err;
		ASSERT_TRUE(ksym::validate(t, err)) << err;
		EXPECT_EQ(t.markers.size(), (n + 255) / 256);

		size_t off = 0, raw = 0;
		for (size_t i = 0; i < n; i++) {
			// expand moves off on to the next record, so off is compared with the tool's own
			// offset before it changes.
			ASSERT_EQ(ksym::record_offset(t, i), off);
			EXPECT_EQ(ksym::expand(t, off), sel[i].type + sel[i].name) << i;
			// Uncompressed, a record would take a length byte, the type letter and the name.
			raw += 2 + sel[i].name.size();
		}
		// The records must fill the names array exactly, with nothing left over at its end.
		EXPECT_EQ(off, t.names.size());
		// Only tables of at least 256 records are held to a saving of a third.
		if (n >= 256) {
			EXPECT_LT(t.names.size(), raw * 2 / 3) << "tokens should shrink repetitive names";
		}
	}
}

// Overlapping pairs ("aaaa") and names that are one repeated pair stress the pair counting.
TEST(kallsyms_table, RepetitiveNamesRoundTrip)
{
	std::vector<ksym::symbol> syms;
	// In aaa the pair aa stands at two overlapping places, but only one of them can be replaced; a
	// count that takes both would not match the text.
	for (u32 i = 0; i < 300; i++) {
		std::string name = i % 2 ? std::string(1 + i % 127, 'a') : std::string();
		for (u32 k = 0; name.empty() && k < 1 + i % 60; k++)
			name += "ab";
		// The addresses rise by one, so the list is already in order and can go to encode without
		// selection.
		syms.push_back({0x1000 + i, (char)(i % 3 ? 't' : 'a' + i % 26), name});
	}
	const ksym::table t = ksym::encode(syms);
	std::string err;
	ASSERT_TRUE(ksym::validate(t, err)) << err;
	size_t off = 0;
	for (const auto &s : syms)
		EXPECT_EQ(ksym::expand(t, off), s.type + s.name);
}

TEST(kallsyms_table, ReadBackRefusesBrokenTables)
{
	std::mt19937 rng(5);
	// 600 symbols give three markers, so the marker and the addresses changed below exist.
	const auto sel = ksym::select_symbols(random_symbols(600, rng), host_bounds());
	const ksym::table good = ksym::encode(sel);
	std::string err;
	ASSERT_TRUE(ksym::validate(good, err)) << err;

	// The table is checked whole first, so a refusal below is due to the one change made to it.
	struct breakage {
		const char *what;
		void (*apply)(ksym::table &);
	} cases[] = {
		{"names cut short", [](ksym::table &t) { t.names.resize(t.names.size() - 1); }},
		{"a marker moved", [](ksym::table &t) { t.markers[1]++; }},
		{"a marker missing", [](ksym::table &t) { t.markers.pop_back(); }},
		{"a token without its NUL", [](ksym::table &t) { t.token_table.back() = 'x'; }},
		{"a token index past the table", [](ksym::table &t) { t.token_index[7] = 0xffff; }},
		{"addresses out of order", [](ksym::table &t) { std::swap(t.addresses[3], t.addresses[400]); }},
		{"an empty record", [](ksym::table &t) { t.names[0] = 0; }},
	};
	for (const auto &c : cases) {
		// A fresh copy per case keeps the damage from adding up.
		ksym::table t = good;
		c.apply(t);
		EXPECT_FALSE(ksym::validate(t, err)) << c.what;
	}
}

TEST(kallsyms_table, AssemblyWritesAddressesRelativeToTheirText)
{
	ksym::text_bounds b;
	b.stext = 0xc1000000;
	b.etext = 0xc1100000;
	b.has_init = true;
	b.sinittext = 0xc1300000;
	b.einittext = 0xc1300100;
	// 0xc1000040 is 0x40 past _stext and 0xc1300020 is 0x20 past _sinittext. Written as label plus
	// offset, the addresses are settled by the linker and follow the text wherever it is placed.
	const auto t = ksym::encode({{0xc1000040, 'T', "printk"}, {0xc1300020, 't', "init_fn"}});
	// The first option is put in front of the labels; the other two become the section's name and
	// flags.
	const std::string s = ksym::emit_asm(t, b, {"p_", ".data.rel.ro", "aw"});
	for (const char *want : {"\t.section .data.rel.ro,\"aw\"\n", "\n\t.long _stext + 0x40\n",
				 "\n\t.long _sinittext + 0x20\n", "\np_kallsyms_addresses:\n",
				 "\np_kallsyms_num_syms:\n\t.long 2\n", "\np_kallsyms_names:\n",
				 "\np_kallsyms_markers:\n\t.long 0\n", "\np_kallsyms_token_table:\n",
				 "\np_kallsyms_token_index:\n\t.short 0\n", "/* T printk */"})
		EXPECT_NE(s.find(want), std::string::npos) << want;
}

// The kernel's lookups over tables large enough to need many markers agree with a plain
// search of the symbol list, and with the tool's own read-back.
TEST_F(kallsyms_tables, KernelLookupsMatchAPlainSearch)
{
	std::mt19937 rng(3);
	const ksym::text_bounds b = host_bounds();
	for (size_t n : {1u, 2u, 300u, 2000u}) {
		auto syms = random_symbols(n, rng);
		// No mix of the random fragments can spell this name, so its address is known for certain
		// at the end of the round.
		syms.push_back({b.stext + 7, 't', "fixed_core"});
		const auto sel = ksym::select_symbols(syms, b);
		// The kernel is given pointers into bt, which has to live as long as the lookups of this
		// round.
		const built_table bt(sel);
		bt.install();

		// Odd k takes an address in core text and even k one in init text. Every seventh is
		// replaced by the exact start of a symbol, which random addresses would seldom hit.
		for (int k = 0; k < 400; k++) {
			unsigned long addr = k % 2 ? b.stext + rng() % (b.etext - b.stext + 1)
						   : b.sinittext + rng() % (b.einittext - b.sinittext + 1);
			if (k % 7 == 0)
				addr = sel[rng() % sel.size()].addr;
			const expected want = plain_lookup(sel, addr);
			char name[KSYM_NAME_LEN];
			unsigned long size = 0, offset = 0;
			const char *r = kallsyms_lookup(addr, &size, &offset, nullptr, name);
			ASSERT_EQ(r != nullptr, want.found) << n << " " << std::hex << addr;
			// An address in the text but below the first symbol has no answer, and the outputs are
			// not compared.
			if (!want.found)
				continue;
			EXPECT_EQ(std::string(name), want.name.substr(0, 127));
			EXPECT_EQ(offset, want.offset);
			EXPECT_EQ(size, want.size);

			// The tool's own lookup has to agree with the kernel's, so an error shared with
			// plain_lookup is less likely to pass.
			const ksym::lookup_result tool = ksym::lookup(bt.t, b, (u32)addr);
			EXPECT_TRUE(tool.found);
			EXPECT_EQ(tool.name, std::string(name));
			EXPECT_EQ(tool.size, size);
		}
		for (int k = 0; k < 20; k++) {
			const ksym::symbol &s = sel[rng() % sel.size()];
			unsigned long first = 0;
			// Random names can repeat, and a lookup by name returns the first match in table
			// order, not necessarily the symbol picked.
			for (const auto &o : sel)
				if (o.name == s.name) {
					first = o.addr;
					break;
				}
			EXPECT_EQ(kallsyms_lookup_name(s.name.c_str()), first) << s.name;
		}
		EXPECT_EQ(kallsyms_lookup_name("fixed_core"), b.stext + 7);
	}
}

TEST_F(kallsyms_tables, LastCoreSymbolEndsAtEtextAndNothingPrecedesTheFirst)
{
	const ksym::text_bounds b = host_bounds();
	const built_table bt(ksym::select_symbols({{b.stext + 0x10, 't', "a"}, {b.stext + 0x20, 't', "b"}}, b));
	bt.install();
	char name[KSYM_NAME_LEN];
	unsigned long size, offset;
	// _etext still counts as text and falls to the last core symbol. That symbol starts at 0x20
	// and ends at _etext, so at this address offset and size are equal.
	ASSERT_NE(kallsyms_lookup(b.etext, &size, &offset, nullptr, name), nullptr);
	EXPECT_STREQ(name, "b");
	EXPECT_EQ(size, (unsigned long)(b.etext - b.stext - 0x20));
	EXPECT_EQ(offset, size);
	// This address is inside the text but one byte below the first symbol, so it has no name and
	// prints as a plain hex address.
	EXPECT_EQ(kallsyms_lookup(b.stext + 0xf, &size, &offset, nullptr, name), nullptr);
	EXPECT_EQ(kfmt("%pS", (void *)(unsigned long)(b.stext + 0xf)), "0x" + kfmt("%x", b.stext + 0xf));
}

// The tool never makes a record longer than a name buffer, but the kernel does not rely on it.
TEST_F(kallsyms_tables, OverlongRecordsStayInsideTheNameBuffer)
{
	const ksym::text_bounds b = host_bounds();
	// The symbol goes straight to encode, because select_symbols would cut the name to 127
	// characters.
	const built_table bt({{b.stext, 't', std::string(300, 'n')}});
	bt.install();
	// guard lies directly behind name, so a write past the buffer would change its # characters.
	struct {
		char name[KSYM_NAME_LEN];
		char guard[8];
	} buf;
	memset(buf.guard, '#', sizeof(buf.guard));
	// The size, offset and module outputs are optional and may be null.
	ASSERT_EQ(kallsyms_lookup(b.stext + 1, nullptr, nullptr, nullptr, buf.name), buf.name);
	EXPECT_EQ(std::string(buf.name), std::string(KSYM_NAME_LEN - 1, 'n'));
	EXPECT_EQ(std::string(buf.guard, sizeof(buf.guard)), std::string(sizeof(buf.guard), '#'));
	// The lookup by name compares the shortened name, so the long record is found under its first
	// 127 characters.
	EXPECT_EQ(kallsyms_lookup_name(std::string(KSYM_NAME_LEN - 1, 'n').c_str()), b.stext);
}

// Tokens often begin with the type letter and the name's start ("tsched"): the letter is the
// first character of the record's first token, whatever that token holds.
TEST_F(kallsyms_tables, EachRecordGivesItsTypeLetter)
{
	std::mt19937 rng(5);
	const ksym::text_bounds b = host_bounds();
	auto syms = random_symbols(600, rng);
	// Forty equal names with T and t in turn make the letter and the start of the name a frequent
	// sequence, likely to share a token.
	for (int i = 0; i < 40; i++)
		syms.push_back({b.stext + 0x100u * (unsigned)i, i % 2 ? 'T' : 't', "sched_tick"});
	const auto sel = ksym::select_symbols(syms, b);
	const built_table bt(sel);
	bt.install();
	for (size_t i = 0; i < sel.size(); i++) {
		const unsigned long off = kallsyms_symbol_offset(i);
		// The letter is read in two ways, alone and along with the name, and both must give the
		// type that was selected.
		EXPECT_EQ(kallsyms_get_symbol_type((unsigned int)off), sel[i].type) << i;
		char type = 0, name[KSYM_NAME_LEN];
		kallsyms_read_symbol(off, &type, name);
		EXPECT_EQ(type, sel[i].type) << name;
	}
}
