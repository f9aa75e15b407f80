// Arbitrary bytes as a gzip member, decompressed through flush from one buffer and again
// with the input coming through fill in small portions: any result is fine, but nothing
// outside the given bytes may be read and the consumed count stays inside them.
// Seeds: printf 'hello hello hello gzip\n' | gzip -9 -n > corpus/gunzip/hello.gz
//        (and a copy with the FNAME flag set and a name inserted).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <quorv/decompress.h>

namespace {
const uint8_t *source;
size_t source_len, source_off;
unsigned portion;

int discard(void *, unsigned int len) { return len; }

int fill_portions(void *buf, unsigned int size)
{
	size_t n = std::min<size_t>({size, portion, source_len - source_off});
	memcpy(buf, source + source_off, n);
	source_off += n;
	return n;
}

void ignore_error(char *) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An exact-size copy, so that a read past the end is seen.
	std::vector<unsigned char> in(data, data + size);
	int pos = -1;
	gunzip(in.data(), in.size(), nullptr, discard, nullptr, &pos, ignore_error);
	if (pos < 0 || (size_t)pos > size)
		__builtin_trap();

	source = data;
	source_len = size;
	source_off = 0;
	portion = size ? 1 + data[size - 1] % 61 : 1;
	gunzip(nullptr, 0, fill_portions, discard, nullptr, nullptr, ignore_error);
	return 0;
}
