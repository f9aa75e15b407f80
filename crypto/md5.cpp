// MD5 (RFC 1321) as a synchronous hash of the crypto API: 64-byte blocks of little-endian
// words through the four-round compression function.
#include <quorv/bitops.h>
#include <quorv/crypto_hash.h>
#include <quorv/crypto_md5.h>
#include <quorv/init.h>
#include <quorv/string.h>

// Hashes a byte stream into a 16-byte digest and offers it to the crypto API as "md5". Update
// gathers input in a 64-byte block inside the descriptor's context and compresses each block as it
// fills; final pads what is left, appends the message length in bits and copies out the four state
// words. The low six bits of the running byte count give the fill level of the block, so no
// separate offset has to be kept in step. Init must run before the first update, and again after
// final, which wipes the context.
#define F1(x, y, z) (z ^ (x & (y ^ z)))
// With its arguments rotated, F1 picks bits of x where z is 1 and bits of y where z is 0.
#define F2(x, y, z) F1(z, x, y)
#define F3(x, y, z) (x ^ y ^ z)
#define F4(x, y, z) (y ^ (x | ~z))
// The macros do not parenthesise their arguments, so w to z must be plain names. The sums wrap
// modulo 2^32, which the algorithm relies on.
#define MD5STEP(f, w, x, y, z, in, s) (w += f(x, y, z) + in, w = rol32(w, s) + x)

namespace {

// Registration fills in the operations left null here and, as export_ is one of them, sets
// statesize to descsize. The default export copies the context as it stands, so whatever a running
// hash needs must stay inside md5_ctx.
shash_alg alg = {
	.init = md5_init,
	.update = md5_update,
	.final = md5_final,
	.finup = nullptr,
	.digest = nullptr,
	.export_ = nullptr,
	.import = nullptr,
	.setkey = nullptr,
	.descsize = sizeof(md5_ctx),
	.digestsize = MD5_DIGEST_SIZE,
	.statesize = 0,
	.base = {
		.cra_list = {nullptr, nullptr},
		.cra_users = {nullptr, nullptr},
		.cra_flags = CRYPTO_ALG_TYPE_SHASH,
		.cra_blocksize = MD5_HMAC_BLOCK_SIZE,
		.cra_ctxsize = 0,
		.cra_alignmask = 0,
		.cra_priority = 0,
		.cra_refcnt = {0},
		.cra_name = "md5",
		.cra_driver_name = "",
		.cra_type = nullptr,
		.cra_u = {},
		.cra_init = nullptr,
		.cra_exit = nullptr,
		.cra_destroy = nullptr,
		.cra_module = nullptr,
	},
};

// The message words are little-endian, as this machine is.
inline void md5_transform_helper(md5_ctx *ctx) { md5_transform(ctx->hash, ctx->block); }

}  // namespace

extern "C" {

// Each of the 64 steps changes one word, and the argument order rotates so that four steps update
// a, d, c and b once each. The state is updated in place; the input must hold 16 words.
void md5_transform(u32 *hash, const u32 *in)
{
	u32 a = hash[0], b = hash[1], c = hash[2], d = hash[3];

	MD5STEP(F1, a, b, c, d, in[0] + 0xd76aa478, 7);
	MD5STEP(F1, d, a, b, c, in[1] + 0xe8c7b756, 12);
	MD5STEP(F1, c, d, a, b, in[2] + 0x242070db, 17);
	MD5STEP(F1, b, c, d, a, in[3] + 0xc1bdceee, 22);
	MD5STEP(F1, a, b, c, d, in[4] + 0xf57c0faf, 7);
	MD5STEP(F1, d, a, b, c, in[5] + 0x4787c62a, 12);
	MD5STEP(F1, c, d, a, b, in[6] + 0xa8304613, 17);
	MD5STEP(F1, b, c, d, a, in[7] + 0xfd469501, 22);
	MD5STEP(F1, a, b, c, d, in[8] + 0x698098d8, 7);
	MD5STEP(F1, d, a, b, c, in[9] + 0x8b44f7af, 12);
	MD5STEP(F1, c, d, a, b, in[10] + 0xffff5bb1, 17);
	MD5STEP(F1, b, c, d, a, in[11] + 0x895cd7be, 22);
	MD5STEP(F1, a, b, c, d, in[12] + 0x6b901122, 7);
	MD5STEP(F1, d, a, b, c, in[13] + 0xfd987193, 12);
	MD5STEP(F1, c, d, a, b, in[14] + 0xa679438e, 17);
	MD5STEP(F1, b, c, d, a, in[15] + 0x49b40821, 22);
	// Second round: the word index starts at 1 and grows by 5 modulo 16, giving 1, 6, 11, 0, 5.
	MD5STEP(F2, a, b, c, d, in[1] + 0xf61e2562, 5);
	MD5STEP(F2, d, a, b, c, in[6] + 0xc040b340, 9);
	MD5STEP(F2, c, d, a, b, in[11] + 0x265e5a51, 14);
	MD5STEP(F2, b, c, d, a, in[0] + 0xe9b6c7aa, 20);
	MD5STEP(F2, a, b, c, d, in[5] + 0xd62f105d, 5);
	MD5STEP(F2, d, a, b, c, in[10] + 0x02441453, 9);
	MD5STEP(F2, c, d, a, b, in[15] + 0xd8a1e681, 14);
	MD5STEP(F2, b, c, d, a, in[4] + 0xe7d3fbc8, 20);
	MD5STEP(F2, a, b, c, d, in[9] + 0x21e1cde6, 5);
	MD5STEP(F2, d, a, b, c, in[14] + 0xc33707d6, 9);
	MD5STEP(F2, c, d, a, b, in[3] + 0xf4d50d87, 14);
	MD5STEP(F2, b, c, d, a, in[8] + 0x455a14ed, 20);
	MD5STEP(F2, a, b, c, d, in[13] + 0xa9e3e905, 5);
	MD5STEP(F2, d, a, b, c, in[2] + 0xfcefa3f8, 9);
	MD5STEP(F2, c, d, a, b, in[7] + 0x676f02d9, 14);
	MD5STEP(F2, b, c, d, a, in[12] + 0x8d2a4c8a, 20);
	// Third round: the index starts at 5 and grows by 3 modulo 16, giving 5, 8, 11, 14, 1.
	MD5STEP(F3, a, b, c, d, in[5] + 0xfffa3942, 4);
	MD5STEP(F3, d, a, b, c, in[8] + 0x8771f681, 11);
	MD5STEP(F3, c, d, a, b, in[11] + 0x6d9d6122, 16);
	MD5STEP(F3, b, c, d, a, in[14] + 0xfde5380c, 23);
	MD5STEP(F3, a, b, c, d, in[1] + 0xa4beea44, 4);
	MD5STEP(F3, d, a, b, c, in[4] + 0x4bdecfa9, 11);
	MD5STEP(F3, c, d, a, b, in[7] + 0xf6bb4b60, 16);
	MD5STEP(F3, b, c, d, a, in[10] + 0xbebfbc70, 23);
	MD5STEP(F3, a, b, c, d, in[13] + 0x289b7ec6, 4);
	MD5STEP(F3, d, a, b, c, in[0] + 0xeaa127fa, 11);
	MD5STEP(F3, c, d, a, b, in[3] + 0xd4ef3085, 16);
	MD5STEP(F3, b, c, d, a, in[6] + 0x04881d05, 23);
	MD5STEP(F3, a, b, c, d, in[9] + 0xd9d4d039, 4);
	MD5STEP(F3, d, a, b, c, in[12] + 0xe6db99e5, 11);
	MD5STEP(F3, c, d, a, b, in[15] + 0x1fa27cf8, 16);
	MD5STEP(F3, b, c, d, a, in[2] + 0xc4ac5665, 23);
	// Fourth round: the index starts at 0 and grows by 7 modulo 16, giving 0, 7, 14, 5, 12.
	MD5STEP(F4, a, b, c, d, in[0] + 0xf4292244, 6);
	MD5STEP(F4, d, a, b, c, in[7] + 0x432aff97, 10);
	MD5STEP(F4, c, d, a, b, in[14] + 0xab9423a7, 15);
	MD5STEP(F4, b, c, d, a, in[5] + 0xfc93a039, 21);
	MD5STEP(F4, a, b, c, d, in[12] + 0x655b59c3, 6);
	MD5STEP(F4, d, a, b, c, in[3] + 0x8f0ccc92, 10);
	MD5STEP(F4, c, d, a, b, in[10] + 0xffeff47d, 15);
	MD5STEP(F4, b, c, d, a, in[1] + 0x85845dd1, 21);
	MD5STEP(F4, a, b, c, d, in[8] + 0x6fa87e4f, 6);
	MD5STEP(F4, d, a, b, c, in[15] + 0xfe2ce6e0, 10);
	MD5STEP(F4, c, d, a, b, in[6] + 0xa3014314, 15);
	MD5STEP(F4, b, c, d, a, in[13] + 0x4e0811a1, 21);
	MD5STEP(F4, a, b, c, d, in[4] + 0xf7537e82, 6);
	MD5STEP(F4, d, a, b, c, in[11] + 0xbd3af235, 10);
	MD5STEP(F4, c, d, a, b, in[2] + 0x2ad7d2bb, 15);
	MD5STEP(F4, b, c, d, a, in[9] + 0xeb86d391, 21);


	// Adding the old state back chains this block to the ones before it; without it the steps
	// could be run backwards from the result.
	hash[0] += a;
	hash[1] += b;
	hash[2] += c;
	hash[3] += d;
}

int md5_init(shash_desc *desc)
{
	auto *mctx = (md5_ctx *)shash_desc_ctx(desc);
	mctx->hash[0] = 0x67452301;
	mctx->hash[1] = 0xefcdab89;
	mctx->hash[2] = 0x98badcfe;
	mctx->hash[3] = 0x10325476;
	// A zero count also marks the block as empty, so its old contents need no clearing.
	mctx->byte_count = 0;
	return 0;
}

int md5_update(shash_desc *desc, const u8 *data, unsigned int len)
{
	auto *mctx = (md5_ctx *)shash_desc_ctx(desc);
	// Free room in the block, 1 to 64 bytes, taken before the count moves: a count of 70 leaves 6
	// used and 58 free, a count of 128 leaves all 64 free.
	const u32 avail = sizeof(mctx->block) - (u32)(mctx->byte_count & 0x3f);

	mctx->byte_count += len;
	// Input that exactly fills the block is not merely stored but compressed below, so no call
	// leaves a full block behind and final has room for its 0x80 byte.
	if (avail > len) {
		memcpy((u8 *)mctx->block + (sizeof(mctx->block) - avail), data, len);
		return 0;
	}
	memcpy((u8 *)mctx->block + (sizeof(mctx->block) - avail), data, avail);
	md5_transform_helper(mctx);
	data += avail;
	len -= avail;
	while (len >= sizeof(mctx->block)) {
		memcpy(mctx->block, data, sizeof(mctx->block));
		md5_transform_helper(mctx);
		data += sizeof(mctx->block);
		len -= sizeof(mctx->block);
	}
	// The tail of 0 to 63 bytes goes to the start of the block, where the updated count says it
	// is.
	memcpy(mctx->block, data, len);
	return 0;
}

int md5_final(shash_desc *desc, u8 *out)
{
	auto *mctx = (md5_ctx *)shash_desc_ctx(desc);
	const unsigned int offset = mctx->byte_count & 0x3f;
	u8 *p = (u8 *)mctx->block + offset;
	// Zero bytes needed between the 0x80 marker and the length field at byte 56: an offset of 10
	// gives 45, 55 gives 0, and 60 gives -5.
	int padding = 56 - (offset + 1);

	*p++ = 0x80;
	// The length no longer fits, so this block is zeroed to its end and compressed, and the length
	// goes into an extra one. For offset 60 that clears -5 + 8 = 3 bytes, 61 to 63.
	if (padding < 0) {
		memset(p, 0x00, padding + sizeof(u64));
		md5_transform_helper(mctx);
		p = (u8 *)mctx->block;
		padding = 56;
	}
	memset(p, 0, padding);
	// The bit count is the byte count times 8 as a 64-bit value, low word first; shifting right by
	// 29 yields the upper half of that product.
	mctx->block[14] = (u32)(mctx->byte_count << 3);
	mctx->block[15] = (u32)(mctx->byte_count >> 29);
	md5_transform(mctx->hash, mctx->block);
	memcpy(out, mctx->hash, sizeof(mctx->hash));
	memset(mctx, 0, sizeof(*mctx));
	return 0;
}

int md5_mod_init(void) { return crypto_register_shash(&alg); }
void md5_mod_fini(void) { crypto_unregister_shash(&alg); }
}

device_initcall(md5_mod_init);
