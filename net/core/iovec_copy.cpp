// Copies between kernel memory and a user's array of segments, consuming the segments as
// they are filled or read, or from an offset into them, leaving them as they are. Kept apart
// from the socket code: drivers copy into segments too.
#include <asm/checksum.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/socket_iovec.h>
#include <quorv/uaccess.h>

extern "C" {
int memcpy_toiovec(iovec *iov, const unsigned char *kdata, int len)
{
	while (len > 0) {
		if (iov->iov_len) {
			int copy = (int)iov->iov_len < len ? (int)iov->iov_len : len;
			if (copy_to_user(iov->iov_base, kdata, (unsigned long)copy))
				return -EFAULT;
			kdata += copy;
			len -= copy;
			iov->iov_len -= (size_t)copy;
			iov->iov_base = (char *)iov->iov_base + copy;
		}
		iov++;
	}
	return 0;
}

int memcpy_fromiovec(unsigned char *kdata, iovec *iov, int len)
{
	while (len > 0) {
		if (iov->iov_len) {
			int copy = (int)iov->iov_len < len ? (int)iov->iov_len : len;
			if (copy_from_user(kdata, iov->iov_base, (unsigned long)copy))
				return -EFAULT;
			kdata += copy;
			len -= copy;
			iov->iov_len -= (size_t)copy;
			iov->iov_base = (char *)iov->iov_base + copy;
		}
		iov++;
	}
	return 0;
}
}

extern "C" int memcpy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, int len)
{
	for (; len > 0; iov++) {
		if (offset >= (int)iov->iov_len) {
			offset -= (int)iov->iov_len;
			continue;
		}
		int copy = (int)iov->iov_len - offset < len ? (int)iov->iov_len - offset : len;
		if (copy_from_user(kdata, (const char __user *)iov->iov_base + offset, (unsigned long)copy))
			return -EFAULT;
		offset = 0;
		kdata += copy;
		len -= copy;
	}
	return 0;
}

extern "C" int memcpy_toiovecend(const iovec *iov, const unsigned char *kdata, int offset, int len)
{
	for (; len > 0; iov++) {
		if (offset >= (int)iov->iov_len) {
			offset -= (int)iov->iov_len;
			continue;
		}
		int copy = (int)iov->iov_len - offset < len ? (int)iov->iov_len - offset : len;
		if (copy_to_user((char __user *)iov->iov_base + offset, kdata, (unsigned long)copy))
			return -EFAULT;
		offset = 0;
		kdata += copy;
		len -= copy;
	}
	return 0;
}

// Each piece is summed where it lands: a piece that starts at an odd byte of the whole is
// added rotated, so that the sum is the one of the bytes in a row.
extern "C" int csum_partial_copy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset,
					      unsigned int len, __wsum *csump)
{
	__wsum csum = *csump;
	int pos = 0;
	for (; len > 0; iov++) {
		if (offset >= (int)iov->iov_len) {
			offset -= (int)iov->iov_len;
			continue;
		}
		unsigned int copy = iov->iov_len - (size_t)offset < len ? (unsigned int)(iov->iov_len - (size_t)offset) : len;
		if (copy_from_user(kdata, (const char __user *)iov->iov_base + offset, copy))
			return -EFAULT;
		csum = csum_block_add(csum, csum_partial(kdata, (int)copy, 0), pos);
		offset = 0;
		kdata += copy;
		pos += (int)copy;
		len -= copy;
	}
	*csump = csum;
	return 0;
}
