// The SHA-1 compression function on one 64-byte block (FIPS 180), rounds written out so the
// five working words rename instead of moving.
#include <quorv/compiler.h>
#include <quorv/cryptohash.h>

#include <bit>

namespace {

inline u32 load_be32(const char *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return __builtin_bswap32(v);
}

constexpr u32 K1 = 0x5a827999, K2 = 0x6ed9eba1, K3 = 0x8f1bbcdc, K4 = 0xca62c1d6;

inline u32 f_choose(u32 b, u32 c, u32 d) { return d ^ (b & (c ^ d)); }
inline u32 f_parity(u32 b, u32 c, u32 d) { return b ^ c ^ d; }
inline u32 f_majority(u32 b, u32 c, u32 d) { return (b & c) | (d & (b | c)); }

// Schedule word t (16 <= t < 80), stored as it is made.
inline u32 expand(u32 *W, int t)
{
	return W[t] = std::rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
}

} // namespace

// The empty barrier makes the compiler read schedule words back from the workspace rather
// than keep second copies of them on the stack (eight live words do not fit in i386 registers).
#define SHA_ROUND(a, b, c, d, e, f, k, w)                       \
	do {                                                    \
		e += std::rotl(a, 5) + f(b, c, d) + (k) + (w);  \
		b = std::rotl(b, 30);                           \
		barrier();                                      \
	} while (0)

// Five rounds with the working words renamed in turn.
#define SHA_FIVE(t, f, k, W_AT)                                       \
	do {                                                          \
		SHA_ROUND(a, b, c, d, e, f, k, W_AT(t));              \
		SHA_ROUND(e, a, b, c, d, f, k, W_AT(t + 1));          \
		SHA_ROUND(d, e, a, b, c, f, k, W_AT(t + 2));          \
		SHA_ROUND(c, d, e, a, b, f, k, W_AT(t + 3));          \
		SHA_ROUND(b, c, d, e, a, f, k, W_AT(t + 4));          \
	} while (0)

#define SHA_LOAD(t) (W[t] = load_be32(data + 4 * (t)))
#define SHA_EXPAND(t) expand(W, t)

extern "C" {

void sha_init(u32 *digest)
{
	digest[0] = 0x67452301;
	digest[1] = 0xefcdab89;
	digest[2] = 0x98badcfe;
	digest[3] = 0x10325476;
	digest[4] = 0xc3d2e1f0;
}

void sha_transform(u32 *digest, const char *data, u32 *W)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];

	SHA_FIVE(0, f_choose, K1, SHA_LOAD);
	SHA_FIVE(5, f_choose, K1, SHA_LOAD);
	SHA_FIVE(10, f_choose, K1, SHA_LOAD);
	SHA_ROUND(a, b, c, d, e, f_choose, K1, SHA_LOAD(15));
	SHA_ROUND(e, a, b, c, d, f_choose, K1, SHA_EXPAND(16));
	SHA_ROUND(d, e, a, b, c, f_choose, K1, SHA_EXPAND(17));
	SHA_ROUND(c, d, e, a, b, f_choose, K1, SHA_EXPAND(18));
	SHA_ROUND(b, c, d, e, a, f_choose, K1, SHA_EXPAND(19));

	SHA_FIVE(20, f_parity, K2, SHA_EXPAND);
	SHA_FIVE(25, f_parity, K2, SHA_EXPAND);
	SHA_FIVE(30, f_parity, K2, SHA_EXPAND);
	SHA_FIVE(35, f_parity, K2, SHA_EXPAND);

	SHA_FIVE(40, f_majority, K3, SHA_EXPAND);
	SHA_FIVE(45, f_majority, K3, SHA_EXPAND);
	SHA_FIVE(50, f_majority, K3, SHA_EXPAND);
	SHA_FIVE(55, f_majority, K3, SHA_EXPAND);

	SHA_FIVE(60, f_parity, K4, SHA_EXPAND);
	SHA_FIVE(65, f_parity, K4, SHA_EXPAND);
	SHA_FIVE(70, f_parity, K4, SHA_EXPAND);
	SHA_FIVE(75, f_parity, K4, SHA_EXPAND);

	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
}
