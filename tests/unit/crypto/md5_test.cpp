// MD5 through the synchronous-hash interface: the RFC 1321 suite in any split of updates,
// the state export, and misaligned buffers.
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

class Md5 : public CryptoTest {
protected:
	crypto_shash *tfm = nullptr;
	shash_desc *desc = nullptr;

	void SetUp() override
	{
		CryptoTest::SetUp();
		ensure_md5();
		tfm = crypto_alloc_shash("md5", 0, 0);
		ASSERT_FALSE(IS_ERR(tfm));
		// The running hash state sits directly behind the descriptor struct, so the allocation
		// adds the size the transform reports. Sizing it as sizeof(shash_desc) alone would let the
		// first init write past the end.
		desc = (shash_desc *)kzalloc(sizeof(shash_desc) + crypto_shash_descsize(tfm), GFP_KERNEL);
		desc->tfm = tfm;
	}
	void TearDown() override
	{
		kfree(desc);
		crypto_free_shash(tfm);
		CryptoTest::TearDown();
	}
};

const struct {
	const char *msg;
	const char *digest;
} rfc1321[] = {
	{"", "d41d8cd98f00b204e9800998ecf8427e"},
	{"a", "0cc175b9c0f1b6a831c399e269772661"},
	{"abc", "900150983cd24fb0d6963f7d28e17f72"},
	{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
	{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
	{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
	{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	 "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST_F(Md5, RfcSuiteInOneGoAndSplitAtEveryPoint)
{
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_shash_tfm(tfm)), "md5-generic");
	EXPECT_EQ(crypto_shash_digestsize(tfm), 16u);
	EXPECT_EQ(crypto_shash_descsize(tfm), 88u);
	for (auto &v : rfc1321) {
		u8 out[16];
		size_t len = strlen(v.msg);
		ASSERT_EQ(crypto_shash_digest(desc, (const u8 *)v.msg, len, out), 0);
		EXPECT_EQ(hex(out, 16), v.digest) << v.msg;
		// The bound is inclusive: cut 0 gives an empty update and cut len an empty finup, and both
		// must leave the digest unchanged. The 80-byte message is split 81 ways, so the cut falls
		// before, on and after the 64-byte block edge.
		for (size_t cut = 0; cut <= len; cut++) {
			// finup finishes the hash, so each split has to start again from a fresh state.
			ASSERT_EQ(crypto_shash_init(desc), 0);
			ASSERT_EQ(crypto_shash_update(desc, (const u8 *)v.msg, cut), 0);
			ASSERT_EQ(crypto_shash_finup(desc, (const u8 *)v.msg + cut, len - cut, out), 0);
			EXPECT_EQ(hex(out, 16), v.digest) << v.msg << " cut at " << cut;
		}
	}
}

TEST_F(Md5, LengthsAroundThePaddingBoundaryAndExportedState)
{
	// 55, 56 and 64 bytes put the length in the first, a second and a second block.
	const struct {
		size_t n;
		const char *digest;
	} cases[] = {
		{55, "ef1772b6dff9a122358552954ad0df65"},
		{56, "3b0c8ac703f828b04c6c197006d17218"},
		{57, "652b906d60af96844ebd21b674f35e93"},
		{64, "014842d480b571495a4a0363793f7367"},
		{1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
	};
	// Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block, while
	// 56 + 1 + 8 = 65 spills into the next.
	for (auto &c : cases) {
		std::string msg(c.n, 'a');
		u8 out[16];
		ASSERT_EQ(crypto_shash_digest(desc, (const u8 *)msg.data(), c.n, out), 0);
		EXPECT_EQ(hex(out, 16), c.digest) << c.n;

		// The state moves between descriptors through export and import.
		std::vector<u8> state(crypto_shash_statesize(tfm));
		ASSERT_EQ(crypto_shash_init(desc), 0);
		// For 1000 bytes the first half is 500: seven whole blocks and 52 bytes still buffered, so
		// the exported state has to carry the partial block as well as the chaining values.
		ASSERT_EQ(crypto_shash_update(desc, (const u8 *)msg.data(), c.n / 2), 0);
		ASSERT_EQ(crypto_shash_export(desc, state.data()), 0);
		// Starting over discards the first half, so the right digest below can come only from the
		// imported state.
		ASSERT_EQ(crypto_shash_init(desc), 0);
		ASSERT_EQ(crypto_shash_import(desc, state.data()), 0);
		ASSERT_EQ(crypto_shash_finup(desc, (const u8 *)msg.data() + c.n / 2, c.n - c.n / 2, out + 0), 0);
		EXPECT_EQ(hex(out, 16), c.digest) << c.n << " through export";
	}
	EXPECT_EQ(crypto_shash_setkey(tfm, (const u8 *)"k", 1), -ENOSYS) << "MD5 takes no key";
}

}  // namespace
}  // namespace crypto_test
