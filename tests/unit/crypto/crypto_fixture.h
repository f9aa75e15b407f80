// Small algorithms and fixtures for the crypto tests: a byte cipher, a CBC mode over it as a
// block cipher, a checksum hash that records its updates, and the manager's set-up.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "highmem_host.h"
#include "host_kernel.h"
#include "module_host.h"
#include "kthread_host.h"

#include <quorv/crypto_internal.h>
#include <quorv/crypto_hash.h>
#include <quorv/crypto_md5.h>
#include <quorv/module.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>

namespace crypto_test {

// One block of the toy cipher: each byte mixed with the key and its position, reversibly.
inline void toy_block(const u8 *key, unsigned int klen, u8 *dst, const u8 *src, unsigned int bs, bool enc)
{
	for (unsigned int i = 0; i < bs; i++)
		dst[i] = enc ? (u8)((src[i] ^ key[i % klen]) + i + 1) : (u8)((u8)(src[i] - i - 1) ^ key[i % klen]);
}

struct toy_ctx {
	u8 key[16];
	unsigned int klen;
};

inline int toy_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	memcpy(ctx->key, key, keylen);
	ctx->klen = keylen;
	return 0;
}

inline void toy_encrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	toy_block(ctx->key, ctx->klen, dst, src, crypto_tfm_alg_blocksize(tfm), true);
}

inline void toy_decrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	toy_block(ctx->key, ctx->klen, dst, src, crypto_tfm_alg_blocksize(tfm), false);
}

// An empty algorithm record of the given type with the given names.
inline crypto_alg named_alg(const char *name, const char *driver, u32 type)
{
	crypto_alg a{};
	strlcpy(a.cra_name, name, sizeof(a.cra_name));
	strlcpy(a.cra_driver_name, driver, sizeof(a.cra_driver_name));
	a.cra_flags = type;
	return a;
}

// A single-block cipher record (type 1) with the given names, block size and alignment.
inline crypto_alg make_cipher(const char *name, const char *driver, int priority = 0, unsigned int bs = 8,
			      unsigned int alignmask = 0)
{
	crypto_alg a = named_alg(name, driver, CRYPTO_ALG_TYPE_CIPHER);
	a.cra_blocksize = bs;
	a.cra_ctxsize = sizeof(toy_ctx);
	a.cra_alignmask = alignmask;
	a.cra_priority = priority;
	a.cra_u.cipher = {1, 16, toy_setkey, toy_encrypt, toy_decrypt};
	return a;
}

// CBC over the toy cipher, through the block-cipher walk.
int toy_cbc_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes, bool enc);
inline int toy_cbc_encrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	return toy_cbc_crypt(desc, dst, src, nbytes, true);
}
inline int toy_cbc_decrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	return toy_cbc_crypt(desc, dst, src, nbytes, false);
}

inline crypto_alg make_cbc(const char *name, const char *driver, unsigned int ivsize = 8, unsigned int alignmask = 0,
			   const char *geniv = nullptr)
{
	crypto_alg a = named_alg(name, driver, CRYPTO_ALG_TYPE_BLKCIPHER);
	a.cra_blocksize = 8;
	a.cra_ctxsize = sizeof(toy_ctx);
	a.cra_alignmask = alignmask;
	a.cra_type = &crypto_blkcipher_type;
	a.cra_u.blkcipher = {toy_setkey, toy_cbc_encrypt, toy_cbc_decrypt, geniv, 1, 16, ivsize};
	return a;
}

// Reference CBC over flat buffers, for expected results.
std::vector<u8> toy_cbc_reference(const std::vector<u8> &key, std::vector<u8> iv, const std::vector<u8> &in, bool enc);

// The checksum hash: 4 bytes, alignment mask 3, every update's address and length recorded.
struct sum_update {
	unsigned long addr;
	unsigned int len;
};
extern std::vector<sum_update> sum_updates;
shash_alg make_sum(const char *name, unsigned int alignmask = 3);
u32 sum_reference(const u8 *data, size_t len);

std::vector<u8> bytes(size_t n, u8 seed);
std::string hex(const u8 *p, size_t n);

// Clean state around every test: module requests recorded, kernel threads reaped, and at
// the end nothing left on the algorithm list but MD5 (registered once, under the manager).
class CryptoTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	std::vector<std::string> module_requests();

	// Registers MD5 once per process, with the manager listening so that it is self-tested.
	static void ensure_md5();
};

// The same with the manager listening and the "crypto" workqueue up.
class ManagerTest : public CryptoTest {
protected:
	void SetUp() override;
	void TearDown() override;
};

}  // namespace crypto_test
