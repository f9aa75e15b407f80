// The braille console's framing: a line of 40 cells as the terminal takes it.
#pragma once

#include <quorv/types.h>

#define BRAILLE_WIDTH 40
// Start, '>', each cell and the checksum escaped to two bytes at most, end.
#define BRAILLE_FRAME_MAX (2 + 2 * (BRAILLE_WIDTH + 1) + 1)

extern "C" {
// Frames 40 cells into out; the frame's length.
int braille_frame(const u16 *cells, unsigned char *out);
}
