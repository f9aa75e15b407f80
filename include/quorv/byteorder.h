// Network byte order (big-endian) on this little-endian machine, and the fixed byte orders of
// records on disks and buses.
#pragma once

#include <quorv/types.h>

inline constexpr __be32 htonl(u32 x) { return __builtin_bswap32(x); }
inline constexpr u32 ntohl(__be32 x) { return __builtin_bswap32(x); }
inline constexpr __be16 htons(u16 x) { return __builtin_bswap16(x); }
inline constexpr u16 ntohs(__be16 x) { return __builtin_bswap16(x); }

inline constexpr u16 be16_to_cpu(__be16 x) { return __builtin_bswap16(x); }
inline constexpr u32 be32_to_cpu(__be32 x) { return __builtin_bswap32(x); }
inline constexpr u64 be64_to_cpu(__be64 x) { return __builtin_bswap64(x); }
inline constexpr u16 le16_to_cpu(__le16 x) { return x; }
inline constexpr u32 le32_to_cpu(__le32 x) { return x; }
inline constexpr u64 le64_to_cpu(__le64 x) { return x; }
