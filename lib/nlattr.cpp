// Netlink attribute parsing, validation and building. Attributes come from user space: every
// read stays inside the length the caller gave.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

// Reads and writes netlink attributes, each a header with length and type followed by a padded
// payload. On the reading side nla_validate and nla_parse hand attributes to validate_nla, which
// checks the payload against the policy entry for its type; this table supplies the minimum length
// when an entry names none. On the writing side the functions with leading underscores add to the
// message without testing its room, while their plain namesakes test first and fail without adding
// anything.
constinit const u16 nla_attr_minlen[NLA_TYPE_MAX + 1] = {
	0,            // NLA_UNSPEC
	sizeof(u8),   // NLA_U8
	sizeof(u16),  // NLA_U16
	sizeof(u32),  // NLA_U32
	sizeof(u64),  // NLA_U64
	0,            // NLA_STRING
	0,            // NLA_FLAG
	0,            // NLA_MSECS
	NLA_HDRLEN,   // NLA_NESTED
	0,            // NLA_NESTED_COMPAT
	0,            // NLA_NUL_STRING
	0,            // NLA_BINARY
};
static_assert(NLA_BINARY == 11 && NLA_TYPE_MAX == 11);

// A type outside 1 to maxtype passes unchecked, so unknown attributes are no error. An entry's len
// is an upper bound for strings and binary data but a lower bound in the default case, where len 6
// accepts 6 bytes or more.
int validate_nla(const nlattr *nla, int maxtype, const nla_policy *policy)
{
	int type = nla_type(nla);
	if (type <= 0 || type > maxtype)
		return 0;

	const nla_policy *pt = &policy[type];
	// Keeps the index into nla_attr_minlen within the table.
	BUG_ON(pt->type > NLA_TYPE_MAX);

	int attrlen = nla_len(nla);
	const char *payload = (const char *)nla_data(nla);
	int minlen;

	switch (pt->type) {
	case NLA_FLAG:
		if (attrlen > 0)
			return -ERANGE;
		break;

	case NLA_NUL_STRING:
		// The terminator must turn up within the allowed text: with len 15 the first 16 bytes are
		// searched, or fewer if the payload is shorter.
		minlen = pt->len ? min_t(int, attrlen, pt->len + 1) : attrlen;
		if (minlen <= 0 || !memchr(payload, '\0', minlen))
			return -EINVAL;
		[[fallthrough]];
	case NLA_STRING:
		if (attrlen < 1)
			return -ERANGE;
		if (pt->len) {
			if (payload[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				return -ERANGE;
		}
		break;

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			return -ERANGE;
		break;

	case NLA_NESTED_COMPAT: {
		// A fixed-size structure, optionally followed by nested attributes.
		int fixed = NLA_ALIGN(pt->len);
		if (attrlen < pt->len)
			return -ERANGE;
		// With len 6 the aligned size is 8, so a payload of 6 or 7 bytes ends before a nest could
		// begin and is accepted.
		if (attrlen < fixed)
			break;
		// The inner header must be complete before nla_len may read it.
		if (attrlen < fixed + NLA_HDRLEN)
			return -ERANGE;
		const nlattr *inner = (const nlattr *)(payload + fixed);
		if (attrlen < fixed + NLA_HDRLEN + nla_len(inner))
			return -ERANGE;
		break;
	}

	case NLA_NESTED:
		if (attrlen == 0)
			break;
		[[fallthrough]];
	default:
		minlen = pt->len ? pt->len : nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			return -ERANGE;
	}
	return 0;
}

int nla_validate(nlattr *head, int len, int maxtype, const nla_policy *policy)
{
	nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int err = validate_nla(nla, maxtype, policy);
		if (err < 0)
			return err;
	}
	return 0;
}

// Header and padding are counted, so a u8 and a u32 entry each add 8 bytes. An entry with no
// length of its own or in the table adds nothing.
int nla_policy_len(const nla_policy *policy, int n)
{
	int len = 0;
	for (const nla_policy *p = policy; p < policy + n; p++) {
		if (p->len)
			len += nla_total_size(p->len);
		else if (p->type <= NLA_TYPE_MAX && nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}

// tb needs maxtype + 1 slots, and its pointers lead into the message, which must outlive them.
// When a type occurs twice the last one wins. A null policy skips validation, and after an error
// the slots filled so far stay set.
int nla_parse(nlattr **tb, int maxtype, nlattr *head, int len, const nla_policy *policy)
{
	memset(tb, 0, sizeof(nlattr *) * (maxtype + 1));

	nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);
		if (type <= 0 || type > maxtype)
			continue;
		if (policy) {
			int err = validate_nla(nla, maxtype, policy);
			if (err < 0)
				return err;
		}
		tb[type] = nla;
	}
	if (unlikely(rem > 0))
		ve_printk(PRINTK_CONTAINER,
			  KERN_WARNING "netlink: %d bytes leftover after parsing attributes.\n", rem);
	return 0;
}

nlattr *nla_find(nlattr *head, int len, int attrtype)
{
	nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		if (nla_type(nla) == attrtype)
			return nla;
	}
	return nullptr;
}

// Returns the source length without its terminator, so a result of dstsize or more means the text
// was cut: "eth0" into 4 bytes stores "eth" and returns 4.
size_t nla_strlcpy(char *dst, const nlattr *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (dstsize > 0) {
		size_t len = min(srclen, dstsize - 1);
		memset(dst, 0, dstsize);
		memcpy(dst, src, len);
	}
	return srclen;
}

int nla_memcpy(void *dest, const nlattr *src, int count)
{
	int minlen = min_t(int, count, nla_len(src));
	memcpy(dest, nla_data(src), minlen);
	return minlen;
}

// Lengths are compared first, so when they differ the sign says nothing about the order of the
// bytes.
int nla_memcmp(const nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;
	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int nla_strcmp(const nlattr *nla, const char *str)
{
	// The terminator counts: a payload of "eth0" without one is 4 bytes against 5 and does not
	// match.
	int len = (int)strlen(str) + 1;
	int d = nla_len(nla) - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, len);
	return d;
}

nlattr *__nla_reserve(sk_buff *skb, int attrtype, int attrlen)
{
	auto *nla = (nlattr *)skb_put(skb, nla_total_size(attrlen));
	nla->nla_type = (u16)attrtype;
	nla->nla_len = (u16)nla_attr_size(attrlen);
	// For attrlen 5 nla_len is 9 but 12 bytes are taken; zeroing the other 3 keeps old buffer
	// contents out of the message.
	memset((char *)nla_data(nla) + attrlen, 0, nla_padlen(attrlen));
	return nla;
}

void *__nla_reserve_nohdr(sk_buff *skb, int attrlen)
{
	unsigned char *start = skb_put(skb, NLA_ALIGN(attrlen));
	memset(start + attrlen, 0, NLA_ALIGN(attrlen) - attrlen);
	return start;
}

nlattr *nla_reserve(sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}

void *nla_reserve_nohdr(sk_buff *skb, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

void __nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	nlattr *nla = __nla_reserve(skb, attrtype, attrlen);
	// A nest's header or a flag has no payload, and its caller may pass no data at all.
	if (attrlen)
		memcpy(nla_data(nla), data, attrlen);
}

void __nla_put_nohdr(sk_buff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);
	if (attrlen)
		memcpy(start, data, attrlen);
}

int nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}

int nla_put_nohdr(sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

// Adds raw bytes with neither header nor padding, though the room test uses the aligned size.
int nla_append(sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	memcpy(skb_put(skb, attrlen), data, attrlen);
	return 0;
}
}
