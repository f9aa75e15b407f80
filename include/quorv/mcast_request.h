// The protocol-independent multicast requests of both families' socket options, read from the
// caller and checked the same way; each family gives only what differs.
#pragma once

#include <quorv/igmp.h>

extern "C" {
// What a family asks of a request: its address family, the error for a join or leave naming a
// group of another family, whether a source request must be exactly its size (else at least),
// and the sysctl that caps a filter's sources.
struct mcast_req_family {
	unsigned short family;
	int foreign_group_err;
	bool source_len_exact;
	const int *max_msf;
};

// Reads optlen bytes, at most the socket option memory limit: the buffer (kfree'd by the
// caller), or nullptr with -ENOBUFS or -EFAULT in err.
void *optmem_copy_from_user(char __user *optval, unsigned int optlen, int *err);
// A join or leave request: 0, or -EINVAL, -EFAULT or the family's foreign-group error.
int mcast_group_req_from_user(const mcast_req_family *fam, group_req *greq, char __user *optval,
			      unsigned int optlen);
// A source request whose group and source are of the family: 0, -EINVAL, -EFAULT or
// -EADDRNOTAVAIL.
int mcast_group_source_req_from_user(const mcast_req_family *fam, group_source_req *greqs, char __user *optval,
				     unsigned int optlen);
// A whole filter whose source count fits the limits and the length: the filter (kfree'd by the
// caller), or nullptr with -EINVAL, -ENOBUFS or -EFAULT in err. Addresses are not checked.
group_filter *mcast_group_filter_from_user(const mcast_req_family *fam, char __user *optval, unsigned int optlen,
					   int *err);
}
