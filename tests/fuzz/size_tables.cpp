// Size tables from a discipline's attribute: the input is the nested attribute's body (the
// base record and the table). What is accepted is asked for again (the equal table is
// shared), gives a length to packets of every size from empty to the largest, and is let go
// twice; nothing may be read past the input or the table, and none may be left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/list.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_sched.h>
#include <quorv/skbuff.h>

extern "C" list_head qdisc_stab_list;

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (host_reset(), true);
	check(ready);
	if (size > 8000)
		return 0;
	// The attribute around the input, in an exact-size copy.
	std::vector<uint8_t> attr(NLA_HDRLEN + size);
	nlattr head = {(u16)attr.size(), TCA_STAB};
	memcpy(attr.data(), &head, NLA_HDRLEN);
	if (size)
		memcpy(attr.data() + NLA_HDRLEN, data, size);
	qdisc_size_table *stab = qdisc_get_stab((nlattr *)attr.data());
	if (IS_ERR(stab)) {
		check(list_empty(&qdisc_stab_list));
		return 0;
	}
	check(qdisc_get_stab((nlattr *)attr.data()) == stab && stab->refcnt == 2);
	static const unsigned int lengths[] = {0, 1, 59, 60, 1499, 1500, 1514, 9000, 65535};
	for (unsigned int len : lengths) {
		sk_buff skb{};
		skb.len = len;
		qdisc_calculate_pkt_len(&skb, stab);
		check(qdisc_pkt_len(&skb) >= 1);
	}
	qdisc_put_stab(stab);
	qdisc_put_stab(stab);
	check(list_empty(&qdisc_stab_list));
	return 0;
}
