// Picks the decompressor of a compressed member by its first two bytes.
#include <quorv/decompress.h>

extern "C" {
const compress_format compressed_formats[] = {
	{{0x1f, 0x8b}, "gzip", gunzip},
	{{0x1f, 0x9e}, "gzip", gunzip},
	{{0x42, 0x5a}, "bzip2", bunzip2},
	{{0x5d, 0x00}, "lzma", unlzma},
	{{0, 0}, nullptr, nullptr},
};

decompress_fn decompress_method(const unsigned char *inbuf, int len, const char **name)
{
	if (len < 2)
		return nullptr;
	const compress_format *cf = compressed_formats;
	while (cf->name && (cf->magic[0] != inbuf[0] || cf->magic[1] != inbuf[1]))
		cf++;
	if (name)
		*name = cf->name;
	return cf->decompressor;
}
}
