// Socket packet filters: the checker's verdicts, the interpreter over linear and fragmented
// packets with header and ancillary loads and attribute searches, and programs attached to a
// socket: their option-memory charge, sharing with a clone, and what the receive paths keep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/filter.h>
#include <quorv/gfp.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/ve.h>

namespace {

using prog = std::vector<sock_filter>;

// Takes k before the jump offsets, unlike the structure's own order, because most instructions in
// the cases have no jumps.
sock_filter ins(u16 code, u32 k = 0, u8 jt = 0, u8 jf = 0) { return sock_filter{code, jt, jf, k}; }

// The opcodes the cases use.
enum : u16 {
	// Each opcode is the sum of its class, operation or size, and source or mode: JGT_X is jump
	// 0x05 + greater 0x20 + X 0x08, and LD_B_IND is byte 0x10 + indirect 0x40.
	LD_IMM = 0x00, LDX_IMM = 0x01, ST = 0x02, JA = 0x05, RET_K = 0x06, ADD_K = 0x04,
	RET_A = 0x16, JEQ_K = 0x15, JGT_X = 0x2d, LD_W = 0x20, LD_H = 0x28, LD_B = 0x30,
	DIV_K = 0x34, DIV_X = 0x3c, LD_W_IND = 0x40, LD_B_IND = 0x50, LD_MEM = 0x60, LSH_K = 0x64,
	LD_LEN = 0x80, NEG = 0x84, TXA = 0x87, LDX_MSH = 0xb1,
};

// The program is passed by value, so the checker works on its own copy and the table of cases
// stays as written.
int check(prog p) { return sk_chk_filter(p.data(), (int)p.size()); }

TEST(FilterCheck, AdmitsWellFormedProgramsOnly)
{
	prog longest(4096, ins(RET_K)), too_long(4097, ins(RET_K));
	// Jump offsets count from the instruction after the jump. In a program of three, JA 1 at index
	// 0 lands on 0 + 1 + 1 = 2, the last one, while JA 2 lands on 3 and is refused. With
	// 0xffffffff that sum wraps round to 0 in 32 bits, so the huge jump checks that a wrapped
	// target is not taken for a valid one.
	const struct {
		const char *name;
		prog p;
		int want;
	} cases[] = {
		{"one return", {ins(RET_K, 0xffff)}, 0},
		{"the longest program", longest, 0},
		{"4097 instructions", too_long, -EINVAL},
		{"no instruction", {}, -EINVAL},
		{"last is no return", {ins(RET_K), ins(LD_IMM, 1)}, -EINVAL},
		{"unknown opcode", {ins(0x0e), ins(RET_K)}, -EINVAL},
		{"return class, other source", {ins(0x0e | 0x10), ins(RET_K)}, -EINVAL},
		{"divide by constant 0", {ins(DIV_K, 0), ins(RET_A)}, -EINVAL},
		{"divide by constant 1", {ins(DIV_K, 1), ins(RET_A)}, 0},
		{"divide by X", {ins(DIV_X), ins(RET_A)}, 0},
		{"scratch word 15", {ins(ST, 15), ins(LD_MEM, 15), ins(RET_A)}, 0},
		{"scratch word 16", {ins(ST, 16), ins(RET_A)}, -EINVAL},
		{"load of scratch word 16", {ins(LD_MEM, 16), ins(RET_A)}, -EINVAL},
		{"jump to the last", {ins(JA, 1), ins(RET_K), ins(RET_K)}, 0},
		{"jump past the last", {ins(JA, 2), ins(RET_K), ins(RET_K)}, -EINVAL},
		{"huge jump", {ins(JA, 0xffffffff), ins(RET_K)}, -EINVAL},
		{"branches to the last", {ins(JEQ_K, 0, 1, 0), ins(RET_K), ins(RET_K)}, 0},
		{"true branch past the last", {ins(JEQ_K, 0, 2, 0), ins(RET_K), ins(RET_K)}, -EINVAL},
		{"false branch past the last", {ins(JGT_X, 0, 0, 2), ins(RET_K), ins(RET_K)}, -EINVAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(check(c.p), c.want) << c.name;
}

class FilterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		// The packet caches are set up once per process, although the machine is built afresh for
		// each test.
		static bool caches;
		if (!caches) {
			skb_init();
			caches = true;
		}
	}
	// A linear packet of the given bytes, with room before it for headers.
	sk_buff *packet(const std::vector<u8> &bytes)
	{
		sk_buff *skb = alloc_skb((unsigned)bytes.size() + 64, GFP_KERNEL);
		// Of the 64 spare bytes, 32 go before the data and 32 stay behind it.
		skb_reserve(skb, 32);
		memcpy(skb_put(skb, (unsigned)bytes.size()), bytes.data(), bytes.size());
		return skb;
	}
	// The same bytes split: the first `head` in the linear part, the rest on the fragment list.
	sk_buff *split_packet(const std::vector<u8> &bytes, size_t head)
	{
		sk_buff *skb = packet({bytes.begin(), bytes.begin() + (long)head});
		sk_buff *rest = packet({bytes.begin() + (long)head, bytes.end()});
		skb_shinfo(skb)->frag_list = rest;
		// len covers the whole packet and data_len only what lies outside the linear part. 40
		// bytes split at 6 give len 40 and data_len 34. Loads rely on both to know when to leave
		// the linear part. The fragment belongs to the first packet and is freed with it.
		skb->len += rest->len;
		skb->data_len += rest->len;
		return skb;
	}
	// Runs the program without sk_chk_filter, which lets a case use one the checker would refuse,
	// such as the one that falls off the end.
	unsigned run(sk_buff *skb, prog p) { return sk_run_filter(skb, p.data(), (int)p.size()); }
};

// The byte at offset i is i + 1, so a loaded value tells where it was read: the half word at 98 is
// 0x6364, bytes 99 and 100. Values wrap after 255.
std::vector<u8> counting(size_t n)
{
	std::vector<u8> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (u8)(i + 1);
	return v;
}

TEST_F(FilterTest, TheInterpreterComputesWhatEachInstructionSays)
{
	net_device dev{};
	dev.ifindex = 7;
	sk_buff *skb = packet(counting(100));
	skb->protocol = 0x0008;  // 0x0800 on the wire
	skb->pkt_type = 3;
	skb->dev = &dev;
	// The network header starts 2 bytes into the data, so a load at 1 from it reads offset 3,
	// whose value is 4.
	skb->network_header = skb->data + 2;
	// A load that fails ends the program with 0. The failing cases therefore go on to return 1,
	// which would show that the load had been let through. Worked values: the word at 97 needs
	// bytes 97 to 100 but the last is 99; a shift by 33 becomes 33 & 31 = 1; the header length
	// byte at 4 is 5, and (5 & 15) * 4 = 20; X = 8 added to -4096 gives -4088, the device index.
	const struct {
		const char *name;
		prog p;
		unsigned want;
	} cases[] = {
		{"return a constant", {ins(RET_K, 0xffff)}, 0xffff},
		{"packet length", {ins(LD_LEN), ins(RET_A)}, 100},
		{"big-endian word", {ins(LD_W, 0), ins(RET_A)}, 0x01020304},
		{"half word", {ins(LD_H, 98), ins(RET_A)}, 0x6364},
		{"word past the end", {ins(LD_W, 97), ins(RET_K, 1)}, 0},
		{"indirect byte", {ins(LDX_IMM, 10), ins(LD_B_IND, 5), ins(RET_A)}, 16},
		{"unstored scratch word", {ins(LD_MEM, 3), ins(ADD_K, 5), ins(RET_A)}, 5},
		{"stored scratch word", {ins(LD_IMM, 9), ins(ST, 3), ins(LD_IMM, 0), ins(LD_MEM, 3), ins(RET_A)}, 9},
		{"divide by X = 0", {ins(LD_IMM, 8), ins(DIV_X), ins(RET_K, 1)}, 0},
		{"divide by constant", {ins(LD_IMM, 9), ins(DIV_K, 2), ins(RET_A)}, 4},
		{"shift count uses 5 bits", {ins(LD_IMM, 1), ins(LSH_K, 33), ins(RET_A)}, 2},
		{"negate", {ins(LD_IMM, 1), ins(NEG), ins(RET_A)}, 0xffffffff},
		{"header length byte", {ins(LDX_MSH, 4), ins(TXA), ins(RET_A)}, 20},
		{"header length past the end", {ins(LDX_MSH, 100), ins(RET_K, 1)}, 0},
		{"taken branch", {ins(LD_IMM, 5), ins(JEQ_K, 5, 0, 1), ins(RET_K, 1), ins(RET_K, 2)}, 1},
		{"branch not taken", {ins(LD_IMM, 4), ins(JEQ_K, 5, 0, 1), ins(RET_K, 1), ins(RET_K, 2)}, 2},
		{"unsigned compare with X", {ins(LDX_IMM, 0xffffffff), ins(LD_IMM, 1), ins(JGT_X, 0, 0, 1),
					     ins(RET_K, 1), ins(RET_K, 2)}, 2},
		{"protocol by half word", {ins(LD_H, (u32)-4096), ins(RET_A)}, 0x0800},
		{"packet type", {ins(LD_W, (u32)-4092), ins(RET_A)}, 3},
		{"device index by indirect byte", {ins(LDX_IMM, 8), ins(LD_B_IND, (u32)-4096), ins(RET_A)}, 7},
		{"unknown ancillary value", {ins(LD_W, (u32)-4076), ins(RET_K, 1)}, 0},
		{"network header", {ins(LD_B, (u32)(-0x100000 + 1)), ins(RET_A)}, 4},
		{"past the tail from the network header", {ins(LD_B, (u32)-4097), ins(RET_K, 1)}, 0},
		{"unset link header", {ins(LD_B, (u32)-0x200000), ins(RET_K, 1)}, 0},
		{"below the link headers", {ins(LD_B, (u32)(-0x200000 - 1)), ins(RET_K, 1)}, 0},
		{"falls off the end", {ins(LD_IMM, 1), ins(JA, 0)}, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(run(skb, c.p), c.want) << c.name;
	// The same device index load must now end the program instead of following a null pointer.
	skb->dev = nullptr;
	EXPECT_EQ(run(skb, {ins(LD_W, (u32)-4088), ins(RET_K, 1)}), 0u) << "no device";
	kfree_skb(skb);
}

TEST_F(FilterTest, LoadsAcrossTheLinearPartReadTheFragments)
{
	sk_buff *skb = split_packet(counting(40), 6);
	ASSERT_TRUE(skb_is_nonlinear(skb));
	// The linear part ends after byte 5, so the word at 4 takes two bytes from each side. The word
	// at 36 is the last that fits in 40 bytes; the one at 37 would need byte 40.
	const struct {
		u32 at;
		unsigned want;
	} words[] = {{0, 0x01020304}, {4, 0x05060708}, {20, 0x15161718}, {36, 0x25262728}, {37, 0}};
	for (auto &w : words)
		EXPECT_EQ(run(skb, {ins(LD_W, w.at), ins(RET_A)}), w.want) << w.at;
	// The attribute searches read linear packets only.
	EXPECT_EQ(run(skb, {ins(LD_W, (u32)-4084), ins(RET_K, 1)}), 0u);
	kfree_skb(skb);
}

// Builds one netlink attribute, low byte first. The length includes the 4-byte header, and no
// padding is added, so payloads here must be multiples of 4 for the next attribute to start
// aligned.
std::vector<u8> attribute(u16 type, std::vector<u8> payload)
{
	u16 len = (u16)(4 + payload.size());
	std::vector<u8> a = {(u8)len, (u8)(len >> 8), (u8)type, (u8)(type >> 8)};
	a.insert(a.end(), payload.begin(), payload.end());
	return a;
}

TEST_F(FilterTest, AttributeSearchesFindTheOffsetOrZero)
{
	// 4 bytes of header, then attributes of types 1 and 3, the second holding types 5 and 6.
	std::vector<u8> bytes = {9, 9, 9, 9};
	// Type 1's payload looks like an attribute of 64 bytes: more than the packet holds.
	for (auto &a : {attribute(1, {64, 0, 1, 0}),
			attribute(3, [] {
				// The outer attribute starts at 12, so type 5 lies at 16 and type 6 at 24, and the
				// packet ends at 32.
				auto inner = attribute(5, {0, 0, 0, 0});
				auto six = attribute(6, {0, 0, 0, 0});
				inner.insert(inner.end(), six.begin(), six.end());
				return inner;
			}())})
		bytes.insert(bytes.end(), a.begin(), a.end());
	sk_buff *skb = packet(bytes);
	// A holds the starting offset and X the type wanted; for a nested search A is the offset of
	// the outer attribute. Adding 1000 separates a search that found nothing, which leaves 0 in A
	// and gives 1000, from one that ended the program and returned 0.
	auto search = [&](u32 nested, u32 a, u32 x) {
		return run(skb, {ins(LD_IMM, a), ins(LDX_IMM, x), ins(LD_W, nested ? (u32)-4080 : (u32)-4084),
				 ins(ADD_K, 1000), ins(RET_A)});
	};
	// With 32 bytes, a start at 28 still leaves room for an attribute header and merely finds
	// nothing, while 29 does not. The huge start would wrap to 2 if 4 were added to it, so it
	// shows that the bound holds without that sum. The outer attribute at 8 claims 64 bytes where
	// 24 remain.
	const struct {
		const char *name;
		u32 nested, a, x;
		unsigned want;  // 0: the program returned 0; else 1000 + the offset found
	} cases[] = {
		{"first type", 0, 4, 1, 1004},
		{"second type", 0, 4, 3, 1012},
		{"type only nested", 0, 4, 5, 1000},
		{"from the last byte room", 0, (u32)bytes.size() - 4, 1, 1000},
		{"start past the end", 0, (u32)bytes.size() - 3, 1, 0},
		{"huge start", 0, 0xfffffffe, 1, 0},
		{"nested first", 1, 12, 5, 1016},
		{"nested second", 1, 12, 6, 1024},
		{"nested missing", 1, 12, 1, 1000},
		{"outer overruns the packet", 1, 8, 1, 0},
		{"outer header past the end", 1, (u32)bytes.size() - 3, 1, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(search(c.nested, c.a, c.x), c.want) << c.name;
	kfree_skb(skb);
}

// Adds a bare sock to the packet helpers. Its proto is a member of the fixture, so the sock has to
// be gone before the fixture is.
class AttachedFilterTest : public FilterTest {
protected:
	void SetUp() override
	{
		FilterTest::SetUp();
		sk = sk_alloc(&init_net, 1, GFP_KERNEL, &proto_);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
	}
	void TearDown() override
	{
		skb_queue_purge(&sk->sk_receive_queue);
		sock_put(sk);
		// Waits for callbacks already queued through RCU, so that nothing deferred by the test is
		// still pending when the next one rebuilds the machine.
		rcu_barrier();
	}
	// p lives until the call returns, which is as long as fp points into it.
	int attach(prog p)
	{
		sock_fprog fp = {(unsigned short)p.size(), p.data()};
		return sk_attach_filter(&fp, sk);
	}
	int omem() { return sk->sk_omem_alloc.counter; }
	proto proto_ = [] {
		proto p{};
		p.obj_size = sizeof(sock);
		strcpy(p.name, "FILTER");
		return p;
	}();
	sock *sk;
};

TEST_F(AttachedFilterTest, ProgramsAreChargedToOptionMemoryUntilDetached)
{
	EXPECT_EQ(sk_detach_filter(sk), -ENOENT);
	ASSERT_EQ(attach({ins(RET_K, 1)}), 0);
	// 16 bytes for the program's own header and 8 for each instruction.
	EXPECT_EQ(omem(), 16 + 8);
	ASSERT_EQ(attach({ins(LD_LEN), ins(RET_A)}), 0) << "replaces the first";
	// The first program's 24 bytes were given back; had they stayed, the charge would be 24 + 32 =
	// 56.
	EXPECT_EQ(omem(), 16 + 16);
	EXPECT_EQ(attach({ins(LD_LEN)}), -EINVAL);
	EXPECT_EQ(omem(), 16 + 16) << "a refused program is not charged";
	sock_fprog null_prog = {1, nullptr};
	EXPECT_EQ(sk_attach_filter(&null_prog, sk), -EINVAL);
	// Address 8 is not null but cannot be read, so it gets past the null test and fails in the
	// copy.
	sock_fprog faulting = {1, (sock_filter *)8};
	EXPECT_EQ(sk_attach_filter(&faulting, sk), -EFAULT);
	EXPECT_EQ(omem(), 16 + 16);
	// Beyond the option memory limit.
	EXPECT_EQ(attach(prog(4096, ins(RET_K))), -ENOMEM);
	// The program of 4096 would need 16 + 32768 = 32784 bytes. This one is larger still and yet
	// gets -EINVAL, so its length is judged before its memory.
	EXPECT_EQ(attach(prog(4097, ins(RET_K))), -EINVAL);

	sock *child = sk_clone(sk, GFP_KERNEL);
	ASSERT_NE(child, nullptr);
	// sk_clone returns the child with its lock held.
	spin_unlock(&child->sk_lock.slock);
	// The clone shares the program itself, yet each sock is charged the full 32 bytes for it.
	EXPECT_EQ(child->sk_filter, sk->sk_filter);
	EXPECT_EQ(child->sk_omem_alloc.counter, 16 + 16);
	EXPECT_EQ(sk->sk_filter->refcnt.counter, 2);
	// Gives back the parent's charge alone; the program lives on through the child's reference.
	EXPECT_EQ(sk_detach_filter(sk), 0);
	EXPECT_EQ(omem(), 0);
	EXPECT_EQ(child->sk_filter->refcnt.counter, 1);
	// The clone comes with two references, so this first put does not free it.
	sock_put(child);
	sock_put(child);  // the last reference gives the shared program's charge back
	rcu_barrier();
	EXPECT_EQ(sk_detach_filter(sk), -ENOENT);
}

TEST_F(AttachedFilterTest, ReceivePathsKeepWhatTheProgramAllows)
{
	auto offered = [&] { return packet(counting(100)); };
	sk_buff *plain = offered();
	EXPECT_EQ(sk_filter(sk, plain), 0) << "no program";
	EXPECT_EQ(plain->len, 100u);
	kfree_skb(plain);
	// The program's return value is the number of bytes to keep. More than the packet holds keeps
	// it whole, and 0 refuses it with -EPERM.
	const struct {
		const char *name;
		prog p;
		int err;
		unsigned len;
	} cases[] = {
		{"keep whole", {ins(RET_K, 0xffff)}, 0, 100},
		{"trim to 60", {ins(RET_K, 60)}, 0, 60},
		{"drop", {ins(RET_K, 0)}, -EPERM, 0},
	};
	for (auto &c : cases) {
		ASSERT_EQ(attach(c.p), 0) << c.name;
		sk_buff *skb = offered();
		EXPECT_EQ(sk_filter(sk, skb), c.err) << c.name;
		if (!c.err) {
			EXPECT_EQ(skb->len, c.len) << c.name;
		}
		// sk_filter leaves the packet with the caller whatever its verdict, so it is freed here in
		// each case.
		kfree_skb(skb);
		skb = offered();
		EXPECT_EQ(sock_queue_rcv_skb(sk, skb), c.err) << c.name;
		// A refused packet still belongs to the caller, while an accepted one now belongs to the
		// receive queue.
		if (c.err)
			kfree_skb(skb);
		else
			EXPECT_EQ(skb_dequeue(&sk->sk_receive_queue)->len, c.len) << c.name;
	}
	// A trimmed fragmented packet keeps its first bytes.
	ASSERT_EQ(attach({ins(RET_K, 10)}), 0);
	// Keeping 10 bytes cuts inside the fragment: 6 linear bytes and 4 from the list.
	sk_buff *skb = split_packet(counting(40), 6);
	ASSERT_EQ(sk_filter(sk, skb), 0);
	u8 kept[10];
	ASSERT_EQ(skb->len, 10u);
	// Gathers from both parts; reading from skb->data directly would reach only the first 6 bytes.
	ASSERT_EQ(skb_copy_bits(skb, 0, kept, 10), 0);
	EXPECT_EQ(std::vector<u8>(kept, kept + 10), counting(10));
	kfree_skb(skb);
}

}  // namespace
