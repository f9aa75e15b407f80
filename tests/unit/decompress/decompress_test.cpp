// The three decompressors on archives made by gzip, bzip2 and xz (data/make-fixtures.sh):
// output through flush in fixed chunks, into one buffer, with input through fill; errors of
// truncated and corrupt members; and the magic table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <quorv/decompress.h>

namespace {

using bytes = std::vector<unsigned char>;

bytes fixture(const char *name)
{
	std::string path = std::string(QUORV_SOURCE_DIR) + "/tests/unit/decompress/data/" + name;
	FILE *f = fopen(path.c_str(), "rb");
	EXPECT_NE(f, nullptr) << path;
	bytes data;
	if (!f)
		return data;
	int c;
	while ((c = fgetc(f)) != EOF)
		data.push_back(c);
	fclose(f);
	return data;
}

// What the callbacks saw; they are plain function pointers, so the state is file-wide.
bytes output;
std::vector<unsigned> chunks;
std::vector<std::string> errors;
int flush_accept_limit;  // flush takes at most this many bytes
bytes fill_source;
size_t fill_offset;
unsigned fill_portion;     // bytes handed out per fill call

void reset_callbacks()
{
	output.clear();
	chunks.clear();
	errors.clear();
	flush_accept_limit = 1 << 30;
	fill_source.clear();
	fill_offset = 0;
	fill_portion = 1000;
}

int record_flush(void *buf, unsigned len)
{
	chunks.push_back(len);
	unsigned take = std::min<unsigned>(len, flush_accept_limit);
	output.insert(output.end(), (unsigned char *)buf, (unsigned char *)buf + take);
	return take;
}

int portioned_fill(void *buf, unsigned size)
{
	size_t n = std::min<size_t>({size, fill_portion, fill_source.size() - fill_offset});
	std::copy_n(fill_source.begin() + fill_offset, n, (unsigned char *)buf);
	fill_offset += n;
	return n;
}

void record_error(char *text) { errors.push_back(text); }

struct format_case {
	const char *archive;
	decompress_fn fn;
	unsigned chunk;  // size of every chunk but the last
};

const format_case formats[] = {
	{"plain.gz", gunzip, 32768},
	{"plain.bz2", bunzip2, 4096},
	{"plain.lzma", unlzma, 4096},  // made with a 4 KB dictionary
};

class formats_test : public testing::TestWithParam<format_case> {
protected:
	void SetUp() override
	{
		reset_callbacks();
		plain = fixture("plain.bin");
		archive = fixture(GetParam().archive);
	}
	bytes plain, archive;
};

TEST_P(formats_test, FlushGetsFixedChunksAndPosStopsAtTheMemberEnd)
{
	bytes in = archive;
	const char trailer[] = "070701 next member";
	in.insert(in.end(), trailer, trailer + sizeof(trailer));
	int pos = -1;

	int rc = GetParam().fn(in.data(), in.size(), nullptr, record_flush, nullptr, &pos, record_error);

	EXPECT_EQ(rc, 0);
	EXPECT_TRUE(errors.empty());
	EXPECT_EQ(pos, (int)archive.size());
	EXPECT_TRUE(output == plain);
	ASSERT_GT(chunks.size(), 2u);
	for (size_t i = 0; i + 1 < chunks.size(); i++)
		EXPECT_EQ(chunks[i], GetParam().chunk) << "chunk " << i;
}

TEST_P(formats_test, WithoutFlushWritesTheWholeOutputAndNothingBeyond)
{
	bytes out(plain.size() + 64, 0xa5);
	int pos = -1;

	int rc = GetParam().fn(archive.data(), archive.size(), nullptr, nullptr, out.data(), &pos,
			       record_error);

	EXPECT_EQ(rc, 0);
	EXPECT_TRUE(errors.empty());
	EXPECT_EQ(pos, (int)archive.size());
	EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
	EXPECT_TRUE(std::all_of(out.begin() + plain.size(), out.end(), [](unsigned char c) { return c == 0xa5; }));
}

TEST_P(formats_test, ReadsAllInputThroughFillInSmallPortions)
{
	fill_source = archive;
	fill_portion = 777;

	int rc = GetParam().fn(nullptr, 0, portioned_fill, record_flush, nullptr, nullptr, record_error);

	EXPECT_EQ(rc, 0);
	EXPECT_TRUE(errors.empty());
	EXPECT_TRUE(output == plain);
}

INSTANTIATE_TEST_SUITE_P(decompress, formats_test, testing::ValuesIn(formats),
			 [](const testing::TestParamInfo<format_case> &info) {
				 std::string name = info.param.archive;
				 return name.substr(name.find('.') + 1);
			 });

struct failure_case {
	const char *what;
	const char *archive;
	decompress_fn fn;
	void (*damage)(bytes &);
	bool with_fill;     // truncated input continues through a fill that has nothing more
	int flush_limit;    // flush accepts at most this much
	int rc;
	const char *error;  // NULL: no message
};

void truncate_half(bytes &b) { b.resize(b.size() / 2); }
void truncate_header(bytes &b) { b.resize(7); }
void gzip_drop_trailer(bytes &b) { b.resize(b.size() - 8); }
void gzip_bad_trailer_crc(bytes &b) { b[b.size() - 8] ^= 0xff; }
void gzip_other_magic(bytes &b) { b[1] = 0x9e; }
void gzip_not_deflate(bytes &b) { b[2] = 7; }

// A comment field is not skipped: its text is taken as DEFLATE data ('g': a final block of
// the reserved type 3).
void gzip_with_comment(bytes &b)
{
	b[3] |= 0x10;
	size_t name_end = 10;
	while (b[name_end])
		name_end++;
	b.insert(b.begin() + name_end + 1, {'g', 'o', 0});
}

// The file name runs to the end of the input without its NUL.
void gzip_unterminated_name(bytes &b)
{
	b.resize(20);
	std::fill(b.begin() + 10, b.end(), 'n');
}

// The first block header is byte-aligned: magic at 4, CRC at 10, then the randomised bit and
// the 24-bit origin pointer.
void bzip2_level_0(bytes &b) { b[3] = '0'; }
void bzip2_bad_block_magic(bytes &b) { b[4] ^= 1; }
void bzip2_bad_block_crc(bytes &b) { b[10] ^= 1; }
void bzip2_randomised(bytes &b) { b[14] |= 0x80; }
void bzip2_origin_beyond_block(bytes &b)
{
	b[14] |= 0x7f;
	b[15] = b[16] = 0xff;
	b[17] |= 0x80;
}

void lzma_bad_properties(bytes &b) { b[0] = 225; }

const failure_case failures[] = {
	{"gzip truncated", "plain.gz", gunzip, truncate_half, false, 0, -1, "read error"},
	{"gzip truncated, fill ends", "plain.gz", gunzip, truncate_half, true, 0, -1, "uncompression error"},
	{"gzip header cut", "plain.gz", gunzip, truncate_header, false, 0, -1, "Not a gzip file"},
	{"gzip 1f 9e", "plain.gz", gunzip, gzip_other_magic, false, 0, -1, "Not a gzip file"},
	{"gzip not deflate", "plain.gz", gunzip, gzip_not_deflate, false, 0, -1, "Not a gzip file"},
	{"gzip name unterminated", "plain.gz", gunzip, gzip_unterminated_name, false, 0, -1, "Not a gzip file"},
	{"gzip comment", "plain.gz", gunzip, gzip_with_comment, false, 0, -1, "uncompression error"},
	{"gzip no trailer", "plain.gz", gunzip, gzip_drop_trailer, false, 0, 0, nullptr},
	{"gzip wrong crc", "plain.gz", gunzip, gzip_bad_trailer_crc, false, 0, 0, nullptr},
	{"gzip short flush", "plain.gz", gunzip, nullptr, false, 100, -1, "write error"},
	{"bzip2 truncated", "plain.bz2", bunzip2, truncate_half, false, 0, -3, nullptr},
	{"bzip2 truncated, fill ends", "plain.bz2", bunzip2, truncate_half, true, 0, -3, nullptr},
	{"bzip2 level 0", "plain.bz2", bunzip2, bzip2_level_0, false, 0, -2, nullptr},
	{"bzip2 block magic", "plain.bz2", bunzip2, bzip2_bad_block_magic, false, 0, -5, nullptr},
	{"bzip2 block crc", "plain.bz2", bunzip2, bzip2_bad_block_crc, false, 0, -1,
	 "Data integrity error when decompressing."},
	{"bzip2 randomised", "plain.bz2", bunzip2, bzip2_randomised, false, 0, -7, nullptr},
	{"bzip2 origin pointer", "plain.bz2", bunzip2, bzip2_origin_beyond_block, false, 0, -5, nullptr},
	{"bzip2 short flush", "plain.bz2", bunzip2, nullptr, false, 100, -4, "Compressed file ends unexpectedly"},
	{"lzma truncated", "plain.lzma", unlzma, truncate_half, false, 0, -1, "unexpected EOF"},
	{"lzma truncated, fill ends", "plain.lzma", unlzma, truncate_half, true, 0, -1, "unexpected EOF"},
	{"lzma header cut", "plain.lzma", unlzma, truncate_header, false, 0, -1, "unexpected EOF"},
	{"lzma properties", "plain.lzma", unlzma, lzma_bad_properties, false, 0, -1, "bad header"},
	{"lzma short flush", "plain.lzma", unlzma, nullptr, false, 100, -1, nullptr},
};

TEST(decompress, DamagedMembersGiveTheirErrors)
{
	bytes plain = fixture("plain.bin");
	for (const failure_case &c : failures) {
		SCOPED_TRACE(c.what);
		reset_callbacks();
		bytes in = fixture(c.archive);
		if (c.damage)
			c.damage(in);
		if (c.flush_limit)
			flush_accept_limit = c.flush_limit;
		int pos = -1;

		int rc = c.fn(in.data(), in.size(), c.with_fill ? portioned_fill : nullptr, record_flush,
			      nullptr, &pos, record_error);

		EXPECT_EQ(rc, c.rc);
		if (c.error) {
			ASSERT_EQ(errors.size(), 1u);
			EXPECT_EQ(errors[0], c.error);
		} else {
			EXPECT_TRUE(errors.empty()) << errors[0];
		}
		EXPECT_GE(pos, 0);
		EXPECT_LE(pos, (int)in.size());
		if (c.rc == 0) {
			EXPECT_TRUE(output == plain);
		}
	}
}

TEST(decompress, GzipHeaderRefusalSetsPosToZero)
{
	reset_callbacks();
	bytes in = fixture("plain.gz");
	gzip_other_magic(in);
	int pos = 99;
	EXPECT_EQ(gunzip(in.data(), in.size(), nullptr, record_flush, nullptr, &pos, record_error), -1);
	EXPECT_EQ(pos, 0);
}

// The smallest complete streams: a header and the end-of-stream marker.
TEST(decompress, BzipLevelNineEmptyStream)
{
	reset_callbacks();
	bytes in = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
	int pos = -1;
	EXPECT_EQ(bunzip2(in.data(), in.size(), nullptr, record_flush, nullptr, &pos, record_error), 0);
	EXPECT_EQ(pos, (int)in.size());
	EXPECT_TRUE(output.empty());
}

// The header of the fixture says "size unknown": the end marker ends it (above). With the
// size written in, decoding stops there, the end marker left unread.
TEST(decompress, LzmaKnownSizeStopsAtTheSize)
{
	reset_callbacks();
	bytes plain = fixture("plain.bin");
	bytes in = fixture("plain.lzma");
	for (int i = 0; i < 8; i++)
		in[5 + i] = i < 4 ? (u8)(plain.size() >> (8 * i)) : 0;
	int pos = -1;
	EXPECT_EQ(unlzma(in.data(), in.size(), nullptr, record_flush, nullptr, &pos, record_error), 0);
	EXPECT_TRUE(output == plain);
	EXPECT_LE(pos, (int)in.size());
	EXPECT_GT(pos, (int)in.size() - 16);
}

// A minimal LZMA range encoder, enough to write a stream whose first symbol is a match.
struct lzma_encoder {
	bytes out;
	unsigned long long low = 0;
	u32 range = 0xffffffff;
	u8 cache = 0;
	unsigned long long cache_size = 1;

	void shift_low()
	{
		if ((u32)low < 0xff000000u || (low >> 32)) {
			u8 carry = low >> 32;
			u8 c = cache;
			do {
				out.push_back(c + carry);
				c = 0xff;
			} while (--cache_size);
			cache = (u8)(low >> 24);
		}
		cache_size++;
		low = (u32)(low << 8);
	}
	// Every context used here is fresh: probability 1024.
	void bit(int b)
	{
		u32 bound = (range >> 11) * 1024;
		if (b) {
			low += bound;
			range -= bound;
		} else {
			range = bound;
		}
		while (range < (1u << 24)) {
			range <<= 8;
			shift_low();
		}
	}
	void finish()
	{
		for (int i = 0; i < 5; i++)
			shift_low();
	}
};

TEST(decompress, LzmaMatchBeforeAnyOutputIsADataError)
{
	reset_callbacks();
	lzma_encoder e;
	e.bit(1);  // match
	e.bit(0);  // not a repeat
	e.bit(0);  // short length
	for (int i = 0; i < 3 + 6; i++)
		e.bit(0);  // length 2, distance slot 0: one byte back
	e.finish();
	bytes in = {0x5d, 0, 0x10, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	in.insert(in.end(), e.out.begin(), e.out.end());

	for (bool with_flush : {true, false}) {
		bytes out(64);
		EXPECT_EQ(unlzma(in.data(), in.size(), nullptr, with_flush ? record_flush : nullptr,
				 with_flush ? nullptr : out.data(), nullptr, record_error),
			  -1);
		EXPECT_TRUE(output.empty());
	}
}

TEST(decompress, MagicTablePicksTheDecompressor)
{
	struct {
		unsigned char magic[2];
		decompress_fn fn;
		const char *name;
	} cases[] = {
		{{0x1f, 0x8b}, gunzip, "gzip"},   {{0x1f, 0x9e}, gunzip, "gzip"},
		{{0x42, 0x5a}, bunzip2, "bzip2"}, {{0x5d, 0x00}, unlzma, "lzma"},
		{{0x1f, 0x9d}, nullptr, nullptr}, {{0x5d, 0x01}, nullptr, nullptr},
	};
	for (auto &c : cases) {
		const char *name = "unset";
		EXPECT_EQ(decompress_method(c.magic, 2, &name), c.fn);
		EXPECT_STREQ(name, c.name);
	}
	const char *name = "unset";
	EXPECT_EQ(decompress_method(cases[0].magic, 1, &name), nullptr);
	EXPECT_STREQ(name, "unset");
}

}  // namespace
