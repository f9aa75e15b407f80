// Table-driven CRC-32 in both bit orders. The tables are computed at compile time; the bulk of
// the data runs sixteen bytes a step through sixteen derived tables (the same value as one table
// step per byte, with a short dependency chain from one step to the next).
#include <quorv/crc32.h>
#include <quorv/export.h>

namespace {

constexpr u32 bswap32(u32 x) { return __builtin_bswap32(x); }

constexpr u32 le_entry(u32 i)
{
	u32 crc = i;
	for (int bit = 0; bit < 8; bit++)
		crc = (crc >> 1) ^ (crc & 1 ? CRCPOLY_LE : 0);
	return crc;
}

constexpr u32 be_entry(u32 i)
{
	u32 crc = i << 24;
	for (int bit = 0; bit < 8; bit++)
		crc = (crc << 1) ^ (crc & 0x80000000u ? CRCPOLY_BE : 0);
	return bswap32(crc);
}

// Slice k, entry i: the CRC of byte i followed by k zero bytes.
struct slice_tables {
	u32 t[16][256];
};

template <u32 (*entry)(u32)>
constexpr slice_tables make_slices()
{
	slice_tables s{};
	for (u32 i = 0; i < 256; i++)
		s.t[0][i] = entry(i);
	for (int k = 1; k < 16; k++)
		for (u32 i = 0; i < 256; i++)
			s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xff];
	return s;
}

constexpr slice_tables le_slices = make_slices<le_entry>();
constexpr slice_tables be_slices = make_slices<be_entry>();

inline u32 load_le32(const unsigned char *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

inline u32 byte_step(const slice_tables &s, u32 crc, unsigned char b)
{
	return s.t[0][(crc ^ b) & 0xff] ^ (crc >> 8);
}

// One 16-byte step. Only the first word depends on the running CRC; the lookups of the other
// three are combined first so that the chain to the next step stays short.
inline u32 step16(const u32 (&t)[16][256], u32 crc, const unsigned char *p)
{
	u32 a = crc ^ load_le32(p), b = load_le32(p + 4), c = load_le32(p + 8), d = load_le32(p + 12);
	u32 rest = t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
	rest ^= t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24];
	rest ^= t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24];
	return rest ^ (t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff]) ^
	       (t[13][(a >> 16) & 0xff] ^ t[12][a >> 24]);
}

// The right-shifting loop both directions share: bytes up to a 4-byte boundary, sixteen bytes
// at a time, then the rest.
u32 crc_right(const slice_tables &s, u32 crc, const unsigned char *p, size_t len)
{
	for (; len && ((uintptr_t)p & 3); len--)
		crc = byte_step(s, crc, *p++);
	for (; len >= 16; len -= 16, p += 16)
		crc = step16(s.t, crc, p);
	while (len--)
		crc = byte_step(s, crc, *p++);
	return crc;
}

} // namespace

#define CRC_T4(f, n) f(n), f(n + 1), f(n + 2), f(n + 3)
#define CRC_T16(f, n) CRC_T4(f, n), CRC_T4(f, n + 4), CRC_T4(f, n + 8), CRC_T4(f, n + 12)
#define CRC_T64(f, n) CRC_T16(f, n), CRC_T16(f, n + 16), CRC_T16(f, n + 32), CRC_T16(f, n + 48)
#define CRC_T256(f) CRC_T64(f, 0), CRC_T64(f, 64), CRC_T64(f, 128), CRC_T64(f, 192)

extern "C" {

constinit const u32 crc32table_le[256] = {CRC_T256(le_entry)};
constinit const u32 crc32table_be[256] = {CRC_T256(be_entry)};

u32 crc32_le(u32 crc, const unsigned char *p, size_t len)
{
	return crc_right(le_slices, crc, p, len);
}
EXPORT_SYMBOL(crc32_le);

u32 crc32_be(u32 crc, const unsigned char *p, size_t len)
{
	return bswap32(crc_right(be_slices, bswap32(crc), p, len));
}
}
