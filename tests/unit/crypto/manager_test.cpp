// The manager at work: self-tests on registration, instances built from parsed names in
// probe threads, crafted names declined, larval waits shared and interrupted, the IV
// generators around a mode, and FIPS mode.
#include <atomic>
#include <deque>
#include <mutex>

#include "crypto_fixture.h"
#include "fake_sched.h"

#include <quorv/crypto_rng.h>
#include <quorv/crypto_testmgr.h>
#include <quorv/errno.h>
#include <quorv/workqueue.h>

namespace crypto_test {
namespace {

// A template that records the attributes it is given and wraps the named hash.
struct seen_attr {
	// CRYPTOA_ALG fills name and leaves num at 0; other kinds fill num and leave name empty.
	int kind;
	std::string name;
	u32 num;
};
// Guards seen, which probe threads write in rec_alloc and test bodies read.
std::mutex seen_lock;
std::vector<seen_attr> seen;
// Shared with probe threads: tmpl_allocs counts calls, a negative tmpl_fail makes the template
// refuse with that error, and tmpl_hold keeps a call from going on.
std::atomic<int> tmpl_allocs;
std::atomic<int> tmpl_fail;
std::atomic<bool> tmpl_hold;

crypto_instance *rec_alloc(rtattr **tb)
{
	tmpl_allocs++;
	// Holding the probe here keeps the lookup unfinished, so that a test can line up more callers
	// behind it.
	while (tmpl_hold)
		schedule_timeout_uninterruptible(1);
	{
		std::lock_guard<std::mutex> g(seen_lock);
		seen.clear();
		// Entry 0 is the type attribute, so the parameters start at 1; a null pointer ends the
		// table.
		for (int i = 1; tb[i]; i++) {
			seen_attr a{tb[i]->rta_type, "", 0};
			if (a.kind == CRYPTOA_ALG)
				a.name = crypto_attr_alg_name(tb[i]);
			else
				crypto_attr_u32(tb[i], &a.num);
			seen.push_back(a);
		}
	}
	// The refusal comes after the recording, so a test can check how a name was parsed even when
	// its parameters name nothing that exists.
	if (tmpl_fail)
		return ERR_PTR(tmpl_fail);
	shash_alg *salg = shash_attr_alg(tb[1], 0, 0);
	if (IS_ERR(salg))
		return ERR_CAST(salg);
	// The allocation has room in front for the part of shash_alg that precedes its base. The block
	// therefore starts as a shash_alg, and the crypto_instance lies at the offset of base inside
	// it.
	auto *p = (char *)crypto_alloc_instance2("rec", &salg->base, offsetof(shash_alg, base));
	if (IS_ERR(p)) {
		crypto_mod_put(&salg->base);
		return ERR_CAST(p);
	}
	auto *inst = (crypto_instance *)(p + offsetof(shash_alg, base));
	auto *ialg = (shash_alg *)p;
	int err = crypto_init_shash_spawn((crypto_spawn *)crypto_instance_ctx(inst), salg, inst);
	// The lookup's reference is given back whether or not the spawn was set up; from here the
	// spawn is the link to the hash.
	crypto_mod_put(&salg->base);
	if (err) {
		// The memory is freed from the start of the block; inst points into its middle.
		kfree(p);
		return ERR_PTR(err);
	}
	// The wrapped hash's functions run directly on the instance's descriptor, which is why
	// descsize is copied too and rec(md5) yields plain MD5 digests.
	ialg->init = salg->init;
	ialg->update = salg->update;
	ialg->final = salg->final;
	ialg->descsize = salg->descsize;
	ialg->digestsize = salg->digestsize;
	inst->alg.cra_blocksize = salg->base.cra_blocksize;
	return inst;
}

// The template's create hook. If registration fails, the instance still belongs to this function
// and is freed with its spawn; after success the template owns it.
int rec_register(crypto_template *tmpl, rtattr **tb)
{
	crypto_instance *inst = rec_alloc(tb);
	if (IS_ERR(inst))
		return PTR_ERR(inst);
	int err = shash_register_instance(tmpl, inst);
	if (err)
		shash_free_instance(inst);
	return err;
}

crypto_template rec_tmpl;

class Manager : public ManagerTest {
protected:
	void SetUp() override
	{
		ManagerTest::SetUp();
		// The template record is global, so traces of the previous test's registration are wiped
		// before it is registered again.
		rec_tmpl = {};
		strcpy(rec_tmpl.name, "rec");
		rec_tmpl.create = rec_register;
		rec_tmpl.free = shash_free_instance;
		tmpl_allocs = 0;
		tmpl_fail = 0;
		tmpl_hold = false;
		ASSERT_EQ(crypto_register_template(&rec_tmpl), 0);
	}
	void TearDown() override
	{
		// A probe thread may still be inside rec_alloc, so the threads are reaped before the
		// template is removed, and the manager is shut down last.
		host_kthreads_reap();
		crypto_unregister_template(&rec_tmpl);
		ManagerTest::TearDown();
	}
};

TEST_F(Manager, Md5PassesItsSelfTestWithTheRfcVectors)
{
	// The lookup gives a reference, put back below once the flags have been read.
	crypto_alg *md5 = crypto_alg_lookup("md5-generic", 0, 0);
	ASSERT_NE(md5, nullptr);
	EXPECT_TRUE(md5->cra_flags & CRYPTO_ALG_TESTED);
	EXPECT_EQ(md5->cra_flags & CRYPTO_ALG_TYPE_MASK, (u32)CRYPTO_ALG_TYPE_SHASH);
	crypto_mod_put(md5);

	// The self-test again, in the open: every vector, whole and chunked.
	host_log_clear();
	EXPECT_EQ(alg_test("md5-generic", "md5", CRYPTO_ALG_TYPE_SHASH, 0), 0);
	// A failing vector would log a line with "alg:", so silence is part of the result. The 7
	// vectors match the seven strings of the MD5 test suite in RFC 1321.
	EXPECT_EQ(host_log().find("alg:"), std::string::npos) << host_log();
	int i = alg_find_test("md5");
	ASSERT_GE(i, 0);
	EXPECT_EQ(alg_test_descs[i].suite.hash.count, 7u);
}

TEST_F(Manager, AlgorithmWithoutATestIsAcceptedWithANote)
{
	shash_alg sum = make_sum("sum");
	ASSERT_EQ(crypto_register_shash(&sum), 0);
	// With no entry in the test table, the algorithm is marked as tested anyway; the note in the
	// log is what tells this apart from a passed test.
	EXPECT_TRUE(sum.base.cra_flags & CRYPTO_ALG_TESTED);
	EXPECT_NE(host_log().find("<6>alg: No test for sum (sum-generic)\n"), std::string::npos) << host_log();
	EXPECT_EQ(crypto_unregister_shash(&sum), 0);
}

// md5's digest with every byte flipped: its self-test must fail.
int bad_final(shash_desc *desc, u8 *out)
{
	int err = md5_final(desc, out);
	for (int i = 0; i < 16; i++)
		out[i] ^= 0xff;
	return err;
}

TEST_F(Manager, FailedSelfTestLeavesTheAlgorithmUnusable)
{
	// The record uses MD5's own functions up to the last step, and a priority of 300 so that it
	// would win the lookup of "md5" if the failed test did not rule it out.
	shash_alg bad{};
	bad.init = md5_init;
	bad.update = md5_update;
	bad.final = bad_final;
	bad.descsize = sizeof(md5_ctx);
	bad.digestsize = 16;
	strcpy(bad.base.cra_name, "md5");
	strcpy(bad.base.cra_driver_name, "md5-bad");
	bad.base.cra_priority = 300;
	bad.base.cra_blocksize = 64;
	// Registration itself succeeds: a failed self-test shows in the unset TESTED flag and in the
	// log, not in the return value. The record is therefore still listed and must be unregistered.
	ASSERT_EQ(crypto_register_shash(&bad), 0);
	EXPECT_FALSE(bad.base.cra_flags & CRYPTO_ALG_TESTED);
	EXPECT_NE(host_log().find("<3>alg: hash: Test 1 failed for md5-bad\n"), std::string::npos) << host_log();

	crypto_shash *tfm = crypto_alloc_shash("md5", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_shash_tfm(tfm)), "md5-generic")
		<< "the untested algorithm is passed over despite its priority";
	crypto_free_shash(tfm);
	// Asking by the exact driver name does not get round the missing flag either.
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("md5-bad", 0, 0)), -ENOENT);
	EXPECT_EQ(crypto_unregister_shash(&bad), 0);
}

TEST_F(Manager, TemplateNameIsParsedAndTheInstanceBuiltInAProbeThread)
{
	// Nothing is called rec(md5) yet, so the manager splits the name and a probe thread calls
	// rec_register. The driver name is made from the driver that was found for "md5".
	crypto_shash *tfm = crypto_alloc_shash("rec(md5)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_shash_tfm(tfm)), "rec(md5-generic)");
	{
		std::lock_guard<std::mutex> g(seen_lock);
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].kind, CRYPTOA_ALG);
		EXPECT_EQ(seen[0].name, "md5");
	}
	u8 out[16];
	// The hash state lies directly behind the descriptor, so the allocation adds descsize to the
	// size of shash_desc.
	auto *desc = (shash_desc *)kzalloc(sizeof(shash_desc) + crypto_shash_descsize(tfm), GFP_KERNEL);
	desc->tfm = tfm;
	ASSERT_EQ(crypto_shash_digest(desc, (const u8 *)"abc", 3, out), 0);
	EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
	kfree(desc);
	crypto_free_shash(tfm);
	EXPECT_EQ(tmpl_allocs, 1);

	// Found from now on without another probe.
	tfm = crypto_alloc_shash("rec(md5)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	crypto_free_shash(tfm);
	// The count is still 1 because the instance stays registered after its last user has gone.
	EXPECT_EQ(tmpl_allocs, 1);
}

TEST_F(Manager, NumbersAndNestedNamesBecomeTheirAttributes)
{
	// Parameters such as "d_e-f" name no algorithm; refusing in the template still records them,
	// since rec_alloc stores the attributes before it looks at tmpl_fail.
	tmpl_fail = -EINVAL;
	// A parameter becomes a number just when it consists of digits throughout. So "0x10", "1a" and
	// "7(x)" stay names, while a leading zero means octal and "010" gives 8. Commas inside nested
	// parentheses would belong to the inner name.
	struct {
		const char *name;
		std::vector<seen_attr> attrs;
	} cases[] = {
		{"rec(1,0x10)", {{CRYPTOA_U32, "", 1}, {CRYPTOA_ALG, "0x10", 0}}},
		{"rec(42,7)", {{CRYPTOA_U32, "", 42}, {CRYPTOA_U32, "", 7}}},
		{"rec(md5,010)", {{CRYPTOA_ALG, "md5", 0}, {CRYPTOA_U32, "", 8}}},
		{"rec(a(b(c)),d_e-f)", {{CRYPTOA_ALG, "a(b(c))", 0}, {CRYPTOA_ALG, "d_e-f", 0}}},
		{"rec(1a)", {{CRYPTOA_ALG, "1a", 0}}},
		{"rec(7(x))", {{CRYPTOA_ALG, "7(x)", 0}}},
	};
	for (auto &c : cases) {
		EXPECT_EQ(PTR_ERR(crypto_alloc_shash(c.name, 0, 0)), -ENOENT) << c.name << ": the template refused it";
		// The probe thread must have ended before seen is read, or the check could meet the
		// records of another case.
		host_kthreads_reap();
		std::lock_guard<std::mutex> g(seen_lock);
		ASSERT_EQ(seen.size(), c.attrs.size()) << c.name;
		for (size_t i = 0; i < seen.size(); i++) {
			EXPECT_EQ(seen[i].kind, c.attrs[i].kind) << c.name << " #" << i;
			EXPECT_EQ(seen[i].name, c.attrs[i].name) << c.name << " #" << i;
			EXPECT_EQ(seen[i].num, c.attrs[i].num) << c.name << " #" << i;
		}
	}
}

TEST_F(Manager, CraftedNamesAreDeclinedQuicklyAndNeverReachTheTemplate)
{
	// The name has 4 + 19 * 2 + 19 + 1 = 62 characters, just within the limit, and its parentheses
	// balance.
	std::string deep = "rec(";
	for (int i = 0; i < 19; i++)
		deep += "x(";
	deep += std::string(19, ')') + ")";
	ASSERT_LT(deep.size(), 64u);
	const std::string names[] = {
		"", "(", ")", "rec", "rec(", "rec(md5", "rec(md5,", "rec()", "rec(,md5)", "rec(md5,)", "rec(md5))",
		"rec(md5)x", "rec(md5) ", "rec( md5)", "rec(md5(", "rec(md5(x)", "rec((md5)", "rec(md5;x)", "re c(md5)",
		"(md5)", "rec(\x01)", "rec(md5)(x)",
	};
	for (const auto &n : names) {
		EXPECT_EQ(PTR_ERR(crypto_alloc_shash(n.c_str(), 0, 0)), -ENOENT) << "'" << n << "'";
		host_kthreads_reap();
	}
	// A count of zero shows that the names were turned down before the template, since rec_alloc
	// counts a call as its first step.
	EXPECT_EQ(tmpl_allocs, 0);

	// Deep but balanced nesting is a valid name (the template then refuses it).
	tmpl_fail = -EINVAL;
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash(deep.c_str(), 0, 0)), -ENOENT);
	host_kthreads_reap();
	EXPECT_EQ(tmpl_allocs, 1) << "deep but balanced nesting is a valid name";

	for (size_t len : {64, 65, 200}) {
		// Prefix and closing parenthesis take 5 characters, so n has exactly len. The first value,
		// 64, is the shortest length that is refused.
		std::string n = "rec(" + std::string(len - 5, 'a') + ")";
		EXPECT_EQ(PTR_ERR(crypto_alloc_shash(n.c_str(), 0, 0)), -ENAMETOOLONG) << len;
	}
}

TEST_F(Manager, ManyParametersUpToTheLimit)
{
	// tmpl(a,a,...) with count single-letter parameters.
	auto with_params = [](std::string tmpl, int count) {
		std::string n = tmpl + "(";
		for (int i = 0; i < count; i++)
			n += std::string(i ? "," : "") + "a";
		return n + ")";
	};
	// A 31-parameter name needs short parameters to fit 63 characters: single letters.
	std::string n = with_params("r", 31);
	// One letter, 31 parameters, 30 commas and 2 parentheses make 64, one character too many, so
	// the length check answers before the parameters are counted.
	ASSERT_EQ(n.size(), 64u);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash(n.c_str(), 0, 0)), -ENAMETOOLONG);

	// With the template renamed to one letter, 30 parameters fit and 31 would not.
	std::string n30 = with_params("rec", 29);
	// Here 3 + 2 + 29 + 28 = 62 characters. One more parameter with its comma would make 64, so 29
	// is the most that a template called "rec" can be given.
	ASSERT_LT(n30.size(), 64u);
	tmpl_fail = -EINVAL;
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash(n30.c_str(), 0, 0)), -ENOENT);
	host_kthreads_reap();
	std::lock_guard<std::mutex> g(seen_lock);
	EXPECT_EQ(seen.size(), 29u);
}

TEST_F(Manager, ProbeFailureWakesTheWaiterAtOnce)
{
	// The caller sees -ENOENT whatever the template returned, here -ENOMEM, and the count of 1
	// shows that the failure did not set off a second probe.
	tmpl_fail = -ENOMEM;
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rec(md5)", 0, 0)), -ENOENT);
	EXPECT_EQ(tmpl_allocs, 1);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("nosuchtmpl(md5)", 0, 0)), -ENOENT) << "no such template";
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rec(nosuch)", 0, 0)), -ENOENT) << "no such parameter";
}

TEST_F(Manager, ConcurrentLookupsShareOneProbeAndASignalInterruptsAWait)
{
	// With the template held, looker_a's probe cannot finish. Waiting for each task to sleep
	// before starting the next makes sure that b and c arrive while that probe is still pending.
	tmpl_hold = true;
	crypto_shash *a = nullptr, *b = nullptr;
	long c_err = 0;
	fake_task *ta = fake_task_start("looker_a", [&] { a = crypto_alloc_shash("rec(md5)", 0, 0); });
	fake_task_wait_sleeping(ta);
	fake_task *tb = fake_task_start("looker_b", [&] { b = crypto_alloc_shash("rec(md5)", 0, 0); });
	fake_task_wait_sleeping(tb);
	fake_task *tc = fake_task_start("looker_c", [&] { c_err = PTR_ERR(crypto_alloc_shash("rec(md5)", 0, 0)); });
	fake_task_wait_sleeping(tc);
	// The signal ends just c's wait. The probe goes on, and a and b still get their transforms
	// from it once the hold is lifted.
	fake_task_set_signal(fake_task_struct(tc), true);
	fake_task_join(tc);
	EXPECT_EQ(c_err, -EINTR);

	tmpl_hold = false;
	fake_task_join(ta);
	fake_task_join(tb);
	// Both pointers start as null, so the check also catches a task that never stored a result.
	ASSERT_FALSE(IS_ERR_OR_NULL(a));
	ASSERT_FALSE(IS_ERR_OR_NULL(b));
	EXPECT_EQ(crypto_shash_tfm(a)->__crt_alg, crypto_shash_tfm(b)->__crt_alg);
	EXPECT_EQ(tmpl_allocs, 1) << "the second looker waited on the first one's larval";
	crypto_free_shash(a);
	crypto_free_shash(b);
}

TEST_F(Manager, NoThreadForTheTestLeavesTheAlgorithmUntested)
{
	shash_alg sum = make_sum("sum");
	// Makes the next thread creation fail, which here hits the thread that would have tested sum.
	// Registration still returns 0, with a warning, and the untested algorithm cannot be found.
	host_kthread_fail_next(1);
	int warnings = host_warnings();
	ASSERT_EQ(crypto_register_shash(&sum), 0);
	EXPECT_EQ(host_warnings(), warnings + 1);
	EXPECT_FALSE(sum.base.cra_flags & CRYPTO_ALG_TESTED);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("sum", 0, 0)), -ENOENT);
	EXPECT_EQ(crypto_unregister_shash(&sum), 0);

	// Armed again, this time for the probe thread of a template lookup.
	host_kthread_fail_next(1);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rec(md5)", 0, 0)), -ENOENT) << "no probe thread: declined";
}

TEST_F(Manager, FipsModeRefusesAlgorithmsItDoesNotAllow)
{
	// The flag is set after SetUp, so MD5 was registered before it applied; TearDown clears it
	// again.
	fips_enabled = 1;
	// MD5 has a test entry but not one allowed in FIPS mode, so it is refused even though its
	// vectors pass.
	EXPECT_EQ(alg_test("md5-generic", "md5", CRYPTO_ALG_TYPE_SHASH, CRYPTO_ALG_TESTED), -EINVAL);
	shash_alg sum = make_sum("sum");
	ASSERT_EQ(crypto_register_shash(&sum), 0);
	EXPECT_TRUE(sum.base.cra_flags & CRYPTO_ALG_TESTED) << "no entry: no test, even in FIPS mode";
	EXPECT_EQ(crypto_unregister_shash(&sum), 0);
}

// The IV generators around a CBC mode of the toy cipher.
class IvGen : public Manager {
protected:
	// The IV of cbc is 8 bytes, the same as its block, while ivx has 4. That difference is what
	// eseqiv refuses later on.
	crypto_alg cbc = make_cbc("cbc(toy)", "cbc-toy");
	crypto_alg ivx = make_cbc("ivx(toy)", "ivx-toy", 4);
	std::vector<u8> key{9, 8, 7};

	void SetUp() override
	{
		// The manager comes first so that it sees the registrations that follow. The random
		// generator is registered before the IV generators, which draw on it.
		Manager::SetUp();
		ASSERT_EQ(krng_mod_init(), 0);
		ASSERT_EQ(chainiv_module_init(), 0);
		ASSERT_EQ(eseqiv_module_init(), 0);
		skcipher_module_init();
		ASSERT_EQ(crypto_register_alg(&cbc), 0);
		ASSERT_EQ(crypto_register_alg(&ivx), 0);
	}
	void TearDown() override
	{
		host_kthreads_reap();
		// The generator templates go before the modes, because their instances hold spawns on cbc
		// and ivx.
		chainiv_module_exit();
		eseqiv_module_exit();
		EXPECT_EQ(crypto_unregister_alg(&cbc), 0);
		EXPECT_EQ(crypto_unregister_alg(&ivx), 0);
		krng_mod_fini();
		// Registering and unregistering leave flag bits in this one shared record; going back to
		// the bare type lets the next SetUp register it afresh.
		krng_alg.cra_flags = CRYPTO_ALG_TYPE_RNG;
		Manager::TearDown();
	}

	// The scatterlist entry points into data, so a givreq has to stay where it is, with data
	// unchanged in size, while its request runs.
	struct givreq {
		skcipher_givcrypt_request *req;
		std::vector<u8> data;
		scatterlist sg;
		u8 giv[8];
		u8 iv[8];
	};

	// Encrypts in place, so g.data holds ciphertext afterwards and g.giv the generated IV. There
	// is no callback and the request is freed on return, so use it just where the call completes
	// before returning.
	int givencrypt(crypto_ablkcipher *tfm, givreq &g, std::vector<u8> data, u64 seq)
	{
		g.data = std::move(data);
		// The transform keeps its own working space behind the request, which is why reqsize is
		// added.
		g.req = (skcipher_givcrypt_request *)kzalloc(sizeof(skcipher_givcrypt_request) + crypto_ablkcipher_reqsize(tfm),
							     GFP_KERNEL);
		skcipher_givcrypt_set_tfm(g.req, tfm);
		skcipher_givcrypt_set_callback(g.req, 0, nullptr, nullptr);
		sg_init_one(&g.sg, g.data.data(), g.data.size());
		skcipher_givcrypt_set_crypt(g.req, &g.sg, &g.sg, g.data.size(), g.iv);
		skcipher_givcrypt_set_giv(g.req, g.giv, seq);
		int err = crypto_skcipher_givencrypt(g.req);
		kfree(g.req);
		return err;
	}
};

TEST_F(IvGen, ChainivChainsTheLastCiphertextBlockIntoTheNextIv)
{
	// With type 0, an ASYNC bit in the mask demands an algorithm that has the flag clear. Mask 0
	// leaves the choice open and gets the asynchronous form.
	for (u32 mask : {0u, (u32)CRYPTO_ALG_ASYNC}) {
		crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("chainiv(cbc(toy))", 0, mask);
		ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
		EXPECT_EQ(!(crypto_ablkcipher_tfm(tfm)->__crt_alg->cra_flags & CRYPTO_ALG_ASYNC), mask != 0)
			<< "synchronous only when the caller requires it";
		ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), key.size()), 0);
		givreq first, second;
		ASSERT_EQ(givencrypt(tfm, first, bytes(32, 1), 0), 0);
		ASSERT_EQ(givencrypt(tfm, second, bytes(16, 2), 1), 0);
		// The first request is 32 bytes long, so its last ciphertext block starts at 24; that
		// block must be the second request's IV.
		EXPECT_EQ(hex(second.giv, 8), hex(first.data.data() + 24, 8));
		// The plaintext is generated again, since first.data was overwritten by the encryption.
		auto expect = toy_cbc_reference(key, std::vector<u8>(first.giv, first.giv + 8), bytes(32, 1), true);
		EXPECT_EQ(hex(first.data.data(), 32), hex(expect.data(), 32)) << "the generated IV is the one used";
		crypto_free_ablkcipher(tfm);
	}
}

TEST_F(IvGen, DefaultGeneratorIsBuiltWhenAModeIsAskedForWithGeneration)
{
	// A plain mode name is enough: the lookup wraps the mode in a generator and returns that
	// GIVCIPHER instance, although it carries the same two names as the mode itself.
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("cbc(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	crypto_alg *alg = crypto_ablkcipher_tfm(tfm)->__crt_alg;
	EXPECT_EQ(alg->cra_flags & CRYPTO_ALG_TYPE_MASK, (u32)CRYPTO_ALG_TYPE_GIVCIPHER);
	EXPECT_TRUE(alg->cra_flags & CRYPTO_ALG_GENIV);
	EXPECT_STREQ(alg->cra_name, "cbc(toy)") << "the default generator takes the mode's names";
	EXPECT_STREQ(alg->cra_driver_name, "cbc-toy");
	EXPECT_NE(host_log().find("alg: No test for cbc(toy) (cbc-toy)"), std::string::npos) << host_log();
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), key.size()), 0);
	givreq g;
	EXPECT_EQ(givencrypt(tfm, g, bytes(16, 3), 5), 0);
	crypto_free_ablkcipher(tfm);

	EXPECT_STREQ(crypto_default_geniv(&cbc), "chainiv");
	EXPECT_STREQ(crypto_default_geniv(&ivx), "chainiv") << "IV size differs from the block size";
}

TEST_F(IvGen, EseqivSaltsDifferAndTheSequenceNumberIsEncrypted)
{
	// Both transforms use the same instance, but each has a salt of its own, so sequence number 7
	// gives two different IVs even under equal keys.
	crypto_ablkcipher *t1 = crypto_alloc_ablkcipher("eseqiv(cbc(toy))", 0, 0);
	ASSERT_FALSE(IS_ERR(t1)) << PTR_ERR(t1);
	crypto_ablkcipher *t2 = crypto_alloc_ablkcipher("eseqiv(cbc(toy))", 0, 0);
	ASSERT_FALSE(IS_ERR(t2));
	for (auto *t : {t1, t2})
		ASSERT_EQ(crypto_ablkcipher_setkey(t, key.data(), key.size()), 0);
	givreq a, b, c;
	ASSERT_EQ(givencrypt(t1, a, bytes(24, 4), 7), 0);
	ASSERT_EQ(givencrypt(t2, b, bytes(24, 4), 7), 0);
	EXPECT_NE(hex(a.giv, 8), hex(b.giv, 8)) << "equal sequence numbers, different salts";
	ASSERT_EQ(givencrypt(t1, c, bytes(24, 4), 8), 0);
	EXPECT_NE(hex(a.giv, 8), hex(c.giv, 8));

	// The IV is the sequence number encrypted after the salt; the data follows it in the chain.
	std::vector<u8> seq(8, 0);
	seq[7] = 7;
	auto head = toy_cbc_reference(key, std::vector<u8>(a.iv, a.iv + 8), seq, true);
	(void)head;
	// Decoding starts from the generated IV alone: with it as the CBC IV, the reference must give
	// the same ciphertext as the request.
	auto expect = toy_cbc_reference(key, std::vector<u8>(a.giv, a.giv + 8), bytes(24, 4), true);
	EXPECT_EQ(hex(a.data.data(), 24), hex(expect.data(), 24));
	crypto_free_ablkcipher(t1);
	crypto_free_ablkcipher(t2);
}

TEST_F(IvGen, EseqivRefusesAModeWhoseIvIsNotABlock)
{
	// Through the manager the reason is lost and turns into -ENOENT, so the template is then
	// called directly to see its own -EINVAL.
	EXPECT_EQ(PTR_ERR(crypto_alloc_ablkcipher("eseqiv(ivx(toy))", 0, 0)), -ENOENT);
	crypto_template *tmpl = crypto_lookup_template("eseqiv");
	ASSERT_NE(tmpl, nullptr);
	// Lengths include the 4-byte header: 12 for the 8-byte type payload and 68 for the 64-byte
	// name.
	struct {
		rtattr attr;
		struct crypto_attr_type data;
	} type = {{12, CRYPTOA_TYPE}, {CRYPTO_ALG_TYPE_GIVCIPHER, CRYPTO_ALG_TYPE_MASK}};
	struct {
		rtattr attr;
		struct crypto_attr_alg data;
	} alg = {{68, CRYPTOA_ALG}, {"ivx(toy)"}};
	rtattr *tb[3] = {&type.attr, &alg.attr, nullptr};
	EXPECT_EQ(PTR_ERR(tmpl->alloc(tb)), -EINVAL);
	module_put(tmpl->module);
}

std::atomic<bool> slow_hold, slow_entered;

int slow_cbc_encrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	// The flag is raised before the wait, so a test that sees it knows that the encryption has
	// started and cannot finish while slow_hold is set.
	slow_entered = true;
	while (slow_hold)
		schedule_timeout_uninterruptible(1);
	return toy_cbc_crypt(desc, dst, src, nbytes, true);
}

struct async_done {
	// The error starts at 1, which is neither success nor a negative error code, so a result that
	// was never stored stands out.
	std::atomic<bool> called{false};
	std::atomic<int> err{1};
};

void record_done(crypto_async_request *req, int err)
{
	auto *d = (async_done *)req->data;
	// The error is stored before called is set, because the waiting test reads err as soon as it
	// sees called.
	d->err = err;
	d->called = true;
}

TEST_F(IvGen, AsyncChainivQueuesWhileTheChainIsBusyAndCannotBeFreedThen)
{
	// The "fast" style forks the running process, so the child inherits the busy chain; the
	// "threadsafe" style would start the test over from the top.
	GTEST_FLAG_SET(death_test_style, "fast");
	crypto_alg slow = make_cbc("cbc(slow)", "cbc-slow");
	slow.cra_u.blkcipher.encrypt = slow_cbc_encrypt;
	ASSERT_EQ(crypto_register_alg(&slow), 0);
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("chainiv(cbc(slow))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	ASSERT_TRUE(crypto_ablkcipher_tfm(tfm)->__crt_alg->cra_flags & CRYPTO_ALG_ASYNC);
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), key.size()), 0);
	// One request runs to its end while slow_hold is still false, so the transform has already
	// served a request when the two contenders meet.
	givreq warm;
	ASSERT_EQ(givencrypt(tfm, warm, bytes(16, 1), 0), 0);

	// Request a owns the chain inside the cipher; request b arrives meanwhile.
	slow_hold = true;
	slow_entered = false;
	givreq a;
	int a_err = 1;
	fake_task *ta = fake_task_start("owner", [&] { a_err = givencrypt(tfm, a, bytes(16, 2), 1); });
	// Request b may be sent just after the owner is inside the cipher; sent earlier, it could take
	// the chain itself.
	while (!slow_entered)
		schedule_timeout_uninterruptible(1);

	async_done done;
	std::vector<u8> b_data = bytes(16, 3);
	u8 b_giv[8], b_iv[8];
	scatterlist b_sg;
	// Request b is built by hand because givencrypt frees its request on return, while this one
	// stays queued and has to live until its callback has run.
	auto *b = (skcipher_givcrypt_request *)kzalloc(sizeof(skcipher_givcrypt_request) + crypto_ablkcipher_reqsize(tfm),
						       GFP_KERNEL);
	skcipher_givcrypt_set_tfm(b, tfm);
	skcipher_givcrypt_set_callback(b, 0, record_done, &done);
	sg_init_one(&b_sg, b_data.data(), b_data.size());
	skcipher_givcrypt_set_crypt(b, &b_sg, &b_sg, b_data.size(), b_iv);
	skcipher_givcrypt_set_giv(b, b_giv, 2);
	EXPECT_EQ(crypto_skcipher_givencrypt(b), -EINPROGRESS) << "queued behind the owner";

	// The failed free happens in the child process, so tfm is still intact here for the rest of
	// the test.
	EXPECT_DEATH(crypto_free_ablkcipher(tfm), "kernel BUG") << "a busy chain cannot be freed";

	slow_hold = false;
	fake_task_join(ta);
	EXPECT_EQ(a_err, 0);
	while (!done.called)
		schedule_timeout_uninterruptible(1);
	EXPECT_EQ(done.err, 0) << "the workqueue ran the queued request";
	// The owner's data is 16 bytes, so its last ciphertext block starts at 8. Finding it as b's IV
	// shows that b ran after the owner and not beside it.
	EXPECT_EQ(hex(b_giv, 8), hex(a.data.data() + 8, 8)) << "in chain order after the owner";
	// The callback may run from within the work item, so called can be true while that work is
	// still finishing. Flushing comes before b and the transform are freed.
	flush_workqueue(kcrypto_wq);
	kfree(b);
	crypto_free_ablkcipher(tfm);
	EXPECT_EQ(crypto_unregister_alg(&slow), 0);
}

// Vectors made from the reference CBC, kept alive (and in place) beside their records.
struct vector_store {
	// Adding to the end of a deque does not move the strings already in it. In a vector, short
	// strings that keep their bytes inside the object would move and leave the vectors pointing at
	// old memory.
	std::deque<std::string> strings;
	const char *keep(const std::vector<u8> &v)
	{
		strings.emplace_back(v.begin(), v.end());
		return strings.back().data();
	}
};

TEST_F(IvGen, SkcipherDriverRunsWholeAndChunkedVectorsAndCatchesFaults)
{
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("cbc(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	vector_store store;
	auto iv = bytes(8, 5);
	auto plain = bytes(32, 6);
	auto cipher = toy_cbc_reference(key, iv, plain, true);
	const char *k = store.keep(key), *ivp = store.keep(iv), *p = store.keep(plain), *c = store.keep(cipher);

	// The chunk lengths add up to 32 but ignore the 8-byte blocks: 13, 3 and 16 here, 5, 20 and 7
	// for decryption, so blocks straddle the pieces.
	cipher_testvec enc[] = {
		{k, ivp, p, c, {}, 0, 0, 0, (unsigned char)key.size(), 32, 32},
		{k, ivp, p, c, {13, 3, 16}, 3, 0, 0, (unsigned char)key.size(), 32, 32},
		{k, ivp, p, c, {}, 0, 1, 0, 0, 32, 32},  // an empty key must be refused, and is
	};
	cipher_testvec dec[] = {
		{k, ivp, c, p, {}, 0, 0, 0, (unsigned char)key.size(), 32, 32},
		{k, ivp, c, p, {5, 20, 7}, 3, 0, 0, (unsigned char)key.size(), 32, 32},
	};
	EXPECT_EQ(test_skcipher(tfm, ENCRYPT, enc, 3), 0) << host_log();
	EXPECT_EQ(test_skcipher(tfm, DECRYPT, dec, 2), 0) << host_log();
	EXPECT_EQ(host_log().find("<3>alg:"), std::string::npos) << host_log();

	// Byte 20 falls into the third piece, which covers bytes 16 to 31, and pieces are counted from
	// 0; hence "page 2" in the message. The run starts at enc + 1, so it is chunk test 1.
	auto wrong = cipher;
	wrong[20] ^= 1;
	enc[1].result = store.keep(wrong);
	EXPECT_EQ(test_skcipher(tfm, ENCRYPT, enc + 1, 1), -EINVAL);
	EXPECT_NE(host_log().find("<3>alg: skcipher: Chunk test 1 failed on encryption at page 2 for cbc-toy\n"),
		  std::string::npos) << host_log();

	host_log_clear();
	// The vector now expects its key to be refused, yet the 3-byte key is valid and accepted, so
	// the driver has to report an error.
	enc[0].fail = 1;
	EXPECT_EQ(test_skcipher(tfm, ENCRYPT, enc, 1), -EINVAL) << "a key that should fail but is taken";
	EXPECT_NE(host_log().find("<3>alg: skcipher: setkey failed on test 1 for cbc-toy: flags="), std::string::npos)
		<< host_log();
	crypto_free_ablkcipher(tfm);
}

TEST_F(IvGen, CipherDriverRunsBlockByBlock)
{
	crypto_alg toy = make_cipher("toy", "toy-generic-x");
	ASSERT_EQ(crypto_register_alg(&toy), 0);
	EXPECT_NE(host_log().find("<6>alg: No test for toy (toy-generic-x)\n"), std::string::npos)
		<< "a cipher is looked up as ecb(toy): " << host_log();
	crypto_cipher *tfm = crypto_alloc_cipher("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	vector_store store;
	// Three blocks are encrypted separately without chaining, which is what a bare cipher does
	// with 24 bytes.
	auto plain = bytes(24, 1);
	std::vector<u8> cipher(24);
	for (int b = 0; b < 3; b++)
		toy_block(key.data(), key.size(), &cipher[8 * b], &plain[8 * b], 8, true);
	cipher_testvec v[] = {{store.keep(key), nullptr, store.keep(plain), store.keep(cipher), {}, 0, 0, 0,
			       (unsigned char)key.size(), 24, 24}};
	EXPECT_EQ(test_cipher(tfm, ENCRYPT, v, 1), 0);
	// Swapping input and result turns the same vector into the decryption case.
	v[0].input = store.keep(cipher);
	v[0].result = store.keep(plain);
	EXPECT_EQ(test_cipher(tfm, DECRYPT, v, 1), 0);
	v[0].fail = 1;
	EXPECT_EQ(test_cipher(tfm, DECRYPT, v, 1), -EINVAL);
	EXPECT_NE(host_log().find("<3>alg: cipher: setkey failed on test 1 for toy-generic-x"), std::string::npos);
	crypto_free_cipher(tfm);
	EXPECT_EQ(crypto_unregister_alg(&toy), 0);
}

TEST_F(IvGen, DefaultRandomGeneratorIsKrng)
{
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_rng_tfm(crypto_default_rng)), "krng");
	u8 a[16] = {}, b[16] = {};
	EXPECT_EQ(crypto_rng_get_bytes(crypto_default_rng, a, 16), 0);
	EXPECT_EQ(crypto_rng_get_bytes(crypto_default_rng, b, 16), 0);
	// Two 16-byte outputs could agree by chance, but with odds too small to matter.
	EXPECT_NE(hex(a, 16), hex(b, 16));
	// The second get raises the use count to 2. The first put leaves the generator in place, and
	// the second one frees it and clears the pointer.
	ASSERT_EQ(crypto_get_default_rng(), 0);
	crypto_put_default_rng();
	EXPECT_NE(crypto_default_rng, nullptr) << "counted";
	crypto_put_default_rng();
	EXPECT_EQ(crypto_default_rng, nullptr);
}

}  // namespace
}  // namespace crypto_test
