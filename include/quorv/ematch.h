// Extended matches: trees of match nodes a classifier evaluates, each node of a kind a module
// registers, nested sequences joined by containers that point forward.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

struct module;
struct nlattr;
struct sk_buff;
struct tcf_proto;

#define TCA_EMATCH_TREE_HDR 1
#define TCA_EMATCH_TREE_LIST 2
#define TCA_EMATCH_TREE_MAX 2

#define TCF_EM_REL_END 0
#define TCF_EM_REL_AND 1
#define TCF_EM_REL_OR 2
#define TCF_EM_REL_MASK 3
#define TCF_EM_INVERT 0x4
#define TCF_EM_SIMPLE 0x8
#define TCF_EM_CONTAINER 0
// How deep containers may nest during evaluation.
#define CONFIG_NET_EMATCH_STACK 32

extern "C" {

struct tcf_ematch_tree_hdr {
	u16 nmatches;
	u16 progid;
};
static_assert(sizeof(tcf_ematch_tree_hdr) == 4);

struct tcf_ematch_hdr {
	u16 matchid;
	u16 kind;
	u16 flags;
	u16 pad;
};
static_assert(sizeof(tcf_ematch_hdr) == 8);

struct tcf_pkt_info {
	unsigned char *ptr;
	int nexthdr;
};

struct tcf_ematch_ops;

struct tcf_ematch {
	tcf_ematch_ops *ops;  // null for a container
	unsigned long data;  // a value, a copy of the data, or a container's target
	unsigned int datalen;
	u16 matchid;
	u16 flags;
};

struct tcf_ematch_tree {
	tcf_ematch_tree_hdr hdr;
	tcf_ematch *matches;
};

struct tcf_ematch_ops {
	int kind;
	int datalen;
	int (*change)(tcf_proto *tp, void *data, int len, tcf_ematch *m);
	int (*match)(sk_buff *skb, tcf_ematch *m, tcf_pkt_info *info);
	void (*destroy)(tcf_proto *tp, tcf_ematch *m);
	int (*dump)(sk_buff *skb, tcf_ematch *m);
	module *owner;
	list_head link;
};

int tcf_em_register(tcf_ematch_ops *ops);
void tcf_em_unregister(tcf_ematch_ops *ops);
int tcf_em_tree_validate(tcf_proto *tp, nlattr *nla, tcf_ematch_tree *tree);
void tcf_em_tree_destroy(tcf_proto *tp, tcf_ematch_tree *tree);
int tcf_em_tree_dump(sk_buff *skb, tcf_ematch_tree *tree, int tlv);
int __tcf_em_tree_match(sk_buff *skb, tcf_ematch_tree *tree, tcf_pkt_info *info);
}

inline bool tcf_em_is_container(const tcf_ematch *em) { return !em->ops; }
inline bool tcf_em_is_simple(const tcf_ematch *em) { return em->flags & TCF_EM_SIMPLE; }
inline bool tcf_em_is_inverted(const tcf_ematch *em) { return em->flags & TCF_EM_INVERT; }
inline bool tcf_em_last_match(const tcf_ematch *em) { return (em->flags & TCF_EM_REL_MASK) == TCF_EM_REL_END; }
// Whether the sequence ends early with this result at this node.
inline bool tcf_em_early_end(const tcf_ematch *em, int result)
{
	if (tcf_em_last_match(em))
		return true;
	if (result == 0 && (em->flags & TCF_EM_REL_MASK) == TCF_EM_REL_AND)
		return true;
	if (result != 0 && (em->flags & TCF_EM_REL_MASK) == TCF_EM_REL_OR)
		return true;
	return false;
}
// A tree without nodes matches.
inline int tcf_em_tree_match(sk_buff *skb, tcf_ematch_tree *tree, tcf_pkt_info *info)
{
	if (tree->hdr.nmatches)
		return __tcf_em_tree_match(skb, tree, info);
	return 1;
}
