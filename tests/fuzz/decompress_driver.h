// Runs one decompressor over fuzz input twice: from one exact-size buffer through flush,
// then with the input coming through fill in small portions. Any result is fine, but
// nothing outside the given bytes may be read and the consumed count stays inside them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <quorv/decompress.h>

namespace decompress_driver {

inline const uint8_t *source;
inline size_t source_len, source_off;
inline unsigned portion;

inline int discard(void *, unsigned int len) { return len; }

inline int fill_portions(void *buf, unsigned int size)
{
	size_t n = std::min<size_t>({size, portion, source_len - source_off});
	memcpy(buf, source + source_off, n);
	source_off += n;
	return n;
}

inline void ignore_error(char *) {}

inline void run(decompress_fn decompress, const uint8_t *data, size_t size)
{
	std::vector<unsigned char> in(data, data + size);
	int pos = -1;
	decompress(in.data(), in.size(), nullptr, discard, nullptr, &pos, ignore_error);
	if (pos < 0 || (size_t)pos > size)
		__builtin_trap();

	source = data;
	source_len = size;
	source_off = 0;
	portion = size ? 1 + data[size - 1] % 61 : 1;
	decompress(nullptr, 0, fill_portions, discard, nullptr, nullptr, ignore_error);
}

}  // namespace decompress_driver
