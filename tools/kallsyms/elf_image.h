// A linked ELF32 image as the kallsyms tool reads it: its symbols with the letters nm gives
// them, and the symbol table the image carries.
#pragma once

#include "kallsyms_table.h"

#include <string>
#include <vector>

namespace ksym {

struct elf_image {
	std::vector<uint8_t> data;
};

// Reads the file and checks that it is a little-endian ELF32 file with sane section headers.
bool load_elf(const std::string &path, elf_image &img, std::string &err);

// The defined symbols of the image's symbol table, lettered as nm letters them.
bool elf_symbols(const elf_image &img, std::vector<symbol> &out, std::string &err);

// The table the image carries under prefix + "kallsyms_...", checked whole.
bool elf_read_table(const elf_image &img, const std::string &prefix, table &t, std::string &err);

}  // namespace ksym
