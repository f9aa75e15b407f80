// Message segments of the socket calls.
#pragma once

struct iovec;
struct msghdr;
struct sockaddr;

extern "C" {
// Copies the user's segments to iov and, when sending (VERIFY_READ of uaccess.h), the address to address; points the
// header at both. The total length (at most 2^31 - 1), or an error.
int verify_iovec(msghdr *m, iovec *iov, sockaddr *address, int mode);
}
