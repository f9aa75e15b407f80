// Text search: algorithms registered by name search a pattern in text handed out block by
// block through a callback, so the text need not be contiguous.
#pragma once

#include <quorv/err.h>
#include <quorv/gfp_flags.h>
#include <quorv/list.h>
#include <quorv/slab.h>
#include <quorv/types.h>

#define TS_AUTOLOAD 1  // request the module "ts_<name>" when the algorithm is not registered

extern "C" {
struct module;
struct ts_config;

// Where a search stands; cb is scratch space for the text source.
struct ts_state {
	unsigned int offset;
	char cb[40];
};

struct ts_ops {
	const char *name;
	ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	// The offset of the match, or UINT_MAX.
	unsigned int (*find)(ts_config *conf, ts_state *state);
	void (*destroy)(ts_config *conf);
	void *(*get_pattern)(ts_config *conf);
	unsigned int (*get_pattern_len)(ts_config *conf);
	module *owner;
	list_head list;
};

// Followed by the algorithm's private data.
struct ts_config {
	ts_ops *ops;
	int flags;
	// Hands out the block at consumed bytes into the text; its length, 0 at the end.
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, ts_config *conf,
				       ts_state *state);
	void (*finish)(ts_config *conf, ts_state *state);
};

int textsearch_register(ts_ops *ops);
int textsearch_unregister(ts_ops *ops);
ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
			      int flags);
void textsearch_destroy(ts_config *conf);
unsigned int textsearch_find_continuous(ts_config *conf, ts_state *state, const void *data,
					unsigned int len);
}

// The next match after the previous one.
inline unsigned int textsearch_next(ts_config *conf, ts_state *state)
{
	unsigned int ret = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}

// The first match from the start of the text.
inline unsigned int textsearch_find(ts_config *conf, ts_state *state)
{
	state->offset = 0;
	return textsearch_next(conf, state);
}

inline void *textsearch_get_pattern(ts_config *conf) { return conf->ops->get_pattern(conf); }
inline unsigned int textsearch_get_pattern_len(ts_config *conf)
{
	return conf->ops->get_pattern_len(conf);
}

// A zeroed config with payload bytes of private data behind it, or ERR_PTR(-ENOMEM).
inline ts_config *alloc_ts_config(size_t payload, gfp_t gfp)
{
	ts_config *conf = (ts_config *)kzalloc(sizeof(ts_config) + payload, gfp);
	if (!conf)
		return ERR_PTR(-ENOMEM);
	return conf;
}

inline void *ts_config_priv(ts_config *conf) { return conf + 1; }
