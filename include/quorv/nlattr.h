// Netlink attributes: {length, type} headers followed by a payload padded to 4 bytes, and the
// policy-driven parser and validator for them.
#pragma once

#include <quorv/skbuff.h>
#include <quorv/types.h>

extern "C" {
struct nlattr {
	u16 nla_len;   // header included, padding excluded
	u16 nla_type;  // type in the low 14 bits, flags above
};
static_assert(sizeof(nlattr) == 4);

// Expected shape of one attribute type; an array of them is indexed by type.
struct nla_policy {
	u16 type;
	u16 len;
};
static_assert(sizeof(nla_policy) == 4);
}

#define NLA_F_NESTED (1 << 15)
#define NLA_F_NET_BYTEORDER (1 << 14)
#define NLA_TYPE_MASK (~(NLA_F_NESTED | NLA_F_NET_BYTEORDER) & 0xffff)

#define NLA_ALIGNTO 4
#define NLA_ALIGN(len) (((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN ((int)NLA_ALIGN(sizeof(nlattr)))

enum {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_COMPAT,
	NLA_NUL_STRING,
	NLA_BINARY,
	__NLA_TYPE_MAX,
};
#define NLA_TYPE_MAX (__NLA_TYPE_MAX - 1)

extern "C" {
// Minimum payload of each policy type when the policy gives no length.
extern const u16 nla_attr_minlen[NLA_TYPE_MAX + 1];

int validate_nla(const nlattr *nla, int maxtype, const nla_policy *policy);
[[nodiscard]] int nla_validate(nlattr *head, int len, int maxtype, const nla_policy *policy);
[[nodiscard]] int nla_parse(nlattr **tb, int maxtype, nlattr *head, int len,
			    const nla_policy *policy);
int nla_policy_len(const nla_policy *policy, int n);
nlattr *nla_find(nlattr *head, int len, int attrtype);
size_t nla_strlcpy(char *dst, const nlattr *nla, size_t dstsize);
int nla_memcpy(void *dest, const nlattr *src, int count);
int nla_memcmp(const nlattr *nla, const void *data, size_t size);
int nla_strcmp(const nlattr *nla, const char *str);

nlattr *__nla_reserve(sk_buff *skb, int attrtype, int attrlen);
void *__nla_reserve_nohdr(sk_buff *skb, int attrlen);
nlattr *nla_reserve(sk_buff *skb, int attrtype, int attrlen);
void *nla_reserve_nohdr(sk_buff *skb, int attrlen);
void __nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_nohdr(sk_buff *skb, int attrlen, const void *data);
int nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data);
int nla_put_nohdr(sk_buff *skb, int attrlen, const void *data);
int nla_append(sk_buff *skb, int attrlen, const void *data);
}

// Sizes: header plus payload, then rounded up to the attribute alignment.
inline int nla_attr_size(int payload) { return NLA_HDRLEN + payload; }
inline int nla_total_size(int payload) { return NLA_ALIGN(nla_attr_size(payload)); }
inline int nla_padlen(int payload) { return nla_total_size(payload) - nla_attr_size(payload); }

inline int nla_type(const nlattr *nla) { return nla->nla_type & NLA_TYPE_MASK; }
inline void *nla_data(const nlattr *nla) { return (char *)nla + NLA_HDRLEN; }
inline int nla_len(const nlattr *nla) { return nla->nla_len - NLA_HDRLEN; }

// An attribute is whole while its header fits and its length covers the header and stays
// within what remains.
inline bool nla_ok(const nlattr *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) &&
	       nla->nla_len <= remaining;
}

inline nlattr *nla_next(const nlattr *nla, int *remaining)
{
	int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return (nlattr *)((char *)nla + totlen);
}

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = head, rem = len; nla_ok(pos, rem); pos = nla_next(pos, &(rem)))
#define nla_for_each_nested(pos, nla, rem) \
	nla_for_each_attr(pos, (nlattr *)nla_data(nla), nla_len(nla), rem)

// Typed puts: 0, or -EMSGSIZE without room.
inline int nla_put_u8(sk_buff *skb, int type, u8 value) { return nla_put(skb, type, sizeof(value), &value); }
inline int nla_put_u16(sk_buff *skb, int type, u16 value) { return nla_put(skb, type, sizeof(value), &value); }
inline int nla_put_u32(sk_buff *skb, int type, u32 value) { return nla_put(skb, type, sizeof(value), &value); }
inline u32 nla_get_u32(const nlattr *nla)
{
	u32 v;
	__builtin_memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}
inline int nla_put_string(sk_buff *skb, int type, const char *s)
{
	return nla_put(skb, type, (int)__builtin_strlen(s) + 1, s);
}

// A nest: opened as an empty attribute, closed by stretching it to the tail, or cut away.
inline nlattr *nla_nest_start(sk_buff *skb, int type)
{
	auto *start = (nlattr *)skb_tail_pointer(skb);
	return nla_put(skb, type, 0, nullptr) ? nullptr : start;
}
inline int nla_nest_end(sk_buff *skb, nlattr *start)
{
	start->nla_len = (u16)(skb_tail_pointer(skb) - (unsigned char *)start);
	return (int)skb->len;
}
inline void nla_nest_cancel(sk_buff *skb, nlattr *start)
{
	skb_trim(skb, (unsigned int)((unsigned char *)start - skb->data));
}
