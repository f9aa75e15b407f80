// The walkers: block-cipher walks over scattered, straddling and misaligned buffers, the hash
// walk's aligned chunks, copies into and out of lists, and the hash and AEAD frontends' bounces.
#include "crypto_fixture.h"

#include <quorv/crypto_aead.h>
#include <quorv/crypto_scatterwalk.h>
#include <quorv/errno.h>

namespace crypto_test {
namespace {

// Registers two toy CBC ciphers with 8-byte blocks around every test, one without an alignment
// demand and one that wants 4-byte alignment. The algorithm structs are members, so the addresses
// handed to registration stay valid until TearDown has unregistered them.
class Walk : public CryptoTest {
protected:
	crypto_alg cbc = make_cbc("cbc(toy)", "cbc-toy", 8, 0);
	crypto_alg cbc_aligned = make_cbc("cbc(toya)", "cbc-toya", 8, 3);
	std::vector<u8> key{1, 2, 3, 4, 5};
	std::vector<u8> iv = bytes(8, 9);

	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(crypto_register_alg(&cbc), 0);
		ASSERT_EQ(crypto_register_alg(&cbc_aligned), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(crypto_unregister_alg(&cbc), 0);
		EXPECT_EQ(crypto_unregister_alg(&cbc_aligned), 0);
		CryptoTest::TearDown();
	}

	// Encrypts data laid out in pieces of the given lengths at the given offsets of a buffer.
	std::vector<u8> encrypt_scattered(const char *name, const std::vector<u8> &data,
					  const std::vector<std::pair<unsigned, unsigned>> &pieces, int *err,
					  u32 *flags = nullptr)
	{
		crypto_blkcipher *tfm = crypto_alloc_blkcipher(name, 0, 0);
		EXPECT_FALSE(IS_ERR(tfm));
		EXPECT_EQ(crypto_blkcipher_setkey(tfm, key.data(), key.size()), 0);
		// Rounding up to a page can use 4095 of these 12352 bytes, which leaves at least 8257
		// after base. The furthest piece used by the tests ends at 8193 + 57 = 8250; a larger
		// offset needs a larger area.
		std::vector<u8> area(3 * 4096 + 64, 0);
		u8 *base = (u8 *)ALIGN((unsigned long)area.data(), 4096UL);
		// At most eight pieces fit, and their lengths must add up to data.size(), since that is
		// the length handed to the cipher.
		scatterlist sg[8];
		sg_init_table(sg, pieces.size());
		size_t pos = 0;
		for (size_t k = 0; k < pieces.size(); k++) {
			memcpy(base + pieces[k].first, data.data() + pos, pieces[k].second);
			sg_set_buf(&sg[k], base + pieces[k].first, pieces[k].second);
			pos += pieces[k].second;
		}
		u8 ivbuf[9];
		memcpy(ivbuf + 1, iv.data(), 8);
		// The _iv call takes its IV from the descriptor, not from the transform. Source and
		// destination are the same list, so the data is encrypted in place.
		blkcipher_desc desc = {tfm, ivbuf + 1, 0};
		*err = crypto_blkcipher_encrypt_iv(&desc, sg, sg, data.size());
		if (flags)
			*flags = desc.flags;
		// The ciphertext now lies where the plaintext was; joining the pieces in order makes it
		// comparable with a contiguous run.
		std::vector<u8> out;
		for (auto &p : pieces)
			out.insert(out.end(), base + p.first, base + p.first + p.second);
		crypto_free_blkcipher(tfm);
		return out;
	}
};

TEST_F(Walk, ScatteredStraddlingAndMisalignedDataMatchesTheContiguousRun)
{
	auto data = bytes(64, 3);
	auto expect = toy_cbc_reference(key, iv, data, true);
	struct {
		const char *what;
		const char *alg;
		// Offset and length of each piece. With {100, 13} and {300, 3} the second 8-byte block has
		// 5 bytes in one entry and 3 in the next. With {4096 - 3, 7} the first block comes from
		// three places: 3 bytes before the page edge, 4 after it and 1 from the next entry.
		std::vector<std::pair<unsigned, unsigned>> pieces;
	} cases[] = {
		{"one entry", "cbc(toy)", {{0, 64}}},
		{"whole blocks per entry", "cbc(toy)", {{100, 16}, {300, 48}}},
		{"a block straddles two entries", "cbc(toy)", {{100, 13}, {300, 3}, {700, 48}}},
		{"a block straddles a page", "cbc(toy)", {{4096 - 5, 64}}},
		{"misaligned for the cipher", "cbc(toya)", {{1, 30}, {4096 + 2, 34}}},
		{"misaligned and straddling", "cbc(toya)", {{4096 - 3, 7}, {8193, 57}}},
	};
	for (auto &c : cases) {
		int err = 1;
		auto out = encrypt_scattered(c.alg, data, c.pieces, &err);
		EXPECT_EQ(err, 0) << c.what;
		EXPECT_EQ(hex(out.data(), out.size()), hex(expect.data(), expect.size())) << c.what;
		// Each page the walk mapped must be unmapped again, also when a block was gathered from
		// several places.
		EXPECT_EQ(host_kmaps_held(), 0) << c.what;
	}
}

TEST_F(Walk, LessThanOneBlockFailsAndFlagsTheBlockLength)
{
	auto data = bytes(12, 3);
	int err = 0;
	u32 flags = 0;
	encrypt_scattered("cbc(toy)", data, {{0, 12}}, &err, &flags);
	EXPECT_EQ(err, -EINVAL) << "12 bytes leave 4 after the first block";
	// The helper's descriptor starts with no flags, so this bit was raised by the encryption
	// itself.
	EXPECT_TRUE(flags & CRYPTO_TFM_RES_BAD_BLOCK_LEN);

	// Five bytes do not hold even one block, so here the walk fails with nothing to process first.
	encrypt_scattered("cbc(toy)", bytes(5, 1), {{0, 5}}, &err, &flags);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(host_kmaps_held(), 0);
}

TEST_F(Walk, DirectTransformKeepsItsOwnIvAndChecksKeyLength)
{
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("cbc(toya)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ((unsigned long)crypto_blkcipher_crt(tfm)->iv & 3, 0u) << "the transform's IV is aligned";
	// The refusal is visible twice, in the return value and as a flag on the transform. The valid
	// 5-byte key must still be accepted afterwards.
	EXPECT_EQ(crypto_blkcipher_setkey(tfm, key.data(), 17), -EINVAL);
	EXPECT_TRUE(crypto_blkcipher_get_flags(tfm) & CRYPTO_TFM_RES_BAD_KEY_LEN);
	ASSERT_EQ(crypto_blkcipher_setkey(tfm, key.data(), key.size()), 0);

	auto data = bytes(32, 5);
	crypto_blkcipher_set_iv(tfm, iv.data(), 8);
	std::vector<u8> buf = data;
	scatterlist sg;
	sg_init_one(&sg, buf.data(), buf.size());
	// No IV in the descriptor: the plain encrypt call works with the one stored in the transform
	// by crypto_blkcipher_set_iv.
	blkcipher_desc desc = {tfm, nullptr, 0};
	ASSERT_EQ(crypto_blkcipher_encrypt(&desc, &sg, &sg, buf.size()), 0);
	auto expect = toy_cbc_reference(key, iv, data, true);
	EXPECT_EQ(hex(buf.data(), 32), hex(expect.data(), 32));
	u8 chained[8];
	// In CBC the last ciphertext block is the IV for whatever follows. For 32 bytes that block
	// starts at 24, and a second call would continue the chain from there.
	crypto_blkcipher_get_iv(tfm, chained, 8);
	EXPECT_EQ(hex(chained, 8), hex(expect.data() + 24, 8)) << "the IV chains to the last ciphertext block";
	crypto_free_blkcipher(tfm);
}

TEST_F(Walk, ScatterCopiesCrossEntriesAndFollowCryptoChains)
{
	std::vector<u8> a(10, 0), b(20, 0);
	scatterlist first[2], second[1];
	sg_init_table(first, 2);
	sg_set_buf(&first[0], a.data(), a.size());
	sg_init_table(second, 1);
	sg_set_buf(&second[0], b.data(), b.size());
	// Chaining uses up the last slot of the first table as the link, which is why only first[0]
	// was given a buffer.
	scatterwalk_sg_chain(first, 2, second);

	auto data = bytes(15, 4);
	// A final argument of 1 writes into the list, 0 reads from it. Starting at offset 5, the 15
	// bytes fill the last 5 of a and the first 10 of b.
	scatterwalk_map_and_copy(data.data(), first, 5, 15, 1);
	EXPECT_EQ(hex(a.data() + 5, 5), hex(data.data(), 5));
	EXPECT_EQ(hex(b.data(), 10), hex(data.data() + 5, 10));
	std::vector<u8> back(15);
	scatterwalk_map_and_copy(back.data(), first, 5, 15, 0);
	EXPECT_EQ(back, data);
	EXPECT_EQ(host_kmaps_held(), 0);
}

TEST_F(Walk, HashWalkHashesTheMisalignedHeadThenAlignedChunks)
{
	shash_alg sum = make_sum("sum");
	ASSERT_EQ(crypto_register_shash(&sum), 0);
	crypto_ahash *tfm = crypto_alloc_ahash("sum", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));

	std::vector<u8> area(3 * 4096, 0);
	u8 *base = (u8 *)ALIGN((unsigned long)area.data(), 4096UL);
	auto data = bytes(4096 + 40, 6);
	memcpy(base + 1, data.data(), data.size());
	scatterlist sg;
	sg_init_one(&sg, base + 1, data.size());

	// The transform's per-request context follows the request struct, so its size is added to the
	// allocation.
	auto *req = (ahash_request *)kzalloc(sizeof(ahash_request) + crypto_ahash_reqsize(tfm), GFP_KERNEL);
	ahash_request_set_tfm(req, tfm);
	ahash_request_set_callback(req, 0, nullptr, nullptr);
	// Eight bytes leave room for the 4-byte digest at offset 1.
	u8 out[8] = {};
	ahash_request_set_crypt(req, &sg, out + 1, data.size());

	std::vector<sum_update> chunks;
	crypto_hash_walk walk;
	// Both calls return the length of the next chunk, with zero or a negative error ending the
	// loop. Passing 0 to done reports the chunk as handled without error; running to the end is
	// what releases the last mapping.
	for (int n = crypto_hash_walk_first(req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0))
		chunks.push_back({(unsigned long)walk.data, (unsigned int)n});
	// The 4136 bytes start at offset 1 of a page: 3 up to the boundary, 4092 to the page end, and
	// 41 left for the next page.
	ASSERT_GE(chunks.size(), 3u);
	EXPECT_EQ(chunks[0].addr, (unsigned long)(base + 1));
	EXPECT_EQ(chunks[0].len, 3u) << "up to the next 4-byte boundary";
	EXPECT_EQ(chunks[1].addr, (unsigned long)(base + 4)) << "on from there, nothing skipped";
	EXPECT_EQ(chunks[1].len, 4092u) << "then to the end of the page";
	EXPECT_EQ(chunks[2].addr, (unsigned long)(base + 4096));
	unsigned int total = 0;
	for (auto &c : chunks)
		total += c.len;
	EXPECT_EQ(total, data.size());
	EXPECT_EQ(host_kmaps_held(), 0);

	ASSERT_EQ(crypto_ahash_digest(req), 0);
	u32 expect = sum_reference(data.data(), data.size());
	EXPECT_EQ(hex(out + 1, 4), hex((u8 *)&expect, 4)) << "a misaligned result buffer still gets the digest";
	EXPECT_EQ(req->result, out + 1) << "the caller's result pointer is put back";
	// The data begins at an odd address, so aligned addresses here mean the head was copied to an
	// aligned buffer before the algorithm saw it.
	for (auto &u : sum_updates)
		EXPECT_EQ(u.addr & 3, 0u) << "the algorithm only ever sees aligned data";

	kfree(req);
	crypto_free_ahash(tfm);
	EXPECT_EQ(crypto_unregister_shash(&sum), 0);
}

TEST_F(Walk, OlderHashInterfaceDigestsScatteredDataAndSmallRuns)
{
	shash_alg sum = make_sum("sum", 0);
	ASSERT_EQ(crypto_register_shash(&sum), 0);
	crypto_hash *tfm = crypto_alloc_hash("sum", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_hash_digestsize(tfm), 4u);

	auto data = bytes(100, 8);
	std::vector<u8> p1(data.begin(), data.begin() + 30), p2(data.begin() + 30, data.end());
	scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_buf(&sg[0], p1.data(), p1.size());
	sg_set_buf(&sg[1], p2.data(), p2.size());
	hash_desc desc = {tfm, 0};
	u32 out = 0;
	// The 100 bytes are spread over entries of 30 and 70, so this digest has to cross from one to
	// the other, unlike the 10-byte one below.
	ASSERT_EQ(crypto_hash_digest(&desc, sg, 100, (u8 *)&out), 0);
	EXPECT_EQ(out, sum_reference(data.data(), 100));
	ASSERT_EQ(crypto_hash_digest(&desc, sg, 10, (u8 *)&out), 0) << "fits the first entry: mapped once";
	EXPECT_EQ(out, sum_reference(data.data(), 10));
	EXPECT_EQ(crypto_hash_setkey(tfm, (const u8 *)"k", 1), -ENOSYS);

	crypto_free_hash(tfm);
	EXPECT_EQ(crypto_unregister_shash(&sum), 0);
}

int toy_aead_setkey(crypto_aead *, const u8 *, unsigned int) { return 0; }
// Only needed to fill the encrypt and decrypt hooks; the test never sends a request through them.
int toy_aead_crypt(aead_request *) { return 0; }

TEST_F(Walk, AeadAuthSizeAboveTheMaximumIsRefusedAndUnchanged)
{
	crypto_alg a{};
	strcpy(a.cra_name, "toyaead");
	a.cra_flags = CRYPTO_ALG_TYPE_AEAD;
	a.cra_blocksize = 1;
	a.cra_type = &crypto_aead_type;
	a.cra_u.aead.setkey = toy_aead_setkey;
	a.cra_u.aead.encrypt = a.cra_u.aead.decrypt = toy_aead_crypt;
	a.cra_u.aead.maxauthsize = 16;
	ASSERT_EQ(crypto_register_alg(&a), 0);
	crypto_aead *tfm = crypto_alloc_aead("toyaead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	// Until setauthsize is called, the tag size is the algorithm's maximum.
	EXPECT_EQ(crypto_aead_authsize(tfm), 16u);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 8), 0);
	// One above the maximum of 16. The check after it expects 8, the last accepted size, so a
	// refused call must not store its value.
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 17), -EINVAL);
	EXPECT_EQ(crypto_aead_authsize(tfm), 8u);
	aead_givcrypt_request greq{};
	aead_givcrypt_set_tfm(&greq, tfm);
	EXPECT_EQ(crypto_aead_givencrypt(&greq), -ENOSYS) << "no IV generation of its own";
	crypto_free_aead(tfm);
	EXPECT_EQ(crypto_unregister_alg(&a), 0);
}

}  // namespace
}  // namespace crypto_test
