// The inflate interface over zlib: one-shot blobs, and stored packets added to the history
// between compressed ones (the compressing side is zlib's deflate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorv/errno.h>
#include <quorv/zlib_inflate.h>

namespace zl {
#define Z_SOLO
#include <zlib.h>
}

namespace {

using bytes = std::vector<unsigned char>;

// An unreadable or empty file fails the calling test but still returns, with an empty vector; the
// failure is not fatal.
bytes fixture(const char *name)
{
	std::string path = std::string(QUORV_SOURCE_DIR) + "/tests/unit/decompress/data/" + name;
	bytes data;
	if (FILE *f = fopen(path.c_str(), "rb")) {
		// An int, so that the byte 0xff stays distinct from EOF.
		int c;
		while ((c = fgetc(f)) != EOF)
			data.push_back(c);
		fclose(f);
	}
	EXPECT_FALSE(data.empty()) << path;
	return data;
}

// The DEFLATE data of the gzip fixture: after the 10-byte header and "plain.bin".
bytes raw_deflate_fixture()
{
	bytes gz = fixture("plain.gz");
	// The name takes 9 characters and a NUL, so the data starts at 10 + 10 = 20. The last 8 bytes
	// are the gzip CRC and length, which raw DEFLATE does not have.
	return bytes(gz.begin() + 20, gz.end() - 8);
}

TEST(zlib_inflate, BlobGivesTheOutputSizeOrEinval)
{
	bytes plain = fixture("plain.bin");
	bytes raw = raw_deflate_fixture();
	bytes out(plain.size());

	EXPECT_EQ(zlib_inflate_blob(out.data(), out.size(), raw.data(), raw.size()), (int)plain.size());
	EXPECT_TRUE(out == plain);
	EXPECT_EQ(zlib_inflate_blob(out.data(), 1000, raw.data(), raw.size()), -EINVAL);
	EXPECT_EQ(zlib_inflate_blob(out.data(), out.size(), raw.data(), raw.size() / 2), -EINVAL);
	// 0x07 is binary 111: the low bit marks the final block, the next two give type 3.
	raw[0] = 0x07;  // a final block of the reserved type
	EXPECT_EQ(zlib_inflate_blob(out.data(), out.size(), raw.data(), raw.size()), -EINVAL);
}

// One side of a link: each packet is deflated and sync-flushed.
struct compressor {
	zl::z_stream s = {};
	explicit compressor(int window_bits)
	{
		// The underscored function takes the version and structure size openly; sizeof(s) is that
		// of zl::z_stream, not of the other z_stream used by decompressor. Negative window_bits
		// give raw DEFLATE, positive ones the zlib header and check value.
		zl::deflateInit2_(&s, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
				  sizeof(s));
	}
	~compressor() { zl::deflateEnd(&s); }
	bytes packet(const std::string &text, int flush = Z_SYNC_FLUSH)
	{
		// There is one deflate call and no loop, so the whole packet has to fit here.
		bytes out(text.size() + 64);
		s.next_in = (zl::Bytef *)text.data();
		s.avail_in = text.size();
		s.next_out = out.data();
		s.avail_out = out.size();
		zl::deflate(&s, flush);
		out.resize(out.size() - s.avail_out);
		return out;
	}
};

struct decompressor {
	z_stream strm = {};
	// strm keeps a bare pointer into this vector, so it must not be resized while the stream is in
	// use.
	bytes workspace = bytes(zlib_inflate_workspacesize());
	explicit decompressor(int window_bits)
	{
		strm.workspace = workspace.data();
		EXPECT_EQ(zlib_inflateInit2(&strm, window_bits), Z_OK);
	}
	~decompressor() { zlib_inflateEnd(&strm); }
	int inflate(const bytes &in, std::string *text)
	{
		bytes out(4096);
		strm.next_in = in.data();
		strm.avail_in = in.size();
		strm.next_out = out.data();
		strm.avail_out = out.size();
		int rc = zlib_inflate(&strm, Z_SYNC_FLUSH);
		text->assign((char *)out.data(), out.size() - strm.avail_out);
		return rc;
	}
	int incomp(const std::string &text)
	{
		strm.next_in = (const u8 *)text.data();
		strm.avail_in = text.size();
		return zlib_inflateIncomp(&strm);
	}
};

TEST(zlib_inflate, StoredPacketJoinsTheHistoryOfRawAndWrappedStreams)
{
	const std::string p1 = "the first packet, compressed: the first packet, compressed.";
	const std::string p2 = "0123456789 sent stored, 9876543210 never compressed here";
	for (int window_bits : {-MAX_WBITS, MAX_WBITS}) {
		SCOPED_TRACE(window_bits);
		compressor c(window_bits);
		decompressor d(window_bits);
		bytes c1 = c.packet(p1);
		// The output is dropped, but the call puts p2 into the compressor's window and check
		// value, matching what incomp does on the other side.
		c.packet(p2);             // the link sends p2 as it is
		bytes c3 = c.packet(p2);  // refers back into p2
		// No text, just the closing block and, when wrapped, the check value over p1, p2 and p2
		// again.
		bytes end = c.packet("", Z_FINISH);
		std::string text;

		ASSERT_EQ(d.inflate(c1, &text), Z_OK);
		EXPECT_EQ(text, p1);
		ASSERT_EQ(d.incomp(p2), Z_OK);
		EXPECT_EQ(d.strm.avail_in, 0u);
		EXPECT_EQ(d.strm.total_in, c1.size() + p2.size());
		EXPECT_EQ(d.strm.total_out, p1.size() + p2.size());
		ASSERT_EQ(d.inflate(c3, &text), Z_OK);
		EXPECT_EQ(text, p2);
		// The wrapped stream's check value now covers p2 too.
		EXPECT_EQ(d.inflate(end, &text), Z_STREAM_END);
	}
}

TEST(zlib_inflate, IncompRefusedInsideABlockOrBeforeTheWrapperHeader)
{
	compressor c(-MAX_WBITS);
	bytes c1 = c.packet(std::string(300, 'x') + "tail of a longer first packet");
	decompressor raw(-MAX_WBITS);
	std::string text;
	// Half of the packet leaves the decoder in the middle of a block, where stored bytes cannot be
	// put into the history.
	raw.inflate(bytes(c1.begin(), c1.begin() + c1.size() / 2), &text);
	EXPECT_EQ(raw.incomp("stored"), Z_DATA_ERROR);

	// This stream has read nothing and still waits for its zlib header.
	decompressor wrapped(MAX_WBITS);
	EXPECT_EQ(wrapped.incomp("stored"), Z_DATA_ERROR);
}

}  // namespace
