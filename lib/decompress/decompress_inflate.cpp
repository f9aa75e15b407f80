// gzip members: the gzip header around raw DEFLATE data, inflated through zlib_inflate,
// with the output handed on in 32 KB chunks or written to the caller's buffer.
#include <quorv/decompress.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/zlib_inflate.h>

namespace {

constexpr int GZIP_IOBUF_SIZE = 16384;
constexpr unsigned GZIP_OUTBUF_SIZE = 32768;
constexpr unsigned GZIP_OUTPUT_LIMIT = 0x7fffffff;
constexpr int GZIP_HEADER_SIZE = 10;
constexpr unsigned GZIP_TRAILER_SIZE = 8;  // CRC and length, skipped unchecked
constexpr u8 GZIP_FLAG_NAME = 0x08;

void (*gunzip_error)(char *) = nullptr;

void report(const char *text)
{
	if (gunzip_error)
		gunzip_error((char *)text);
}

int nofill(void *, unsigned int) { return -1; }

// Bytes of the gzip header at the start of buf[0..len), or 0 when there is no complete
// header of DEFLATE data. The file name must end inside the input at hand.
int gzip_header_size(const u8 *buf, int len)
{
	if (len < GZIP_HEADER_SIZE || buf[0] != 0x1f || buf[1] != 0x8b || buf[2] != 0x08)
		return 0;
	int size = GZIP_HEADER_SIZE;
	if (buf[3] & GZIP_FLAG_NAME) {
		while (size < len && buf[size])
			size++;
		if (size == len)
			return 0;
		size++;
	}
	return size;
}

// The output limit without flush, kept from running past the end of the address space.
unsigned output_limit(const u8 *out_buf)
{
	return min_t(unsigned long, GZIP_OUTPUT_LIMIT, ~(unsigned long)out_buf);
}

// Inflates until the stream ends, refilling the input and handing on the output.
int inflate_member(z_stream *strm, u8 *zbuf, int zbuf_size, int (*fill)(void *, unsigned int),
		   int (*flush)(void *, unsigned int), u8 *out_buf, unsigned out_len)
{
	int rc = zlib_inflateInit2(strm, -MAX_WBITS);
	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			int len = fill(zbuf, zbuf_size);
			if (len < 0) {
				report("read error");
				return -1;
			}
			strm->next_in = zbuf;
			strm->avail_in = min(len, zbuf_size);
		}
		rc = zlib_inflate(strm, Z_NO_FLUSH);
		if (flush && strm->next_out > out_buf) {
			int produced = strm->next_out - out_buf;
			if (flush(out_buf, produced) != produced) {
				report("write error");
				return -1;
			}
			strm->next_out = out_buf;
			strm->avail_out = out_len;
		}
	}
	if (rc == Z_STREAM_END)
		return 0;
	report("uncompression error");
	return -1;
}

}  // namespace

extern "C" int gunzip(unsigned char *buf, int len, int (*fill)(void *, unsigned int),
		      int (*flush)(void *, unsigned int), unsigned char *out_buf, int *pos,
		      void (*error)(char *x))
{
	gunzip_error = error;
	int rc = -1;
	unsigned out_len;
	u8 *zbuf;
	int zbuf_size;
	z_stream *strm;

	if (flush) {
		out_len = GZIP_OUTBUF_SIZE;
		out_buf = (u8 *)kmalloc(out_len, GFP_KERNEL);
		if (!out_buf) {
			report("Out of memory while allocating output buffer");
			return -1;
		}
	} else {
		out_len = output_limit(out_buf);
	}
	if (!fill)
		fill = nofill;

	// A caller's buffer is refilled only up to the length it was given with.
	if (buf) {
		zbuf = buf;
		zbuf_size = max(len, 0);
	} else {
		zbuf_size = GZIP_IOBUF_SIZE;
		zbuf = (u8 *)kmalloc(zbuf_size, GFP_KERNEL);
		if (!zbuf) {
			report("Out of memory while allocating input buffer");
			goto free_out_buf;
		}
	}

	strm = (z_stream *)kmalloc(sizeof(*strm), GFP_KERNEL);
	if (!strm) {
		report("Out of memory while allocating z_stream");
		goto free_in_buf;
	}
	// zlib keeps its window in the workspace even when the output buffer could serve.
	strm->workspace = kmalloc(zlib_inflate_workspacesize(), GFP_KERNEL);
	if (!strm->workspace) {
		report("Out of memory while allocating workspace");
		goto free_strm;
	}

	if (!buf)
		len = fill(zbuf, zbuf_size);
	len = min(max(len, 0), zbuf_size);

	{
		int header = gzip_header_size(zbuf, len);
		if (!header) {
			if (pos)
				*pos = 0;
			report("Not a gzip file");
			goto free_workspace;
		}
		strm->next_in = zbuf + header;
		strm->avail_in = len - header;
		strm->next_out = out_buf;
		strm->avail_out = out_len;
	}

	rc = inflate_member(strm, zbuf, zbuf_size, fill, flush, out_buf, out_len);
	zlib_inflateEnd(strm);
	// The trailer counts as consumed only as far as it is there.
	if (pos)
		*pos = (strm->next_in - zbuf) + min(strm->avail_in, GZIP_TRAILER_SIZE);

free_workspace:
	kfree(strm->workspace);
free_strm:
	kfree(strm);
free_in_buf:
	if (!buf)
		kfree(zbuf);
free_out_buf:
	if (flush)
		kfree(out_buf);
	return rc;
}
