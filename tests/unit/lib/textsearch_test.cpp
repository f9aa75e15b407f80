// Text search registry and searches over text handed out in fragments.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_host.h"

#include <quorv/errno.h>
#include <quorv/textsearch.h>

namespace {
// A plain byte-by-byte search that keeps its partial match across blocks, enough to show
// what the framework hands an algorithm.
struct naive_priv {
	unsigned int len;
	u8 pattern[16];
};

// Reports failure through error pointers. get_next_block is not set here: it has to be filled in
// before a search, by the test or by the continuous search.
ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	// Checked before anything is allocated, so a refused pattern leaves nothing to free.
	if (len > sizeof(naive_priv::pattern))
		return ERR_PTR(-EINVAL);
	ts_config *conf = alloc_ts_config(sizeof(naive_priv), gfp);
	if (IS_ERR(conf))
		return conf;
	conf->flags = flags;
	auto *priv = (naive_priv *)ts_config_priv(conf);
	priv->len = len;
	memcpy(priv->pattern, pattern, len);
	return conf;
}

// Returns the position where the match starts, or UINT_MAX if there is none. It resumes at
// state->offset, which is what lets a following call find the next match.
unsigned int naive_find(ts_config *conf, ts_state *state)
{
	auto *priv = (naive_priv *)ts_config_priv(conf);
	unsigned int consumed = state->offset, matched = 0;
	const u8 *text;
	for (;;) {
		// Positions count from the start of the whole text, not of the block; an empty block means
		// the text has ended.
		unsigned int n = conf->get_next_block(consumed, &text, conf, state);
		if (!n)
			return UINT_MAX;
		for (unsigned int i = 0; i < n; i++) {
			// matched is kept outside the block loop, so a match may begin in one fragment and end
			// in another. After a mismatch the current byte may itself start a new match.
			matched = text[i] == priv->pattern[matched] ? matched + 1
								    : (text[i] == priv->pattern[0]);
			if (matched == priv->len) {
				// For "xxab", "cyy" the 'c' is at 4: the offset becomes 5, just past the match,
				// and 5 - 3 = 2 is returned.
				state->offset = consumed + i + 1;
				return consumed + i + 1 - priv->len;
			}
		}
		consumed += n;
	}
}

void *naive_pattern(ts_config *conf) { return ((naive_priv *)ts_config_priv(conf))->pattern; }
unsigned int naive_pattern_len(ts_config *conf) { return ((naive_priv *)ts_config_priv(conf))->len; }

// The registry refers to this object by address, so it has to outlive its registration.
ts_ops naive_ops = {
	.name = "naive",
	.init = naive_init,
	.find = naive_find,
	.get_pattern = naive_pattern,
	.get_pattern_len = naive_pattern_len,
};

// Text in pieces: each call hands out the fragment holding the consumed position.
struct fragments {
	std::vector<std::string> parts;
};

unsigned int fragment_block(unsigned int consumed, const u8 **dst, ts_config *, ts_state *state)
{
	fragments *f;
	// cb is raw storage that holds a pointer to the fragments. memcpy reads it back without
	// relying on its alignment.
	memcpy(&f, state->cb, sizeof(f));
	unsigned int start = 0;
	for (const std::string &p : f->parts) {
		// A position inside a fragment yields the rest of it: 5 in "xxab", "cyy" gives the two
		// bytes "yy".
		if (consumed < start + p.size()) {
			*dst = (const u8 *)p.data() + (consumed - start);
			return start + p.size() - consumed;
		}
		start += p.size();
	}
	return 0;
}

class TextSearch : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(textsearch_register(&naive_ops), 0); }
	void TearDown() override
	{
		textsearch_unregister(&naive_ops);
		// Removes a loader set by a test so that it cannot answer requests in the next one.
		host_module_loader = nullptr;
		EXPECT_EQ(host_module_refs, 0) << "every prepared search drops its module";
	}
};

TEST_F(TextSearch, FindsAcrossFragmentsAndContinuesAfterAMatch)
{
	ts_config *conf = textsearch_prepare("naive", "abc", 3, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	struct {
		std::vector<std::string> parts;
		unsigned int first, second;
	} cases[] = {
		{{"xxab", "cyy", "a", "b", "cz"}, 2, 7},
		{{"a", "b", "c"}, 0, UINT_MAX},
		{{"ab", "xabx", "ab"}, UINT_MAX, UINT_MAX},
	};
	for (auto &c : cases) {
		fragments f{c.parts};
		ts_state state{};
		fragments *fp = &f;
		// Only the pointer is stored, so the fragments must stay alive until both searches are
		// done.
		memcpy(state.cb, &fp, sizeof(fp));
		conf->get_next_block = fragment_block;
		EXPECT_EQ(textsearch_find(conf, &state), c.first);
		EXPECT_EQ(textsearch_next(conf, &state), c.second);
	}
	textsearch_destroy(conf);
}

TEST_F(TextSearch, ContinuousSearchStopsAtTheGivenLength)
{
	ts_config *conf = textsearch_prepare("naive", "abc", 3, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	ts_state state;
	// With length 4 only "zzab" is searched, and the partial match at its end does not count.
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "zzabc", 4), UINT_MAX);
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "zzabczabc", 9), 2u);
	EXPECT_EQ(textsearch_next(conf, &state), 6u);
	EXPECT_EQ(textsearch_get_pattern_len(conf), 3u);
	textsearch_destroy(conf);
}

TEST_F(TextSearch, RegistryRefusesIncompleteAndDuplicateAlgorithms)
{
	ts_ops incomplete = naive_ops;
	incomplete.name = "other";
	incomplete.get_pattern_len = nullptr;
	EXPECT_EQ(textsearch_register(&incomplete), -EINVAL);
	ts_ops twin = naive_ops;
	// Names must be unique for registering, but removal goes by address: the twin is refused as a
	// duplicate and then not found, while the original stays registered.
	EXPECT_EQ(textsearch_register(&twin), -EEXIST);
	EXPECT_EQ(textsearch_unregister(&twin), -ENOENT);
}

TEST_F(TextSearch, PrepareErrors)
{
	// naive_init would accept an empty pattern, so this error comes from the framework.
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "", 0, GFP_KERNEL, 0)), -EINVAL);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "0123456789abcdefg", 17, GFP_KERNEL, 0)),
		  -EINVAL) << "the algorithm's own error";
	EXPECT_EQ(PTR_ERR(textsearch_prepare("missing", "a", 1, GFP_KERNEL, 0)), -ENOENT);
}

TEST_F(TextSearch, AutoloadRequestsTheModuleAndLooksAgain)
{
	// Static because the loader is a lambda without captures and the registry keeps the address.
	static ts_ops loaded;
	loaded = naive_ops;
	loaded.name = "late";
	host_module_loader = [](const char *name) {
		// The requested module name is the algorithm's name with "ts_" in front. Loading registers
		// the algorithm, and the second lookup then finds it.
		return strcmp(name, "ts_late") ? -ENOENT : textsearch_register(&loaded);
	};
	EXPECT_EQ(PTR_ERR(textsearch_prepare("late", "a", 1, GFP_KERNEL, 0)), -ENOENT)
		<< "no request without the autoload flag";
	ts_config *conf = textsearch_prepare("late", "a", 1, GFP_KERNEL, TS_AUTOLOAD);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_STREQ(host_last_module_request(), "ts_late");
	EXPECT_EQ(conf->ops, &loaded);
	// The search uses the algorithm's operations, so it is destroyed before they are unregistered.
	textsearch_destroy(conf);
	EXPECT_EQ(textsearch_unregister(&loaded), 0);
}
}
