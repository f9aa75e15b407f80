// Netfilter hooks: priority order and thresholds, each verdict, queueing to a handler and
// re-injection, the logger registry and socket-option ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/netfilter.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>

namespace {

std::vector<std::string> trace;
int okfn_calls;
unsigned int verdicts[4];
int repeats_left;

int record_okfn(sk_buff *skb)
{
	okfn_calls++;
	kfree_skb(skb);
	return 0;
}

template <int N>
unsigned int hook_n(unsigned int, sk_buff *, const net_device *, const net_device *, int (*)(sk_buff *))
{
	trace.push_back("h" + std::to_string(N));
	if (verdicts[N] == NF_REPEAT && repeats_left-- <= 0)
		return NF_ACCEPT;
	return verdicts[N];
}

std::vector<nf_queue_entry *> queued;
std::vector<unsigned int> queue_numbers;
int test_outfn(nf_queue_entry *entry, unsigned int queuenum)
{
	queued.push_back(entry);
	queue_numbers.push_back(queuenum);
	return 0;
}
const nf_queue_handler test_qh = {test_outfn, "testq"};

int test_reroute(sk_buff *, const nf_queue_entry *) { return 0; }
const struct nf_afinfo test_afinfo = {
	.family = NFPROTO_IPV4,
	.checksum = nullptr,
	.checksum_partial = nullptr,
	.route = nullptr,
	.saveroute = nullptr,
	.reroute = test_reroute,
	.route_key_size = 0,
};

class NetfilterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 256, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		if (!ready) {
			skb_init();
			ready = true;
		}
		netfilter_init();
		trace.clear();
		queued.clear();
		queue_numbers.clear();
		okfn_calls = 0;
		repeats_left = 0;
		for (unsigned int &v : verdicts)
			v = NF_ACCEPT;
		ASSERT_EQ(nf_register_afinfo(&test_afinfo), 0);
	}
	void TearDown() override
	{
		nf_unregister_queue_handlers(&test_qh);
		nf_unregister_afinfo(&test_afinfo);
	}
	void add(int n, int priority)
	{
		static nf_hookfn *const fns[] = {hook_n<0>, hook_n<1>, hook_n<2>, hook_n<3>};
		ops[n] = {{nullptr, nullptr}, fns[n], nullptr, NFPROTO_IPV4, NF_INET_LOCAL_IN, priority};
		ASSERT_EQ(nf_register_hook(&ops[n]), 0);
	}
	int run(int thresh = NF_IP_PRI_FIRST)
	{
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		return NF_HOOK_THRESH(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, nullptr, nullptr, record_okfn, thresh);
	}
	nf_hook_ops ops[4];
};

TEST_F(NetfilterTest, WithoutHooksThePacketGoesStraightOn)
{
	EXPECT_EQ(run(), 0);
	EXPECT_EQ(okfn_calls, 1);
}

TEST_F(NetfilterTest, HooksRunByPriorityEqualOnesInRegistrationOrderAndTheThresholdSkips)
{
	add(0, 10);
	add(1, -5);
	add(2, 10);
	add(3, 0);
	run();
	EXPECT_EQ(trace, (std::vector<std::string>{"h1", "h3", "h0", "h2"}));
	trace.clear();
	run(5);
	EXPECT_EQ(trace, (std::vector<std::string>{"h0", "h2"}));
	EXPECT_EQ(okfn_calls, 2);
	for (auto &o : ops)
		nf_unregister_hook(&o);
}

TEST_F(NetfilterTest, VerdictsDecideWhatHappensToThePacket)
{
	struct {
		unsigned int first;
		int result;
		int okfn_calls;
		std::vector<std::string> trace;
	} cases[] = {
		{NF_ACCEPT, 0, 1, {"h0", "h1"}},
		{NF_STOP, 0, 1, {"h0"}},
		{NF_DROP, -EPERM, 0, {"h0"}},
		{NF_REPEAT, 0, 1, {"h0", "h0", "h0", "h1"}},
		// Queued with no handler: the packet is dropped and the caller told it is gone.
		{NF_QUEUE, 0, 0, {"h0"}},
	};
	add(0, 0);
	add(1, 1);
	for (auto &c : cases) {
		trace.clear();
		okfn_calls = 0;
		verdicts[0] = c.first;
		repeats_left = 2;
		EXPECT_EQ(run(), c.result) << c.first;
		EXPECT_EQ(okfn_calls, c.okfn_calls) << c.first;
		EXPECT_EQ(trace, c.trace) << c.first;
	}
	nf_unregister_hook(&ops[0]);
	nf_unregister_hook(&ops[1]);
}

TEST_F(NetfilterTest, QueuedPacketsCarryTheirQueueNumberAndResumeOnReinjection)
{
	ASSERT_EQ(nf_register_queue_handler(NFPROTO_IPV4, &test_qh), 0);
	EXPECT_EQ(nf_register_queue_handler(NFPROTO_IPV4, &test_qh), -EEXIST);
	const nf_queue_handler other = {test_outfn, "other"};
	EXPECT_EQ(nf_register_queue_handler(NFPROTO_IPV4, &other), -EBUSY);
	EXPECT_EQ(nf_register_queue_handler(13, &other), -EINVAL);

	add(0, 0);
	add(1, 1);
	verdicts[0] = 0x00050003;
	EXPECT_EQ(run(), 0);
	ASSERT_EQ(queued.size(), 1u);
	EXPECT_EQ(queue_numbers[0], 5u);
	EXPECT_EQ(okfn_calls, 0);

	// Accept resumes after the queueing hook.
	trace.clear();
	nf_reinject(queued[0], NF_ACCEPT);
	EXPECT_EQ(trace, (std::vector<std::string>{"h1"}));
	EXPECT_EQ(okfn_calls, 1);

	// Repeat runs the queueing hook again (which now accepts).
	queued.clear();
	EXPECT_EQ(run(), 0);
	ASSERT_EQ(queued.size(), 1u);
	verdicts[0] = NF_ACCEPT;
	trace.clear();
	nf_reinject(queued[0], NF_REPEAT);
	EXPECT_EQ(trace, (std::vector<std::string>{"h0", "h1"}));
	EXPECT_EQ(okfn_calls, 2);

	// Drop frees it.
	verdicts[0] = NF_QUEUE;
	queued.clear();
	run();
	nf_reinject(queued[0], NF_DROP);
	EXPECT_EQ(okfn_calls, 2);

	nf_unregister_hook(&ops[0]);
	nf_unregister_hook(&ops[1]);
}

std::vector<std::string> logged;
void test_logfn(u8, unsigned int, const sk_buff *, const net_device *, const net_device *,
		const nf_loginfo *, const char *prefix)
{
	logged.push_back(prefix);
}

TEST_F(NetfilterTest, LoggersAreListedPerFamilyAndOneIsActive)
{
	nf_logger a = {nullptr, test_logfn, "alpha", {}};
	nf_logger b = {nullptr, test_logfn, "beta", {}};
	logged.clear();
	ASSERT_EQ(nf_log_register(NFPROTO_UNSPEC, &a), 0);  // listed everywhere, active nowhere
	EXPECT_EQ(nf_loggers[NFPROTO_IPV4], nullptr);
	ASSERT_EQ(nf_log_register(NFPROTO_IPV4, &b), 0);
	EXPECT_EQ(nf_loggers[NFPROTO_IPV4], &b);
	EXPECT_EQ(nf_log_register(13, &b), -EINVAL);
	EXPECT_EQ(nf_log_bind_pf(NFPROTO_IPV4, &a), 0);
	EXPECT_EQ(nf_log_bind_pf(NFPROTO_ARP, &b), -ENOENT);
	nf_log_packet(NFPROTO_IPV4, 0, nullptr, nullptr, nullptr, nullptr, "drop %d", 7);
	EXPECT_EQ(logged, (std::vector<std::string>{"drop 7"}));
	nf_log_unbind_pf(NFPROTO_IPV4);
	nf_log_packet(NFPROTO_IPV4, 0, nullptr, nullptr, nullptr, nullptr, "quiet");
	EXPECT_EQ(logged.size(), 1u);
	nf_log_unregister(&a);
	nf_log_unregister(&b);
}

int set_calls;
int test_set(sock *, int, void *, unsigned int)
{
	set_calls++;
	return 0;
}

TEST_F(NetfilterTest, OptionRangesOfAFamilyMayNotOverlap)
{
	nf_sockopt_ops upper = {{nullptr, nullptr}, NFPROTO_IPV4, 80, 96, test_set, nullptr, 80, 96, nullptr, nullptr, nullptr};
	nf_sockopt_ops lower = {{nullptr, nullptr}, NFPROTO_IPV4, 64, 80, test_set, nullptr, 64, 80, nullptr, nullptr, nullptr};
	nf_sockopt_ops across = {{nullptr, nullptr}, NFPROTO_IPV4, 70, 90, test_set, nullptr, 70, 90, nullptr, nullptr, nullptr};
	nf_sockopt_ops v6 = {{nullptr, nullptr}, NFPROTO_IPV6, 70, 90, test_set, nullptr, 70, 90, nullptr, nullptr, nullptr};
	ASSERT_EQ(nf_register_sockopt(&upper), 0);
	EXPECT_EQ(nf_register_sockopt(&lower), 0);
	EXPECT_EQ(nf_register_sockopt(&across), -EBUSY);
	EXPECT_EQ(nf_register_sockopt(&v6), 0);
	set_calls = 0;
	EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 95, nullptr, 0), 0);
	EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 96, nullptr, 0), -ENOPROTOOPT);
	EXPECT_EQ(set_calls, 1);
	nf_unregister_sockopt(&upper);
	nf_unregister_sockopt(&lower);
	nf_unregister_sockopt(&v6);
}

} // namespace
