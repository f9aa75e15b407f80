// AEAD lookups: an AEAD asked for with IV generation gets its own generator built under its
// names, a named generator gets "template(aead)" names, one without a generator is refused, one
// without an IV serves as it is, and keys reach an AEAD at its alignment.
#include "crypto_fixture.h"

#include <quorv/crypto_aead.h>
#include <quorv/errno.h>

namespace crypto_test {
namespace {

// The key an AEAD was given, as it arrived.
struct toy_aead_ctx {
	// Kept as an integer so that a test can look at the low bits of the address the key arrived
	// at.
	unsigned long key_addr;
	// toy_aead_setkey() copies keylen bytes, so a key may have at most 16.
	u8 key[16];
	unsigned int keylen;
};

int toy_aead_setkey(crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = (toy_aead_ctx *)crypto_aead_ctx(tfm);
	ctx->key_addr = (unsigned long)key;
	memcpy(ctx->key, key, keylen);
	ctx->keylen = keylen;
	return 0;
}

int toy_aead_crypt(aead_request *) { return 0; }
// Does no work, but its address tells a test whose givencrypt a transform ended up with.
int toy_givencrypt(aead_givcrypt_request *) { return 0; }

// Builds an AEAD that cannot generate IVs itself: givencrypt is null, and geniv names the template
// to wrap round it, or is null for none. An alignmask of 3 asks for addresses that are multiples
// of 4.
crypto_alg make_aead(const char *name, const char *driver, unsigned int ivsize, const char *geniv,
		     unsigned int alignmask = 0)
{
	crypto_alg a = named_alg(name, driver, CRYPTO_ALG_TYPE_AEAD);
	a.cra_blocksize = 1;
	a.cra_ctxsize = sizeof(toy_aead_ctx);
	a.cra_alignmask = alignmask;
	a.cra_priority = 100;
	a.cra_type = &crypto_nivaead_type;
	a.cra_u.aead = {toy_aead_setkey, nullptr, toy_aead_crypt, toy_aead_crypt, nullptr, nullptr, geniv, ivsize, 4};
	return a;
}

// An IV-generator template for AEADs.
crypto_template toyiv_tmpl;

// Wraps the AEAD named in tb. A failure comes back as an error pointer and is passed on before the
// instance is touched. The init and exit hooks set up and release the inner AEAD's transform for
// each transform of the generator.
crypto_instance *toyiv_alloc(rtattr **tb)
{
	crypto_instance *inst = aead_geniv_alloc(&toyiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst))
		return inst;
	inst->alg.cra_u.aead.givencrypt = toy_givencrypt;
	inst->alg.cra_init = aead_geniv_init;
	inst->alg.cra_exit = aead_geniv_exit;
	return inst;
}

class Aead : public ManagerTest {
protected:
	crypto_alg with_gen = make_aead("toyaead", "toyaead-drv", 8, "toyiv");
	crypto_alg no_gen = make_aead("nogen", "nogen-drv", 8, nullptr);
	crypto_alg no_iv = make_aead("noiv", "noiv-drv", 0, nullptr, 3);

	void SetUp() override
	{
		ManagerTest::SetUp();
		// The template is a global that is registered anew for each test, so what the last
		// registration left in it is wiped first.
		toyiv_tmpl = {};
		strcpy(toyiv_tmpl.name, "toyiv");
		toyiv_tmpl.alloc = toyiv_alloc;
		toyiv_tmpl.free = aead_geniv_free;
		ASSERT_EQ(crypto_register_template(&toyiv_tmpl), 0);
		for (crypto_alg *a : {&with_gen, &no_gen, &no_iv})
			ASSERT_EQ(crypto_register_alg(a), 0);
	}
	void TearDown() override
	{
		host_kthreads_reap();
		// The template goes before the AEADs, because removing it also removes the generators
		// built on them.
		crypto_unregister_template(&toyiv_tmpl);
		for (crypto_alg *a : {&with_gen, &no_gen, &no_iv})
			EXPECT_EQ(crypto_unregister_alg(a), 0);
		ManagerTest::TearDown();
	}
};

// Lets a test see which algorithm answered a lookup, a registered one or a generator built for it.
crypto_alg *alg_of(crypto_aead *tfm) { return crypto_aead_tfm(tfm)->__crt_alg; }

TEST_F(Aead, AskedForWithGenerationItGetsItsOwnGeneratorUnderItsNames)
{
	crypto_aead *tfm = crypto_alloc_aead("toyaead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	crypto_alg *alg = alg_of(tfm);
	// The registered AEAD has the type without IV generation, so this type and the GENIV flag show
	// that a generator answered although the names are the AEAD's own. The priority of 100 is
	// carried over too.
	EXPECT_EQ(alg->cra_type, &crypto_aead_type);
	EXPECT_EQ(alg->cra_flags & (CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV), (u32)(CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV));
	EXPECT_STREQ(alg->cra_name, "toyaead");
	EXPECT_STREQ(alg->cra_driver_name, "toyaead-drv");
	EXPECT_EQ(alg->cra_priority, 100);
	EXPECT_EQ(crypto_aead_ivsize(tfm), 8u);
	EXPECT_EQ(crypto_aead_crt(tfm)->givencrypt, toy_givencrypt);
	EXPECT_NE(crypto_aead_crt(tfm)->base, tfm) << "the generator wraps a transform of the AEAD";

	crypto_aead *again = crypto_alloc_aead("toyaead", 0, 0);
	ASSERT_FALSE(IS_ERR(again)) << PTR_ERR(again);
	EXPECT_EQ(alg_of(again), alg) << "the generator built once serves every later lookup";
	crypto_free_aead(again);
	crypto_free_aead(tfm);
}

TEST_F(Aead, NamedGeneratorTakesTheTemplateAndAeadNames)
{
	crypto_aead *tfm = crypto_alloc_aead("toyiv(toyaead)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(alg_of(tfm)->cra_name, "toyiv(toyaead)");
	// The driver name is put together from the inner AEAD's driver name, even though the lookup
	// used its plain name.
	EXPECT_STREQ(alg_of(tfm)->cra_driver_name, "toyiv(toyaead-drv)");
	EXPECT_TRUE(alg_of(tfm)->cra_flags & CRYPTO_ALG_GENIV);
	crypto_free_aead(tfm);
}

TEST_F(Aead, WithoutAGeneratorItIsRefusedAndWithoutAnIvItServesAsItIs)
{
	// It has an IV of 8 bytes but names no generator, so the lookup fails instead of returning an
	// AEAD that cannot make IVs.
	EXPECT_EQ(PTR_ERR(crypto_alloc_aead("nogen", 0, 0)), -ENOENT);

	crypto_aead *tfm = crypto_alloc_aead("noiv", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	// With an IV size of 0 there is nothing to generate, so the registered algorithm itself is
	// returned, with a null givencrypt routine filled in.
	EXPECT_EQ(alg_of(tfm), &no_iv);
	EXPECT_EQ(crypto_aead_crt(tfm)->givencrypt, aead_null_givencrypt);

	// A key at an odd address reaches the AEAD aligned, byte for byte.
	alignas(4) u8 buf[8] = {0, 1, 2, 3, 4, 5, 6, 7};
	// buf is 4-aligned, so buf + 1 breaks the mask of 3 and the key has to go through an aligned
	// copy. The five bytes are 1 to 5; a copy made from the start of buf would begin with 00.
	ASSERT_EQ(crypto_aead_setkey(tfm, buf + 1, 5), 0);
	auto *ctx = (toy_aead_ctx *)crypto_aead_ctx(tfm);
	EXPECT_EQ(ctx->key_addr & 3, 0u);
	EXPECT_EQ(hex(ctx->key, ctx->keylen), "0102030405");
	crypto_free_aead(tfm);
}

}  // namespace
}  // namespace crypto_test
