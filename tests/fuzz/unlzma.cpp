// Arbitrary bytes as an LZMA stream, decompressed through flush, with the input through fill
// in small portions, and, when the header gives a small size, into a buffer of exactly that
// size: any result is fine, but nothing outside the given buffers may be touched.
// Seeds: printf 'hello hello hello lzma\n' | xz --format=lzma --lzma1=preset=6,dict=1MiB > corpus/unlzma/hello.lzma
//        (and with --lzma1=preset=0,dict=4KiB,lc=1,lp=2,pb=1).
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

uint64_t little_endian(const uint8_t *p, int n)
{
	uint64_t v = 0;
	while (n--)
		v = (v << 8) | p[n];
	return v;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Windows of many megabytes only make the run slow.
	if (size < 13)
		return 0;
	uint64_t dict = std::max<uint64_t>(little_endian(data + 1, 4), 1);
	uint64_t out_size = little_endian(data + 5, 8);
	if (std::min(dict, out_size) > (1u << 22))
		return 0;

	std::vector<unsigned char> in(data, data + size);
	int pos = -1;
	unlzma(in.data(), in.size(), nullptr, discard, nullptr, &pos, ignore_error);
	if (pos < 0 || (size_t)pos > size)
		__builtin_trap();

	if (out_size <= (1u << 20)) {
		std::vector<unsigned char> out(out_size);
		unlzma(in.data(), in.size(), nullptr, nullptr, out.data(), nullptr, ignore_error);
	}

	source = data;
	source_len = size;
	source_off = 0;
	portion = 1 + data[size - 1] % 61;
	unlzma(nullptr, 0, fill_portions, discard, nullptr, nullptr, ignore_error);
	return 0;
}
