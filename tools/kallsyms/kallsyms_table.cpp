// Selection, compression, assembly output and read-back of the kernel symbol table.
#include "kallsyms_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace ksym {

namespace {

// Turns a symbol list into a compressed table, writes that table as assembly and looks addresses
// up in it. The symbols come from parse_nm or another reader; find_bounds gives the text ranges,
// select_symbols filters, renames and sorts, and encode packs the result for emit_asm. lookup
// finds an address by binary search, so it needs the ascending order select_symbols makes, then
// decodes one record through record_offset and expand. Those two check no bounds: a table read
// from elsewhere has to pass validate first.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into at most four words (a fourth means the line is not nm's).
size_t split_words(std::string_view line, std::string_view words[4])
{
	size_t n = 0, i = 0;
	while (n < 4) {
		while (i < line.size() && is_space(line[i]))
			i++;
		if (i == line.size())
			break;
		size_t start = i;
		while (i < line.size() && !is_space(line[i]))
			i++;
		words[n++] = line.substr(start, i - start);
	}
	return n;
}

// Sixteen digits are allowed so that zero-padded 64-bit addresses parse; v cannot overflow at that
// length, and a value above 32 bits is refused. out is set only on success.
bool parse_hex32(std::string_view s, uint32_t &out)
{
	if (s.empty() || s.size() > 16)
		return false;
	uint64_t v = 0;
	for (char c : s) {
		int d;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (c >= 'a' && c <= 'f')
			d = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			d = c - 'A' + 10;
		else
			return false;
		v = v << 4 | (uint64_t)d;
	}
	if (v > UINT32_MAX)
		return false;
	out = (uint32_t)v;
	return true;
}

const symbol *find_symbol(const std::vector<symbol> &syms, std::string_view name)
{
	for (const symbol &s : syms)
		if (s.name == name)
			return &s;
	return nullptr;
}

// Both ends are included, so a symbol exactly at etext still counts as text.
bool in_core(const text_bounds &b, uint32_t addr) { return addr >= b.stext && addr <= b.etext; }

bool in_init(const text_bounds &b, uint32_t addr)
{
	return b.has_init && addr >= b.sinittext && addr <= b.einittext;
}

// Absolute symbols are numbers, not places in the text; debug symbols are no code.
bool listable_type(char type)
{
	switch (type) {
	case 'a': case 'A': case 'N': case 'n': case 'U': case '-': case '?':
		return false;
	}
	return true;
}

bool is_weak(char type) { return type == 'W' || type == 'w' || type == 'V' || type == 'v'; }

size_t leading_underscores(const std::string &name)
{
	size_t n = 0;
	while (n < name.size() && name[n] == '_')
		n++;
	return n;
}

// Decides whether a name may stand inside an assembly comment; without '*' and '/' it cannot close
// the comment early.
bool plain_name(const std::string &name)
{
	for (char c : name) {
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			  c == '_' || c == '.' || c == '$';
		if (!ok)
			return false;
	}
	return true;
}

// fmt must take exactly one unsigned long long. Output is cut at 31 characters; the longest format
// here, the _sinittext line with eight hex digits, needs 30.
void append_format(std::string &out, const char *fmt, unsigned long long v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), fmt, v);
	out += buf;
}

void emit_label(std::string &out, const std::string &name)
{
	out += "\t.globl " + name + "\n\t.type " + name + ", @object\n" + name + ":\n";
}

// The size is measured from the label to the current position, so this has to follow the data
// directly, before any alignment padding.
void emit_size(std::string &out, const std::string &name)
{
	out += "\t.size " + name + ", . - " + name + "\n";
}

// One line of comma-separated byte values.
void emit_bytes(std::string &out, const uint8_t *p, size_t n)
{
	out += "\t.byte ";
	for (size_t i = 0; i < n; i++) {
		if (i)
			out += ',';
		append_format(out, "%llu", p[i]);
	}
	out += '\n';
}

}  // namespace

// Appends to out; when a line fails, the symbols of the lines before it stay there.
bool parse_nm(std::string_view text, std::vector<symbol> &out, std::string &err)
{
	size_t line_no = 0;
	while (!text.empty()) {
		size_t nl = text.find('\n');
		std::string_view line = text.substr(0, nl);
		text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
		line_no++;

		std::string_view w[4];
		size_t n = split_words(line, w);
		if (n == 0)
			continue;
		// A line such as "U printk" has just a type letter and a name.
		if (n == 2 && w[0].size() == 1)
			continue;  // undefined: no address
		uint32_t addr;
		// Four words also fail here, so a demangled name with spaces in it is an error, not a cut
		// name.
		if (n != 3 || w[1].size() != 1 || !parse_hex32(w[0], addr)) {
			err = "line " + std::to_string(line_no) + " is not \"address type name\": " + std::string(line);
			return false;
		}
		out.push_back({addr, w[1][0], std::string(w[2])});
	}
	return true;
}

bool find_bounds(const std::vector<symbol> &syms, text_bounds &b, std::string &err)
{
	const symbol *s = find_symbol(syms, "_stext"), *e = find_symbol(syms, "_etext");
	const symbol *si = find_symbol(syms, "_sinittext"), *ei = find_symbol(syms, "_einittext");
	if (!s || !e) {
		err = "no _stext and _etext among the symbols";
		return false;
	}
	// The init range is optional, but half of one is refused.
	if (!si != !ei) {
		err = "only one of _sinittext and _einittext among the symbols";
		return false;
	}
	b = {};
	b.stext = s->addr;
	b.etext = e->addr;
	if (si) {
		b.has_init = true;
		b.sinittext = si->addr;
		b.einittext = ei->addr;
	}
	if (b.etext < b.stext || (b.has_init && b.einittext < b.sinittext)) {
		err = "a text range ends before it starts";
		return false;
	}
	return true;
}

// Example: "_ZN3foo3barEi.cold" demangles without its suffix to "foo::bar(int)" and comes back as
// "foo::bar.cold". A name that cannot be demangled or reduced is returned unchanged.
std::string readable_name(const std::string &name)
{
	if (name.compare(0, 2, "_Z") != 0)
		return name;
	// A compiler's copy of a function (".cold", ".constprop.0") keeps its suffix.
	size_t dot = name.find('.');
	const std::string base = name.substr(0, dot);
	const std::string suffix = dot == std::string::npos ? "" : name.substr(dot);
	int status = 0;
	char *raw = abi::__cxa_demangle(base.c_str(), nullptr, nullptr, &status);
	if (status != 0 || !raw)
		return name;
	std::string full = raw;
	// __cxa_demangle allocates its result with malloc, so it is copied and then freed here.
	std::free(raw);

	// A file-local function is named as a static one would be.
	const std::string anonymous = "(anonymous namespace)::";
	// This must happen before the scan below, which would take "(anonymous namespace)" for a
	// parameter list.
	for (size_t at; (at = full.find(anonymous)) != std::string::npos;)
		full.erase(at, anonymous.size());

	// Leave out template arguments, parameter lists (the lambdas' too), a template
	// function's return type before the name and the qualifiers after its parameters.
	std::string out;
	// nest counts open parentheses and angle brackets, whose contents are dropped; braces counts
	// the open braces of lambda names, whose text is kept.
	// "foo(int)::{lambda(int)#1}::operator()(int) const" becomes "foo::{lambda#1}::operator".
	int nest = 0, braces = 0;
	for (size_t i = 0; i < full.size(); i++) {
		char c = full[i];
		if (c == '(' || c == '<') {
			nest++;
		} else if (c == ')' || c == '>') {
			// Unbalanced brackets, as in "operator->", give up and keep the mangled name.
			if (--nest < 0)
				return name;
			// A closing parenthesis at the outer level ends the name unless "::" follows, which
			// means the function only encloses what is being named.
			if (!nest && !braces && c == ')' && full.compare(i + 1, 2, "::") != 0)
				break;
		} else if (nest) {
			continue;
		} else if (c == ' ' && !braces) {
			// A space at the outer level ends a return type: in "int foo<int>(int)" the collected
			// "int" is thrown away and "foo" starts afresh.
			out.clear();
		} else {
			braces += c == '{' ? 1 : c == '}' ? -1 : 0;
			out += c;
		}
	}
	if (nest > 0 || braces || out.empty())
		return name;
	return out + suffix;
}

std::vector<symbol> select_symbols(const std::vector<symbol> &all, const text_bounds &b)
{
	std::vector<symbol> out;
	for (const symbol &s : all) {
		// Assembler-local labels (jump targets kept by some libraries) would hide the
		// function around them.
		if (s.name.empty() || !listable_type(s.type) || s.name.compare(0, 2, ".L") == 0)
			continue;
		if (!in_core(b, s.addr) && !in_init(b, s.addr))
			continue;
		out.push_back(s);
		out.back().name = readable_name(s.name);
		// The cut keeps each record within the limit validate applies, which is one more for the
		// type letter.
		if (out.back().name.size() > max_name_len)
			out.back().name.resize(max_name_len);
	}
	// The first alias is the one a lookup reports: prefer the name a reader knows.
	std::stable_sort(out.begin(), out.end(), [](const symbol &x, const symbol &y) {
		// Ascending addresses are what lookup and validate depend on. At one address, strong
		// symbols precede weak ones, then fewer leading underscores win: "do_sync" comes before
		// "__do_sync". Full ties keep their input order.
		if (x.addr != y.addr)
			return x.addr < y.addr;
		if (is_weak(x.type) != is_weak(y.type))
			return !is_weak(x.type);
		return leading_underscores(x.name) < leading_underscores(y.name);
	});
	return out;
}

// Compresses by pair replacement: byte values that no record uses become tokens for frequent
// pairs, and a later token may be built from earlier ones. syms must already be sorted, as the
// addresses are stored in the given order.
table encode(const std::vector<symbol> &syms)
{
	// Each record starts as its bytes: the type letter, then the name.
	std::vector<std::vector<uint8_t>> recs;
	recs.reserve(syms.size());
	std::array<std::string, 256> tokens;
	std::array<bool, 256> used{};
	for (const symbol &s : syms) {
		std::vector<uint8_t> r;
		r.push_back((uint8_t)s.type);
		r.insert(r.end(), s.name.begin(), s.name.end());
		for (uint8_t c : r)
			used[c] = true;
		recs.push_back(std::move(r));
	}
	for (unsigned c = 1; c < 256; c++)
		if (used[c])
			tokens[c] = std::string(1, (char)c);
	used[0] = true;  // a NUL ends a token string, so it can be no token of its own

	// One counter for each pair of adjacent bytes, indexed by first << 8 | second; overlapping
	// pairs count too, so "aaa" counts "aa" twice.
	std::vector<uint32_t> pairs(65536);
	for (const auto &r : recs)
		for (size_t i = 0; i + 1 < r.size(); i++)
			pairs[r[i] << 8 | r[i + 1]]++;

	for (unsigned t = 0; t < 256; t++) {
		if (used[t])
			continue;
		// The most frequent pair (the lowest on a tie) becomes token t; a pair seen once
		// would cost more in the token table than it saves.
		unsigned best = 0;
		for (unsigned p = 1; p < pairs.size(); p++)
			if (pairs[p] > pairs[best])
				best = p;
		if (pairs[best] < 2)
			break;
		const uint8_t a = (uint8_t)(best >> 8), b = (uint8_t)best;
		// The token stores its full text, not the two codes, so expand needs one table access per
		// byte and no recursion.
		tokens[t] = tokens[a] + tokens[b];
		used[t] = true;

		// Replace left to right, keeping the pair counts exact: the sequence is always the
		// rewritten part r[0, w) followed by the untouched rest r[i, end).
		for (auto &r : recs) {
			size_t w = 0, i = 0;
			while (i < r.size()) {
				if (i + 1 < r.size() && r[i] == a && r[i + 1] == b) {
					pairs[best]--;
					// The left neighbour is read from the rewritten part, since it may itself have
					// just become t. For "aaaa" with the pair "aa", the second match moves a count
					// from (t, a) to (t, t).
					if (w) {
						pairs[r[w - 1] << 8 | a]--;
						pairs[r[w - 1] << 8 | t]++;
					}
					if (i + 2 < r.size()) {
						pairs[b << 8 | r[i + 2]]--;
						pairs[t << 8 | r[i + 2]]++;
					}
					r[w++] = (uint8_t)t;
					i += 2;
				} else {
					r[w++] = r[i++];
				}
			}
			r.resize(w);
		}
	}

	table out;
	out.addresses.reserve(syms.size());
	for (size_t i = 0; i < recs.size(); i++) {
		// A marker holds the byte offset of every marker_stride-th record, so that record_offset
		// need not walk from the start.
		if (i % marker_stride == 0)
			out.markers.push_back((uint32_t)out.names.size());
		out.addresses.push_back(syms[i].addr);
		out.names.push_back((uint8_t)recs[i].size());
		out.names.insert(out.names.end(), recs[i].begin(), recs[i].end());
	}
	// Codes without a token still get an empty string and a valid index, so all 256 entries can be
	// read.
	for (unsigned t = 0; t < 256; t++) {
		out.token_index[t] = (uint16_t)out.token_table.size();
		out.token_table.insert(out.token_table.end(), tokens[t].begin(), tokens[t].end());
		out.token_table.push_back(0);
	}
	return out;
}

std::string emit_asm(const table &t, const text_bounds &bounds, const asm_options &opt)
{
	const std::string p = opt.prefix;
	std::string out = "/* The image's code symbols, made by the kallsyms tool. */\n";
	out += "\t.section " + opt.section + ",\"" + opt.flags + "\"\n";

	out += "\t.balign 4\n";
	emit_label(out, p + "kallsyms_addresses");
	for (uint32_t a : t.addresses) {
		// Offsets from a linker symbol leave the final address to the linker, so the entries
		// follow the text if it moves.
		if (in_core(bounds, a))
			append_format(out, "\t.long _stext + 0x%llx", a - bounds.stext);
		else if (in_init(bounds, a))
			append_format(out, "\t.long _sinittext + 0x%llx", a - bounds.sinittext);
		else
			append_format(out, "\t.long 0x%llx", a);
		out += '\n';
	}
	emit_size(out, p + "kallsyms_addresses");

	emit_label(out, p + "kallsyms_num_syms");
	append_format(out, "\t.long %llu\n", t.addresses.size());
	emit_size(out, p + "kallsyms_num_syms");

	// One record a line, its name beside it where a comment can hold it.
	emit_label(out, p + "kallsyms_names");
	size_t off = 0;
	while (off < t.names.size()) {
		size_t start = off;
		std::string rec = expand(t, off);
		emit_bytes(out, &t.names[start], off - start);
		// Inserted before the newline that emit_bytes has just written.
		if (!rec.empty() && plain_name(rec))
			out.insert(out.size() - 1, "\t/* " + rec.substr(0, 1) + " " + rec.substr(1) + " */");
	}
	emit_size(out, p + "kallsyms_names");

	out += "\t.balign 4\n";
	emit_label(out, p + "kallsyms_markers");
	for (uint32_t m : t.markers)
		append_format(out, "\t.long %llu\n", m);
	emit_size(out, p + "kallsyms_markers");

	emit_label(out, p + "kallsyms_token_table");
	for (unsigned i = 0; i < 256; i++) {
		const uint8_t *s = &t.token_table[t.token_index[i]];
		size_t n = 0;
		while (s[n])
			n++;
		emit_bytes(out, s, n + 1);
	}
	emit_size(out, p + "kallsyms_token_table");

	out += "\t.balign 2\n";
	emit_label(out, p + "kallsyms_token_index");
	for (uint16_t i : t.token_index)
		append_format(out, "\t.short %llu\n", i);
	emit_size(out, p + "kallsyms_token_index");
	out += "\t.section .note.GNU-stack,\"\",@progbits\n";  // no executable stack wanted
	return out;
}

// Establishes what expand, record_offset and lookup take for granted. Surplus markers and bytes
// after the last record are accepted, and a table without symbols passes.
bool validate(const table &t, std::string &err)
{
	const size_t n = t.addresses.size();
	const size_t want_markers = (n + marker_stride - 1) / marker_stride;
	if (t.markers.size() < want_markers) {
		err = "too few markers";
		return false;
	}
	// Token strings come first because expand, called below, reads each one up to its NUL.
	for (size_t i = 0; i < 256; i++) {
		size_t at = t.token_index[i];
		while (at < t.token_table.size() && t.token_table[at])
			at++;
		if (at >= t.token_table.size()) {
			err = "token " + std::to_string(i) + " runs past the token table";
			return false;
		}
	}
	size_t off = 0;
	for (size_t i = 0; i < n; i++) {
		if (i && t.addresses[i] < t.addresses[i - 1]) {
			err = "addresses out of order at record " + std::to_string(i);
			return false;
		}
		if (i % marker_stride == 0 && t.markers[i / marker_stride] != off) {
			err = "marker " + std::to_string(i / marker_stride) + " misses its record";
			return false;
		}
		// Checks the length byte and then the record's body, subtracting so that nothing can wrap.
		if (off >= t.names.size() || t.names.size() - off - 1 < t.names[off]) {
			err = "record " + std::to_string(i) + " runs past the names";
			return false;
		}
		size_t next = off;
		std::string s = expand(t, next);
		if (s.empty() || s.size() > max_name_len + 1) {
			err = "record " + std::to_string(i) + " expands to " + std::to_string(s.size()) +
			      " characters";
			return false;
		}
		off = next;
	}
	return true;
}

// off must stand on a record's length byte and moves to the next record. With bytes 2, x, y, where
// x stands for "t" and y for "foo", the result is "tfoo" and off grows by 3.
std::string expand(const table &t, size_t &off)
{
	size_t len = t.names[off];
	std::string s;
	for (size_t i = 0; i < len; i++)
		s += (const char *)&t.token_table[t.token_index[t.names[off + 1 + i]]];
	off += len + 1;
	return s;
}

// Jumps to the nearest marker at or before pos, then steps over the remaining pos % marker_stride
// records by their length bytes. pos must be below the number of symbols.
size_t record_offset(const table &t, size_t pos)
{
	size_t off = t.markers[pos / marker_stride];
	for (size_t i = 0; i < pos % marker_stride; i++)
		off += t.names[off] + 1;
	return off;
}

lookup_result lookup(const table &t, const text_bounds &bounds, uint32_t addr)
{
	lookup_result r{};
	const auto &a = t.addresses;
	// Addresses outside the text, or before the first symbol, return with found false. The last
	// test also gives the search its starting condition, a[0] <= addr.
	if ((!in_core(bounds, addr) && !in_init(bounds, addr)) || a.empty() || addr < a[0])
		return r;
	size_t low = 0, high = a.size();
	// Throughout, a[low] <= addr, and high is either the table's end or an entry above addr.
	while (high - low > 1) {
		size_t mid = low + (high - low) / 2;
		if (a[mid] <= addr)
			low = mid;
		else
			high = mid;
	}
	// The search lands on the last of several aliases; step back to the first, the one the sort
	// prefers. With 0x100, 0x100, 0x140 and address 0x120, low goes from 1 to 0, giving offset
	// 0x20 and size 0x40.
	while (low > 0 && a[low - 1] == a[low])
		low--;
	// The symbol ends at the next higher address in the table; the end of the text range serves
	// when there is none.
	uint32_t end = in_init(bounds, addr) ? bounds.einittext : bounds.etext;
	for (size_t i = low + 1; i < a.size(); i++) {
		if (a[i] > a[low]) {
			end = a[i];
			break;
		}
	}
	size_t off = record_offset(t, low);
	std::string s = expand(t, off);
	r.found = true;
	r.pos = low;
	// The first expanded character is the type letter, the rest the name; validate refuses empty
	// records, so s[0] exists.
	r.type = s[0];
	r.name = s.substr(1);
	r.offset = addr - a[low];
	r.size = end - a[low];
	return r;
}

}  // namespace ksym
