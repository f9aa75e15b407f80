// The IPv6 address type word: the first rule that fits the address decides its flags and
// scope.
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>

namespace {

// Classifies an IPv6 address into one int: type flags, or-ed with the scope shifted left by 16.
// __ipv6_addr_type tests the leading bytes first, hands multicast to multicast_type, and reaches
// the last two words only once the top 64 bits have proved to be zero.
constexpr int type_scope(int scope) { return scope << 16; }

int multicast_type(const in6_addr *addr)
{
	int scope = addr->s6_addr[1] & 0x0f;
	int type = IPV6_ADDR_MULTICAST;
	switch (scope) {
	case IPV6_ADDR_SCOPE_NODELOCAL:
		type |= IPV6_ADDR_LOOPBACK;
		break;
	case IPV6_ADDR_SCOPE_LINKLOCAL:
		type |= IPV6_ADDR_LINKLOCAL;
		break;
	case IPV6_ADDR_SCOPE_SITELOCAL:
		type |= IPV6_ADDR_SITELOCAL;
		break;
	default:
		break;
	}
	return type | type_scope(scope);
}

}  // namespace

extern "C" {

int __ipv6_addr_type(const in6_addr *addr)
{
	const u8 *b = addr->s6_addr;
	const int global = type_scope(IPV6_ADDR_SCOPE_GLOBAL);
	// A first byte of 0x20 to 0xDF leaves here as global unicast, so the prefix tests below see
	// just 0x00-0x1F and 0xE0-0xFF.
	u8 top3 = b[0] & 0xE0;
	if (top3 != 0x00 && top3 != 0xE0)
		return IPV6_ADDR_UNICAST | global;
	if (b[0] == 0xFF)
		return multicast_type(addr);
	if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
		return IPV6_ADDR_UNICAST | IPV6_ADDR_LINKLOCAL | type_scope(IPV6_ADDR_SCOPE_LINKLOCAL);
	if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
		return IPV6_ADDR_UNICAST | IPV6_ADDR_SITELOCAL | type_scope(IPV6_ADDR_SCOPE_SITELOCAL);
	if ((b[0] & 0xFE) == 0xFC)
		return IPV6_ADDR_UNICAST | global;
	if (addr->s6_addr32[0] | addr->s6_addr32[1])
		return IPV6_ADDR_RESERVED | global;
	if (addr->s6_addr32[2]) {
		if (addr->s6_addr32[2] == htonl(0x0000ffff))
			return IPV6_ADDR_MAPPED | global;
		return IPV6_ADDR_RESERVED | global;
	}
	// The first 96 bits are zero from here on. The values 0 and 1 must be tested before the
	// IPv4-compatible fallback, which would otherwise claim them; a last word of 2 reaches it.
	if (addr->s6_addr32[3] == 0)
		return IPV6_ADDR_ANY;
	if (addr->s6_addr32[3] == htonl(1))
		return IPV6_ADDR_LOOPBACK | IPV6_ADDR_UNICAST | type_scope(IPV6_ADDR_SCOPE_LINKLOCAL);
	return IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST | global;
}

}  // extern "C"
