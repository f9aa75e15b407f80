// The protocol-independent multicast requests, read and checked once for both families.
#include <quorv/errno.h>
#include <quorv/mcast_request.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/uaccess.h>

namespace {
// Counts at or above this would overflow the filter's size in 32 bits.
constexpr unsigned int GROUP_FILTER_NUMSRC_LIMIT = 0x1ffffff;
}  // namespace

// Copies an option of user-chosen length into a new kernel buffer that the caller must kfree. The
// length is held to the optmem limit before anything is allocated, and err is set on every path,
// to 0 on success.
void *optmem_copy_from_user(char __user *optval, unsigned int optlen, int *err)
{
	*err = -ENOBUFS;
	if (optlen > (unsigned int)sysctl_optmem_max)
		return nullptr;
	void *buf = kmalloc(optlen, GFP_KERNEL);
	if (!buf)
		return nullptr;
	if (copy_from_user(buf, optval, optlen)) {
		kfree(buf);
		*err = -EFAULT;
		return nullptr;
	}
	*err = 0;
	return buf;
}

int mcast_group_req_from_user(const mcast_req_family *fam, group_req *greq, char __user *optval,
			      unsigned int optlen)
{
	// A longer option is accepted, but only the structure's own size is copied.
	if (optlen < sizeof(*greq))
		return -EINVAL;
	if (copy_from_user(greq, optval, sizeof(*greq)))
		return -EFAULT;
	if (greq->gr_group.ss_family != fam->family)
		return fam->foreign_group_err;
	return 0;
}

int mcast_group_source_req_from_user(const mcast_req_family *fam, group_source_req *greqs, char __user *optval,
				     unsigned int optlen)
{
	// The family decides whether a longer option is refused or its tail ignored.
	if (fam->source_len_exact ? optlen != sizeof(*greqs) : optlen < sizeof(*greqs))
		return -EINVAL;
	if (copy_from_user(greqs, optval, sizeof(*greqs)))
		return -EFAULT;
	if (greqs->gsr_group.ss_family != fam->family || greqs->gsr_source.ss_family != fam->family)
		return -EADDRNOTAVAIL;
	return 0;
}

group_filter *mcast_group_filter_from_user(const mcast_req_family *fam, char __user *optval, unsigned int optlen,
					   int *err)
{
	*err = -EINVAL;
	// Ensures that the fixed header, gf_numsrc included, lies inside the buffer before it is read
	// below.
	if (optlen < GROUP_FILTER_SIZE(0))
		return nullptr;
	auto *gsf = (group_filter *)optmem_copy_from_user(optval, optlen, err);
	if (!gsf)
		return nullptr;
	// The count is bounded before GROUP_FILTER_SIZE multiplies it, so that product cannot wrap and
	// pass the length test. With a max_msf of 10, 11 sources give -ENOBUFS, while 10 sources in a
	// buffer sized for 9 give -EINVAL.
	if (gsf->gf_numsrc >= GROUP_FILTER_NUMSRC_LIMIT || gsf->gf_numsrc > (unsigned int)*fam->max_msf)
		*err = -ENOBUFS;
	else if (GROUP_FILTER_SIZE(gsf->gf_numsrc) > optlen)
		*err = -EINVAL;
	else
		return gsf;
	kfree(gsf);
	return nullptr;
}
