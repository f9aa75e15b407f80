// kallsyms: makes the image's symbol table for its next link, checks the final link against
// it, and reads an image's table back (for the build tests).
#include "elf_image.h"
#include "kallsyms_table.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Turns an image or a symbol list into table assembly, or reads a table back, one mode per run,
// picked in main from the first argument. Building and verifying both go through make_table, so
// equal symbols, bounds and options give text that can be compared byte for byte. Decoding and
// looking up start from load_table, which takes the table and the text bounds from the same image.
// A failed step ends the run through fail with status 1; bad usage returns 2.
const char usage[] =
	"usage: kallsyms [--prefix P] [--section NAME[,FLAGS]] -o OUT.S (IMAGE | --nm LIST | --empty)\n"
	"       kallsyms --verify LINKED.S IMAGE\n"
	"       kallsyms --decode IMAGE\n"
	"       kallsyms --lookup IMAGE ADDRESS...\n"
	"       kallsyms --readable < NAMES\n";

int fail(const std::string &msg)
{
	fprintf(stderr, "kallsyms: %s\n", msg.c_str());
	return 1;
}

bool read_text(const std::string &path, std::string &out)
{
	// Binary mode keeps the bytes as they are on disk, which verify needs for its whole-string
	// comparison.
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return false;
	out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return true;
}

// Written whole or not at all, so that a failed run leaves no half table for the build.
bool write_text(const std::string &path, const std::string &text)
{
	// The temporary sits beside the target so that the rename stays within one directory. The
	// inner scope closes the stream before the rename, and the explicit flush brings out write
	// errors while they can still stop it.
	std::string tmp = path + ".tmp";
	{
		std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
		if (!(f << text) || !f.flush())
			return false;
	}
	if (std::rename(tmp.c_str(), path.c_str()) == 0)
		return true;
	std::remove(tmp.c_str());
	return false;
}

bool image_symbols(const std::string &path, std::vector<ksym::symbol> &syms, ksym::text_bounds &b,
		   std::string &err)
{
	ksym::elf_image img;
	// The order matters: each step uses what the one before filled in, and && stops at the first
	// failure with its message in err.
	return ksym::load_elf(path, img, err) && ksym::elf_symbols(img, syms, err) &&
	       ksym::find_bounds(syms, b, err);
}

std::string make_table(const std::vector<ksym::symbol> &syms, const ksym::text_bounds &b,
		       const ksym::asm_options &opt)
{
	return ksym::emit_asm(ksym::encode(ksym::select_symbols(syms, b)), b, opt);
}

int verify(const std::string &linked_path, const std::string &image)
{
	std::vector<ksym::symbol> syms;
	ksym::text_bounds b;
	std::string err, linked;
	if (!image_symbols(image, syms, b, err))
		return fail(err);
	if (!read_text(linked_path, linked))
		return fail("cannot read " + linked_path);
	// The default options are used here, so a linked file made with another prefix, section or
	// flags counts as a mismatch.
	std::string wanted = make_table(syms, b, ksym::asm_options());
	if (wanted == linked)
		return 0;

	std::istringstream have_in(linked), want_in(wanted);
	std::string have_line, want_line;
	for (size_t line = 1;; line++) {
		// Both streams advance on every pass, which keeps the line numbers in step. The loop ends
		// at the first difference or when either text runs out; a missing line is shown as empty.
		bool h = (bool)std::getline(have_in, have_line), w = (bool)std::getline(want_in, want_line);
		if (h && w && have_line == want_line)
			continue;
		return fail("the table linked into " + image + " does not match its symbols: line " +
			    std::to_string(line) + " of " + linked_path + " is \"" + (h ? have_line : "") +
			    "\", the image needs \"" + (w ? want_line : "") + "\"");
	}
}

bool load_table(const std::string &image, ksym::table &t, ksym::text_bounds &b, std::string &err)
{
	ksym::elf_image img;
	std::vector<ksym::symbol> syms;
	return ksym::load_elf(image, img, err) && ksym::elf_symbols(img, syms, err) &&
	       ksym::find_bounds(syms, b, err) && ksym::elf_read_table(img, "", t, err);
}

int decode(const std::string &image)
{
	ksym::table t;
	ksym::text_bounds b;
	std::string err;
	if (!load_table(image, t, b, err))
		return fail(err);
	// Records vary in length and expand moves off past each one, so they must be read in address
	// order from offset 0.
	size_t off = 0;
	for (uint32_t addr : t.addresses) {
		std::string s = ksym::expand(t, off);
		printf("%08x %c %s\n", addr, s[0], s.c_str() + 1);
	}
	return 0;
}

int lookup(const std::string &image, int argc, char **argv)
{
	ksym::table t;
	ksym::text_bounds b;
	std::string err;
	if (!load_table(image, t, b, err))
		return fail(err);
	for (int i = 0; i < argc; i++) {
		char *end;
		unsigned long long addr = strtoull(argv[i], &end, 16);
		// Rejects trailing characters ("c01z"), an empty argument, and values the cast to 32 bits
		// would cut, such as 1ffffffff. Addresses before the bad one have already been printed.
		if (*end || end == argv[i] || addr > UINT32_MAX)
			return fail(std::string("not an address: ") + argv[i]);
		ksym::lookup_result r = ksym::lookup(t, b, (uint32_t)addr);
		if (r.found)
			printf("%08llx %s+0x%x/0x%x\n", addr, r.name.c_str(), r.offset, r.size);
		else
			printf("%08llx -\n", addr);
	}
	return 0;
}

// For each name read, one "name readable-name" line where the two differ: the renames a
// module's local symbols get, so that its symbols read as the image's do.
int readable()
{
	char line[4096];
	while (fgets(line, sizeof(line), stdin)) {
		std::string name(line, strcspn(line, "\n"));
		std::string out = ksym::readable_name(name);
		if (!name.empty() && out != name)
			printf("%s %s\n", name.c_str(), out.c_str());
	}
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	// A mode is recognised only as the first argument and with a fitting count; otherwise it falls
	// through to the option loop, which prints the usage.
	if (argc >= 2 && !strcmp(argv[1], "--verify") && argc == 4)
		return verify(argv[2], argv[3]);
	if (argc >= 2 && !strcmp(argv[1], "--decode") && argc == 3)
		return decode(argv[2]);
	if (argc == 2 && !strcmp(argv[1], "--readable"))
		return readable();
	if (argc >= 3 && !strcmp(argv[1], "--lookup"))
		return lookup(argv[2], argc - 3, argv + 3);

	ksym::asm_options opt;
	std::string out, image, nm_list;
	bool empty = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		bool has_value = i + 1 < argc;
		if (a == "--prefix" && has_value) {
			opt.prefix = argv[++i];
		} else if (a == "--section" && has_value) {
			std::string s = argv[++i];
			size_t comma = s.find(',');
			// Splits at the first comma: ".rodata,aw" gives section ".rodata" and flags "aw".
			// Without a comma the whole value is the section and the default flags stay.
			opt.section = s.substr(0, comma);
			if (comma != std::string::npos)
				opt.flags = s.substr(comma + 1);
		} else if (a == "-o" && has_value) {
			out = argv[++i];
		} else if (a == "--nm" && has_value) {
			nm_list = argv[++i];
		} else if (a == "--empty") {
			empty = true;
		} else if (a[0] != '-' && image.empty()) {
			image = a;
		} else {
			fputs(usage, stderr);
			return 2;
		}
	}
	// Exactly one source must be given: --empty together with an image adds up to 2 and is
	// refused, as is none at all.
	if (out.empty() || (int)empty + !image.empty() + !nm_list.empty() != 1) {
		fputs(usage, stderr);
		return 2;
	}

	std::vector<ksym::symbol> syms;
	ksym::text_bounds b;
	std::string err;
	// With --empty neither branch runs, so the table is built from no symbols and zero bounds.
	if (!image.empty()) {
		if (!image_symbols(image, syms, b, err))
			return fail(err);
	} else if (!nm_list.empty()) {
		std::string text;
		if (!read_text(nm_list, text))
			return fail("cannot read " + nm_list);
		if (!ksym::parse_nm(text, syms, err) || !ksym::find_bounds(syms, b, err))
			return fail(nm_list + ": " + err);
	}
	if (!write_text(out, make_table(syms, b, opt)))
		return fail("cannot write " + out);
	return 0;
}
