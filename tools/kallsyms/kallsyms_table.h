// The kernel symbol table as the build makes it: the code symbols of a linked image, token-
// compressed into the layout the kernel's lookups read, written out as assembly for the next
// link, and read back for checks. Plain host C++: the tool and the host tests both use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksym {

// The kernel's name buffers hold 127 characters and a NUL.
constexpr size_t max_name_len = 127;
// One marker for every this many records.
constexpr size_t marker_stride = 256;

struct symbol {
	uint32_t addr;
	char type;  // the letter nm shows ('T', 't', 'W', ...)
	std::string name;
};

// The ranges the table lists, ends included: core text, and init text when the image has it.
struct text_bounds {
	uint32_t stext = 0, etext = 0;
	bool has_init = false;
	uint32_t sinittext = 0, einittext = 0;
};

// nm's default output, one "address type name" per line; lines without an address (undefined
// symbols) are skipped. false, with a message, on a line that is neither.
bool parse_nm(std::string_view text, std::vector<symbol> &out, std::string &err);

// The bounds from the symbols _stext, _etext and (both or neither) _sinittext, _einittext.
bool find_bounds(const std::vector<symbol> &syms, text_bounds &bounds, std::string &err);

// The name the code gives a linker symbol. A C++ name is demangled to the function's name
// with its enclosing classes and named namespaces ("name_buf::add"), without parameters,
// template arguments or return type; a function in an anonymous namespace is named as a static
// one would be ("spawn_ksoftirqd"); a lambda is "{lambda#N}" inside its scope; a compiler's
// copy keeps its suffix ("no_context.cold"). Other names, and names the demangler refuses,
// stay as they are.
std::string readable_name(const std::string &name);

// The symbols the table lists, in table order: those in the text ranges (absolute and debug
// symbols and assembler-local ".L" labels excepted), by address, under their readable names;
// among aliases strong before weak, then fewer leading underscores, then input order. Longer
// names are cut to max_name_len characters.
std::vector<symbol> select_symbols(const std::vector<symbol> &all, const text_bounds &bounds);

// The compressed table, field for field as the image holds it.
struct table {
	std::vector<uint32_t> addresses;
	std::vector<uint8_t> names;      // per record: length byte, token indices
	std::vector<uint32_t> markers;   // offset of records 0, 256, 512, ...
	std::vector<uint8_t> token_table;  // 256 NUL-terminated strings
	std::array<uint16_t, 256> token_index{};
};

// Builds the table of selected symbols. Every byte that occurs in a record is its own token;
// the free token numbers go, one at a time, to the most frequent adjacent pair of tokens.
table encode(const std::vector<symbol> &syms);

// Where the assembly puts the table and what it calls it.
struct asm_options {
	std::string prefix;  // before every table name ("" in the image)
	std::string section = ".kallsyms";
	std::string flags = "a";
};

// The table as assembly. Each address is written relative to the start of its text range
// (_stext or _sinittext), so the table's own size never moves what it lists.
std::string emit_asm(const table &t, const text_bounds &bounds, const asm_options &opt);

// Checks that a table read from somewhere is whole: every record, marker and token lies
// inside its array. false, with a message, if not.
bool validate(const table &t, std::string &err);

// The record at byte offset off, expanded (type letter first); off moves past it.
std::string expand(const table &t, size_t &off);

// Byte offset of record pos, through its marker.
size_t record_offset(const table &t, size_t pos);

// The symbol holding addr as the kernel finds it: the first alias of the last address not
// above addr, its size up to the next greater address (or the end of addr's text range).
struct lookup_result {
	bool found;
	size_t pos;
	std::string name;
	char type;
	uint32_t offset, size;
};
lookup_result lookup(const table &t, const text_bounds &bounds, uint32_t addr);

}  // namespace ksym
