// Hex dumps of memory: one line into a buffer, or whole areas into the kernel log.
#pragma once

#include <quorv/types.h>

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

extern "C" {
// One line of at most rowsize (16 or 32) bytes of buf, in groups of groupsize bytes, with
// the bytes as text after the hex when ascii is set; never more than linebuflen bytes.
void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
			size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
// Debug-level dump: 16 single bytes a line with text.
void print_hex_dump_bytes(const char *prefix_str, int prefix_type, const void *buf, size_t len);
}
