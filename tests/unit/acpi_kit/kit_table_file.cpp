// The compiled tables of this folder, read from the source tree.
#include "kit_fixture.h"

#include <cstdio>
#include <string>

std::vector<u8> kit_table_body(const char *name)
{
	std::string path = std::string(KIT_TABLES) + "/" + name;
	FILE *f = fopen(path.c_str(), "rb");
	std::vector<u8> bytes;
	int c;
	while (f && (c = fgetc(f)) != EOF)
		bytes.push_back((u8)c);
	if (f)
		fclose(f);
	return bytes.size() > 36 ? std::vector<u8>(bytes.begin() + 36, bytes.end()) : std::vector<u8>{};
}
