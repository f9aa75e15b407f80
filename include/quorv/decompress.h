// Stream decompressors with one calling convention, and the table that picks one by the
// first two bytes of the data (compressed initramfs members).
#pragma once

#include <quorv/types.h>

extern "C" {
// buf/len: the input (buf NULL: the decompressor reads everything through fill).
// fill: puts up to the given count of bytes into the buffer and returns how many, <= 0 at
// the end; NULL: no input beyond buf. flush: takes each chunk of output and returns its
// length; NULL: the output goes to out_buf whole. pos: input bytes consumed.
// error: receives message texts. Returns 0 or a negative number.
typedef int (*decompress_fn)(unsigned char *buf, int len, int (*fill)(void *, unsigned int),
			     int (*flush)(void *, unsigned int), unsigned char *out_buf, int *pos,
			     void (*error)(char *x));

struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor;
};

// Ended by an entry with a NULL name.
extern const compress_format compressed_formats[];

// The decompressor for the first two bytes of inbuf, or NULL. With len >= 2 *name is set to
// the format's name (NULL when none matched); with fewer bytes it is left alone.
decompress_fn decompress_method(const unsigned char *inbuf, int len, const char **name);

int gunzip(unsigned char *buf, int len, int (*fill)(void *, unsigned int),
	   int (*flush)(void *, unsigned int), unsigned char *out_buf, int *pos,
	   void (*error)(char *x));
int bunzip2(unsigned char *buf, int len, int (*fill)(void *, unsigned int),
	    int (*flush)(void *, unsigned int), unsigned char *out_buf, int *pos,
	    void (*error)(char *x));
int unlzma(unsigned char *buf, int len, int (*fill)(void *, unsigned int),
	   int (*flush)(void *, unsigned int), unsigned char *out_buf, int *pos,
	   void (*error)(char *x));
}
