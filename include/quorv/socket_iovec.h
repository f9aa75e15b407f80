// Message segments of the socket calls.
#pragma once

#include <quorv/types.h>

struct iovec;
struct msghdr;
struct sockaddr;

extern "C" {
// Copies the user's segments to iov and, when sending (VERIFY_READ of uaccess.h), the address to address; points the
// header at both. The total length (at most 2^31 - 1), or an error.
int verify_iovec(msghdr *m, iovec *iov, sockaddr *address, int mode);
// Copies len bytes to or from the segments, consuming them: 0 or -EFAULT.
int memcpy_toiovec(iovec *iov, const unsigned char *kdata, int len);
int memcpy_fromiovec(unsigned char *kdata, iovec *iov, int len);
// Copies len bytes from the segments at offset, or to them, leaving them as they are: 0 or
// -EFAULT.
int memcpy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, int len);
int memcpy_toiovecend(const iovec *iov, const unsigned char *kdata, int offset, int len);
// The same copy from the segments, adding the checksum of the bytes to *csump: 0 or -EFAULT.
int csum_partial_copy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, unsigned int len,
				   __wsum *csump);
}
