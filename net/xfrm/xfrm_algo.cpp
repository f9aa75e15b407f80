// The catalogue of algorithms IPsec protocols may use: crypto names, key-management numbers,
// key and block sizes, ICV lengths, and whether the crypto API provides each one now.
#include <quorv/crypto.h>
#include <quorv/export.h>
#include <quorv/string.h>
#include <quorv/xfrm_algo.h>

namespace {

constexpr sadb_alg alg(u8 id, u8 ivlen, u16 minbits, u16 maxbits) { return {id, ivlen, minbits, maxbits, 0}; }

xfrm_algo_desc aalg_list[] = {
	{"digest_null", nullptr, 0, {.auth = {0, 0}}, alg(251, 0, 0, 0)},
	{"hmac(md5)", "md5", 0, {.auth = {96, 128}}, alg(2, 0, 128, 128)},
	{"hmac(sha1)", "sha1", 0, {.auth = {96, 160}}, alg(3, 0, 160, 160)},
	{"hmac(sha256)", "sha256", 0, {.auth = {96, 256}}, alg(5, 0, 256, 256)},
	{"hmac(rmd160)", "rmd160", 0, {.auth = {96, 160}}, alg(8, 0, 160, 160)},
	{"xcbc(aes)", nullptr, 0, {.auth = {96, 128}}, alg(9, 0, 128, 128)},
};

xfrm_algo_desc ealg_list[] = {
	{"ecb(cipher_null)", "cipher_null", 0, {.encr = {8, 0}}, alg(11, 0, 0, 0)},
	{"cbc(des)", "des", 0, {.encr = {64, 64}}, alg(2, 8, 64, 64)},
	{"cbc(des3_ede)", "des3_ede", 0, {.encr = {64, 192}}, alg(3, 8, 192, 192)},
	{"cbc(cast5)", "cast5", 0, {.encr = {64, 128}}, alg(6, 8, 40, 128)},
	{"cbc(blowfish)", "blowfish", 0, {.encr = {64, 128}}, alg(7, 8, 40, 448)},
	{"cbc(aes)", "aes", 0, {.encr = {128, 128}}, alg(12, 8, 128, 256)},
	{"cbc(serpent)", "serpent", 0, {.encr = {128, 128}}, alg(252, 8, 128, 256)},
	{"cbc(camellia)", nullptr, 0, {.encr = {128, 128}}, alg(22, 8, 128, 256)},
	{"cbc(twofish)", "twofish", 0, {.encr = {128, 128}}, alg(253, 8, 128, 256)},
	{"rfc3686(ctr(aes))", nullptr, 0, {.encr = {128, 160}}, alg(13, 8, 128, 256)},
};

xfrm_algo_desc calg_list[] = {
	{"deflate", nullptr, 0, {.comp = {90}}, alg(2, 0, 0, 0)},
	{"lzs", nullptr, 0, {.comp = {90}}, alg(3, 0, 0, 0)},
	{"lzjh", nullptr, 0, {.comp = {50}}, alg(4, 0, 0, 0)},
};

xfrm_algo_desc aead_list[] = {
	{"rfc4106(gcm(aes))", nullptr, 0, {.aead = {64}}, alg(18, 8, 128, 256)},
	{"rfc4106(gcm(aes))", nullptr, 0, {.aead = {96}}, alg(19, 8, 128, 256)},
	{"rfc4106(gcm(aes))", nullptr, 0, {.aead = {128}}, alg(20, 8, 128, 256)},
	{"rfc4309(ccm(aes))", nullptr, 0, {.aead = {64}}, alg(14, 8, 128, 256)},
	{"rfc4309(ccm(aes))", nullptr, 0, {.aead = {96}}, alg(15, 8, 128, 256)},
	{"rfc4309(ccm(aes))", nullptr, 0, {.aead = {128}}, alg(16, 8, 128, 256)},
};

struct xfrm_algo_list {
	xfrm_algo_desc *algs;
	int entries;
	u32 type;
	u32 mask;
};

const xfrm_algo_list xfrm_aead_list = {aead_list, 6, CRYPTO_ALG_TYPE_AEAD, CRYPTO_ALG_TYPE_MASK};
const xfrm_algo_list xfrm_aalg_list = {aalg_list, 6, CRYPTO_ALG_TYPE_HASH, CRYPTO_ALG_TYPE_HASH_MASK};
const xfrm_algo_list xfrm_ealg_list = {ealg_list, 10, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_BLKCIPHER_MASK};
const xfrm_algo_list xfrm_calg_list = {calg_list, 3, CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK};

template <typename Match>
xfrm_algo_desc *xfrm_find_algo(const xfrm_algo_list *list, Match match, int probe)
{
	for (int i = 0; i < list->entries; i++) {
		xfrm_algo_desc *entry = &list->algs[i];
		if (!match(entry))
			continue;
		if (entry->available)
			return entry;
		if (!probe)
			return nullptr;
		if (crypto_has_alg(entry->name, list->type, list->mask) <= 0)
			return nullptr;
		entry->available = 1;
		return entry;
	}
	return nullptr;
}

xfrm_algo_desc *by_id(const xfrm_algo_list *list, int alg_id)
{
	return xfrm_find_algo(list, [alg_id](xfrm_algo_desc *e) { return e->desc.sadb_alg_id == alg_id; }, 1);
}

xfrm_algo_desc *by_name(const xfrm_algo_list *list, const char *name, int probe)
{
	if (!name)
		return nullptr;
	return xfrm_find_algo(
		list,
		[name](xfrm_algo_desc *e) {
			return !strcmp(name, e->name) || (e->compat && !strcmp(name, e->compat));
		},
		probe);
}

int count_available(const xfrm_algo_desc *algs, int n)
{
	int c = 0;
	for (int i = 0; i < n; i++)
		c += algs[i].available;
	return c;
}

}  // namespace

xfrm_algo_desc *xfrm_aalg_get_byid(int alg_id) { return by_id(&xfrm_aalg_list, alg_id); }
xfrm_algo_desc *xfrm_ealg_get_byid(int alg_id) { return by_id(&xfrm_ealg_list, alg_id); }
xfrm_algo_desc *xfrm_calg_get_byid(int alg_id) { return by_id(&xfrm_calg_list, alg_id); }
xfrm_algo_desc *xfrm_aalg_get_byname(const char *name, int probe) { return by_name(&xfrm_aalg_list, name, probe); }
EXPORT_SYMBOL(xfrm_aalg_get_byname);
xfrm_algo_desc *xfrm_ealg_get_byname(const char *name, int probe) { return by_name(&xfrm_ealg_list, name, probe); }
xfrm_algo_desc *xfrm_calg_get_byname(const char *name, int probe) { return by_name(&xfrm_calg_list, name, probe); }

xfrm_algo_desc *xfrm_aead_get_byname(const char *name, int icv_len, int probe)
{
	if (!name)
		return nullptr;
	return xfrm_find_algo(
		&xfrm_aead_list,
		[name, icv_len](xfrm_algo_desc *e) { return !strcmp(name, e->name) && e->uinfo.aead.icv_truncbits == icv_len; },
		probe);
}

xfrm_algo_desc *xfrm_aalg_get_byidx(unsigned int idx)
{
	return idx < sizeof(aalg_list) / sizeof(aalg_list[0]) ? &aalg_list[idx] : nullptr;
}

xfrm_algo_desc *xfrm_ealg_get_byidx(unsigned int idx)
{
	return idx < sizeof(ealg_list) / sizeof(ealg_list[0]) ? &ealg_list[idx] : nullptr;
}

void xfrm_probe_algs(void)
{
	for (auto &a : aalg_list)
		a.available = crypto_has_alg(a.name, CRYPTO_ALG_TYPE_HASH, 0x8e) > 0;
	for (auto &e : ealg_list)
		e.available = crypto_has_alg(e.name, CRYPTO_ALG_TYPE_BLKCIPHER, 0x8f) > 0;
	for (auto &c : calg_list)
		c.available = crypto_has_alg(c.name, CRYPTO_ALG_TYPE_COMPRESS, 0x8f) > 0;
}

int xfrm_count_auth_supported(void) { return count_available(aalg_list, 6); }
int xfrm_count_enc_supported(void) { return count_available(ealg_list, 10); }
