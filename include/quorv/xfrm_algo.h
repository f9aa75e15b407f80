// The IPsec algorithm catalogue and the packet walks that compute integrity check values.
#pragma once

#include <quorv/types.h>

// Describes authentication, encryption, compression and combined-mode algorithms with one
// descriptor type, and declares the lookups that return it by id, by name or by index. The
// descriptor carries no tag for its union, so a caller has to remember which kind of lookup
// produced it.
struct hash_desc;
struct scatterlist;
struct sk_buff;

extern "C" {
struct sadb_alg {
	u8 sadb_alg_id;
	u8 sadb_alg_ivlen;
	u16 sadb_alg_minbits;
	u16 sadb_alg_maxbits;
	u16 sadb_alg_reserved;
};

struct xfrm_algo_desc {
	const char *name;
	const char *compat;
	u8 available : 1;
	// The four views share storage: auth.icv_truncbits, encr.blockbits, comp.threshold and
	// aead.icv_truncbits are the same two bytes. Reading the wrong view gives a plausible number,
	// not an error.
	union {
		struct {
			u16 icv_truncbits;
			u16 icv_fullbits;
		} auth;
		struct {
			u16 blockbits;
			u16 defkeybits;
		} encr;
		struct {
			u16 threshold;
		} comp;
		struct {
			u16 icv_truncbits;
		} aead;
	} uinfo;
	sadb_alg desc;
};

xfrm_algo_desc *xfrm_aalg_get_byid(int alg_id);
xfrm_algo_desc *xfrm_ealg_get_byid(int alg_id);
xfrm_algo_desc *xfrm_calg_get_byid(int alg_id);
xfrm_algo_desc *xfrm_aalg_get_byname(const char *name, int probe);
xfrm_algo_desc *xfrm_ealg_get_byname(const char *name, int probe);
xfrm_algo_desc *xfrm_calg_get_byname(const char *name, int probe);
xfrm_algo_desc *xfrm_aead_get_byname(const char *name, int icv_len, int probe);
xfrm_algo_desc *xfrm_aalg_get_byidx(unsigned int idx);
xfrm_algo_desc *xfrm_ealg_get_byidx(unsigned int idx);
void xfrm_probe_algs(void);
int xfrm_count_auth_supported(void);
int xfrm_count_enc_supported(void);

typedef int (*icv_update_fn_t)(hash_desc *desc, scatterlist *sg, unsigned int nbytes);
int skb_icv_walk(const sk_buff *skb, hash_desc *desc, int offset, int len, icv_update_fn_t icv_update);
void *pskb_put(sk_buff *skb, sk_buff *tail, int len);
}
