// The type word of an IPv6 address: the first rule that fits decides its class and scope.
#include <quorv/byteorder.h>
#include <quorv/ipv6_addr.h>

namespace {

// Turns an IPv6 address into one word with class bits below and the scope shifted up by 16.
// __ipv6_addr_type tests the leading bytes first and leaves multicast to multicast_type, then
// looks at the lower words for addresses whose first half is zero. The tests depend on their
// order, since later ones assume that earlier ranges have already returned.
constexpr int scope_of(int scope) { return scope << 16; }

int multicast_type(const in6_addr *addr)
{
	// The low four bits of the second byte are the scope: ff02::1 gives 2, link-local.
	int scope = addr->s6_addr[1] & 0x0F;
	switch (scope) {
	case IPV6_ADDR_SCOPE_NODELOCAL:
		return (int)(IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK) | scope_of(scope);
	case IPV6_ADDR_SCOPE_LINKLOCAL:
		return (int)(IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL) | scope_of(scope);
	case IPV6_ADDR_SCOPE_SITELOCAL:
		return (int)(IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL) | scope_of(scope);
	default:
		return (int)IPV6_ADDR_MULTICAST | scope_of(scope);
	}
}

}  // namespace

extern "C" {

int __ipv6_addr_type(const in6_addr *addr)
{
	const u8 *b = addr->s6_addr;
	const int global = scope_of(IPV6_ADDR_SCOPE_GLOBAL);
	// Top three bits other than 000 and 111 settle most addresses at once: 0x20 in 2001:db8::1
	// masks to 0x20 and returns here.
	if ((b[0] & 0xE0) != 0 && (b[0] & 0xE0) != 0xE0)
		return (int)IPV6_ADDR_UNICAST | global;
	if (b[0] == 0xFF)
		return multicast_type(addr);
	if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
		return (int)(IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST) | scope_of(IPV6_ADDR_SCOPE_LINKLOCAL);
	if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
		return (int)(IPV6_ADDR_SITELOCAL | IPV6_ADDR_UNICAST) | scope_of(IPV6_ADDR_SCOPE_SITELOCAL);
	if ((b[0] & 0xFE) == 0xFC)
		return (int)IPV6_ADDR_UNICAST | global;
	if (addr->s6_addr32[0] | addr->s6_addr32[1])
		return (int)IPV6_ADDR_RESERVED | global;
	if (addr->s6_addr32[2] == 0) {
		if (addr->s6_addr32[3] == 0)
			return (int)IPV6_ADDR_ANY;
		if (addr->s6_addr32[3] == htonl(1))
			return (int)(IPV6_ADDR_LOOPBACK | IPV6_ADDR_UNICAST) | scope_of(IPV6_ADDR_SCOPE_LINKLOCAL);
		return (int)(IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST) | global;
	}
	// This word marks an IPv4-mapped address such as ::ffff:192.0.2.1.
	if (addr->s6_addr32[2] == htonl(0x0000FFFF))
		return (int)IPV6_ADDR_MAPPED | global;
	return (int)IPV6_ADDR_RESERVED | global;
}

}  // extern "C"
