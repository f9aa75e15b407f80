// Network byte order (big-endian) on this little-endian machine.
#pragma once

#include <quorv/types.h>

inline constexpr __be32 htonl(u32 x) { return __builtin_bswap32(x); }
inline constexpr u32 ntohl(__be32 x) { return __builtin_bswap32(x); }
inline constexpr __be16 htons(u16 x) { return __builtin_bswap16(x); }
inline constexpr u16 ntohs(__be16 x) { return __builtin_bswap16(x); }
