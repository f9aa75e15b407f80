// The BIOS32 service directory search over a BIOS area built here: which headers are taken
// (signature, length, checksum, revision, entry below the first megabyte), and nothing read
// past the area's end.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/pci_x86.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct header_case {
	const char *what;
	unsigned long phys;  // where the header lies
	u8 length, revision;
	u32 entry;
	bool fix_checksum;
	unsigned long found;  // the entry returned; 0: none
	const char *message;  // a line the search prints, or null
};

void place_header(std::vector<u8> &window, const header_case &c)
{
	u8 *p = &window[c.phys - BIOS32_WINDOW_START];
	bios32_header h = {};
	h.signature = BIOS32_SIGNATURE;
	h.entry = c.entry;
	h.revision = c.revision;
	h.length = c.length;
	memcpy(p, &h, sizeof(h));
	if (!c.fix_checksum)
		return;
	unsigned long len = c.length * 16UL;
	if (len > BIOS32_WINDOW_END - c.phys)
		len = BIOS32_WINDOW_END - c.phys;
	u8 sum = 0;
	for (unsigned long i = 0; i < len; i++)
		sum = (u8)(sum + p[i]);
	p[offsetof(bios32_header, checksum)] = (u8)-sum;
}

TEST(Bios32Directory, HeaderChecks)
{
	const header_case cases[] = {
		{"good", 0xfd4e0, 1, 0, 0xfd4f0, true, 0xfd4f0, nullptr},
		{"good at the area's start", 0xe0000, 1, 0, 0xe1234, true, 0xe1234, nullptr},
		{"two units long", 0xf0010, 2, 0, 0xf9000, true, 0xf9000, nullptr},
		{"bad checksum", 0xfd4e0, 1, 0, 0xfd4f0, false, 0, nullptr},
		{"zero length", 0xfd4e0, 0, 0, 0xfd4f0, true, 0, nullptr},
		{"revision 1", 0xfd4e0, 1, 1, 0xfd4f0, true, 0, "PCI: unsupported BIOS32 revision 1 at 0x"},
		{"entry in high memory", 0xfd4e0, 1, 0, 0x100000, true, 0, "in high memory, cannot use."},
		{"last paragraph, whole", 0xffff0, 1, 0, 0xf0000, true, 0xf0000, nullptr},
		// Summed as far as the area goes it is right; its length runs past the area's end.
		{"runs past the area", 0xffff0, 2, 0, 0xf0000, true, 0, nullptr},
		{"runs far past the area", 0xfff00, 0xff, 0, 0xf0000, true, 0, nullptr},
	};
	for (const header_case &c : cases) {
		host_reset();
		host_log_clear();
		// Sized to the area exactly, so a read past its end leaves the allocation.
		std::vector<u8> window(BIOS32_WINDOW_END - BIOS32_WINDOW_START);
		place_header(window, c);
		EXPECT_EQ(bios32_find_entry_in(window.data()), c.found) << c.what;
		if (c.message)
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.what << ": " << host_log();
		else
			EXPECT_EQ(host_log().find("BIOS32"), std::string::npos) << c.what << ": " << host_log();
	}
}

// A bad header is passed over and the search goes on; an entry in high memory ends it.
TEST(Bios32Directory, SearchGoesOnPastBadHeadersAndStopsAtHighEntry)
{
	struct {
		header_case first;
		unsigned long found;
	} cases[] = {
		{{"bad checksum", 0xe0100, 1, 0, 0xe0000, false, 0, nullptr}, 0xfd4f0},
		{{"revision 2", 0xe0100, 1, 2, 0xe0000, true, 0, nullptr}, 0xfd4f0},
		{{"entry in high memory", 0xe0100, 1, 0, 0xfff00000, true, 0, nullptr}, 0},
		// Off the 16-byte steps: never looked at.
		{{"misaligned", 0xe0108, 1, 0, 0xe0000, true, 0, nullptr}, 0xfd4f0},
	};
	for (auto &c : cases) {
		host_reset();
		std::vector<u8> window(BIOS32_WINDOW_END - BIOS32_WINDOW_START);
		place_header(window, c.first);
		place_header(window, {"good", 0xfd4e0, 1, 0, 0xfd4f0, true, 0, nullptr});
		EXPECT_EQ(bios32_find_entry_in(window.data()), c.found) << c.first.what;
	}
	host_reset();
	std::vector<u8> empty(BIOS32_WINDOW_END - BIOS32_WINDOW_START);
	EXPECT_EQ(bios32_find_entry_in(empty.data()), 0UL);
}

}  // namespace
