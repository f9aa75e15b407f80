// The registries outside modules fill (types, modes, families, key managers), the state
// completion that reads them, the socket option with and without a manager, and the algorithm
// catalogue.
#include <string>
#include <vector>

#include <quorv/crypto.h>
#include <quorv/errno.h>
#include <quorv/sock.h>
#include <quorv/xfrm_algo.h>

#include "umh_host.h"
#include "xfrm_world.h"

namespace {

int init_ok(xfrm_state *) { return 0; }

xfrm_state_afinfo family_record(unsigned int family)
{
	xfrm_state_afinfo a{};
	a.family = family;
	return a;
}

// The fixture registers records for families 2 and 10, so types and modes can be registered under
// either.
xfrm_state_afinfo afinfo4 = family_record(2);
xfrm_state_afinfo afinfo6 = family_record(10);

std::vector<std::string> requests;
// Takes the place of the module loader: it notes the requested name and loads nothing, so whatever
// was missing before the request is still missing after it.
int record_request(const char *name)
{
	requests.push_back(name);
	return -ENOENT;
}

// Sets up both family records and the recording loader for each test. A test must remove its own
// types and modes before it ends, as TearDown takes away only the records.
class Registries : public XfrmWorld {
protected:
	void SetUp() override
	{
		XfrmWorld::SetUp();
		ASSERT_EQ(xfrm_state_register_afinfo(&afinfo4), 0);
		ASSERT_EQ(xfrm_state_register_afinfo(&afinfo6), 0);
		requests.clear();
		host_module_loader = record_request;
	}

	void TearDown() override
	{
		XfrmWorld::TearDown();
		EXPECT_EQ(xfrm_state_unregister_afinfo(&afinfo6), 0);
		EXPECT_EQ(xfrm_state_unregister_afinfo(&afinfo4), 0);
	}
};

TEST_F(Registries, TypesAndModesRegisterOncePerFamily)
{
	xfrm_type t253 = {.description = "t", .owner = nullptr, .proto = 253, .flags = 0, .init_state = init_ok};
	// A separate object with the same protocol number. Registration refuses it because of the
	// number, while unregistration refuses it because it is not the registered object.
	xfrm_type other = t253;
	xfrm_mode transport{};
	transport.encap = XFRM_MODE_TRANSPORT;
	xfrm_mode bad{};
	bad.encap = 5;

	// The operations capture nothing, so they fit a plain function pointer and get the objects as
	// arguments: the two types, the good mode, and the mode with number 5.
	struct step {
		const char *what;
		int (*op)(xfrm_type *, xfrm_type *, xfrm_mode *, xfrm_mode *);
		int result;
	};
	// The rows depend on their order, each building on what the earlier ones left registered. The
	// second type is refused under family 2 but taken under 10, and the last rows remove
	// everything again so the family records can go.
	const step steps[] = {
		{"first type", [](xfrm_type *a, xfrm_type *, xfrm_mode *, xfrm_mode *) { return xfrm_register_type(a, 2); }, 0},
		{"second type, same protocol", [](xfrm_type *, xfrm_type *b, xfrm_mode *, xfrm_mode *) { return xfrm_register_type(b, 2); }, -EEXIST},
		{"same protocol, other family", [](xfrm_type *, xfrm_type *b, xfrm_mode *, xfrm_mode *) { return xfrm_register_type(b, 10); }, 0},
		{"family without record", [](xfrm_type *a, xfrm_type *, xfrm_mode *, xfrm_mode *) { return xfrm_register_type(a, 17); }, -EAFNOSUPPORT},
		{"foreign unregistration", [](xfrm_type *, xfrm_type *b, xfrm_mode *, xfrm_mode *) { return xfrm_unregister_type(b, 2); }, -ENOENT},
		{"mode number 5", [](xfrm_type *, xfrm_type *, xfrm_mode *, xfrm_mode *m) { return xfrm_register_mode(m, 2); }, -EINVAL},
		{"first mode", [](xfrm_type *, xfrm_type *, xfrm_mode *m, xfrm_mode *) { return xfrm_register_mode(m, 2); }, 0},
		{"same mode again", [](xfrm_type *, xfrm_type *, xfrm_mode *m, xfrm_mode *) { return xfrm_register_mode(m, 2); }, -EEXIST},
		{"mode of another family", [](xfrm_type *, xfrm_type *, xfrm_mode *m, xfrm_mode *) { return xfrm_unregister_mode(m, 10); }, -ENOENT},
		{"mode away", [](xfrm_type *, xfrm_type *, xfrm_mode *m, xfrm_mode *) { return xfrm_unregister_mode(m, 2); }, 0},
		{"own unregistration", [](xfrm_type *a, xfrm_type *, xfrm_mode *, xfrm_mode *) { return xfrm_unregister_type(a, 2); }, 0},
		{"other family's away", [](xfrm_type *, xfrm_type *b, xfrm_mode *, xfrm_mode *) { return xfrm_unregister_type(b, 10); }, 0},
	};
	for (const step &s : steps)
		EXPECT_EQ(s.op(&t253, &other, &transport, &bad), s.result) << s.what;

	xfrm_state_afinfo wide = family_record(37);
	EXPECT_EQ(xfrm_state_register_afinfo(&wide), -EAFNOSUPPORT);
	xfrm_state_afinfo second4 = family_record(2);
	EXPECT_EQ(xfrm_state_register_afinfo(&second4), -ENOBUFS);
	// Unregistration goes by the record and not by its family number, so this attempt must leave
	// the fixture's own record for family 2 in place.
	EXPECT_EQ(xfrm_state_unregister_afinfo(&second4), -EINVAL);
	EXPECT_EQ(xfrm_state_register_afinfo(nullptr), -EINVAL);
}

TEST_F(Registries, StateCompletionAsksOnceForWhatIsMissing)
{
	xfrm_type t253 = {.description = "t", .owner = nullptr, .proto = 253, .flags = 0, .init_state = init_ok};
	xfrm_mode transport{};
	transport.encap = XFRM_MODE_TRANSPORT;
	xfrm_mode tunnel{};
	tunnel.encap = XFRM_MODE_TUNNEL;
	tunnel.flags = XFRM_MODE_FLAG_TUNNEL;

	// The last field lists the modules the completion should request. A name holds the family and
	// then the mode or protocol number, so xfrm-mode-10-1 is tunnel mode for family 10.
	struct completion_case {
		const char *what;
		u8 mode;
		u16 sel_family;
		bool with_type;
		int result;
		std::vector<std::string> asked;
	};
	// The third row looks up the mode under the selector's family 10, where none is registered.
	// The fourth finds its mode, but transport lacks the tunnel flag, so it fails without a
	// request. The last looks for a tunnel mode in the other family too, yet succeeds without it
	// because the one for family 2 is enough.
	const completion_case cases[] = {
		{"no mode registered", XFRM_MODE_BEET, 2, true, -EPROTONOSUPPORT, {"xfrm-mode-2-4"}},
		{"no type registered", XFRM_MODE_TRANSPORT, 2, false, -EPROTONOSUPPORT, {"xfrm-type-2-253"}},
		{"transport across families", XFRM_MODE_TRANSPORT, 10, true, -EPROTONOSUPPORT, {"xfrm-mode-10-0"}},
		{"any inner family needs a tunnel", XFRM_MODE_TRANSPORT, 0, true, -EPROTONOSUPPORT, {}},
		{"transport", XFRM_MODE_TRANSPORT, 2, true, 0, {}},
		{"tunnel for any inner family", XFRM_MODE_TUNNEL, 0, true, 0, {"xfrm-mode-10-1"}},
	};
	ASSERT_EQ(xfrm_register_mode(&transport, 2), 0);
	ASSERT_EQ(xfrm_register_mode(&tunnel, 2), 0);
	for (const completion_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for each case, so a name requested twice in one completion would show up as a
		// mismatch.
		requests.clear();
		// Registered for each case separately, so that one case can run without the type.
		if (c.with_type) {
			ASSERT_EQ(xfrm_register_type(&t253, 2), 0);
		}
		xfrm_state *x = xfrm_state_alloc(&ns);
		x->id.proto = 253;
		x->props.family = 2;
		x->props.mode = c.mode;
		x->sel.family = c.sel_family;
		EXPECT_EQ(xfrm_init_state(x), c.result);
		// A failed completion leaves the state as it was allocated, void; success alone makes it
		// valid.
		EXPECT_EQ(x->km.state, c.result ? XFRM_STATE_VOID : XFRM_STATE_VALID);
		EXPECT_EQ(requests, c.asked);
		// This state was never put in the database, so no deletion marks it dead; the mark has to
		// be there before the last reference goes.
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		// The work item does the actual destruction, so wait for it before the state's type is
		// unregistered.
		flush_work(&ns.xfrm.state_gc_work);
		if (c.with_type) {
			ASSERT_EQ(xfrm_unregister_type(&t253, 2), 0);
		}
	}
	EXPECT_EQ(xfrm_unregister_mode(&tunnel, 2), 0);
	EXPECT_EQ(xfrm_unregister_mode(&transport, 2), 0);
}

TEST_F(Registries, WithoutKeyManagerNothingIsCompiledOrAcquired)
{
	// One byte more than a page of 4096. The lengths 4097 and 0 are refused for their size, while
	// 4096 passes that check and fails because no manager compiles it. No call gets as far as the
	// socket, so null will do.
	u8 bytes[4097] = {};
	EXPECT_EQ(xfrm_user_policy(nullptr, 17, reinterpret_cast<u8 __user *>(bytes), 4097), -EMSGSIZE);
	EXPECT_EQ(xfrm_user_policy(nullptr, 17, reinterpret_cast<u8 __user *>(bytes), 0), -EMSGSIZE);
	EXPECT_EQ(xfrm_user_policy(nullptr, 17, reinterpret_cast<u8 __user *>(bytes), 4096), -EINVAL);
	xfrm_state *x = xfrm_state_alloc(&ns);
	xfrm_tmpl t{};
	EXPECT_EQ(km_query(x, &t, nullptr), -EINVAL);
	EXPECT_EQ(km_new_mapping(x, nullptr, 0), -EINVAL);
	// Nothing to check but the return: an expiry without any manager has to pass quietly.
	km_state_expired(x, 1, 0);
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

// A manager that compiles the option's one byte into a policy of that type for the outbound
// slot, in the namespace the test names.
net *compile_ns;
xfrm_policy *compile_typed(sock *, int, u8 *data, int, int *dir)
{
	xfrm_policy *pol = xfrm_policy_alloc(compile_ns, GFP_KERNEL);
	pol->type = data[0];
	*dir = 1;
	return pol;
}

TEST_F(Registries, TheSocketOptionInstallsWhatTheManagerCompiled)
{
	// A copy, so the shared manager keeps its own compile hook. It lives on the stack and
	// therefore has to be unregistered before the test returns.
	xfrm_mgr compiler = accepting_km;
	compiler.compile_policy = compile_typed;
	compile_ns = &ns;
	xfrm_register_km(&compiler);
	sock sk{};
	u8 main_type = XFRM_POLICY_TYPE_MAIN, sub_type = XFRM_POLICY_TYPE_SUB;
	EXPECT_EQ(xfrm_user_policy(&sk, 17, reinterpret_cast<u8 __user *>(&sub_type), 1), -EINVAL)
		<< "a socket takes no sub-policy";
	EXPECT_EQ(sk.sk_policy[1], nullptr);
	EXPECT_EQ(xfrm_user_policy(&sk, 17, reinterpret_cast<u8 __user *>(&main_type), 1), 0);
	ASSERT_NE(sk.sk_policy[1], nullptr);
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_MAX + 1], 1u);
	// The socket is a local object, so its policy has to be released before it goes out of scope.
	xfrm_sk_free_policy(&sk);
	xfrm_unregister_km(&compiler);
}

// Algorithms the crypto API offers by the catalogue's names (the keyed forms are templates
// the host build does not instantiate): registered once per program.
void offer_algorithms()
{
	// Static because the crypto API keeps pointers to registered algorithms after this function
	// has returned. The flag prevents a second registration when the test is repeated in one
	// process.
	static crypto_alg hmac_md5, gcm;
	static bool offered;
	if (offered)
		return;
	offered = true;
	strcpy(hmac_md5.cra_name, "hmac(md5)");
	hmac_md5.cra_flags = CRYPTO_ALG_TYPE_DIGEST;
	hmac_md5.cra_blocksize = 64;
	ASSERT_EQ(crypto_register_alg(&hmac_md5), 0);
	// Has to run before anything probes: the catalogue marks an entry available only when a probe
	// finds the algorithm, not when the algorithm is registered.
	EXPECT_EQ(xfrm_aalg_get_byname("md5", 0), nullptr) << "offered, but not yet probed";
	strcpy(gcm.cra_name, "rfc4106(gcm(aes))");
	gcm.cra_flags = CRYPTO_ALG_TYPE_AEAD;
	gcm.cra_blocksize = 1;
	ASSERT_EQ(crypto_register_alg(&gcm), 0);
}

TEST(XfrmAlgorithms, CatalogueLookups)
{
	offer_algorithms();
	// The 1 allows a probe, which finds the algorithm and marks the entry. The next lookup passes
	// 0 and succeeds only because of that mark, so the two must stay in this order.
	EXPECT_NE(xfrm_aalg_get_byname("md5", 1), nullptr) << "found through its compatible name";
	xfrm_algo_desc *md5 = xfrm_aalg_get_byname("md5", 0);
	ASSERT_NE(md5, nullptr) << "available once probed";
	EXPECT_STREQ(md5->name, "hmac(md5)");
	EXPECT_EQ(xfrm_aalg_get_byid(2), md5);
	EXPECT_EQ(xfrm_aalg_get_byname("no-such-hash", 1), nullptr);
	EXPECT_EQ(xfrm_aalg_get_byname(nullptr, 1), nullptr);
	// An AEAD entry is selected by name and ICV length together, so the same name gives an entry
	// for 96 and null for 80.
	xfrm_algo_desc *gcm96 = xfrm_aead_get_byname("rfc4106(gcm(aes))", 96, 1);
	ASSERT_NE(gcm96, nullptr);
	EXPECT_EQ(gcm96->desc.sadb_alg_id, 19);
	EXPECT_EQ(xfrm_aead_get_byname("rfc4106(gcm(aes))", 80, 1), nullptr) << "no such ICV length";

	// Pairs a lookup by position with the expected name, null meaning past the end. The rows test
	// both sides of each list's end: 5 and 6 for authentication, 9 and 10 for encryption.
	struct position_case {
		xfrm_algo_desc *(*get)(unsigned int);
		unsigned int pos;
		const char *name;
	};
	const position_case positions[] = {
		{xfrm_aalg_get_byidx, 0, "digest_null"}, {xfrm_aalg_get_byidx, 5, "xcbc(aes)"},
		{xfrm_aalg_get_byidx, 6, nullptr},       {xfrm_ealg_get_byidx, 9, "rfc3686(ctr(aes))"},
		{xfrm_ealg_get_byidx, 10, nullptr},
	};
	for (const position_case &p : positions) {
		// May be null even where a name is expected; the comparison below then uses an empty
		// string, so the case fails without reading through the pointer.
		xfrm_algo_desc *e = p.get(p.pos);
		if (p.name)
			EXPECT_STREQ(e ? e->name : "", p.name) << p.pos;
		else
			EXPECT_EQ(e, nullptr) << p.pos;
	}
	// Probes the whole catalogue. The digest registered above guarantees at least one available
	// authentication entry, and the exact number depends on what else the build offers.
	xfrm_probe_algs();
	EXPECT_GE(xfrm_count_auth_supported(), 1);
}

}  // namespace
