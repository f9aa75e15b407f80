// The registry without the manager: registration checks, lookups by generic and driver name,
// the failure paths of lookups, transforms, spawns on templates, queues and block helpers.
#include "crypto_fixture.h"

#include <quorv/crypto_algapi.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>

namespace crypto_test {
namespace {

using Registry = CryptoTest;

TEST_F(Registry, RegistrationChecksTheRecordAndNamesTheDriver)
{
	// The table sets single limits against their neighbours. A 54-character name plus the 8 of
	// "-generic" makes 62 and passes, while 55 makes 63 and is refused. Mask 7 is binary 111, one
	// less than a power of two; 5 is 101 and is not. A null driver_after skips the driver name
	// check.
	struct {
		const char *what;
		std::string name, driver;
		unsigned int alignmask, blocksize;
		int priority;
		int err;
		const char *driver_after;
	} cases[] = {
		{"empty driver name", "toy", "", 0, 8, 0, 0, "toy-generic"},
		{"own driver name", "toy", "toy-own", 0, 8, 0, 0, "toy-own"},
		{"54-character name", std::string(54, 'a'), "", 0, 8, 0, 0, nullptr},
		{"55-character name", std::string(55, 'a'), "", 0, 8, 0, -ENAMETOOLONG, nullptr},
		{"alignment mask 5", "toy", "", 5, 8, 0, -EINVAL, nullptr},
		{"alignment mask 7", "toy", "", 7, 8, 0, 0, "toy-generic"},
		{"block size 513", "toy", "", 0, 513, 0, -EINVAL, nullptr},
		{"negative priority", "toy", "", 0, 8, -1, -EINVAL, nullptr},
	};
	for (auto &c : cases) {
		// The record lives on the stack for one pass of the loop, so a successful registration
		// must be undone before the pass ends or the algorithm list would keep a pointer to a dead
		// record.
		crypto_alg a = make_cipher(c.name.c_str(), c.driver.c_str(), c.priority, c.blocksize, c.alignmask);
		EXPECT_EQ(crypto_register_alg(&a), c.err) << c.what;
		if (c.driver_after) {
			EXPECT_STREQ(a.cra_driver_name, c.driver_after) << c.what;
		}
		if (c.err == -ENAMETOOLONG) {
			EXPECT_STREQ(a.cra_driver_name, "") << c.what << ": a refused name leaves no half-built driver name";
		}
		if (!c.err) {
			EXPECT_TRUE(a.cra_flags & CRYPTO_ALG_TESTED) << c.what << ": with nothing testing, it passes at once";
			EXPECT_EQ(crypto_unregister_alg(&a), 0);
		}
	}
}

TEST_F(Registry, DuplicatesAreRefusedAndKeepTheListedRecordIntact)
{
	// Generic and driver names share one namespace here. The record b collides through its generic
	// name and c through its driver name, both against names that a already holds.
	crypto_alg a = make_cipher("toy", "toy-a");
	ASSERT_EQ(crypto_register_alg(&a), 0);
	crypto_tfm *tfm = crypto_alloc_base("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	// The count is taken while a transform is open, so a registration that set it back to its
	// starting value would show up as a difference.
	int refs = a.cra_refcnt.counter;

	EXPECT_EQ(crypto_register_alg(&a), -EEXIST) << "the same record twice";
	EXPECT_EQ(a.cra_refcnt.counter, refs) << "a refused registration must not reset the count";
	crypto_alg b = make_cipher("toy-a", "toy-b");
	EXPECT_EQ(crypto_register_alg(&b), -EEXIST) << "generic name equal to a driver name";
	crypto_alg c = make_cipher("other", "toy");
	EXPECT_EQ(crypto_register_alg(&c), -EEXIST) << "driver name equal to a generic name";

	// The transform refers to a, so it goes first; after that the record can be unregistered once,
	// and a second attempt no longer finds it on the list.
	crypto_free_tfm(tfm);
	EXPECT_EQ(crypto_unregister_alg(&a), 0);
	EXPECT_EQ(crypto_unregister_alg(&a), -ENOENT);
}

TEST_F(Registry, LookupPrefersPriorityThenTheNewestAndTakesDriverNamesExactly)
{
	// The registration order matters. first and second tie at 100, so the later one must win,
	// while low comes last of the three and must still lose because priority counts before age.
	crypto_alg first = make_cipher("toy", "toy-first", 100);
	crypto_alg second = make_cipher("toy", "toy-second", 100);
	crypto_alg low = make_cipher("toy", "toy-low", 50);
	ASSERT_EQ(crypto_register_alg(&first), 0);
	ASSERT_EQ(crypto_register_alg(&second), 0);
	ASSERT_EQ(crypto_register_alg(&low), 0);
	// The lookups below are measured against this baseline, so requests made during registration
	// do not disturb the comparison.
	size_t requests = module_requests().size();

	// Both first and low are hidden behind second under the generic name "toy" and can be reached
	// by driver name alone.
	struct {
		const char *name;
		crypto_alg *expect;
	} cases[] = {{"toy", &second}, {"toy-first", &first}, {"toy-second", &second}, {"toy-low", &low}};
	for (auto &c : cases) {
		crypto_alg *found = crypto_alg_mod_lookup(c.name, 0, 0);
		ASSERT_FALSE(IS_ERR(found)) << c.name;
		EXPECT_EQ(found, c.expect) << c.name;
		// A successful lookup hands back a reference, which has to be returned before the record
		// is unregistered at the end of the test.
		crypto_mod_put(found);
	}
	EXPECT_EQ(module_requests().size(), requests) << "found without asking for modules";
	// This comes after the request count is compared, since a lookup that finds nothing may ask
	// for modules and would change the count.
	EXPECT_EQ(crypto_has_alg("toy", CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK), 0) << "type mismatch";

	for (crypto_alg *a : {&first, &second, &low})
		EXPECT_EQ(crypto_unregister_alg(a), 0);
}

TEST_F(Registry, UnknownNameFailsAfterAskingForModulesAndTheManager)
{
	crypto_alg *found = crypto_alg_mod_lookup("nonesuch", 0, 0);
	EXPECT_EQ(PTR_ERR(found), -ENOENT);
	// The exact order is checked: the plain name, then the name with "-all", then the manager. The
	// recording loader refuses each request, so the lookup runs through the whole sequence and
	// ends in -ENOENT.
	EXPECT_EQ(module_requests(), (std::vector<std::string>{"nonesuch", "nonesuch-all", "cryptomgr"}));

	// A caller that demands no fallback does not ask for the "-all" module.
	module_requests();
	// Running SetUp again empties the recorded list; module_requests by itself hands out a copy
	// and leaves the list as it was.
	CryptoTest::SetUp();
	// Type 0 with the NEED_FALLBACK bit in the mask asks for an algorithm whose flag is clear,
	// that is, one that does not itself need a fallback.
	found = crypto_alg_mod_lookup("nonesuch", 0, CRYPTO_ALG_NEED_FALLBACK);
	EXPECT_EQ(PTR_ERR(found), -ENOENT);
	EXPECT_EQ(module_requests(), (std::vector<std::string>{"nonesuch", "cryptomgr"}));
}

TEST_F(Registry, OverlongNamesAreRefusedBeforeAnyLarval)
{
	// Names have room for 64 bytes with the terminator, so 64 characters is the first length that
	// is too long. The second call uses 68, and dropping one character gives 63, which passes the
	// length check and fails merely as unknown.
	std::string name(64, 'a');
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup(name.c_str(), 0, 0)), -ENAMETOOLONG);
	EXPECT_EQ(PTR_ERR(crypto_alloc_base((name + "bbbb").c_str(), 0, 0)), -ENAMETOOLONG);
	// This has to be checked before the 63-character lookup, which gets past the length check and
	// does ask for modules.
	EXPECT_TRUE(module_requests().empty());
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup(name.substr(1).c_str(), 0, 0)), -ENOENT) << "63 characters fit";
}

// Stands in for a cra_init that finds its algorithm going away, the error on which an allocation
// looks the name up again.
int eagain_init(crypto_tfm *) { return -EAGAIN; }

TEST_F(Registry, AllocationRetriesWhileTheAlgorithmGoesAway)
{
	crypto_alg a = make_cipher("toy", "toy-going");
	a.cra_init = eagain_init;
	ASSERT_EQ(crypto_register_alg(&a), 0);

	// The first attempt finds a, gets -EAGAIN from eagain_init and marks the algorithm as dying.
	// The second lookup passes over dying records, so the loop ends with -ENOENT instead of
	// handing -EAGAIN to the caller or spinning.
	crypto_tfm *tfm = crypto_alloc_base("toy", 0, 0);
	EXPECT_EQ(PTR_ERR(tfm), -ENOENT) << "the retry no longer finds the dying algorithm";
	EXPECT_TRUE(a.cra_flags & CRYPTO_ALG_DYING);
	// A count of 1 is the registration's own reference, so the failed attempt has given back what
	// it took.
	EXPECT_EQ(a.cra_refcnt.counter, 1);

	static module going;
	crypto_alg b = make_cipher("toy2", "toy2-going");
	b.cra_module = &going;
	ASSERT_EQ(crypto_register_alg(&b), 0);
	// The record b stays on the list with its flags untouched; what stops the lookup is that no
	// reference can be taken on a module that is going.
	host_module_set_going(&going);
	EXPECT_EQ(PTR_ERR(crypto_alloc_base("toy2", 0, 0)), -ENOENT) << "a going module's algorithm is skipped";
	host_module_set_going(nullptr);

	// A dying algorithm is still listed, so it needs unregistering like b.
	EXPECT_EQ(crypto_unregister_alg(&a), 0);
	EXPECT_EQ(crypto_unregister_alg(&b), 0);
}

TEST_F(Registry, CipherWithAlignmentGivesTheSameBlockAtAnyAddress)
{
	// The two ciphers share the block function and block size and differ in the alignment mask, so
	// unequal output could come just from the handling of addresses.
	crypto_alg aligned = make_cipher("toy", "toy-aligned", 0, 16, 0);
	crypto_alg strict = make_cipher("toy-strict", "toy-strict-d", 0, 16, 3);
	ASSERT_EQ(crypto_register_alg(&aligned), 0);
	ASSERT_EQ(crypto_register_alg(&strict), 0);
	crypto_cipher *a = crypto_alloc_cipher("toy", 0, 0);
	crypto_cipher *s = crypto_alloc_cipher("toy-strict", 0, 0);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(s));

	// The buffer is aligned to 8, so keybuf + 1 is certain to break the 4-byte alignment that mask
	// 3 demands, whatever the stack layout.
	alignas(8) u8 keybuf[20];
	memcpy(keybuf + 1, "0123456789", 10);
	ASSERT_EQ(crypto_cipher_setkey(a, keybuf + 1, 10), 0);
	ASSERT_EQ(crypto_cipher_setkey(s, keybuf + 1, 10), 0) << "a misaligned key goes through a copy";

	alignas(8) u8 in[40], out_a[40], out_s[40];
	auto data = bytes(16, 7);
	memcpy(in + 1, data.data(), 16);
	crypto_cipher_encrypt_one(a, out_a + 4, in + 1);
	crypto_cipher_encrypt_one(s, out_s + 3, in + 1);
	EXPECT_EQ(hex(out_a + 4, 16), hex(out_s + 3, 16));
	// Source bytes 3 to 18 and destination bytes 5 to 20 overlap. toy_block works byte by byte and
	// would overwrite input it has yet to read, so the right answer depends on the misaligned
	// block being copied aside first.
	crypto_cipher_decrypt_one(s, out_s + 5, out_s + 3);
	EXPECT_EQ(hex(out_s + 5, 16), hex(data.data(), 16));

	// make_cipher accepts keys of 1 to 16 bytes, so 17 is refused and sets the flag; the accepted
	// 4-byte key then has to clear it.
	EXPECT_EQ(crypto_cipher_setkey(s, keybuf, 17), -EINVAL);
	EXPECT_TRUE(crypto_cipher_get_flags(s) & CRYPTO_TFM_RES_BAD_KEY_LEN);
	EXPECT_EQ(crypto_cipher_setkey(s, keybuf, 4), 0);
	EXPECT_FALSE(crypto_cipher_get_flags(s) & CRYPTO_TFM_RES_BAD_KEY_LEN) << "result bits are cleared on each key";

	crypto_free_cipher(a);
	crypto_free_cipher(s);
	EXPECT_EQ(crypto_unregister_alg(&aligned), 0);
	EXPECT_EQ(crypto_unregister_alg(&strict), 0);
}

// A template whose instances wrap one algorithm, to show the spawn bookkeeping.
crypto_template wrap_tmpl;
// Resolves the algorithm named in the attributes and builds an unregistered instance over it. The
// caller registers the instance, after which wrap_free is what releases it.
crypto_instance *wrap_alloc(rtattr **tb)
{
	crypto_alg *alg = crypto_get_attr_alg(tb, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(alg))
		return ERR_CAST(alg);
	// The new instance gets names such as "wrap(toy)" and "wrap(toy-weak)", and a spawn at the
	// start of its context that links it to the users of alg.
	crypto_instance *inst = crypto_alloc_instance("wrap", alg);
	crypto_mod_put(alg);
	if (IS_ERR(inst))
		return inst;
	inst->alg.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	inst->alg.cra_blocksize = alg->cra_blocksize;
	// The instance runs the wrapped cipher's functions directly on its own context, so that
	// context must have the toy_ctx layout they expect.
	inst->alg.cra_ctxsize = sizeof(toy_ctx);
	inst->alg.cra_priority = alg->cra_priority;
	inst->alg.cra_u.cipher = alg->cra_u.cipher;
	return inst;
}
void wrap_free(crypto_instance *inst)
{
	// The spawn sits inside the instance and is linked into the wrapped algorithm's user list, so
	// it must be unlinked before the memory goes.
	crypto_drop_spawn((crypto_spawn *)crypto_instance_ctx(inst));
	kfree(inst);
}

// A type attribute and an algorithm attribute laid out as a template receives them. The tb array
// points into the object itself, so a copy would still point at the original; keep it in place
// while tb is in use.
struct attr_table {
	struct {
		rtattr attr;
		struct crypto_attr_type data;
	} type;
	struct {
		rtattr attr;
		struct crypto_attr_alg data;
	} alg;
	rtattr *tb[3];

	explicit attr_table(const char *name)
	{
		// The length covers the 4-byte header as well: 4 + 8 = 12 here, and 4 + 64 = 68 for the
		// algorithm name.
		type.attr = {sizeof(type), CRYPTOA_TYPE};
		type.data = {CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK};
		alg.attr = {sizeof(alg), CRYPTOA_ALG};
		// Filling with 'x' first leaves junk after the terminator, so a reader that runs past the
		// end of the name gives a wrong name. The name itself must be at most 63 characters for
		// the strcpy.
		memset(alg.data.name, 'x', sizeof(alg.data.name));
		strcpy(alg.data.name, name);
		tb[0] = &type.attr;
		tb[1] = &alg.attr;
		tb[2] = nullptr;
	}
};

TEST_F(Registry, NewStrongerAlgorithmTearsDownInstancesBuiltOnTheWeakerOne)
{
	// The template is a global, so it is reset before use; no create is set because the test calls
	// alloc and registers the instances itself.
	wrap_tmpl = {};
	strcpy(wrap_tmpl.name, "wrap");
	wrap_tmpl.alloc = wrap_alloc;
	wrap_tmpl.free = wrap_free;
	ASSERT_EQ(crypto_register_template(&wrap_tmpl), 0);
	EXPECT_EQ(crypto_register_template(&wrap_tmpl), -EEXIST);

	crypto_alg weak = make_cipher("toy", "toy-weak", 10);
	ASSERT_EQ(crypto_register_alg(&weak), 0);
	attr_table attrs("toy");
	crypto_template *tmpl = crypto_lookup_template("wrap");
	ASSERT_EQ(tmpl, &wrap_tmpl);
	crypto_instance *inst = tmpl->alloc(attrs.tb);
	ASSERT_FALSE(IS_ERR(inst));
	EXPECT_STREQ(inst->alg.cra_name, "wrap(toy)");
	EXPECT_STREQ(inst->alg.cra_driver_name, "wrap(toy-weak)");
	// From here the instance belongs to the template and is released through wrap_free, not by the
	// test.
	ASSERT_EQ(crypto_register_instance(tmpl, inst), 0);
	module_put(tmpl->module);
	EXPECT_FALSE(list_empty(&weak.cra_users));

	crypto_alg strong = make_cipher("toy", "toy-strong", 20);
	// Priority 20 beats 10 for the same generic name, so instances resting on weak are removed
	// during this registration.
	ASSERT_EQ(crypto_register_alg(&strong), 0);
	EXPECT_TRUE(list_empty(&weak.cra_users)) << "the instance on the weaker algorithm is gone";
	// crypto_alg_lookup searches the list without building anything and gives null when nothing
	// matches; PTR_ERR of null is 0.
	EXPECT_EQ(PTR_ERR(crypto_alg_lookup("wrap(toy)", 0, 0)), 0) << "later lookups rebuild it";

	// An instance on the strong one survives a weaker newcomer.
	crypto_instance *inst2 = tmpl->alloc(attrs.tb);
	ASSERT_FALSE(IS_ERR(inst2));
	ASSERT_EQ(crypto_register_instance(&wrap_tmpl, inst2), 0);
	crypto_alg weaker = make_cipher("toy", "toy-weaker", 5);
	ASSERT_EQ(crypto_register_alg(&weaker), 0);
	EXPECT_FALSE(list_empty(&strong.cra_users));

	// Unregistering the template frees inst2 and its spawn, so it comes before strong is
	// unregistered.
	crypto_unregister_template(&wrap_tmpl);
	EXPECT_TRUE(list_empty(&strong.cra_users));
	for (crypto_alg *a : {&weak, &strong, &weaker})
		EXPECT_EQ(crypto_unregister_alg(a), 0);
}

TEST_F(Registry, TemplateAttributesAreCheckedByKindAndLength)
{
	attr_table t("toy");
	// Comparing addresses shows that the result points into the attribute table and is not a copy.
	EXPECT_EQ(crypto_get_attr_type(t.tb), &t.type.data);
	EXPECT_EQ(crypto_check_attr_type(t.tb, CRYPTO_ALG_TYPE_CIPHER), 0);
	EXPECT_EQ(crypto_check_attr_type(t.tb, CRYPTO_ALG_TYPE_SHASH), -EINVAL);

	// With the 64 bytes filled there is no terminator; the reader puts one in the last byte, which
	// leaves 63 characters.
	memset(t.alg.data.name, 'y', sizeof(t.alg.data.name));
	const char *name = crypto_attr_alg_name(t.tb[1]);
	ASSERT_FALSE(IS_ERR(name));
	EXPECT_EQ(strlen(name), 63u) << "an unterminated name is cut at its last byte";

	rtattr *none[1] = {nullptr};
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(none)), -ENOENT);
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(nullptr)), -ENOENT);
	// A length of 11 leaves 7 bytes after the 4-byte header. Going back to 12 makes the attribute
	// well formed again, so the next check can fail on its kind alone. The 67 below likewise
	// leaves 63 of 64 bytes.
	t.type.attr.rta_len = 11;
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(t.tb)), -EINVAL) << "payload under 8 bytes";
	t.type.attr.rta_len = 12;
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(t.tb[0])), -EINVAL) << "wrong kind";
	t.alg.attr.rta_len = 67;
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(t.tb[1])), -EINVAL) << "payload under 64 bytes";

	struct {
		rtattr attr;
		struct crypto_attr_u32 data;
	} nu = {{sizeof(nu), CRYPTOA_U32}, {42}};
	u32 num = 0;
	EXPECT_EQ(crypto_attr_u32(&nu.attr, &num), 0);
	EXPECT_EQ(num, 42u);
	// A length of 7 leaves 3 bytes after the header, one short of a u32.
	nu.attr.rta_len = 7;
	EXPECT_EQ(crypto_attr_u32(&nu.attr, &num), -EINVAL);
	EXPECT_EQ(crypto_attr_u32(nullptr, &num), -ENOENT);
}

TEST_F(Registry, QueueBacklogsOnlyRequestsThatMayWait)
{
	crypto_queue q;
	// The limit is 2, so r[0] and r[1] fill the queue. r[2] and r[3] then meet it full and differ
	// just in the flag that permits waiting.
	crypto_init_queue(&q, 2);
	crypto_async_request r[4] = {};
	crypto_tfm t1{}, t2{};
	r[0].tfm = r[1].tfm = &t1;
	r[2].tfm = r[3].tfm = &t2;
	r[3].flags = CRYPTO_TFM_REQ_MAY_BACKLOG;

	EXPECT_EQ(crypto_enqueue_request(&q, &r[0]), -EINPROGRESS);
	EXPECT_EQ(crypto_enqueue_request(&q, &r[1]), -EINPROGRESS);
	EXPECT_EQ(crypto_enqueue_request(&q, &r[2]), -EBUSY);
	EXPECT_EQ(q.qlen, 2u) << "a full queue drops a request that may not wait";
	EXPECT_FALSE(crypto_tfm_in_queue(&q, &t2));
	// The return value is the same -EBUSY that r[2] got. The caller tells "dropped" from "kept in
	// the backlog" by whether it had set the flag, and the length of 3 shows that this one was
	// kept.
	EXPECT_EQ(crypto_enqueue_request(&q, &r[3]), -EBUSY);
	EXPECT_EQ(q.qlen, 3u);
	EXPECT_EQ(crypto_get_backlog(&q), &r[3]);
	EXPECT_TRUE(crypto_tfm_in_queue(&q, &t2));

	// Requests leave in order of arrival. Taking r[0] makes room, so r[3] turns from backlog into
	// an ordinary entry without changing its place.
	EXPECT_EQ(crypto_dequeue_request(&q), &r[0]);
	EXPECT_EQ(crypto_get_backlog(&q), nullptr) << "the backlog start moves with each dequeue";
	EXPECT_EQ(crypto_dequeue_request(&q), &r[1]);
	EXPECT_EQ(crypto_dequeue_request(&q), &r[3]);
	EXPECT_EQ(crypto_dequeue_request(&q), nullptr);
}

TEST_F(Registry, BlockHelpersWorkAtAnyLengthAndAlignment)
{
	// The buffer is one big-endian number, so the carry runs from the last byte towards the first:
	// 01 ff ff becomes 02 00 00, and a number of nothing but ff bytes wraps to zero.
	struct {
		std::vector<u8> in, out;
	} inc_cases[] = {
		{std::vector<u8>(16, 0xff), std::vector<u8>(16, 0)},
		{{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1, 0, 0, 0, 0}},
		{{0x01, 0xff, 0xff}, {0x02, 0, 0}},
		{{0x12, 0x34, 0x56, 0x78, 0x9a}, {0x12, 0x34, 0x56, 0x78, 0x9b}},
		{{0xff, 0xfe, 0xff, 0xff, 0xff, 0xff}, {0xff, 0xff, 0, 0, 0, 0}},
	};
	for (auto &c : inc_cases) {
		// One spare byte in front puts the data at an odd address, so an implementation that works
		// in words has to cope with misalignment.
		std::vector<u8> buf(c.in.size() + 1);
		memcpy(buf.data() + 1, c.in.data(), c.in.size());
		crypto_inc(buf.data() + 1, c.in.size());
		EXPECT_EQ(std::vector<u8>(buf.begin() + 1, buf.end()), c.out) << hex(c.in.data(), c.in.size());
	}
	// The lengths cover nothing at all, less than a word, one 4-byte word, and words with a tail.
	// The operands start at offsets 1 and 0, so they are never aligned alike.
	for (unsigned int n : {0u, 1u, 3u, 4u, 7u, 13u}) {
		auto a = bytes(n + 1, 1), b = bytes(n + 1, 2);
		std::vector<u8> expect(n);
		for (unsigned int i = 0; i < n; i++)
			expect[i] = a[i + 1] ^ b[i];
		// The xor overwrites a in place, which is why the expected bytes are worked out
		// beforehand.
		crypto_xor(a.data() + 1, b.data(), n);
		EXPECT_EQ(std::vector<u8>(a.begin() + 1, a.end()), expect) << n;
	}
}

}  // namespace
}  // namespace crypto_test

namespace crypto_test {
namespace {

// Everything /proc/crypto shows, read through its file operations.
std::string read_proc_crypto()
{
	file f{};
	EXPECT_EQ(proc_crypto_ops.open(nullptr, &f), 0);
	std::string text;
	// The buffer is smaller than the listing of the test's algorithms, so the text is put together
	// from several reads and the file position has to carry over between them.
	char buf[256];
	ssize_t n;
	while ((n = proc_crypto_ops.read(&f, buf, sizeof(buf), &f.f_pos)) > 0)
		text.append(buf, n);
	// Zero is the end of the file; a negative value would have left the loop as an error.
	EXPECT_EQ(n, 0);
	proc_crypto_ops.release(nullptr, &f);
	return text;
}

TEST_F(Registry, ProcCryptoShowsEachAlgorithmInItsFrontendsTerms)
{
	crypto_alg cipher = make_cipher("toy", "toy-a", 100);
	crypto_alg cbc = make_cbc("cbc(toy)", "cbc-toy", 8);
	shash_alg sum = make_sum("sum");
	// A digest and a compressor without a frontend record: the core's own branches.
	crypto_alg digest = named_alg("dig", "dig-a", CRYPTO_ALG_TYPE_DIGEST);
	digest.cra_blocksize = 64;
	digest.cra_u.digest.dia_digestsize = 20;
	crypto_alg comp = named_alg("squash", "squash-a", CRYPTO_ALG_TYPE_COMPRESS);
	ASSERT_EQ(crypto_register_alg(&cipher), 0);
	ASSERT_EQ(crypto_register_alg(&cbc), 0);
	ASSERT_EQ(crypto_register_shash(&sum), 0);
	ASSERT_EQ(crypto_register_alg(&digest), 0);
	ASSERT_EQ(crypto_register_alg(&comp), 0);

	std::string text = read_proc_crypto();
	// Blocks are searched for as substrings, so an MD5 left registered by another test does no
	// harm. They end in the blank line, which catches extra fields after the last one. The count
	// of 1 holds because nothing has the algorithms open, and the default geniv comes from the
	// null that make_cbc passes on.
	const char *blocks[] = {
		"name         : toy\ndriver       : toy-a\nmodule       : kernel\npriority     : 100\n"
		"refcnt       : 1\nselftest     : passed\ntype         : cipher\nblocksize    : 8\n"
		"min keysize  : 1\nmax keysize  : 16\n\n",
		"name         : cbc(toy)\ndriver       : cbc-toy\nmodule       : kernel\npriority     : 0\n"
		"refcnt       : 1\nselftest     : passed\ntype         : blkcipher\nblocksize    : 8\n"
		"min keysize  : 1\nmax keysize  : 16\nivsize       : 8\ngeniv        : <default>\n\n",
		"name         : sum\ndriver       : sum-generic\nmodule       : kernel\npriority     : 0\n"
		"refcnt       : 1\nselftest     : passed\ntype         : shash\nblocksize    : 1\n"
		"digestsize   : 4\n\n",
		"driver       : dig-a\nmodule       : kernel\npriority     : 0\nrefcnt       : 1\n"
		"selftest     : passed\ntype         : digest\nblocksize    : 64\ndigestsize   : 20\n\n",
		"driver       : squash-a\nmodule       : kernel\npriority     : 0\nrefcnt       : 1\n"
		"selftest     : passed\ntype         : compression\n\n",
	};
	for (const char *b : blocks)
		EXPECT_NE(text.find(b), std::string::npos) << b << "in:\n" << text;
	// Newest registrations come first.
	EXPECT_LT(text.find("name         : sum\n"), text.find("name         : toy\n"));

	EXPECT_EQ(crypto_unregister_alg(&comp), 0);
	EXPECT_EQ(crypto_unregister_alg(&digest), 0);
	EXPECT_EQ(crypto_unregister_shash(&sum), 0);
	EXPECT_EQ(crypto_unregister_alg(&cbc), 0);
	EXPECT_EQ(crypto_unregister_alg(&cipher), 0);
	EXPECT_EQ(read_proc_crypto().find("toy"), std::string::npos);
}

}  // namespace
}  // namespace crypto_test
