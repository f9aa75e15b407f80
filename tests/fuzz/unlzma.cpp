// Arbitrary bytes as an LZMA stream; when the header gives a small size, also decompressed
// into a buffer of exactly that size.
// Seeds: printf 'hello hello hello lzma\n' | xz --format=lzma --lzma1=preset=6,dict=1MiB > corpus/unlzma/hello.lzma
//        (and with --lzma1=preset=0,dict=4KiB,lc=1,lp=2,pb=1).
#include "decompress_driver.h"

namespace {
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
	// Windows and probability tables of many megabytes only make the run slow (and under
	// the user-mode emulator the sanitizer cannot map them).
	if (size < 13)
		return 0;
	uint64_t dict = std::max<uint64_t>(little_endian(data + 1, 4), 1);
	uint64_t out_size = little_endian(data + 5, 8);
	if (std::min(dict, out_size) > (1u << 22))
		return 0;
	unsigned lc = data[0] % 9, lp = data[0] / 9 % 5;
	if (lc + lp > 10)
		return 0;

	decompress_driver::run(unlzma, data, size);
	if (out_size <= (1u << 20)) {
		std::vector<unsigned char> in(data, data + size), out(out_size);
		unlzma(in.data(), in.size(), nullptr, nullptr, out.data(), nullptr,
		       decompress_driver::ignore_error);
	}
	return 0;
}
