// Cut-down MD4: three rounds over eight words, a cheap mixing function for hashing.
#include <quorv/cryptohash.h>

#include <bit>

namespace {

inline u32 md4_f(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
inline u32 md4_g(u32 x, u32 y, u32 z) { return (x & y) + ((x ^ y) & z); }
inline u32 md4_h(u32 x, u32 y, u32 z) { return x ^ y ^ z; }

constexpr u32 K2 = 0x5a827999, K3 = 0x6ed9eba1;

} // namespace

#define MD4_ROUND(f, a, b, c, d, x, s) (a = std::rotl(a + f(b, c, d) + (x), s))

extern "C" u32 half_md4_transform(u32 buf[4], const u32 in[8])
{
	u32 a = buf[0], b = buf[1], c = buf[2], d = buf[3];

	MD4_ROUND(md4_f, a, b, c, d, in[0], 3);
	MD4_ROUND(md4_f, d, a, b, c, in[1], 7);
	MD4_ROUND(md4_f, c, d, a, b, in[2], 11);
	MD4_ROUND(md4_f, b, c, d, a, in[3], 19);
	MD4_ROUND(md4_f, a, b, c, d, in[4], 3);
	MD4_ROUND(md4_f, d, a, b, c, in[5], 7);
	MD4_ROUND(md4_f, c, d, a, b, in[6], 11);
	MD4_ROUND(md4_f, b, c, d, a, in[7], 19);

	MD4_ROUND(md4_g, a, b, c, d, in[1] + K2, 3);
	MD4_ROUND(md4_g, d, a, b, c, in[3] + K2, 5);
	MD4_ROUND(md4_g, c, d, a, b, in[5] + K2, 9);
	MD4_ROUND(md4_g, b, c, d, a, in[7] + K2, 13);
	MD4_ROUND(md4_g, a, b, c, d, in[0] + K2, 3);
	MD4_ROUND(md4_g, d, a, b, c, in[2] + K2, 5);
	MD4_ROUND(md4_g, c, d, a, b, in[4] + K2, 9);
	MD4_ROUND(md4_g, b, c, d, a, in[6] + K2, 13);

	MD4_ROUND(md4_h, a, b, c, d, in[3] + K3, 3);
	MD4_ROUND(md4_h, d, a, b, c, in[7] + K3, 9);
	MD4_ROUND(md4_h, c, d, a, b, in[2] + K3, 11);
	MD4_ROUND(md4_h, b, c, d, a, in[6] + K3, 15);
	MD4_ROUND(md4_h, a, b, c, d, in[1] + K3, 3);
	MD4_ROUND(md4_h, d, a, b, c, in[5] + K3, 9);
	MD4_ROUND(md4_h, c, d, a, b, in[0] + K3, 11);
	MD4_ROUND(md4_h, b, c, d, a, in[4] + K3, 15);

	buf[0] += a;
	buf[1] += b;
	buf[2] += c;
	buf[3] += d;
	return buf[1];
}
