// Extended-match trees from a classifier's attribute: the input is the tree's attribute body
// (header and list) with nodes of two registered kinds, a simple value kind and one that copies
// its data. What validates is evaluated, dumped, validated again from the dump (which must
// give the same answer) and destroyed; nothing may be read past the input or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/ematch.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

namespace {

int odd_match(sk_buff *, tcf_ematch *m, tcf_pkt_info *) { return (int)(m->data & 1); }
tcf_ematch_ops odd = {.kind = 1, .match = odd_match};
// A simple node carries only its first 4 bytes through a dump: the answer rests on no more.
int first_match(sk_buff *, tcf_ematch *m, tcf_pkt_info *) { return (int)((tcf_em_is_simple(m) ? m->data : *(const u8 *)m->data) & 1); }
tcf_ematch_ops copied = {.kind = 2, .datalen = 2, .match = first_match};

bool up()
{
	host_reset();
	skb_init();
	return tcf_em_register(&odd) == 0 && tcf_em_register(&copied) == 0;
}

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = up();
	check(ready);
	if (size > 4000)
		return 0;
	// The attribute around the input, in an exact-size copy.
	std::vector<uint8_t> attr(NLA_HDRLEN + size);
	nlattr head = {(u16)attr.size(), 3};
	memcpy(attr.data(), &head, NLA_HDRLEN);
	if (size)
		memcpy(attr.data() + NLA_HDRLEN, data, size);
	tcf_ematch_tree tree;
	rtnl_lock();
	int err = tcf_em_tree_validate(nullptr, (nlattr *)attr.data(), &tree);
	rtnl_unlock();
	if (err) {
		check(!tree.matches && !tree.hdr.nmatches);
		return 0;
	}
	int result = tcf_em_tree_match(nullptr, &tree, nullptr);
	sk_buff *skb = alloc_skb(8192, GFP_KERNEL);
	if (tcf_em_tree_dump(skb, &tree, 3) == 0) {
		std::vector<uint8_t> dumped(skb->data, skb->data + skb->len);
		tcf_ematch_tree again;
		rtnl_lock();
		check(tcf_em_tree_validate(nullptr, (nlattr *)dumped.data(), &again) == 0);
		rtnl_unlock();
		check(tcf_em_tree_match(nullptr, &again, nullptr) == result);
		tcf_em_tree_destroy(nullptr, &again);
	}
	kfree_skb(skb);
	tcf_em_tree_destroy(nullptr, &tree);
	return 0;
}
