// Socket buffers through their real caches and data areas: lifetimes of heads, fast-clone
// pairs and shared data, owners and charges of clones and copies, shaping, queues, byte ranges
// over buffers made of a linear part, page fragments and a fragment list, the sequential reader
// with text searches on it, and scatter lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <asm/checksum.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/scatterlist.h>
#include <quorv/file.h>
#include <quorv/skbuff.h>
#include <quorv/socket_iovec.h>
#include <quorv/textsearch.h>
#include <quorv/ve.h>

namespace {

int destructor_calls;
void count_destructor(sk_buff *) { destructor_calls++; }

class SkbTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		destructor_calls = 0;
		static bool caches;
		if (!caches) {
			skb_init();
			caches = true;
		}
	}
	void TearDown() override { current->ve_task_info.exec_env = &ve0; }
};

std::vector<u8> pattern(size_t n, u8 seed)
{
	std::vector<u8> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (u8)(seed + i * 7);
	return v;
}

sk_buff *linear(const std::vector<u8> &bytes, int headroom = 16, int tailroom = 16)
{
	sk_buff *skb = alloc_skb((unsigned)(headroom + bytes.size() + tailroom), GFP_KERNEL);
	skb_reserve(skb, headroom);
	memcpy(skb_put(skb, (unsigned)bytes.size()), bytes.data(), bytes.size());
	return skb;
}

page *filled_page(const u8 *bytes, unsigned off, unsigned n)
{
	page *pg = alloc_page(GFP_KERNEL);
	memcpy((u8 *)page_address(pg) + off, bytes, n);
	return pg;
}

// A buffer of 3 linear bytes, fragments of 5 and 6 bytes at odd page offsets, and a fragment
// list of two linear buffers of 4 and 7 bytes: 25 bytes in all.
struct paged {
	std::vector<u8> bytes = pattern(25, 3);
	sk_buff *skb;
	page *pages[2];
	paged()
	{
		skb = linear({bytes.begin(), bytes.begin() + 3});
		pages[0] = filled_page(&bytes[3], 1, 5);
		pages[1] = filled_page(&bytes[8], 3, 6);
		skb_add_rx_frag(skb, 0, pages[0], 1, 5);
		skb_add_rx_frag(skb, 1, pages[1], 3, 6);
		sk_buff *a = linear({bytes.begin() + 14, bytes.begin() + 18});
		sk_buff *b = linear({bytes.begin() + 18, bytes.end()});
		a->next = b;
		skb_shinfo(skb)->frag_list = a;
		skb->len += a->len + b->len;
		skb->data_len += a->len + b->len;
	}
	std::vector<u8> contents(sk_buff *s) const
	{
		std::vector<u8> out(s->len);
		EXPECT_EQ(skb_copy_bits(s, 0, out.data(), (int)s->len), 0);
		return out;
	}
};

TEST_F(SkbTest, LastReferenceFreesAndRunsTheDestructorOnce)
{
	kfree_skb(nullptr);
	consume_skb(nullptr);
	sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb->truesize, SKB_DATA_ALIGN(100) + sizeof(sk_buff));
	EXPECT_EQ(skb->end - skb->head, SKB_DATA_ALIGN(100));
	EXPECT_EQ(skb->owner_env, &ve0);
	skb->destructor = count_destructor;
	skb_get(skb);
	kfree_skb(skb);
	EXPECT_EQ(destructor_calls, 0);
	EXPECT_EQ(skb->users.counter, 1);
	kfree_skb(skb);
	EXPECT_EQ(destructor_calls, 1);
}

TEST_F(SkbTest, FastCloneCompanionIsHandedOutOnceAtATime)
{
	sk_buff *orig = alloc_skb_fclone(64, GFP_KERNEL);
	EXPECT_EQ(orig->fclone, SKB_FCLONE_ORIG);
	sk_buff *c1 = skb_clone(orig, GFP_KERNEL);
	EXPECT_EQ(c1->fclone, SKB_FCLONE_CLONE);
	EXPECT_EQ((u8 *)c1, (u8 *)orig + sizeof(sk_buff));  // the companion of the same allocation
	sk_buff *c2 = skb_clone(orig, GFP_KERNEL);
	EXPECT_EQ(c2->fclone, SKB_FCLONE_UNAVAILABLE);
	kfree_skb(c2);
	c1->peeked = 1;  // a reader counted it
	kfree_skb(c1);
	// Freed, the companion is available again, with nothing of its past.
	sk_buff *c3 = skb_clone(orig, GFP_KERNEL);
	EXPECT_EQ(c3, c1);
	EXPECT_EQ(c3->peeked, 0);
	// The pair outlives its first head while the companion lives.
	kfree_skb(orig);
	EXPECT_EQ(c3->fclone, SKB_FCLONE_CLONE);
	EXPECT_EQ(skb_shinfo(c3)->dataref.counter, 1);
	kfree_skb(c3);
}

TEST_F(SkbTest, ClonesKeepTheOwnerAndCarryNoChargeWhileCopiesBelongToTheCopier)
{
	static ve_struct other{};
	sk_buff *skb = linear(pattern(40, 1));
	skb->skb_bc.charged = 40;
	skb->skb_bc.resource = 15;
	skb->nohdr = 1;
	current->ve_task_info.exec_env = &other;
	sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	EXPECT_EQ(clone->owner_env, &ve0);
	EXPECT_EQ(clone->skb_bc.charged, 0u);
	EXPECT_EQ(clone->skb_bc.resource, 0u);
	EXPECT_EQ(clone->hdr_len, 16);  // a payload-only head: the source's headroom
	EXPECT_TRUE(skb->cloned && clone->cloned);
	EXPECT_EQ(skb_shinfo(skb)->dataref.counter, 2);
	for (sk_buff *copy : {skb_copy(skb, GFP_KERNEL), pskb_copy(skb, GFP_KERNEL),
			      skb_copy_expand(skb, 8, 8, GFP_KERNEL)}) {
		EXPECT_EQ(copy->owner_env, &other);
		EXPECT_EQ(copy->len, 40u);
		EXPECT_EQ(0, memcmp(copy->data, skb->data, 40));
		kfree_skb(copy);
	}
	skb->skb_bc = {};
	kfree_skb(clone);
	kfree_skb(skb);
}

TEST_F(SkbTest, ShapingLeavesTheBufferAloneWhereItCannotAct)
{
	sk_buff *skb = linear(pattern(20, 2));
	unsigned char *data = skb->data;
	EXPECT_EQ(skb_pull(skb, 21), nullptr);
	EXPECT_EQ(skb->data, data);
	EXPECT_EQ(skb->len, 20u);
	skb_trim(skb, 20);
	skb_trim(skb, 30);
	EXPECT_EQ(skb->len, 20u);
	EXPECT_EQ(skb_pull(skb, 5), data + 5);
	EXPECT_EQ(skb_push(skb, 8), data - 3);
	EXPECT_EQ(skb->len, 23u);
	skb_trim(skb, 4);
	EXPECT_EQ(skb->tail, skb->data + 4);
	kfree_skb(skb);
}

TEST_F(SkbTest, ExpandingTheHeadKeepsTruesizeAndUnsharesTheData)
{
	sk_buff *skb = linear(pattern(30, 4));
	sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	unsigned int truesize = clone->truesize;
	ASSERT_EQ(pskb_expand_head(clone, 32, 0, GFP_ATOMIC), 0);
	EXPECT_EQ(clone->truesize, truesize);
	EXPECT_EQ(skb_headroom(clone), 16 + 32);
	EXPECT_EQ(skb_shinfo(clone)->dataref.counter, 1);
	EXPECT_FALSE(skb_cloned(clone));
	EXPECT_EQ(0, memcmp(clone->data, skb->data, 30));
	// The source's area lost its second reference.
	EXPECT_EQ(skb_shinfo(skb)->dataref.counter, 1);
	kfree_skb(clone);
	kfree_skb(skb);
}

TEST_F(SkbTest, PaddingAClonedBufferNeverWritesTheSharedData)
{
	std::vector<u8> bytes = pattern(10, 5);
	sk_buff *skb = linear(bytes, 0, 40);
	memset(skb->tail, 0xaa, 10);
	sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	ASSERT_EQ(skb_pad(clone, 10), 0);
	EXPECT_NE(clone->head, skb->head);
	EXPECT_EQ(skb->tail[0], 0xaa);  // the shared area's tailroom is untouched
	EXPECT_EQ(clone->tail[9], 0);
	EXPECT_EQ(clone->len, 10u);
	kfree_skb(clone);
	kfree_skb(skb);
}

TEST_F(SkbTest, QueuesKeepOrderAndNeverReturnTheirHead)
{
	sk_buff_head q;
	skb_queue_head_init(&q);
	EXPECT_EQ(skb_dequeue(&q), nullptr);
	EXPECT_EQ(skb_dequeue_tail(&q), nullptr);
	EXPECT_EQ(q.qlen, 0u);
	sk_buff *b[4];
	for (auto &s : b)
		s = alloc_skb(8, GFP_KERNEL);
	skb_queue_tail(&q, b[1]);
	skb_queue_head(&q, b[0]);
	skb_append(b[1], b[3], &q);
	skb_insert(b[3], b[2], &q);
	EXPECT_EQ(q.qlen, 4u);
	skb_unlink(b[2], &q);
	EXPECT_EQ(b[2]->next, nullptr);
	EXPECT_EQ(skb_dequeue_tail(&q), b[3]);
	EXPECT_EQ(skb_dequeue(&q), b[0]);
	EXPECT_EQ(skb_dequeue(&q), b[1]);
	EXPECT_EQ(q.qlen, 0u);
	skb_queue_tail(&q, b[0]);
	skb_queue_tail(&q, b[1]);
	skb_queue_purge(&q);
	EXPECT_TRUE(skb_queue_empty(&q));
	kfree_skb(b[2]);
	kfree_skb(b[3]);
}

TEST_F(SkbTest, CopyBitsReachesEveryPartUpToTheEnd)
{
	paged p;
	EXPECT_EQ(p.contents(p.skb), p.bytes);
	u8 out[26];
	EXPECT_EQ(skb_copy_bits(p.skb, 20, out, 5), 0);
	EXPECT_EQ(skb_copy_bits(p.skb, 20, out, 6), -EFAULT);
	EXPECT_EQ(skb_copy_bits(p.skb, 5, out, 12), 0);
	EXPECT_EQ(0, memcmp(out, &p.bytes[5], 12));
	std::vector<u8> in = pattern(25, 90);
	EXPECT_EQ(skb_store_bits(p.skb, 0, in.data(), 25), 0);
	EXPECT_EQ(p.contents(p.skb), in);
	kfree_skb(p.skb);
}

TEST_F(SkbTest, ChecksumsOfRangesAtOddOffsetsMatchTheLinearSum)
{
	paged p;
	for (int off : {0, 1, 4, 5, 9, 15}) {
		int len = 25 - off;
		__wsum want = csum_partial(&p.bytes[off], len, 0);
		EXPECT_EQ(csum_fold(skb_checksum(p.skb, off, len, 0)), csum_fold(want)) << off;
		std::vector<u8> to(len);
		__wsum got = skb_copy_and_csum_bits(p.skb, off, to.data(), len, 0);
		EXPECT_EQ(csum_fold(got), csum_fold(want)) << off;
		EXPECT_EQ(0, memcmp(to.data(), &p.bytes[off], len)) << off;
	}
	kfree_skb(p.skb);
}

TEST_F(SkbTest, CopiesOfPagedBuffers)
{
	paged p;
	int refs = page_count(p.pages[0]);
	sk_buff *lin = skb_copy(p.skb, GFP_KERNEL);
	EXPECT_EQ(lin->data_len, 0u);
	EXPECT_EQ(std::vector<u8>(lin->data, lin->data + lin->len), p.bytes);
	sk_buff *shared = pskb_copy(p.skb, GFP_KERNEL);
	EXPECT_EQ(page_count(p.pages[0]), refs + 1);
	EXPECT_EQ(p.contents(shared), p.bytes);
	kfree_skb(shared);
	EXPECT_EQ(page_count(p.pages[0]), refs);
	kfree_skb(lin);
	kfree_skb(p.skb);
}

TEST_F(SkbTest, PullingTheFirstFragmentWholeReleasesItsPage)
{
	paged p;
	get_page(p.pages[0]);
	int refs = page_count(p.pages[0]);
	ASSERT_NE(__pskb_pull_tail(p.skb, 5), nullptr);
	EXPECT_EQ(page_count(p.pages[0]), refs - 1);
	EXPECT_EQ(skb_shinfo(p.skb)->nr_frags, 1);
	EXPECT_EQ(skb_shinfo(p.skb)->frags[0].page, p.pages[1]);
	EXPECT_EQ(skb_headlen(p.skb), 8u);
	EXPECT_EQ(p.contents(p.skb), p.bytes);
	// Into the fragment list: the second page and part of the first list buffer.
	EXPECT_TRUE(pskb_may_pull(p.skb, 16));
	EXPECT_EQ(skb_shinfo(p.skb)->nr_frags, 0);
	EXPECT_EQ(p.contents(p.skb), p.bytes);
	EXPECT_FALSE(pskb_may_pull(p.skb, 26));
	kfree_skb(p.skb);
	put_page(p.pages[0]);
}

TEST_F(SkbTest, TrimmingCutsFragmentsAndTheList)
{
	struct {
		unsigned int len;
		int nr_frags;
		bool list;
	} cases[] = {{2, 0, false}, {6, 1, false}, {14, 2, false}, {16, 2, true}, {24, 2, true}};
	for (auto &c : cases) {
		paged p;
		ASSERT_EQ(pskb_trim(p.skb, c.len), 0) << c.len;
		EXPECT_EQ(p.skb->len, c.len);
		EXPECT_EQ(skb_shinfo(p.skb)->nr_frags, c.nr_frags) << c.len;
		EXPECT_EQ(skb_shinfo(p.skb)->frag_list != nullptr, c.list) << c.len;
		std::vector<u8> want(p.bytes.begin(), p.bytes.begin() + c.len);
		EXPECT_EQ(p.contents(p.skb), want) << c.len;
		kfree_skb(p.skb);
	}
}

TEST_F(SkbTest, SplitMovesTheTailIntoTheSecondBuffer)
{
	for (u32 at : {2u, 6u}) {
		std::vector<u8> bytes = pattern(14, 6);
		sk_buff *skb = linear({bytes.begin(), bytes.begin() + 3});
		skb_add_rx_frag(skb, 0, filled_page(&bytes[3], 0, 5), 0, 5);
		skb_add_rx_frag(skb, 1, filled_page(&bytes[8], 0, 6), 0, 6);
		sk_buff *rest = alloc_skb(16, GFP_KERNEL);
		skb_split(skb, rest, at);
		EXPECT_EQ(skb->len, at);
		EXPECT_EQ(rest->len, 14 - at);
		std::vector<u8> a(skb->len), b(rest->len);
		ASSERT_EQ(skb_copy_bits(skb, 0, a.data(), (int)a.size()), 0);
		ASSERT_EQ(skb_copy_bits(rest, 0, b.data(), (int)b.size()), 0);
		a.insert(a.end(), b.begin(), b.end());
		EXPECT_EQ(a, bytes) << at;
		kfree_skb(skb);
		kfree_skb(rest);
	}
}

}  // namespace

namespace {
// Reads [from, to) through the cursor: the pieces in order.
std::vector<std::vector<u8>> seq_pieces(sk_buff *skb, unsigned from, unsigned to)
{
	skb_seq_state st;
	skb_prepare_seq_read(skb, from, to, &st);
	std::vector<std::vector<u8>> pieces;
	unsigned consumed = 0;
	const u8 *data;
	while (unsigned n = skb_seq_read(consumed, &data, &st)) {
		pieces.emplace_back(data, data + n);
		consumed += n;
	}
	skb_abort_seq_read(&st);
	EXPECT_EQ(st.frag_data, nullptr) << "a fragment stayed mapped";
	return pieces;
}

// A plain search over the blocks the buffer hands out, for skb_find_text.
struct naive_search {
	ts_config conf;
	const char *pattern;
};

unsigned int naive_find(ts_config *conf, ts_state *state)
{
	auto *self = (naive_search *)conf;
	std::vector<u8> text;
	const u8 *block;
	while (unsigned n = conf->get_next_block((unsigned)text.size(), &block, conf, state))
		text.insert(text.end(), block, block + n);
	conf->finish(conf, state);
	std::string s(text.begin(), text.end());
	size_t at = s.find(self->pattern);
	return at == std::string::npos ? 0xffffffffu : (unsigned)at;
}

ts_ops naive_ops = {.name = "naive", .init = nullptr, .find = naive_find, .destroy = nullptr,
		    .get_pattern = nullptr, .get_pattern_len = nullptr, .owner = nullptr,
		    .list = {}};
}

// Making a chain writable: the fragments come into the head, a list buffer held elsewhere is
// replaced by a copy with the tail asked for, and the bytes stay the same; the holder keeps
// the old buffer untouched.
TEST_F(SkbTest, CopyOnWriteMakesTheChainPrivateWithRoomAtTheEnd)
{
	paged p;
	sk_buff *a = skb_shinfo(p.skb)->frag_list, *b = a->next;
	skb_get(b);
	sk_buff *trailer = nullptr;
	ASSERT_EQ(skb_cow_data(p.skb, 40, &trailer), 3);
	EXPECT_EQ(skb_shinfo(p.skb)->nr_frags, 0);
	EXPECT_EQ(skb_headlen(p.skb), 14u);
	EXPECT_EQ(skb_shinfo(p.skb)->frag_list, a);
	EXPECT_NE(a->next, b);
	EXPECT_EQ(a->next, trailer);
	EXPECT_FALSE(skb_shared(trailer) || skb_cloned(trailer));
	EXPECT_GE(skb_tailroom(trailer), 40);
	EXPECT_EQ(p.contents(p.skb), p.bytes);
	EXPECT_EQ(std::vector<u8>(b->data, b->data + b->len), std::vector<u8>(p.bytes.begin() + 18, p.bytes.end()));
	kfree_skb(b);
	kfree_skb(p.skb);

	// A lone cloned buffer gets data of its own, grown when its tail is short.
	sk_buff *skb = linear(pattern(30, 9), 16, 4);
	sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	ASSERT_EQ(skb_cow_data(skb, 20, &trailer), 1);
	EXPECT_EQ(trailer, skb);
	EXPECT_FALSE(skb_cloned(skb));
	EXPECT_GE(skb_tailroom(skb), 20);
	memset(skb->data, 0, skb->len);
	EXPECT_EQ(std::vector<u8>(clone->data, clone->data + clone->len), pattern(30, 9));
	kfree_skb(clone);
	kfree_skb(skb);
}

TEST_F(SkbTest, SequentialReadHandsOutEachPieceOfTheRangeInPlace)
{
	paged p;
	struct {
		unsigned from, to;
		std::vector<size_t> sizes;  // the pieces' lengths (the last may run past `to`)
	} cases[] = {
		{0, 25, {3, 5, 6, 4, 7}}, {1, 25, {2, 5, 6, 4, 7}}, {4, 9, {4, 6}},
		{10, 16, {4, 4}},         {19, 25, {6}},             {25, 25, {}},
	};
	for (auto &c : cases) {
		auto pieces = seq_pieces(p.skb, c.from, c.to);
		std::vector<size_t> sizes;
		std::vector<u8> joined;
		for (auto &piece : pieces) {
			sizes.push_back(piece.size());
			joined.insert(joined.end(), piece.begin(), piece.end());
		}
		EXPECT_EQ(sizes, c.sizes) << c.from << ".." << c.to;
		ASSERT_GE(joined.size(), c.to - c.from);
		EXPECT_TRUE(std::equal(p.bytes.begin() + c.from, p.bytes.begin() + c.to, joined.begin()))
			<< c.from << ".." << c.to;
	}
	// Stopping inside a fragment releases its mapping.
	skb_seq_state st;
	skb_prepare_seq_read(p.skb, 4, 25, &st);
	const u8 *data;
	EXPECT_EQ(skb_seq_read(0, &data, &st), 4u);
	EXPECT_NE(st.frag_data, nullptr);
	skb_abort_seq_read(&st);
	EXPECT_EQ(st.frag_data, nullptr);
	kfree_skb(p.skb);
}

TEST_F(SkbTest, TextSearchFindsMatchesAcrossPiecesOnlyInsideTheRange)
{
	paged p;
	auto text = [&](unsigned at, unsigned n) {
		return std::string(p.bytes.begin() + at, p.bytes.begin() + at + n);
	};
	struct {
		unsigned from, to, match_at, want;
	} cases[] = {
		{0, 25, 6, 6},             // across the first two fragments
		{2, 25, 12, 10},           // across a fragment and the list, relative to from
		{0, 10, 12, 0xffffffffu},  // beyond the bytes read
		{0, 9, 9, 0xffffffffu},    // read, but starting at the range's end
		{0, 10, 9, 9},             // starting inside, ending past the end
		{13, 25, 20, 7},           // inside the list's second buffer
	};
	for (auto &c : cases) {
		std::string pattern = text(c.match_at, 4);
		naive_search search = {{&naive_ops, 0, nullptr, nullptr}, pattern.c_str()};
		ts_state state = {};
		EXPECT_EQ(skb_find_text(p.skb, c.from, c.to, &search.conf, &state), c.want) << c.match_at;
	}
	kfree_skb(p.skb);
}

TEST_F(SkbTest, ScatterListHasAnEntryPerPieceAndEndsAtTheLast)
{
	paged p;
	scatterlist sg[8];
	sg_init_table(sg, 8);
	ASSERT_EQ(skb_to_sgvec(p.skb, sg, 2, 18), 5);
	unsigned lengths[5] = {1, 5, 6, 4, 2};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(sg[i].length, lengths[i]) << i;
	EXPECT_EQ(sg[0].offset, (unsigned)((unsigned long)(p.skb->data + 2) & ~PAGE_MASK));
	// The fragments' entries point at their bytes.
	for (int i = 1; i <= 2; i++) {
		auto *at = (u8 *)sg_virt(&sg[i]);
		EXPECT_TRUE(std::equal(at, at + sg[i].length, p.bytes.begin() + (i == 1 ? 3 : 8))) << i;
	}
	EXPECT_EQ(sg[1].offset, 1u);
	EXPECT_EQ(sg[2].offset, 3u);
	sk_buff *list = skb_shinfo(p.skb)->frag_list;
	EXPECT_EQ(sg[3].offset, (unsigned)((unsigned long)list->data & ~PAGE_MASK));
	EXPECT_TRUE(sg_is_last(&sg[4]));
	EXPECT_FALSE(sg_is_last(&sg[3]));
	// A range inside one fragment is one entry.
	sg_init_table(sg, 8);
	ASSERT_EQ(skb_to_sgvec(p.skb, sg, 9, 3), 1);
	EXPECT_EQ(sg[0].offset, 4u);
	EXPECT_TRUE(sg_is_last(&sg[0]));
	// Without the end mark a caller can go on after the entries: two ranges, one list.
	sg_init_table(sg, 8);
	ASSERT_EQ(__skb_to_sgvec(p.skb, sg, 0, 10), 3);
	ASSERT_EQ(skb_to_sgvec(p.skb, &sg[3], 10, 15), 3);
	unsigned joined[6] = {3, 5, 2, 4, 4, 7};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(sg[i].length, joined[i]) << i;
		EXPECT_EQ(sg_is_last(&sg[i]), i == 5) << i;
	}
	kfree_skb(p.skb);
}

namespace {
// A wholly paged buffer whose fragments lie in one page at the given (offset, size) pairs.
sk_buff *paged_only(page *pg, std::vector<std::pair<u32, u32>> frags)
{
	sk_buff *skb = alloc_skb(0, GFP_KERNEL);
	int i = 0;
	for (auto [off, size] : frags) {
		get_page(pg);
		skb_add_rx_frag(skb, i++, pg, (int)off, (int)size);
	}
	return skb;
}

std::vector<std::pair<u32, u32>> frags_of(const sk_buff *skb)
{
	std::vector<std::pair<u32, u32>> out;
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
		out.push_back({skb_shinfo(skb)->frags[i].page_offset, skb_shinfo(skb)->frags[i].size});
	return out;
}
}

TEST_F(SkbTest, ShiftMovesPagedBytesAndMergesAFragmentThatContinuesTheTarget)
{
	using F = std::vector<std::pair<u32, u32>>;
	struct {
		F tgt, skb;
		int shiftlen;
		F want_tgt, want_skb;
	} cases[] = {
		// Continuing, part of it: the target's last fragment grows in place.
		{{{0, 100}}, {{100, 50}, {300, 20}}, 30, {{0, 130}}, {{130, 20}, {300, 20}}},
		// Continuing, all of it and part of the next: merged, then the next is split.
		{{{0, 100}}, {{100, 50}, {300, 20}}, 60, {{0, 150}, {300, 10}}, {{310, 10}}},
		// Not continuing: whole fragments take new slots.
		{{{0, 100}}, {{200, 50}, {300, 20}}, 70, {{0, 100}, {200, 50}, {300, 20}}, {}},
	};
	for (auto &c : cases) {
		page *pg = alloc_page(GFP_KERNEL);
		sk_buff *tgt = paged_only(pg, c.tgt);
		sk_buff *skb = paged_only(pg, c.skb);
		unsigned total = tgt->len + skb->len, truesize = tgt->truesize + skb->truesize;
		ASSERT_EQ(skb_shift(tgt, skb, c.shiftlen), c.shiftlen);
		EXPECT_EQ(frags_of(tgt), c.want_tgt);
		EXPECT_EQ(frags_of(skb), c.want_skb);
		EXPECT_EQ(tgt->len + skb->len, total);
		EXPECT_EQ(skb->len, skb->data_len);
		EXPECT_EQ(tgt->truesize + skb->truesize, truesize);
		EXPECT_EQ(tgt->ip_summed, CHECKSUM_PARTIAL);
		// Every fragment left holds one reference, and only those.
		EXPECT_EQ(page_count(pg), 1 + (int)(c.want_tgt.size() + c.want_skb.size()));
		kfree_skb(tgt);
		kfree_skb(skb);
		EXPECT_EQ(page_count(pg), 1);
		__free_page(pg);
	}
}

TEST_F(SkbTest, ShiftRefusesWhenTheTargetHasNoRoomAndUnsharesClones)
{
	page *pg = alloc_page(GFP_KERNEL);
	std::vector<std::pair<u32, u32>> full;
	for (u32 i = 0; i < MAX_SKB_FRAGS; i++)
		full.push_back({i * 200, 10});
	sk_buff *tgt = paged_only(pg, full);
	sk_buff *skb = paged_only(pg, {{4000, 20}});
	EXPECT_EQ(skb_shift(tgt, skb, 20), 0);
	EXPECT_EQ(frags_of(skb), (std::vector<std::pair<u32, u32>>{{4000, 20}}));
	EXPECT_EQ(tgt->len, 10u * MAX_SKB_FRAGS);
	kfree_skb(tgt);

	// A clone of the target keeps seeing the fragments it had.
	tgt = paged_only(pg, {{0, 10}});
	sk_buff *clone = skb_clone(tgt, GFP_KERNEL);
	ASSERT_EQ(skb_shift(tgt, skb, 20), 20);
	EXPECT_EQ(skb_shinfo(clone)->nr_frags, 1);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 2);
	kfree_skb(clone);
	kfree_skb(tgt);
	kfree_skb(skb);
	EXPECT_EQ(page_count(pg), 1);
	__free_page(pg);
}

namespace {
TEST(Iovec, CopiesAtOffsetsAndTheirChecksumAcrossOddSegments)
{
	std::vector<u8> data = pattern(29, 5);
	std::vector<u8> user(29, 0);
	iovec iov[4] = {{user.data(), 3}, {user.data() + 3, 0}, {user.data() + 3, 5}, {user.data() + 8, 21}};
	ASSERT_EQ(memcpy_toiovecend(iov, data.data() + 2, 2, 25), 0);
	EXPECT_EQ(std::vector<u8>(user.begin() + 2, user.begin() + 27), std::vector<u8>(data.begin() + 2, data.begin() + 27));
	EXPECT_EQ(user[0], 0) << "before the offset";
	for (int offset : {0, 1, 2, 4}) {
		std::vector<u8> got(29, 0);
		__wsum csum = 17;
		int len = 29 - offset;
		ASSERT_EQ(csum_partial_copy_fromiovecend(got.data(), iov, offset, (unsigned)len, &csum), 0);
		EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + len), std::vector<u8>(user.begin() + offset, user.end()));
		EXPECT_EQ(csum_fold(csum), csum_fold(csum_partial(user.data() + offset, len, 17))) << offset;
	}
}

// A packet entering merging: headlen linear bytes, a fragment per size (at page offset frag_off),
// parsed up to data_offset.
sk_buff *gro_packet(unsigned headlen, const std::vector<unsigned> &frags, unsigned frag_off, unsigned data_offset)
{
	sk_buff *skb = linear(pattern(headlen, 1));
	for (size_t i = 0; i < frags.size(); i++)
		skb_add_rx_frag(skb, (int)i, alloc_page(GFP_KERNEL), (int)frag_off, (int)frags[i]);
	memset(skb->cb, 0, sizeof(skb->cb));
	NAPI_GRO_CB(skb)->data_offset = (int)data_offset;
	NAPI_GRO_CB(skb)->count = 1;
	return skb;
}

struct gro_state {
	unsigned len, data_len, truesize, nr_frags;
	int count, free;
	bool operator==(const gro_state &) const = default;
};
gro_state gro_state_of(const sk_buff *skb)
{
	return {skb->len, skb->data_len, skb->truesize, skb_shinfo(skb)->nr_frags, NAPI_GRO_CB(skb)->count,
		NAPI_GRO_CB(skb)->free};
}

// Paged payloads move over as fragments; a merge that would reach 64 KiB or need more fragments
// than a buffer holds is refused and leaves both packets as they were.
TEST_F(SkbTest, MergingPagedPayloadsMovesFragmentsOrRefusesWhole)
{
	const std::vector<unsigned> full(15, 4096);
	struct Case {
		const char *name;
		std::vector<unsigned> held;  // the held packet's fragments after its 10 header bytes
		int rc;
	} cases[] = {
		{"one fragment held", {100}, 0},
		{"a byte under 64 KiB and the last free fragment slot",
		 [&] { auto v = full; v.push_back(65535 - 10 - 18 - 15 * 4096); return v; }(), 0},
		{"64 KiB exactly", [&] { auto v = full; v.push_back(65536 - 10 - 18 - 15 * 4096); return v; }(), -E2BIG},
		{"one fragment too many", std::vector<unsigned>(17, 8), -E2BIG},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sk_buff *held = gro_packet(10, c.held, 0, 10);
		// 4 header bytes, then 2 more at the start of the first fragment: 18 payload bytes.
		sk_buff *skb = gro_packet(4, {8, 12}, 8, 6);
		page *first = skb_shinfo(skb)->frags[0].page;
		gro_state held_before = gro_state_of(held), skb_before = gro_state_of(skb);
		sk_buff *head = held;

		ASSERT_EQ(skb_gro_receive(&head, skb), c.rc);
		EXPECT_EQ(head, held);
		if (c.rc) {
			EXPECT_EQ(gro_state_of(held), held_before);
			EXPECT_EQ(gro_state_of(skb), skb_before);
			EXPECT_EQ(skb_shinfo(skb)->frags[0].page_offset, 8u);
			EXPECT_EQ(skb_shinfo(skb)->frags[0].size, 8u);
		} else {
			unsigned n = (unsigned)c.held.size();
			EXPECT_EQ(held->len, held_before.len + 18);
			EXPECT_EQ(held->data_len, held_before.data_len + 18);
			EXPECT_EQ(held->truesize, held_before.truesize + 18);
			EXPECT_EQ(skb_shinfo(held)->nr_frags, n + 2);
			EXPECT_EQ(NAPI_GRO_CB(held)->count, 2);
			const skb_frag_t &moved = skb_shinfo(held)->frags[n];
			EXPECT_EQ(moved.page, first);
			EXPECT_EQ(moved.page_offset, 10u);
			EXPECT_EQ(moved.size, 6u);
			EXPECT_EQ(skb_shinfo(held)->frags[n + 1].size, 12u);
			EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
			EXPECT_EQ(skb->len, 4u);
			EXPECT_EQ(skb->data_len, 0u);
			EXPECT_EQ(NAPI_GRO_CB(skb)->free, 1);
			EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 1);
		}
		kfree_skb(skb);
		kfree_skb(held);
	}
}

// A linear payload cannot move as fragments: the held packet becomes the first buffer of a new
// head's fragment list, and the merged one follows it there.
TEST_F(SkbTest, MergingLinearPayloadsChainsBehindANewHead)
{
	std::vector<u8> bytes = pattern(40, 9);
	sk_buff *held = linear(bytes);
	memset(held->cb, 0, sizeof(held->cb));
	NAPI_GRO_CB(held)->data_offset = 12;
	NAPI_GRO_CB(held)->count = 1;
	skb_shinfo(held)->gso_size = 28;
	sk_buff *skb = linear(pattern(40, 50));
	memset(skb->cb, 0, sizeof(skb->cb));
	NAPI_GRO_CB(skb)->data_offset = 12;

	// The held payload must be one whole segment to start a chain.
	skb_shinfo(held)->gso_size = 27;
	sk_buff *head = held;
	ASSERT_EQ(skb_gro_receive(&head, skb), -E2BIG);
	ASSERT_EQ(head, held);
	EXPECT_EQ(held->len, 40u);

	skb_shinfo(held)->gso_size = 28;
	ASSERT_EQ(skb_gro_receive(&head, skb), 0);
	ASSERT_NE(head, held);
	EXPECT_EQ(skb_shinfo(head)->frag_list, held);
	EXPECT_EQ(held->next, skb);
	EXPECT_EQ(head->prev, skb);
	EXPECT_EQ(skb_headlen(head), 12u);
	EXPECT_EQ(head->len, 12u + 28 + 28);
	EXPECT_EQ(head->data_len, 56u);
	EXPECT_EQ(skb_shinfo(head)->gso_size, 28u);
	EXPECT_EQ(skb_shinfo(held)->gso_size, 0u);
	EXPECT_EQ(NAPI_GRO_CB(head)->count, 2);
	EXPECT_EQ(held->len, 28u);
	EXPECT_EQ(skb->len, 28u);
	std::vector<u8> want(bytes);
	std::vector<u8> second = pattern(40, 50);
	want.insert(want.end(), second.begin() + 12, second.end());
	std::vector<u8> got(head->len);
	ASSERT_EQ(skb_copy_bits(head, 0, got.data(), (int)head->len), 0);
	EXPECT_EQ(got, want);
	kfree_skb(head);
}

// A device without checksum offload gets the frame flat with the partial checksum finished.
TEST_F(SkbTest, DeviceCopyFinishesAPartialChecksum)
{
	std::vector<u8> bytes = pattern(19, 4);
	struct Case {
		const char *name;
		u8 ip_summed;
		unsigned start;  // from the data
		unsigned offset;
	} cases[] = {
		{"sum over linear bytes at an odd start and a fragment", CHECKSUM_PARTIAL, 3, 4},
		{"sum over the fragment alone", CHECKSUM_PARTIAL, 10, 2},
		{"no checksum to finish", CHECKSUM_NONE, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sk_buff *skb = linear({bytes.begin(), bytes.begin() + 10});
		skb_add_rx_frag(skb, 0, filled_page(&bytes[10], 5, 9), 5, 9);
		skb->ip_summed = c.ip_summed;
		skb->csum_start = (u16)(skb_headroom(skb) + c.start);
		skb->csum_offset = (u16)c.offset;

		std::vector<u8> want(bytes);
		if (c.ip_summed == CHECKSUM_PARTIAL) {
			__sum16 folded = csum_fold(csum_partial(&bytes[c.start], (int)(bytes.size() - c.start), 0));
			memcpy(&want[c.start + c.offset], &folded, sizeof(folded));
		}
		std::vector<u8> got(bytes.size() + 4, 0xee);
		skb_copy_and_csum_dev(skb, got.data());
		EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + 19), want);
		EXPECT_EQ(std::vector<u8>(got.begin() + 19, got.end()), std::vector<u8>(4, 0xee));
		kfree_skb(skb);
	}
}
}  // namespace
