// Arbitrary bytes as a sender's control data, walked for a local socket and for one of another
// family: lengths, levels, types and descriptor counts are the sender's own, so nothing outside
// the given bytes may be read and every refusal must leave the cookie empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_kernel.h"

#include <quorv/net.h>
#include <quorv/scm.h>

namespace {

void walk(const std::vector<uint8_t> &bytes, int family)
{
	// An exact-size copy, so that the sanitizer sees any read past the end.
	std::vector<uint8_t> copy(bytes);
	proto_ops ops = {};
	ops.family = family;
	socket sock = {};
	sock.ops = &ops;
	msghdr msg = {};
	msg.msg_control = copy.data();
	msg.msg_controllen = (unsigned)copy.size();
	scm_cookie scm = {};
	if (__scm_send(&sock, &msg, &scm) == 0 && scm.fp) {
		scm_fp_list *dup = scm_fp_dup(scm.fp);
		if (dup) {
			scm_cookie other = {};
			other.fp = dup;
			scm_destroy(&other);
		}
	}
	scm_destroy(&scm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	host_reset();  // the leftover warnings would otherwise pile up in the host log
	std::vector<uint8_t> bytes(data, data + size);
	walk(bytes, AF_UNIX);
	walk(bytes, AF_INET);
	return 0;
}
