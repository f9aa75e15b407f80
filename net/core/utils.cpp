// Small routines the whole network stack shares: the warning rate limit, the parsers of
// textual IPv4 and IPv6 addresses, and the incremental checksum update of a rewritten field.
#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/export.h>
#include <quorv/inet.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/ratelimit.h>
#include <quorv/skbuff.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>

extern "C" {
// net.core.message_cost and net.core.message_burst.
DEFINE_RATELIMIT_STATE(net_ratelimit_state, 5 * HZ, 10);

int net_ratelimit(void)
{
	return __ratelimit(&net_ratelimit_state);
}

// Lenient: no digit check, a part above 255 spills into the next higher one.
__be32 in_aton(const char *str)
{
	unsigned long l = 0;
	for (int i = 0; i < 4; i++) {
		l <<= 8;
		if (*str != '\0') {
			unsigned int val = 0;
			while (*str != '\0' && *str != '.' && *str != '\n') {
				val = val * 10 + (unsigned int)(*str - '0');
				str++;
			}
			l |= val;
			if (*str != '\0')
				str++;
		}
	}
	return htonl((u32)l);
}
}

namespace {
// A cursor over the text: srclen bytes, or up to the NUL; the end reads as NUL.
struct text {
	const char *s;
	int left;
	char peek(int k = 0) const { return k < left ? s[k] : '\0'; }
	void skip(int k = 1)
	{
		s += k;
		left -= k;
	}
};

text open_text(const char *src, int srclen) { return {src, srclen < 0 ? (int)strlen(src) : srclen}; }

int hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// A character that ends an address: the delimiter, the end, or (delimiter -1) anything that
// cannot continue one.
bool ends_address(char c, int delim, bool ipv6)
{
	if (c == '\0' || c == delim)
		return true;
	if (delim != -1)
		return false;
	return !(hexval(c) >= 0 || c == '.' || (ipv6 && c == ':'));
}

bool parse_ipv4(text &t, u8 *dst, int delim)
{
	u8 buf[4];
	for (int octet = 0;; octet++) {
		int val = 0, digits = 0;
		for (char c; (c = t.peek()) >= '0' && c <= '9'; t.skip(), digits++) {
			val = val * 10 + (c - '0');
			if (val > 255)
				return false;
		}
		if (!digits)
			return false;
		buf[octet] = (u8)val;
		char c = t.peek();
		if (c == '.' && octet < 3) {
			t.skip();
			continue;
		}
		if (octet != 3 || !(c == ':' || ends_address(c, delim, false)) || hexval(c) >= 0)
			return false;
		memcpy(dst, buf, sizeof(buf));
		return true;
	}
}

bool parse_ipv6(text &t, u8 *dst, int delim)
{
	u8 buf[16];
	int n = 0, gap = -1;  // bytes parsed; where the double colon stands
	if (t.peek() == ':') {
		if (t.peek(1) != ':')
			return false;
		gap = 0;
		t.skip(2);
	}
	while (!(gap == n && ends_address(t.peek(), delim, true))) {
		text group = t;
		int val = 0, digits = 0;
		for (int v; (v = hexval(t.peek())) >= 0; t.skip()) {
			if (++digits > 4)
				return false;
			val = val << 4 | v;
		}
		if (t.peek() == '.') {
			// The last 32 bits as a dotted IPv4 address.
			t = group;
			if (n > 12 || !parse_ipv4(t, buf + n, delim))
				return false;
			n += 4;
			break;
		}
		if (!digits || n == 16)
			return false;
		buf[n++] = (u8)(val >> 8);
		buf[n++] = (u8)val;
		if (t.peek() != ':')
			break;
		t.skip();
		if (t.peek() == ':') {
			if (gap >= 0)
				return false;
			gap = n;
			t.skip();
		}
	}
	if (!ends_address(t.peek(), delim, true))
		return false;
	if (gap >= 0) {
		if (n > 14)
			return false;  // a double colon stands for one group at least
		memmove(buf + 16 - (n - gap), buf + gap, (size_t)(n - gap));
		memset(buf + gap, 0, (size_t)(16 - n));
	} else if (n != 16) {
		return false;
	}
	memcpy(dst, buf, sizeof(buf));
	return true;
}
}

extern "C" {
int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	text t = open_text(src, srclen);
	int ret = parse_ipv4(t, dst, delim);
	if (end)
		*end = t.s;
	return ret;
}
EXPORT_SYMBOL(in4_pton);

int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	text t = open_text(src, srclen);
	int ret = parse_ipv6(t, dst, delim);
	if (end)
		*end = t.s;
	return ret;
}
EXPORT_SYMBOL(in6_pton);

void inet_proto_csum_replace4(__sum16 *sum, sk_buff *skb, __be32 from, __be32 to, int pseudohdr)
{
	__be32 diff[] = {~from, to};
	__wsum dsum = csum_partial(diff, sizeof(diff), 0);
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_add(dsum, (__wsum)(u16)~*sum));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_add(dsum, ~skb->csum);
	} else if (pseudohdr) {
		*sum = (__sum16)~csum_fold(csum_add(dsum, (__wsum)*sum));
	}
}
}
