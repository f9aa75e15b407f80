// CUBIC congestion control with HyStart: after a loss the window grows along a cubic curve
// centred on the window where the loss happened, independent of the RTT, never slower than
// Reno would; slow start ends early on an ACK train or a rising delay. Built in and the default.
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/moduleparam.h>
#include <quorv/sched.h>
#include <quorv/tcp.h>

#undef MODULE_PARAM_PREFIX
// Works through two callbacks per ACK: bictcp_acked measures delay and the ACK ratio, while
// bictcp_cong_avoid runs the shared slow start or lets bictcp_update turn the curve into a count
// of ACKs per added segment for tcp_cong_avoid_ai. At a loss bictcp_recalc_ssthresh records the
// window and clears epoch_start, which makes a later update begin a new curve. Each connection's
// state is a bictcp in the socket's private area; the scale factors are shared by all connections.
#define MODULE_PARAM_PREFIX "tcp_cubic."

namespace {
constexpr int BICTCP_BETA_SCALE = 1024;  // beta is in 1/1024
constexpr int BICTCP_HZ = 10;            // times in 1/1024 s
constexpr int ACK_RATIO_SHIFT = 4;       // delayed_ack in 1/16
constexpr u32 HYSTART_ACK_TRAIN = 1;
constexpr u32 HYSTART_DELAY = 2;
constexpr u32 HYSTART_MIN_SAMPLES = 8;
// In eighths of a jiffy, like delay_min: the bounds are 2 and 16 jiffies.
constexpr u32 HYSTART_DELAY_MIN = 16;
constexpr u32 HYSTART_DELAY_MAX = 128;

int fast_convergence = 1;
int beta = 717;
int initial_ssthresh;
// Times 10 and over 1024 this is the curve's constant: 410/1024, about 0.4 segments per cubic
// second.
int bic_scale = 41;
int tcp_friendliness = 1;
int hystart = 1;
int hystart_detect = HYSTART_ACK_TRAIN | HYSTART_DELAY;
int hystart_low_window = 16;

// Computed once at registration from the parameters.
u32 cube_rtt_scale;
u32 beta_scale;
u64 cube_factor;

struct bictcp {
	// The w handed to tcp_cong_avoid_ai: a smaller value means faster growth.
	u32 cnt;
	u32 last_max_cwnd;
	u32 loss_cwnd;
	u32 last_cwnd;
	u32 last_time;
	u32 bic_origin_point;
	u32 bic_K;
	// Smallest round trip seen, in eighths of a jiffy; 0 means no sample yet.
	u32 delay_min;
	// Start of the current curve; 0 asks bictcp_update to begin a new one.
	u32 epoch_start;
	u32 ack_cnt;
	// The window Reno would have reached in this epoch, estimated from ack_cnt.
	u32 tcp_cwnd;
	u16 delayed_ack;
	u8 sample_cnt;
	u8 found;
	u32 round_start;
	u32 end_seq;
	u32 last_jiffies;
	u32 curr_rtt;
};
// The struct is overlaid on icsk_ca_priv, so a new field must still fit there.
static_assert(sizeof(bictcp) <= sizeof(((inet_connection_sock *)nullptr)->icsk_ca_priv));

bictcp *ca_of(sock *sk) { return (bictcp *)inet_csk_ca(sk); }

void bictcp_reset(bictcp *ca)
{
	ca->cnt = 0;
	ca->last_max_cwnd = 0;
	ca->loss_cwnd = 0;
	ca->last_cwnd = 0;
	ca->last_time = 0;
	ca->bic_origin_point = 0;
	ca->bic_K = 0;
	ca->delay_min = 0;
	ca->epoch_start = 0;
	// Starts at two segments per ACK, 32 in sixteenths.
	ca->delayed_ack = 2 << ACK_RATIO_SHIFT;
	ca->ack_cnt = 0;
	ca->tcp_cwnd = 0;
	ca->found = 0;
}

void bictcp_hystart_reset(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	bictcp *ca = ca_of(sk);
	ca->round_start = ca->last_jiffies = (u32)jiffies;
	// The round lasts until an ACK passes everything sent so far.
	ca->end_seq = tp->snd_nxt;
	ca->curr_rtt = 0;
	ca->sample_cnt = 0;
}

int fls64_of(u64 a) { return a ? 64 - __builtin_clzll(a) : 0; }

// Time since the epoch in 1/1024 s when the window reaches the loss point again, from the
// distance to it: a table start and one Newton step.
const u8 cubic_root_table[64] = {
	0,   54,  54,  54,  118, 118, 118, 118, 123, 129, 134, 138, 143, 147, 151, 156,
	157, 161, 164, 168, 170, 173, 176, 179, 181, 185, 187, 190, 192, 194, 197, 199,
	200, 202, 204, 206, 209, 211, 213, 215, 217, 219, 221, 222, 224, 225, 227, 229,
	231, 232, 234, 236, 237, 239, 240, 242, 244, 245, 246, 248, 250, 251, 252, 254,
};

void bictcp_update(bictcp *ca, u32 cwnd)
{
	ca->ack_cnt++;
	u32 now = tcp_time_stamp;
	// With an unchanged window the curve is recomputed only after more than HZ/32 ticks; skipped
	// ACKs are still counted above.
	if (ca->last_cwnd == cwnd && (s32)(now - ca->last_time) <= HZ / 32)
		return;
	ca->last_cwnd = cwnd;
	ca->last_time = now;
	if (ca->epoch_start == 0) {
		ca->epoch_start = now;
		ca->ack_cnt = 1;
		ca->tcp_cwnd = cwnd;
		if (ca->last_max_cwnd <= cwnd) {
			ca->bic_K = 0;
			ca->bic_origin_point = cwnd;
		} else {
			// With a loss at 100 and a window of 70, the distance of 30 gives a K of about 4.2
			// seconds.
			ca->bic_K = cubic_root(cube_factor * (ca->last_max_cwnd - cwnd));
			ca->bic_origin_point = ca->last_max_cwnd;
		}
	}
	// Adding the minimum delay aims one round trip ahead; widening to 64 bits comes before the
	// shift so that no high bits are lost.
	u64 t = (u64)(u32)(now + (ca->delay_min >> 3) - ca->epoch_start) << BICTCP_HZ;
	t = div_u64(t, HZ);
	u64 offs = t < ca->bic_K ? ca->bic_K - t : t - ca->bic_K;
	// The shift by 40 removes the 1/1024 scale of the constant and of each of the three time
	// factors. Two seconds from K, offs is 2048 and delta is 3.
	u32 delta = (u32)((cube_rtt_scale * offs * offs * offs) >> (10 + 3 * BICTCP_HZ));
	u32 target = t < ca->bic_K ? ca->bic_origin_point - delta : ca->bic_origin_point + delta;
	// A window of 100 with a target of 110 needs 10 ACKs per segment; at or above the target,
	// growth almost stops.
	if (target > cwnd)
		ca->cnt = cwnd / (target - cwnd);
	else
		ca->cnt = 100 * cwnd;
	if (tcp_friendliness) {
		// With the default beta, beta_scale is 15, so a window of 80 credits Reno one segment per
		// 150 ACKs. A d of zero would never end the loop.
		u32 d = (cwnd * beta_scale) >> 3;
		while (d && ca->ack_cnt > d) {
			ca->ack_cnt -= d;
			ca->tcp_cwnd++;
		}
		if (ca->tcp_cwnd > cwnd) {
			u32 max_cnt = cwnd / (ca->tcp_cwnd - cwnd);
			if (ca->cnt > max_cnt)
				ca->cnt = max_cnt;
		}
	}
	// A peer acking every other segment grows the window half as often per ACK.
	ca->cnt = (ca->cnt << ACK_RATIO_SHIFT) / (ca->delayed_ack ? ca->delayed_ack : 1);
	if (ca->cnt == 0)
		ca->cnt = 1;
}

void hystart_update(sock *sk, u32 delay)
{
	tcp_sock *tp = tcp_sk(sk);
	bictcp *ca = ca_of(sk);
	// The bits in found last until bictcp_reset, so one detection is enough, even across rounds.
	if (ca->found & hystart_detect)
		return;
	u32 now = (u32)jiffies;
	if ((s32)(now - ca->last_jiffies) <= (s32)msecs_to_jiffies(2)) {
		ca->last_jiffies = now;
		// delay_min is in eighths, so shifting by 4 gives half the minimum round trip in jiffies.
		if ((s32)(now - ca->round_start) >= (s32)(ca->delay_min >> 4))
			ca->found |= HYSTART_ACK_TRAIN;
	}
	if (ca->sample_cnt < HYSTART_MIN_SAMPLES) {
		if (ca->curr_rtt == 0 || ca->curr_rtt > delay)
			ca->curr_rtt = delay;
		ca->sample_cnt++;
	} else {
		// A sixteenth of the minimum delay, within the bounds: for 800 it is 50, so a round whose
		// first eight samples all exceed 850 counts as delayed.
		u32 thresh = clamp_t(u32, ca->delay_min >> 4, HYSTART_DELAY_MIN, HYSTART_DELAY_MAX);
		if (ca->curr_rtt > ca->delay_min + thresh)
			ca->found |= HYSTART_DELAY;
	}
	// Lowering the threshold to the current window ends slow start once the window grows past it.
	if (ca->found & hystart_detect)
		tp->snd_ssthresh = tp->snd_cwnd;
}
}  // namespace

module_param(fast_convergence, int, 0644);
module_param(beta, int, 0644);
module_param(initial_ssthresh, int, 0644);
// Read-only, since the cube factors derived from it are computed just once.
module_param(bic_scale, int, 0444);
module_param(tcp_friendliness, int, 0644);
module_param(hystart, int, 0644);
module_param(hystart_detect, int, 0644);
module_param(hystart_low_window, int, 0644);

extern "C" {
u32 cubic_root(u64 a)
{
	u32 b = (u32)fls64_of(a);
	if (b < 7)
		return ((u32)cubic_root_table[(u32)a] + 35) >> 6;
	// Dividing the bit length by about 3 picks a shift that leaves a table index below 64. For
	// 1000, b is 2, the index 15, the first estimate 10 and the result 10.
	b = ((b * 84) >> 8) - 1;
	u32 shift = (u32)(a >> (b * 3));
	u32 x = ((u32)(((u32)cubic_root_table[shift] + 10) << b)) >> 6;
	x = 2 * x + (u32)div64_u64(a, (u64)x * (u64)(x - 1));
	// 341/1024 stands for the division by 3 in the Newton step.
	return (x * 341) >> 10;
}

void bictcp_init(sock *sk)
{
	bictcp_reset(ca_of(sk));
	if (hystart)
		bictcp_hystart_reset(sk);
	if (!hystart && initial_ssthresh)
		tcp_sk(sk)->snd_ssthresh = (u32)initial_ssthresh;
}

void bictcp_cong_avoid(sock *sk, u32 ack, u32 in_flight)
{
	tcp_sock *tp = tcp_sk(sk);
	bictcp *ca = ca_of(sk);
	if (!tcp_is_cwnd_limited(sk, in_flight))
		return;
	if (tp->snd_cwnd <= tp->snd_ssthresh) {
		if (hystart && after(ack, ca->end_seq))
			bictcp_hystart_reset(sk);
		tcp_slow_start(tp);
	} else {
		bictcp_update(ca, tp->snd_cwnd);
		tcp_cong_avoid_ai(tp, ca->cnt);
	}
}

u32 bictcp_recalc_ssthresh(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	bictcp *ca = ca_of(sk);
	ca->epoch_start = 0;
	// A loss below the previous peak lowers the remembered peak further, giving up room to other
	// flows: 80 after 100 is stored as 68.
	if (tp->snd_cwnd < ca->last_max_cwnd && fast_convergence)
		ca->last_max_cwnd = (tp->snd_cwnd * (BICTCP_BETA_SCALE + beta)) / (2 * BICTCP_BETA_SCALE);
	else
		ca->last_max_cwnd = tp->snd_cwnd;
	ca->loss_cwnd = tp->snd_cwnd;
	// The default beta turns a window of 100 into 70.
	return max((tp->snd_cwnd * beta) / BICTCP_BETA_SCALE, 2U);
}

u32 bictcp_undo_cwnd(sock *sk)
{
	return max(tcp_sk(sk)->snd_cwnd, ca_of(sk)->last_max_cwnd);
}

void bictcp_state(sock *sk, u8 new_state)
{
	if (new_state == TCP_CA_Loss) {
		bictcp_reset(ca_of(sk));
		bictcp_hystart_reset(sk);
	}
}

void bictcp_acked(sock *sk, u32 cnt, s32 rtt_us)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	bictcp *ca = ca_of(sk);
	// A moving average in sixteenths: at 32, an ACK for two segments leaves it at 32, and one for
	// four gives 34.
	if (icsk->icsk_ca_state == TCP_CA_Open)
		ca->delayed_ack = (u16)(ca->delayed_ack + cnt - (ca->delayed_ack >> ACK_RATIO_SHIFT));
	if (rtt_us < 0)
		return;
	// The first second of an epoch says little about the path.
	if (ca->epoch_start && (s32)(tcp_time_stamp - ca->epoch_start) < HZ)
		return;
	u32 delay = usecs_to_jiffies((u32)rtt_us) << 3;
	// Zero is kept for "no sample", so a delay under one tick becomes 1.
	if (delay == 0)
		delay = 1;
	if (ca->delay_min == 0 || ca->delay_min > delay)
		ca->delay_min = delay;
	if (hystart && tp->snd_cwnd <= tp->snd_ssthresh && tp->snd_cwnd >= (u32)hystart_low_window)
		hystart_update(sk, delay);
}

tcp_congestion_ops cubictcp = {
	.flags = 0,
	.init = bictcp_init,
	.ssthresh = bictcp_recalc_ssthresh,
	.cong_avoid = bictcp_cong_avoid,
	.set_state = bictcp_state,
	.undo_cwnd = bictcp_undo_cwnd,
	.pkts_acked = bictcp_acked,
	.name = "cubic",
	.owner = nullptr,
};

int cubictcp_register(void)
{
	// The factors must be ready before registration lets sockets use them; beta has to stay below
	// 1024, or the divisor reaches zero.
	beta_scale = 8 * (BICTCP_BETA_SCALE + beta) / 3 / (BICTCP_BETA_SCALE - beta);
	cube_rtt_scale = (u32)bic_scale * 10;
	cube_factor = div64_u64(1ULL << (10 + 3 * BICTCP_HZ), (u64)bic_scale * 10);
	return tcp_register_congestion_control(&cubictcp);
}

void cubictcp_unregister(void) { tcp_unregister_congestion_control(&cubictcp); }
}

device_initcall(cubictcp_register);
