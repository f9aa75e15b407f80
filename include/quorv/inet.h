// Textual IPv4 and IPv6 addresses, and the incremental checksum update of a rewritten field.
#pragma once

#include <quorv/types.h>

struct sk_buff;

extern "C" {
// Lenient dotted decimal to an address in network order.
__be32 in_aton(const char *str);
// Strict parsers: 1 with the address in dst, or 0. srclen < 0 reads up to the NUL; delim -1
// ends the address at any character that cannot continue it; *end gets the stop position.
int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
// Updates the transport checksum at sum for a 32-bit field changed from `from` to `to`.
void inet_proto_csum_replace4(__sum16 *sum, sk_buff *skb, __be32 from, __be32 to, int pseudohdr);
}
