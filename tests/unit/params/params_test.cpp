// Command-line parsing into typed parameters: word splitting, name matching, every
// setter and getter, the error messages, and the records the macros lay out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_kernel.h"
#include "slab_host.h"

// Feeds command lines to parse_args() and checks what reaches the typed variables, the log and the
// handler for unknown words. The word-splitting test passes no table, so its words all go to the
// handler; the param_table fixture supplies a table whose records point at its own members,
// written by the setters and read back through the getters. A further test parses into the records
// that the macros below place in the parameter section, and the last ones cover the number helpers
// get_option(), get_options() and memparse(). The prefix is defined ahead of the headers and goes
// in front of the macro names, giving "unitp.level"; core_param() leaves it out.
#define MODULE_PARAM_PREFIX "unitp."
#include <asm/irqflags.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/slab.h>

namespace {

// Every word the parser hands to the unknown-word handler.
std::vector<std::pair<std::string, std::string>> words;
// A null value becomes "<null>" so that a bare word "k" can be told from "k=", whose value is an
// empty string. Returning 0 lets the parse go on to the next word.
int record_word(char *param, char *val)
{
	words.emplace_back(param, val ? val : "<null>");
	return 0;
}

// Parses a private copy, because parse_args() cuts the line up in place. With no table every word
// is unknown and lands in record_word().
std::vector<std::pair<std::string, std::string>> split(const char *line)
{
	words.clear();
	std::string copy = line;
	EXPECT_EQ(parse_args("split", copy.data(), nullptr, 0, record_word), 0);
	return words;
}

using word_list = std::vector<std::pair<std::string, std::string>>;

TEST(parse_args, SplitsWordsWithQuoteRules)
{
	// The first "=" that is not at the start of a word separates name and value, so "k==v" gives
	// "=v". Quotes are dropped where they enclose the whole value or the whole word with its "=",
	// and kept where they begin in the middle of a value, as in k=v"x y".
	struct {
		const char *line;
		word_list expect;
	} cases[] = {
		{"a b=c", {{"a", "<null>"}, {"b", "c"}}},
		{"  lead \t\n trail  ", {{"lead", "<null>"}, {"trail", "<null>"}}},
		{"x=\"hello world\" y", {{"x", "hello world"}, {"y", "<null>"}}},
		{"\"x=a b\" y", {{"x", "a b"}, {"y", "<null>"}}},
		// A quoted word without "=" keeps its closing quote.
		{"\"quoted word\"", {{"quoted word\"", "<null>"}}},
		// "=" at the start of a word does not separate a value.
		{"=foo", {{"=foo", "<null>"}}},
		{"=a=b", {{"=a", "b"}}},
		{"k=", {{"k", ""}}},
		{"k==v a=b=c", {{"k", "=v"}, {"a", "b=c"}}},
		{"k=v\"x y\" z", {{"k", "v\"x y\""}, {"z", "<null>"}}},
		// An unclosed quote runs to the end of the line.
		{"k=\"open rest of line", {{"k", "open rest of line"}}},
		{"k=\"", {{"k", ""}}},
		{"\"", {{"", "<null>"}}},
		{"", {}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(split(c.line), c.expect) << c.line;
}

// A small table of every parameter type, reset before each test.
class param_table : public testing::Test {
protected:
	unsigned char byte_v;
	short short_v;
	unsigned short ushort_v;
	int int_v;
	unsigned int uint_v;
	long long_v;
	unsigned long ulong_v;
	char *charp_v;
	bool bool_v;
	int intbool_v;
	bool invbool_v;
	// Room for seven characters and the terminator: "1234567" fits, "12345678" is refused with
	// -ENOSPC and leaves the old text.
	char string_buf[8];
	kparam_string string_v = {sizeof(string_buf), string_buf};
	int arr[2];
	unsigned int arr_count;
	// Holds at most two elements and reports through arr_count how many were stored; the getter
	// prints just that many.
	kparam_array arr_v = {2, &arr_count, param_set_int, param_get_int, sizeof(int), arr};
	unsigned long arr_nocount[3];
	// Without a count pointer the getter prints the full capacity, so "arr_nocount=7" reads back
	// as "7,0,0".
	kparam_array arr_nocount_v = {3, nullptr, param_set_ulong, param_get_ulong,
				      sizeof(unsigned long), arr_nocount};

	// The records point at members of this same object. Three of them share int_v: "int",
	// "dash-name", which no word can match, and "read_only", whose missing setter makes a write
	// fail with -EPERM. KPARAM_BOOL_BYTE marks the two records whose variable is a bool rather
	// than an int.
	kernel_param table[16] = {
		{"byte", 0, 0, param_set_byte, param_get_byte, {&byte_v}},
		{"short", 0, 0, param_set_short, param_get_short, {&short_v}},
		{"ushort", 0, 0, param_set_ushort, param_get_ushort, {&ushort_v}},
		{"int", 0, 0, param_set_int, param_get_int, {&int_v}},
		{"uint", 0, 0, param_set_uint, param_get_uint, {&uint_v}},
		{"long", 0, 0, param_set_long, param_get_long, {&long_v}},
		{"ulong", 0, 0, param_set_ulong, param_get_ulong, {&ulong_v}},
		{"charp", 0, 0, param_set_charp, param_get_charp, {&charp_v}},
		{"bool", 0, KPARAM_BOOL_BYTE, param_set_bool, param_get_bool, {&bool_v}},
		{"int_bool", 0, 0, param_set_bool, param_get_bool, {&intbool_v}},
		{"invbool", 0, KPARAM_BOOL_BYTE, param_set_invbool, param_get_invbool, {&invbool_v}},
		{"string", 0, 0, param_set_copystring, param_get_string, {&string_v}},
		{"arr", 0, 0, param_array_set, param_array_get, {&arr_v}},
		{"arr_nocount", 0, 0, param_array_set, param_array_get, {&arr_nocount_v}},
		{"dash-name", 0, 0, param_set_int, param_get_int, {&int_v}},
		{"read_only", 0, 0, nullptr, param_get_int, {&int_v}},
	};

	// Tests also call this between their cases, so that a value left by one line cannot pass for
	// the result of the next.
	void SetUp() override
	{
		byte_v = 0;
		short_v = 0;
		ushort_v = 0;
		int_v = 0;
		uint_v = 0;
		long_v = 0;
		ulong_v = 0;
		charp_v = nullptr;
		bool_v = false;
		intbool_v = 0;
		invbool_v = false;
		strcpy(string_buf, "init");
		arr[0] = arr[1] = 0;
		// No count the two-element array can have, so a later 1 or 2 must have been written by the
		// setter.
		arr_count = 99;
		memset(arr_nocount, 0, sizeof(arr_nocount));
	}
	void TearDown() override
	{
		// Some tests switch the allocator off; the next one must find it on again.
		host_set_slab_available(true);
	}

	// The line is kept in a member because a charp parameter may go on pointing into it after the
	// parse. The next call replaces the text, and with it what such a pointer sees. Without a
	// handler an unknown word fails with -ENOENT.
	int parse(const char *line, int (*unknown)(char *, char *) = nullptr)
	{
		line_buf = line;
		return parse_args("test", line_buf.data(), table, ARRAY_SIZE(table), unknown);
	}

	std::string get(const char *name)
	{
		for (auto &kp : table) {
			if (strcmp(kp.name, name) == 0) {
				char page[4096];
				// The returned length bounds the string, not a terminator, so a byte parameter
				// holding 0 still reads back as one character.
				int n = kp.get(page, &kp);
				EXPECT_GE(n, 0) << name;
				return n < 0 ? "<error>" : std::string(page, n);
			}
		}
		ADD_FAILURE() << "no parameter " << name;
		return "";
	}

	std::string line_buf;
};

TEST_F(param_table, TypedSettersParseCheckRangeAndFormat)
{
	// A refused value must leave the variable as SetUp() made it, so "short=32768" shows "0".
	// invbool prints the negation of what it stores, so its reset value false shows as "Y".
	// Numbers take the usual base prefixes: "-017" is octal and gives -15. The byte getter prints
	// a character, so 0x41 shows as "A".
	struct {
		const char *word;
		int ret;
		const char *name;
		const char *shown;  // getter output after the word
	} cases[] = {
		{"byte=0x41", 0, "byte", "A"},
		{"byte=255", 0, "byte", "\xff"},
		{"byte=256", -EINVAL, "byte", "\0"},
		{"byte=-1", -EINVAL, "byte", "\0"},
		{"short=-32768", 0, "short", "-32768"},
		{"short=32768", -EINVAL, "short", "0"},
		{"ushort=65535", 0, "ushort", "65535"},
		{"ushort=65536", -EINVAL, "ushort", "0"},
		{"int=-017", 0, "int", "-15"},
		{"int=12abc", -EINVAL, "int", "0"},
		{"int=", -EINVAL, "int", "0"},
		{"int", -EINVAL, "int", "0"},
		{"int=7\n", 0, "int", "7"},
		{"uint=4294967295", 0, "uint", "4294967295"},
		{"uint=-1", -EINVAL, "uint", "0"},
		{"long=-0x7fffffff", 0, "long", "-2147483647"},
		{"ulong=0xffffffff", 0, "ulong", "4294967295"},
		{"bool=yes", 0, "bool", "Y"},
		{"bool=N", 0, "bool", "N"},
		{"bool=on", -EINVAL, "bool", "N"},
		{"bool", 0, "bool", "Y"},
		{"int_bool=1", 0, "int_bool", "Y"},
		{"invbool=y", 0, "invbool", "Y"},
		{"invbool=0", 0, "invbool", "N"},
		{"invbool=x", -EINVAL, "invbool", "Y"},
		{"string=1234567", 0, "string", "1234567"},
		{"string=12345678", -ENOSPC, "string", "init"},
		{"string", -EINVAL, "string", "init"},
		{"arr=1,-2", 0, "arr", "1,-2"},
		{"arr=5", 0, "arr", "5"},
		{"arr_nocount=7", 0, "arr_nocount", "7,0,0"},
		{"read_only=1", -EPERM, "read_only", "0"},
	};
	for (const auto &c : cases) {
		SetUp();
		EXPECT_EQ(parse(c.word), c.ret) << c.word;
		// An expected "\0" looks like an empty C string here, so it is turned into the single zero
		// character that the byte getter returns.
		std::string shown = c.shown[0] ? c.shown : std::string(1, '\0');
		EXPECT_EQ(get(c.name), shown) << c.word;
	}
}

TEST_F(param_table, BoolStorageFollowsTheByteFlag)
{
	// The upper bytes are filled so that a setter writing one byte would leave 0x55aa0001; exactly
	// 1 shows that the whole int was written.
	intbool_v = 0x55aa0000;
	EXPECT_EQ(parse("int_bool=y bool=y"), 0);
	EXPECT_EQ(intbool_v, 1);
	EXPECT_TRUE(bool_v);
	EXPECT_EQ(parse("int_bool=n"), 0);
	EXPECT_EQ(intbool_v, 0);
	EXPECT_EQ(parse("invbool=y"), 0);
	EXPECT_FALSE(invbool_v) << "invbool stores the negation";
}

TEST_F(param_table, DashesInTheWordMatchUnderscoresInTheName)
{
	EXPECT_EQ(parse("int-bool=1"), 0);
	EXPECT_EQ(intbool_v, 1);

	// Only the word's side is converted: a "-" in the name never matches.
	words.clear();
	// The handler receives the word as typed, dash included. "in" and "intx" show that a name must
	// match in full, neither as a prefix nor with a tail.
	EXPECT_EQ(parse("dash-name=3 dash_name=4 in=5 intx=6", record_word), 0);
	EXPECT_EQ(words, (word_list{{"dash-name", "3"}, {"dash_name", "4"}, {"in", "5"},
				   {"intx", "6"}}));
	EXPECT_EQ(int_v, 0);
}

TEST_F(param_table, ErrorsStopTheParseAndSayWhy)
{
	// Where a setter has a message of its own, it comes before the parser's line. A word without a
	// value appears there as an empty pair of quotes. Each line ends in "int=5", which must not
	// take effect.
	struct {
		const char *line;
		int ret;
		const char *log;
	} cases[] = {
		{"nosuch=1 int=5", -ENOENT, "<3>test: Unknown parameter `nosuch'\n"},
		{"string=far_too_long int=5", -ENOSPC,
		 "<3>string: string doesn't fit in 7 chars.\n"
		 "<3>test: `far_too_long' too large for parameter `string'\n"},
		{"byte=300 int=5", -EINVAL, "<3>test: `300' invalid for parameter `byte'\n"},
		{"int int=5", -EINVAL, "<3>test: `' invalid for parameter `int'\n"},
		{"charp int=5", -EINVAL,
		 "<3>charp: string parameter expected\n<3>test: `' invalid for parameter `charp'\n"},
		{"arr int=5", -EINVAL, "<3>arr: expects arguments\n<3>test: `' invalid for parameter `arr'\n"},
	};
	for (const auto &c : cases) {
		SetUp();
		// The log is compared as a whole, so text from the case before must go first.
		host_log_clear();
		EXPECT_EQ(parse(c.line), c.ret) << c.line;
		EXPECT_EQ(host_log(), c.log) << c.line;
		EXPECT_EQ(int_v, 0) << "words after a failure are not parsed: " << c.line;
	}
}

TEST_F(param_table, UnknownHandlerDecidesForUnknownWords)
{
	words.clear();
	// The table is tried first: "int" reaches its setter although unknown words stand on both
	// sides of it.
	EXPECT_EQ(parse("zz=1 int=3 yy", record_word), 0);
	EXPECT_EQ(words, (word_list{{"zz", "1"}, {"yy", "<null>"}}));
	EXPECT_EQ(int_v, 3);

	// An error from the handler is reported and returned just like one from a setter.
	auto refuse = [](char *, char *) { return -ENOSPC; };
	EXPECT_EQ(parse("zz=abc", refuse), -ENOSPC);
	EXPECT_NE(host_log().find("<3>test: `abc' too large for parameter `zz'\n"), std::string::npos);
}

TEST_F(param_table, ArrayStopsAtCapacityKeepingWhatItStored)
{
	// Elements are stored as they are read, so 1 and 2 are in place when the third finds no room.
	EXPECT_EQ(parse("arr=1,2,3"), -EINVAL);
	EXPECT_NE(host_log().find("<3>arr: can only take 2 arguments\n"), std::string::npos);
	EXPECT_EQ(arr_count, 2u);
	EXPECT_EQ(arr[0], 1);
	EXPECT_EQ(arr[1], 2);

	SetUp();
	EXPECT_EQ(parse("arr=4,x"), -EINVAL);
	EXPECT_EQ(arr_count, 1u);
	EXPECT_EQ(arr[0], 4);
	// The getter follows arr_count, so the element that failed is not shown.
	EXPECT_EQ(get("arr"), "4");

	SetUp();
	EXPECT_EQ(parse("arr=1,"), -EINVAL) << "an empty element is not a number";
	EXPECT_EQ(arr_count, 1u);
}

TEST_F(param_table, CharpCopiesOnceTheAllocatorIsUp)
{
	// KPARAM_CHARP_MAX is the greatest length accepted, not counting the terminator; one character
	// more gives -ENOSPC.
	std::string long_ok(KPARAM_CHARP_MAX, 'a');
	EXPECT_EQ(parse(("charp=" + long_ok).c_str()), 0);
	ASSERT_NE(charp_v, nullptr);
	EXPECT_EQ(charp_v, std::string(long_ok));
	// A pointer outside the line buffer proves that the value was copied; the copy is then this
	// test's to free.
	EXPECT_TRUE(charp_v < line_buf.data() || charp_v > line_buf.data() + line_buf.size());
	kfree(charp_v);

	EXPECT_EQ(parse(("charp=" + long_ok + "a").c_str()), -ENOSPC);
	EXPECT_NE(host_log().find("<3>charp: string parameter too long\n"), std::string::npos);

	// Before the allocator exists the value stays in the command line.
	host_set_slab_available(false);
	EXPECT_EQ(parse("charp=\"two words\""), 0);
	// The value starts at index 7: six characters of "charp=" and the opening quote.
	EXPECT_EQ(charp_v, line_buf.data() + 7);
	EXPECT_STREQ(charp_v, "two words");
	EXPECT_EQ(get("charp"), "two words");
}

TEST_F(param_table, CharpArrayElementsKeepTheirOwnPieces)
{
	char *names[3] = {};
	unsigned int n = 0;
	kparam_array names_v = {3, &n, param_set_charp, param_get_charp, sizeof(char *), names};
	kernel_param kp = {"names", 0, 0, param_array_set, param_array_get, {&names_v}};

	host_set_slab_available(false);
	// With the allocator off the elements point into this array, so the commas must have been
	// turned into terminators for "ab" to end where it does.
	char line[] = "names=ab,cd,ef";
	EXPECT_EQ(parse_args("test", line, &kp, 1, nullptr), 0);
	ASSERT_EQ(n, 3u);
	EXPECT_STREQ(names[0], "ab");
	EXPECT_STREQ(names[1], "cd");
	EXPECT_STREQ(names[2], "ef");
	char page[4096];
	// Three names of two characters and two commas make 8; the terminator is not counted.
	EXPECT_EQ(param_array_get(page, &kp), 8);
	EXPECT_STREQ(page, "ab,cd,ef");
}

TEST_F(param_table, WarnsWhenASetterEnablesInterrupts)
{
	auto enables = [](char *, char *) {
		local_irq_enable();
		return 0;
	};
	unsigned long flags;
	// Interrupts have to be off before the parse, or the handler turning them on would be no
	// change to notice.
	local_irq_save(flags);
	// The parse still succeeds: the changed interrupt state is warned about, not treated as an
	// error.
	EXPECT_EQ(parse("sneaky", enables), 0);
	local_irq_restore(flags);
	EXPECT_EQ(host_log(), "<4>parse_args(): option 'sneaky' enabled irq's!\n");
}

} // namespace

// Records laid out by the macros, found through the section bounds.
static int level = 3;
module_param(level, int, 0644);
static bool verbose;
module_param(verbose, bool, 0);
static int quiet_int;
// A bool parameter over an int variable: its record carries no KPARAM_BOOL_BYTE flag, so the
// setter writes a full int.
module_param_named(quiet, quiet_int, bool, 0600);
static bool enabled = true;
// Stores the negation: giving "unitp.disabled" makes `enabled` false.
module_param_named(disabled, enabled, invbool, 0);
static int list[3];
static unsigned int list_n;
module_param_array(list, int, &list_n, 0444);
static char label[6] = "none";
// The size includes the terminator, which leaves five characters for the text.
module_param_string(label, label, sizeof(label), 0);
static long core_var;
core_param(unit_core, core_var, long, 0);

namespace {

// Walks the records between the section's bounds, which also hold parameters from outside this
// file; returns null when no name matches.
kernel_param *find_param(const char *name)
{
	for (kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (strcmp(kp->name, name) == 0)
			return kp;
	}
	return nullptr;
}

TEST(module_param, MacrosLayRecordsIntoTheParamSection)
{
	kernel_param *lv = find_param("unitp.level");
	ASSERT_NE(lv, nullptr);
	EXPECT_EQ(lv->perm, 0644);
	EXPECT_EQ(lv->flags, 0);
	EXPECT_EQ(lv->arg, &level);
	EXPECT_EQ(lv->set, param_set_int);

	ASSERT_NE(find_param("unitp.verbose"), nullptr);
	EXPECT_EQ(find_param("unitp.verbose")->flags, KPARAM_BOOL_BYTE);
	ASSERT_NE(find_param("unitp.quiet"), nullptr);
	EXPECT_EQ(find_param("unitp.quiet")->flags, 0) << "an int-backed bool";
	ASSERT_NE(find_param("unit_core"), nullptr) << "core parameters have no prefix";

	// "unitp.verbose" and "unitp.disabled" have no value and count as yes. "unit-core" reaches
	// unit_core because dashes in the word are read as underscores.
	char line[] = "unitp.level=9 unitp.verbose unitp.quiet=y unitp.disabled "
		      "unitp.list=4,5 unitp.label=\"a b\" unit-core=-2";
	unsigned count = __stop___param - __start___param;
	EXPECT_EQ(parse_args("unit", line, __start___param, count, nullptr), 0);
	EXPECT_EQ(level, 9);
	EXPECT_TRUE(verbose);
	EXPECT_EQ(quiet_int, 1);
	EXPECT_FALSE(enabled);
	EXPECT_EQ(list_n, 2u);
	EXPECT_EQ(list[0], 4);
	EXPECT_EQ(list[1], 5);
	EXPECT_STREQ(label, "a b");
	EXPECT_EQ(core_var, -2);
}

TEST(cmdline, GetOptionReportsWhatFollowsTheNumber)
{
	// The result tells what follows: 0 no number, 1 a number alone, 2 a number and a comma, which
	// is skipped, 3 a number and a hyphen, which stays. So "0x10,5" leaves "5", but "-3-7" leaves
	// "-7".
	struct {
		const char *text;
		int ret, value;
		const char *rest;
	} cases[] = {
		{"", 0, -1, ""},
		{"abc", 0, -1, "abc"},
		{"12", 1, 12, ""},
		{"0x10,5", 2, 16, "5"},
		{"-3-7", 3, -3, "-7"},
		{"010 x", 1, 8, " x"},
	};
	for (const auto &c : cases) {
		std::string buf = c.text;
		char *p = buf.data();
		// -1 stays in place when no number is found, which shows that the result was not written.
		int value = -1;
		EXPECT_EQ(get_option(&p, &value), c.ret) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
		EXPECT_STREQ(p, c.rest) << c.text;
	}
	char *none = nullptr;
	int v;
	EXPECT_EQ(get_option(&none, &v), 0);
}

TEST(cmdline, GetOptionsExpandsRangesWithinTheArray)
{
	// nints counts the slot for the count too: with 3, "1,2,3" stores two values and leaves "3". A
	// range that runs downwards, such as "5-2", stops the parse and adds nothing.
	struct {
		const char *text;
		int nints;
		std::vector<int> got;  // count, then values
		const char *rest;
	} cases[] = {
		{"1-4,7", 8, {5, 1, 2, 3, 4, 7}, ""},
		{"3-3,9", 8, {2, 3, 9}, ""},
		{"1,2,3", 3, {2, 1, 2}, "3"},
		{"5-2", 8, {0}, "2"},
		// A range longer than the array fills it and counts only what is there.
		{"1-100", 4, {3, 1, 2, 3}, "100"},
		{"x", 4, {0}, "x"},
	};
	for (const auto &c : cases) {
		std::vector<int> ints(c.nints, -1);
		const char *rest = get_options(c.text, c.nints, ints.data());
		// The count is checked against the array first, because the copy below uses it as a
		// length.
		ASSERT_GE(ints[0], 0) << c.text;
		ASSERT_LT(ints[0], c.nints) << c.text;
		std::vector<int> got(ints.begin(), ints.begin() + 1 + ints[0]);
		EXPECT_EQ(got, c.got) << c.text;
		EXPECT_STREQ(rest, c.rest) << c.text;
	}
}

TEST(cmdline, MemparseScalesBySuffix)
{
	// "T" is no suffix here: it stays in the rest and the value is not scaled. The last case goes
	// from 2^33 to 2^43, which a 32-bit result could not hold.
	struct {
		const char *text;
		unsigned long long value;
		const char *rest;
	} cases[] = {
		{"64M", 67108864ULL, ""},
		{"0x10k", 16384ULL, ""},
		{"5T", 5ULL, "T"},
		{"2g@1", 2ULL << 30, "@1"},
		{"8589934592K", 8589934592ULL << 10, ""},
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(memparse(c.text, &end), c.value) << c.text;
		EXPECT_STREQ(end, c.rest) << c.text;
	}
	// The end pointer may be null when the caller does not need the rest.
	EXPECT_EQ(memparse("1m", nullptr), 1048576ULL);
}

} // namespace
