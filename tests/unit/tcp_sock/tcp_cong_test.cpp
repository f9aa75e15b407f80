// Congestion control: the registry (required operations, duplicates, the default and the
// allowed list, the module request with network administration only), socket selection, Reno's
// window arithmetic and CUBIC's: the multiplicative decrease, fast convergence, the cube root,
// the time to the origin, undo and HyStart's delay test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "capable_host.h"
#include "host_kernel.h"
#include "umh_host.h"

#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>

namespace {

u32 fake_ssthresh(sock *) { return 2; }
void fake_cong_avoid(sock *, u32, u32) {}
int fake_inits;
void fake_init(sock *) { fake_inits++; }

// A congestion-control record of our own, unregistered again at the end of the test.
struct fake_ca {
	explicit fake_ca(const char *name, bool complete = true)
	{
		memset(&ops, 0, sizeof(ops));
		strncpy(ops.name, name, sizeof(ops.name) - 1);
		ops.init = fake_init;
		if (complete) {
			ops.ssthresh = fake_ssthresh;
			ops.cong_avoid = fake_cong_avoid;
		}
	}
	tcp_congestion_ops ops;
};

class TcpCongTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool registered;
		if (!registered) {
			int err = tcp_register_congestion_control(&tcp_reno);  // the other suite's may be first
			ASSERT_TRUE(err == 0 || err == -EEXIST);
			ASSERT_EQ(cubictcp_register(), 0);
			registered = true;
		}
		ASSERT_EQ(tcp_set_default_congestion_control("cubic"), 0);
		ASSERT_EQ(tcp_set_allowed_congestion_control(allowed_default), 0);
		fake_inits = 0;
		tp = std::make_unique<tcp_sock>();
		memset(tp.get(), 0, sizeof(tcp_sock));
		sk = (sock *)tp.get();
		inet_csk(sk)->icsk_ca_ops = &tcp_init_congestion_ops;
		tp->snd_cwnd_clamp = ~0u;
		tp->mss_cache = 1460;
		tp->reordering = 3;
	}
	void TearDown() override
	{
		for (fake_ca *ca : registered_fakes)
			tcp_unregister_congestion_control(&ca->ops);
		ASSERT_EQ(tcp_set_default_congestion_control("cubic"), 0);
		host_set_capable(true);
	}
	int add(fake_ca *ca)
	{
		int err = tcp_register_congestion_control(&ca->ops);
		if (!err)
			registered_fakes.push_back(ca);
		return err;
	}
	std::string available()
	{
		char buf[256];
		tcp_get_available_congestion_control(buf, sizeof(buf));
		return buf;
	}
	std::string allowed()
	{
		char buf[256];
		tcp_get_allowed_congestion_control(buf, sizeof(buf));
		return buf;
	}
	char allowed_default[16] = "cubic reno";
	std::unique_ptr<tcp_sock> tp;
	sock *sk;
	std::vector<fake_ca *> registered_fakes;
};

TEST_F(TcpCongTest, RegistryRefusesIncompleteAndDuplicateAlgorithms)
{
	fake_ca incomplete("half", false), dup("reno"), fresh("fresh");
	host_log_clear();
	EXPECT_EQ(add(&incomplete), -EINVAL);
	EXPECT_NE(host_log().find("TCP half does not implement required ops"), std::string::npos);
	EXPECT_EQ(add(&dup), -EEXIST);
	EXPECT_NE(host_log().find("TCP reno already registered"), std::string::npos);
	EXPECT_EQ(add(&fresh), 0);
	EXPECT_NE(host_log().find("TCP fresh registered"), std::string::npos);
	EXPECT_EQ(available(), "cubic reno fresh");
	char name[TCP_CA_NAME_MAX];
	tcp_get_default_congestion_control(name);
	EXPECT_STREQ(name, "cubic");
	// A new default moves to the head and becomes allowed to everyone.
	EXPECT_EQ(tcp_set_default_congestion_control("fresh"), 0);
	EXPECT_EQ(available(), "fresh cubic reno");
	EXPECT_EQ(allowed(), "fresh cubic reno");
}

TEST_F(TcpCongTest, AllowedListChangesOnlyWhenEveryNameIsKnown)
{
	char bad[] = "reno nosuch";
	EXPECT_EQ(tcp_set_allowed_congestion_control(bad), -ENOENT);
	EXPECT_EQ(allowed(), "cubic reno");
	char only_reno[] = "reno";
	EXPECT_EQ(tcp_set_allowed_congestion_control(only_reno), 0);
	EXPECT_EQ(allowed(), "reno");
	EXPECT_EQ(available(), "cubic reno");
}

TEST_F(TcpCongTest, SocketsChooseByNameWithinTheirRights)
{
	fake_ca restricted("restricted");
	ASSERT_EQ(add(&restricted), 0);
	const struct {
		const char *name;
		bool admin;
		int result;
		const char *request;
	} cases[] = {
		{"reno", false, 0, ""},
		{"restricted", false, -EPERM, ""},
		{"restricted", true, 0, ""},
		{"nosuch", false, -ENOENT, ""},  // no module request without administration
		{"nosuch", true, -ENOENT, "tcp_nosuch"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.name << (c.admin ? " as administrator" : ""));
		inet_csk(sk)->icsk_ca_ops = &tcp_init_congestion_ops;
		sk->sk_state = TCP_ESTABLISHED;
		fake_inits = 0;
		host_set_capable(c.admin);
		EXPECT_EQ(tcp_set_congestion_control(sk, c.name), c.result);
		EXPECT_STREQ(host_last_module_request(), c.request);
		if (!c.result) {
			EXPECT_STREQ(inet_csk(sk)->icsk_ca_ops->name, c.name);
		}
		tcp_cleanup_congestion_control(sk);
	}
	// A module loaded on request is found; a closed socket is not initialised yet.
	static fake_ca *loaded;
	fake_ca late("late");
	loaded = &late;
	host_module_loader = [](const char *name) {
		return strcmp(name, "tcp_late") ? -ENOENT : tcp_register_congestion_control(&loaded->ops);
	};
	host_set_capable(true);
	sk->sk_state = TCP_CLOSE;
	inet_csk(sk)->icsk_ca_ops = &tcp_init_congestion_ops;
	fake_inits = 0;
	EXPECT_EQ(tcp_set_congestion_control(sk, "late"), 0);
	registered_fakes.push_back(&late);
	EXPECT_EQ(fake_inits, 0);
	// The same algorithm again is a no-op.
	EXPECT_EQ(tcp_set_congestion_control(sk, "late"), 0);
	tcp_cleanup_congestion_control(sk);
}

TEST_F(TcpCongTest, EstablishedSocketTakesTheDefault)
{
	tcp_init_congestion_control(sk);
	EXPECT_STREQ(inet_csk(sk)->icsk_ca_ops->name, "cubic");
	tcp_cleanup_congestion_control(sk);
}

TEST_F(TcpCongTest, RenoHalvesAndGrows)
{
	const struct {
		u32 cwnd, ssthresh_after;
	} halves[] = {{10, 5}, {3, 2}, {1, 2}, {101, 50}};
	for (const auto &c : halves) {
		tp->snd_cwnd = c.cwnd;
		EXPECT_EQ(tcp_reno_ssthresh(sk), c.ssthresh_after) << c.cwnd;
	}
	tp->snd_ssthresh = 40;
	EXPECT_EQ(tcp_reno_min_cwnd(sk), 20u);
	// Slow start: one segment per ACK; above ssthresh one per window of ACKs.
	tp->snd_cwnd = 10;
	tp->snd_ssthresh = 20;
	tcp_reno_cong_avoid(sk, 0, 10);
	EXPECT_EQ(tp->snd_cwnd, 11u);
	tp->snd_cwnd = 20;
	tp->snd_ssthresh = 10;
	tp->snd_cwnd_cnt = 0;
	for (int i = 0; i < 20; i++)
		tcp_reno_cong_avoid(sk, 0, 20);
	EXPECT_EQ(tp->snd_cwnd, 20u);
	tcp_reno_cong_avoid(sk, 0, 20);
	EXPECT_EQ(tp->snd_cwnd, 21u);
	// Not limited by the window: no growth.
	tcp_reno_cong_avoid(sk, 0, 5);
	EXPECT_EQ(tp->snd_cwnd, 21u);
	// The clamp holds.
	tp->snd_cwnd_clamp = 21;
	tp->snd_ssthresh = 100;
	tcp_reno_cong_avoid(sk, 0, 21);
	EXPECT_EQ(tp->snd_cwnd, 21u);
}

TEST_F(TcpCongTest, CubicRootOfTheTable)
{
	const struct {
		u64 a;
		u32 root;
	} cases[] = {
		{0, 0}, {1, 1}, {27, 3}, {63, 4}, {64, 4}, {1000, 10}, {1ULL << 30, 1024}, {1000000000ULL, 1000},
		{(u64)2681735677ULL * 30, 4318},
	};
	for (const auto &c : cases)
		EXPECT_NEAR((double)cubic_root(c.a), (double)c.root, c.root / 50.0 + 0.01) << c.a;
	EXPECT_EQ(cubic_root(0), 0u);
	EXPECT_EQ(cubic_root(27), 3u);
}

TEST_F(TcpCongTest, CubicDecreaseAndFastConvergence)
{
	ASSERT_EQ(tcp_set_congestion_control(sk, "cubic"), 0);
	sk->sk_state = TCP_ESTABLISHED;
	tcp_init_congestion_control(sk);
	tp->snd_cwnd = 10;
	EXPECT_EQ(inet_csk(sk)->icsk_ca_ops->ssthresh(sk), 7u);  // 10 x 717 / 1024
	tp->snd_cwnd = 2;
	EXPECT_EQ(inet_csk(sk)->icsk_ca_ops->ssthresh(sk), 2u);
	// A loss below the last maximum: the new maximum is lower still.
	tp->snd_cwnd = 100;
	inet_csk(sk)->icsk_ca_ops->ssthresh(sk);
	tp->snd_cwnd = 80;
	EXPECT_EQ(inet_csk(sk)->icsk_ca_ops->ssthresh(sk), 56u);
	// Undo restores the larger of the window and the last maximum (80 x 1741 / 2048 = 68).
	tp->snd_cwnd = 50;
	EXPECT_EQ(inet_csk(sk)->icsk_ca_ops->undo_cwnd(sk), 68u);
	tp->snd_cwnd = 90;
	EXPECT_EQ(inet_csk(sk)->icsk_ca_ops->undo_cwnd(sk), 90u);
	tcp_cleanup_congestion_control(sk);
}

TEST_F(TcpCongTest, CubicGrowsTowardsTheLastMaximum)
{
	ASSERT_EQ(tcp_set_congestion_control(sk, "cubic"), 0);
	sk->sk_state = TCP_ESTABLISHED;
	tcp_init_congestion_control(sk);
	const tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	tp->snd_cwnd = 100;
	tp->snd_ssthresh = ca->ssthresh(sk);  // 70; Wmax 100
	tp->snd_cwnd = tp->snd_ssthresh;
	// Far below the maximum the window grows by about one segment per few ACKs; right at it
	// (the plateau) growth nearly stops.
	u32 start = tp->snd_cwnd;
	for (int i = 0; i < 70; i++)
		ca->cong_avoid(sk, 0, tp->snd_cwnd);
	EXPECT_GT(tp->snd_cwnd, start);
	EXPECT_LT(tp->snd_cwnd, 100u);
	tcp_cleanup_congestion_control(sk);
}

TEST_F(TcpCongTest, HystartLeavesSlowStartOnRisingDelay)
{
	ASSERT_EQ(tcp_set_congestion_control(sk, "cubic"), 0);
	sk->sk_state = TCP_ESTABLISHED;
	tcp_init_congestion_control(sk);
	const tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	inet_csk(sk)->icsk_ca_state = TCP_CA_Open;
	tp->snd_cwnd = 32;
	tp->snd_ssthresh = 0x7fffffff;
	// A minimum of 40 ms; then a new round whose samples all lie 100 ms higher.
	ca->pkts_acked(sk, 1, 40000);
	tp->snd_nxt = 0;
	ca->cong_avoid(sk, 1, tp->snd_cwnd);  // past the round's end: a new round, slow start
	ASSERT_EQ(tp->snd_cwnd, 33u);
	for (int i = 0; i < 8; i++) {
		jiffies_64 = jiffies_64 + 10;  // spread out: no ACK train
		ca->pkts_acked(sk, 1, 140000);
	}
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	ca->pkts_acked(sk, 1, 140000);
	EXPECT_EQ(tp->snd_ssthresh, 33u);
	// Below the low window HyStart does nothing.
	tcp_init_congestion_control(sk);
	tp->snd_cwnd = 8;
	tp->snd_ssthresh = 0x7fffffff;
	for (int i = 0; i < 12; i++)
		ca->pkts_acked(sk, 1, 140000 + i * 20000);
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	tcp_cleanup_congestion_control(sk);
}
}  // namespace
