// Size tables (a packet's length as the link will count it: overhead, cells, a table of sizes)
// and rate tables (transmission time per cell), shared between disciplines given equal ones.
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include <limits.h>

extern "C" {
LIST_HEAD(qdisc_stab_list);
DEFINE_SPINLOCK(qdisc_stab_lock);
qdisc_rate_table *qdisc_rtab_list;
}

namespace {

// By type: the base at least a whole tc_sizespec record, the data any binary.
const nla_policy stab_policy[TCA_STAB_MAX + 1] = {
	{},
	{NLA_UNSPEC, sizeof(tc_sizespec)},
	{NLA_BINARY, 0},
};

qdisc_size_table *find_equal_stab(const tc_sizespec *s, const u16 *data)
{
	qdisc_size_table *stab;
	list_for_each_entry(stab, &qdisc_stab_list, list) {
		if (memcmp(&stab->szopts, s, sizeof(*s)))
			continue;
		if (s->tsize > 0 && memcmp(stab->data, data, s->tsize * sizeof(u16)))
			continue;
		return stab;
	}
	return nullptr;
}

}  // namespace

extern "C" {

// Lengths are worked out in 64 bits and kept within a packet length's range: a table's
// overhead, alignment and shifts may be anything a request gave.
void qdisc_calculate_pkt_len(sk_buff *skb, const qdisc_size_table *stab)
{
	s64 pkt_len = (s64)skb->len + stab->szopts.overhead;
	if (stab->szopts.tsize) {
		s64 cells = pkt_len + stab->szopts.cell_align;
		if (cells < 0)
			cells = 0;
		u64 wide = stab->szopts.cell_log < 64 ? (u64)cells >> stab->szopts.cell_log : 0;
		u32 slot = wide > UINT_MAX ? UINT_MAX : (u32)wide;
		u32 tsize = stab->szopts.tsize;
		u64 value = slot < tsize ? stab->data[slot]
					 : (u64)stab->data[tsize - 1] * (slot / tsize) + stab->data[slot % tsize];
		unsigned int shift = stab->szopts.size_log;
		if (!value)
			pkt_len = 0;
		else if (shift >= 32 || value > (UINT_MAX >> shift))
			pkt_len = UINT_MAX;
		else
			pkt_len = (s64)(value << shift);
	}
	if (pkt_len < 1)
		pkt_len = 1;
	if (pkt_len > UINT_MAX)
		pkt_len = UINT_MAX;
	qdisc_skb_cb_of(skb)->pkt_len = (unsigned int)pkt_len;
}

qdisc_size_table *qdisc_get_stab(nlattr *opt)
{
	nlattr *tb[TCA_STAB_MAX + 1];
	int err = nla_parse(tb, TCA_STAB_MAX, (nlattr *)nla_data(opt), nla_len(opt), stab_policy);
	if (err < 0)
		return (qdisc_size_table *)ERR_PTR(err);
	if (!tb[TCA_STAB_BASE])
		return (qdisc_size_table *)ERR_PTR(-EINVAL);

	auto *s = (tc_sizespec *)nla_data(tb[TCA_STAB_BASE]);
	const u16 *data = nullptr;
	if (s->tsize > 0) {
		if (!tb[TCA_STAB_DATA])
			return (qdisc_size_table *)ERR_PTR(-EINVAL);
		data = (const u16 *)nla_data(tb[TCA_STAB_DATA]);
		// Counted in 64 bits: a size whose byte count wraps would match a short table.
		if ((u64)nla_len(tb[TCA_STAB_DATA]) != (u64)s->tsize * sizeof(u16))
			return (qdisc_size_table *)ERR_PTR(-EINVAL);
	}

	spin_lock(&qdisc_stab_lock);
	qdisc_size_table *stab = find_equal_stab(s, data);
	if (stab) {
		stab->refcnt++;
		spin_unlock(&qdisc_stab_lock);
		return stab;
	}
	spin_unlock(&qdisc_stab_lock);

	stab = (qdisc_size_table *)kmalloc(sizeof(*stab) + s->tsize * sizeof(u16), GFP_KERNEL);
	if (!stab)
		return (qdisc_size_table *)ERR_PTR(-ENOMEM);
	stab->refcnt = 1;
	stab->szopts = *s;
	if (s->tsize > 0)
		memcpy(stab->data, data, s->tsize * sizeof(u16));

	spin_lock(&qdisc_stab_lock);
	list_add_tail(&stab->list, &qdisc_stab_list);
	spin_unlock(&qdisc_stab_lock);
	return stab;
}

void qdisc_put_stab(qdisc_size_table *tab)
{
	if (!tab)
		return;
	spin_lock(&qdisc_stab_lock);
	if (--tab->refcnt == 0) {
		list_del(&tab->list);
		kfree(tab);
	}
	spin_unlock(&qdisc_stab_lock);
}

qdisc_rate_table *qdisc_get_rtab(tc_ratespec *r, nlattr *tab)
{
	for (qdisc_rate_table *rtab = qdisc_rtab_list; rtab; rtab = rtab->next) {
		if (memcmp(&rtab->rate, r, sizeof(*r)) == 0) {
			rtab->refcnt++;
			return rtab;
		}
	}
	if (!tab || r->rate == 0 || r->cell_log == 0 || nla_len(tab) != 1024)
		return nullptr;
	auto *rtab = (qdisc_rate_table *)kmalloc(sizeof(qdisc_rate_table), GFP_KERNEL);
	if (!rtab)
		return nullptr;
	rtab->rate = *r;
	rtab->refcnt = 1;
	memcpy(rtab->data, nla_data(tab), 1024);
	rtab->next = qdisc_rtab_list;
	qdisc_rtab_list = rtab;
	return rtab;
}

void qdisc_put_rtab(qdisc_rate_table *tab)
{
	if (!tab || --tab->refcnt)
		return;
	for (qdisc_rate_table **rtabp = &qdisc_rtab_list; *rtabp; rtabp = &(*rtabp)->next) {
		if (*rtabp == tab) {
			*rtabp = tab->next;
			kfree(tab);
			return;
		}
	}
}

}  // extern "C"
