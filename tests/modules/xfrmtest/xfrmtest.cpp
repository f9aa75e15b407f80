// The test module "xfrmtest": a stand-in, carried only by test archives, for the outside IPsec
// modules the kernel leaves to others. It registers a key manager (an acquire installs the
// states of both directions from the module's parameters; notices go to the kernel log; a
// socket's policy is compiled from a 2-byte record), the transport mode for IPv4 and IPv6, the
// route-optimisation mode for IPv6, and a transformation on the experimental protocol 253
// whose header carries the SPI, a sequence number and a keyed MD5 digest of the packet. With
// port set, traffic to and from that port is protected in both directions; with echo set, ICMP
// and ICMPv6 echo requests and replies are too (neighbour discovery stays plain). A hard expiry
// makes the next negotiation use fresh SPIs, as a key manager re-keying does; writing to the
// "flush" parameter flushes the policy database. With mip6 set ("mn" or "cn") it sets up route
// optimisation between a mobile node's home address and its correspondent through the care-of
// address, as a Mobile IPv6 daemon would, after asking for two states the headers refuse (an
// SPI, another mode). With encap_local and encap_peer set (IPv4), ESP carried in UDP from the
// peer is taken under one state: the same transformation with the SPI and sequence first, where
// ESP has them.
#include <quorv/byteorder.h>
#include <quorv/crypto.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/inet.h>
#include <quorv/ip.h>
#include <quorv/ipv6.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/scatterlist.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/udp.h>
#include <quorv/workqueue.h>
#include <quorv/xfrm_algo.h>
#include <quorv/xfrm_dst.h>

namespace {

unsigned int spi = 0x1000;
unsigned int port;
char *secret = (char *)"xfrmtest";
unsigned int soft_bytes;
unsigned int hard_bytes;
bool echo;
char *mip6_role;
char *home_text;
char *coa_text;
char *cn_text;
char *encap_local;
char *encap_peer;

}  // namespace
module_param(spi, uint, 0444);
module_param(port, uint, 0444);
module_param_named(key, secret, charp, 0444);
module_param(soft_bytes, uint, 0444);
module_param(hard_bytes, uint, 0444);
module_param(echo, bool, 0444);
module_param_named(mip6, mip6_role, charp, 0444);
module_param_named(home, home_text, charp, 0444);
module_param_named(coa, coa_text, charp, 0444);
module_param_named(cn, cn_text, charp, 0444);
module_param(encap_local, charp, 0444);
module_param(encap_peer, charp, 0444);

namespace {

constexpr u8 PROTO = 253;
constexpr int DIGEST = 16;
constexpr u32 REQID = 1;

// The header: next header, length in 8-byte units beyond the first, then SPI, sequence number
// and the digest of the key, this header (digest zero) and everything after it.
struct test_hdr {
	u8 nexthdr;
	u8 hdrlen;
	u16 reserved;
	__be32 spi;
	__be32 seq;
	u32 pad;
	u8 digest[DIGEST];
};
static_assert(sizeof(test_hdr) == 32);

// The same fields in ESP's order, for the state behind ESP carried in UDP.
struct esp_hdr {
	__be32 spi;
	__be32 seq;
	u8 nexthdr;
	u8 hdrlen;
	u16 reserved;
	u32 pad;
	u8 digest[DIGEST];
};
static_assert(sizeof(esp_hdr) == sizeof(test_hdr));
constexpr u32 ENCAP_SPI = 0x4500;

// Per state: its digest and the received sequence numbers (a window of 32).
struct test_data {
	crypto_hash *md5;
	u32 last;
	u32 bitmap;
};

test_data *data_of(xfrm_state *x) { return static_cast<test_data *>(x->data); }

int icv_update(hash_desc *desc, scatterlist *sg, unsigned int nbytes) { return crypto_hash_update(desc, sg, nbytes); }

// The key as hashed: a scatterlist takes only directly mapped memory, and the parameter's
// default lies in the module's image, which is not.
char *key_bytes;

// The digest of the key and the packet from off on, the header's digest read as zero.
int digest_with(crypto_hash *md5, sk_buff *skb, int off, u8 *out)
{
	hash_desc desc = {md5, 0};
	scatterlist sg;
	int err = crypto_hash_init(&desc);
	if (err)
		return err;
	sg_init_one(&sg, key_bytes, strlen(key_bytes));
	err = crypto_hash_update(&desc, &sg, strlen(key_bytes));
	if (!err)
		err = skb_icv_walk(skb, &desc, off, skb->len - off, icv_update);
	return err ? err : crypto_hash_final(&desc, out);
}

// The older hash interface keeps one descriptor per transform: a send from a softirq must not
// run into one a task is in the middle of on the same state.
int digest(xfrm_state *x, sk_buff *skb, int off, u8 *out)
{
	spin_lock_bh(&x->lock);
	int err = digest_with(data_of(x)->md5, skb, off, out);
	spin_unlock_bh(&x->lock);
	return err;
}

int test_init_state(xfrm_state *x)
{
	if (x->props.mode != XFRM_MODE_TRANSPORT)
		return -EINVAL;
	// The catalogue's MD5 entry needs the keyed-hash template, which the crypto API may lack;
	// the digest here is keyed by hand, so plain md5 serves.
	xfrm_algo_desc *alg = xfrm_aalg_get_byname("md5", 1);
	const char *hash = alg ? alg->compat : "md5";
	auto *d = static_cast<test_data *>(kzalloc(sizeof(test_data), GFP_KERNEL));
	if (!d)
		return -ENOMEM;
	d->md5 = crypto_alloc_hash(hash, 0, 0);
	if (IS_ERR(d->md5)) {
		printk(KERN_INFO "xfrmtest: no %s: %ld\n", hash, PTR_ERR(d->md5));
		kfree(d);
		return -EINVAL;
	}
	x->data = d;
	x->props.header_len = sizeof(test_hdr);
	return 0;
}

void test_destructor(xfrm_state *x)
{
	if (test_data *d = data_of(x)) {
		crypto_free_hash(d->md5);
		kfree(d);
	}
}

// Where each field sits in one of the two headers; the digest is at the same place in both.
struct layout {
	unsigned int spi, seq, nexthdr, hdrlen;
};
constexpr layout test_layout = {offsetof(test_hdr, spi), offsetof(test_hdr, seq), offsetof(test_hdr, nexthdr),
				offsetof(test_hdr, hdrlen)};
constexpr layout esp_layout = {offsetof(esp_hdr, spi), offsetof(esp_hdr, seq), offsetof(esp_hdr, nexthdr),
			       offsetof(esp_hdr, hdrlen)};
static_assert(offsetof(test_hdr, digest) == offsetof(esp_hdr, digest));
constexpr unsigned int DIGEST_AT = offsetof(test_hdr, digest);

// The mode has left room for the header at the transport header and marked the next-header
// byte to redirect; the data pointer goes back to the network header.
int output_as(xfrm_state *x, sk_buff *skb, const layout &l)
{
	u8 *h = skb->transport_header;
	skb_push(skb, skb->data - skb->network_header);
	memset(h, 0, sizeof(test_hdr));
	h[l.nexthdr] = *skb->mac_header;
	*skb->mac_header = x->id.proto;
	h[l.hdrlen] = sizeof(test_hdr) / 8 - 1;
	__be32 seq = htonl(XFRM_SKB_CB(skb)->seq.output.low);
	memcpy(h + l.spi, &x->id.spi, 4);
	memcpy(h + l.seq, &seq, 4);
	u8 sum[DIGEST];
	int err = digest(x, skb, (int)(skb->transport_header - skb->data), sum);
	if (!err)
		memcpy(h + DIGEST_AT, sum, DIGEST);
	return err;
}

int test_output(xfrm_state *x, sk_buff *skb) { return output_as(x, skb, test_layout); }
int esp_output(xfrm_state *x, sk_buff *skb) { return output_as(x, skb, esp_layout); }

// Sequence 0, one already seen or one behind the window is a replay.
bool replayed(test_data *d, u32 seq)
{
	if (!seq)
		return true;
	if (seq > d->last)
		return false;
	u32 diff = d->last - seq;
	return diff >= 32 || (d->bitmap & (1U << diff));
}

void remember(test_data *d, u32 seq)
{
	if (seq > d->last) {
		u32 diff = seq - d->last;
		d->bitmap = diff < 32 ? (d->bitmap << diff) | 1 : 1;
		d->last = seq;
	} else {
		d->bitmap |= 1U << (d->last - seq);
	}
}

// The header sits at the data pointer; on success it is gone and the transport header marks
// where the network header's bytes are to be moved.
int input_as(xfrm_state *x, sk_buff *skb, const layout &l)
{
	if (!pskb_may_pull(skb, sizeof(test_hdr)))
		return -EINVAL;
	u8 *h = skb->data;
	test_data *d = data_of(x);
	__be32 raw;
	memcpy(&raw, h + l.seq, 4);
	u32 seq = ntohl(raw);
	spin_lock(&x->lock);
	bool replay = replayed(d, seq);
	spin_unlock(&x->lock);
	if (replay) {
		printk(KERN_INFO "xfrmtest: replayed sequence %u dropped\n", seq);
		return -EINVAL;
	}
	u8 got[DIGEST], want[DIGEST];
	memcpy(got, h + DIGEST_AT, DIGEST);
	memset(h + DIGEST_AT, 0, DIGEST);
	int err = digest(x, skb, 0, want);
	if (err)
		return err;
	if (memcmp(got, want, DIGEST)) {
		printk(KERN_INFO "xfrmtest: digest mismatch, sequence %u dropped\n", seq);
		return -EBADMSG;
	}
	spin_lock(&x->lock);
	remember(d, seq);
	spin_unlock(&x->lock);
	u8 nexthdr = h[l.nexthdr];
	// IPv4's header alone moves up: a UDP header that carried the packet is dropped with ours.
	int ihl = x->props.family == AF_INET ? ip_hdr(skb)->ihl * 4 : (int)(skb->data - skb->network_header);
	skb_pull(skb, sizeof(test_hdr));
	skb->transport_header = skb->data - ihl;
	return nexthdr;
}

int test_input(xfrm_state *x, sk_buff *skb) { return input_as(x, skb, test_layout); }
int esp_input(xfrm_state *x, sk_buff *skb) { return input_as(x, skb, esp_layout); }

const xfrm_type test_type = {
	.description = "XFRMTEST",
	.owner = THIS_MODULE,
	.proto = PROTO,
	.flags = XFRM_TYPE_REPLAY_PROT,
	.init_state = test_init_state,
	.destructor = test_destructor,
	.input = test_input,
	.output = test_output,
	.reject = nullptr,
	.hdr_offset = nullptr,
	.get_mtu = nullptr,
};
const xfrm_type esp_type = {
	.description = "XFRMTEST-ESP",
	.owner = THIS_MODULE,
	.proto = IPPROTO_ESP,
	.flags = XFRM_TYPE_REPLAY_PROT,
	.init_state = test_init_state,
	.destructor = test_destructor,
	.input = esp_input,
	.output = esp_output,
	.reject = nullptr,
	.hdr_offset = nullptr,
	.get_mtu = nullptr,
};

// Transport mode, IPv4: the header goes between the IP header and its payload.
int transport4_output(xfrm_state *x, sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	int ihl = iph->ihl * 4;
	skb->network_header = skb->data - x->props.header_len;
	skb->mac_header = skb->network_header + offsetof(iphdr, protocol);
	skb->transport_header = skb->network_header + ihl;
	skb_pull(skb, ihl);
	memmove(skb->network_header, iph, ihl);
	return 0;
}

// Both families: the network header moves up to meet the payload.
int transport_input(xfrm_state *, sk_buff *skb)
{
	int ihl = (int)(skb->data - skb->transport_header);
	if (skb->transport_header != skb->network_header) {
		memmove(skb->transport_header, skb->network_header, ihl);
		skb->network_header = skb->transport_header;
	}
	skb->transport_header = skb->data;
	return 0;
}

int transport4_input(xfrm_state *x, sk_buff *skb)
{
	transport_input(x, skb);
	ip_hdr(skb)->tot_len = htons(skb->len + (skb->data - skb->network_header));
	return 0;
}

// IPv6 modes: the header goes where the transformation type says, after the headers that
// must precede it.
int ipv6_make_room(xfrm_state *x, sk_buff *skb, u8 **prevhdr)
{
	ipv6hdr *iph = ipv6_hdr(skb);
	int hdr_len = x->type->hdr_offset ? x->type->hdr_offset(x, skb, prevhdr) : ip6_find_1stfragopt(skb, prevhdr);
	long prev_off = *prevhdr - skb->network_header;
	skb->network_header = skb->data - x->props.header_len;
	skb->mac_header = skb->network_header + prev_off;
	skb->transport_header = skb->network_header + hdr_len;
	skb_pull(skb, hdr_len);
	memmove(skb->network_header, iph, hdr_len);
	return 0;
}

int transport6_output(xfrm_state *x, sk_buff *skb)
{
	u8 *prevhdr;
	return ipv6_make_room(x, skb, &prevhdr);
}

int transport6_input(xfrm_state *x, sk_buff *skb)
{
	transport_input(x, skb);
	ipv6_hdr(skb)->payload_len = htons(skb->len + (skb->data - skb->network_header) - sizeof(ipv6hdr));
	return 0;
}

xfrm_mode transport4 = {.input2 = nullptr, .input = transport4_input, .output2 = nullptr, .output = transport4_output,
			.afinfo = nullptr, .owner = THIS_MODULE, .encap = XFRM_MODE_TRANSPORT, .flags = 0};
xfrm_mode transport6 = {.input2 = nullptr, .input = transport6_input, .output2 = nullptr, .output = transport6_output,
			.afinfo = nullptr, .owner = THIS_MODULE, .encap = XFRM_MODE_TRANSPORT, .flags = 0};
xfrm_mode ro6 = {.input2 = nullptr, .input = transport6_input, .output2 = nullptr, .output = transport6_output,
		 .afinfo = nullptr, .owner = THIS_MODULE, .encap = XFRM_MODE_ROUTEOPTIMIZATION, .flags = 0};

// Acquires come under the state database's lock: the states are made from work.
struct pending {
	xfrm_address_t daddr, saddr;
	u16 family;
	u32 gen;
	bool used;
};
pending queue[16];
DEFINE_SPINLOCK(queue_lock);

// Both ends compute the same SPI for a direction and generation, so each end's state meets the
// other's. A generation is a negotiation: after a hard expiry the next one takes new SPIs, and
// the peer, seeing one it lacks, answers with that generation's pair.
constexpr int GEN_SHIFT = 20;
constexpr u32 MAX_GEN = 255;
u32 generation;

__be32 spi_for(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u16 family, u32 gen)
{
	u32 d = family == AF_INET6 ? daddr->bytes[15] : daddr->bytes[3];
	u32 s = family == AF_INET6 ? saddr->bytes[15] : saddr->bytes[3];
	return htonl(spi + (d << 8) + s + (family == AF_INET6 ? 0x10000 : 0) + (gen << GEN_SHIFT));
}

// The generation of a received SPI, or -1 when it is none of this pair's.
int generation_of(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u16 family, __be32 rx)
{
	u32 delta = ntohl(rx) - ntohl(spi_for(daddr, saddr, family, 0));
	if (delta & ((1U << GEN_SHIFT) - 1) || (delta >> GEN_SHIFT) > MAX_GEN)
		return -1;
	return (int)(delta >> GEN_SHIFT);
}

// A state between the addresses under this module's request id, living until deleted.
xfrm_state *new_state(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u8 proto, u16 family, u8 mode)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	if (!x)
		return nullptr;
	x->id.daddr = *daddr;
	x->id.proto = proto;
	x->props.saddr = *saddr;
	x->props.family = family;
	x->props.mode = mode;
	x->props.reqid = REQID;
	x->sel.family = family;
	x->lft.soft_byte_limit = x->lft.hard_byte_limit = XFRM_INF;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = XFRM_INF;
	return x;
}

void discard(xfrm_state *x)
{
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

// Protocol 253 states are known by their addresses: one being acquired is replaced, one of an
// older negotiation is deleted (its peer has moved on), the same one installed twice is kept.
int add_or_replace(xfrm_state *x)
{
	int err = xfrm_state_add(x);
	if (err != -EEXIST)
		return err;
	xfrm_state *old = xfrm_state_lookup_byaddr(&init_net, &x->id.daddr, &x->props.saddr, PROTO, x->props.family);
	if (!old)
		return xfrm_state_add(x);
	bool acquiring = old->km.state == XFRM_STATE_ACQ, same = old->id.spi == x->id.spi;
	if (!acquiring && !same)
		xfrm_state_delete(old);
	xfrm_state_put(old);
	if (acquiring)
		return xfrm_state_update(x);
	if (same)
		return -EALREADY;
	return xfrm_state_add(x);
}

void install(xfrm_address_t *daddr, xfrm_address_t *saddr, u16 family, u32 gen)
{
	xfrm_state *x = new_state(daddr, saddr, PROTO, family, XFRM_MODE_TRANSPORT);
	if (!x)
		return;
	x->id.spi = spi_for(daddr, saddr, family, gen);
	if (soft_bytes)
		x->lft.soft_byte_limit = soft_bytes;
	if (hard_bytes)
		x->lft.hard_byte_limit = hard_bytes;
	int err = xfrm_init_state(x);
	if (!err)
		err = add_or_replace(x);
	if (err == -EALREADY) {
		discard(x);
		return;
	}
	if (err) {
		printk(KERN_INFO "xfrmtest: state spi 0x%x not installed: %d\n", ntohl(x->id.spi), err);
		discard(x);
		return;
	}
	// As a key-management interface records what it added; the work has no login identity.
	xfrm_audit_state_add(x, 1, ~0u, ~0u, 0);
	printk(KERN_INFO "xfrmtest: state spi 0x%x installed\n", ntohl(x->id.spi));
}

void install_work_fn(work_struct *)
{
	for (pending &p : queue) {
		spin_lock_bh(&queue_lock);
		pending req = p;
		p.used = false;
		spin_unlock_bh(&queue_lock);
		if (!req.used)
			continue;
		install(&req.daddr, &req.saddr, req.family, req.gen);
		install(&req.saddr, &req.daddr, req.family, req.gen);
	}
}
work_struct install_work;

// A gen of -1 is this host's current generation.
void queue_install(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u16 family, int gen)
{
	spin_lock_bh(&queue_lock);
	if (gen < 0)
		gen = (int)generation;
	else if ((u32)gen > generation)
		generation = (u32)gen;
	for (pending &p : queue)
		if (!p.used) {
			p = {*daddr, *saddr, family, (u32)gen, true};
			break;
		}
	spin_unlock_bh(&queue_lock);
	schedule_work(&install_work);
}

int test_acquire(xfrm_state *x, xfrm_tmpl *, xfrm_policy *, int)
{
	printk(KERN_INFO "xfrmtest: acquire\n");
	queue_install(&x->id.daddr, &x->props.saddr, x->props.family, -1);
	return 0;
}

// The answering end of a negotiation: a packet under an SPI this host has no state for came
// from a host that acquired its states; the same pair is installed here, and the sender's
// retries get through. This packet is dropped meanwhile.
crypto_hash *answer_md5;
DEFINE_SPINLOCK(answer_lock);

// Only a packet made with the key starts a negotiation: a forged or damaged one would make
// this host replace its states. The header is at the data pointer, pulled.
bool made_with_key(sk_buff *skb)
{
	u8 *field = skb->data + DIGEST_AT;
	u8 got[DIGEST], want[DIGEST];
	memcpy(got, field, DIGEST);
	memset(field, 0, DIGEST);
	spin_lock(&answer_lock);
	int err = digest_with(answer_md5, skb, 0, want);
	spin_unlock(&answer_lock);
	memcpy(skb->data + DIGEST_AT, got, DIGEST);
	return !err && !memcmp(got, want, DIGEST);
}

bool answer_unknown_spi(sk_buff *skb, xfrm_address_t *daddr, xfrm_address_t *saddr, __be32 spi, u16 family)
{
	xfrm_state *x = xfrm_state_lookup(&init_net, daddr, spi, PROTO, family);
	if (x) {
		xfrm_state_put(x);
		return false;
	}
	int gen = generation_of(daddr, saddr, family, spi);
	if (gen < 0 || !made_with_key(skb))
		return false;
	printk(KERN_INFO "xfrmtest: answering spi 0x%x\n", ntohl(spi));
	queue_install(saddr, daddr, family, gen);
	return true;
}

int test_notify(xfrm_state *x, km_event *c)
{
	if (c->event != XFRM_MSG_EXPIRE)
		return 0;
	printk(KERN_INFO "xfrmtest: %s expiry of spi 0x%x\n", c->data ? "hard" : "soft", ntohl(x->id.spi));
	if (c->data) {
		int gen = generation_of(&x->id.daddr, &x->props.saddr, x->props.family, x->id.spi);
		spin_lock_bh(&queue_lock);
		if (gen >= 0 && (u32)gen >= generation && (u32)gen < MAX_GEN)
			generation = (u32)gen + 1;
		spin_unlock_bh(&queue_lock);
	}
	return 0;
}

int test_notify_policy(xfrm_policy *, int dir, km_event *c)
{
	printk(KERN_INFO "xfrmtest: policy event %u dir %d\n", c->event, dir);
	return 0;
}

// A policy protecting everything (action 0) or refusing everything (action 1) in the
// record's direction (byte 0), on the socket's own family.
xfrm_policy *test_compile_policy(sock *sk, int, u8 *data, int len, int *dir)
{
	if (len != 2 || data[0] > 1 || data[1] > 1) {
		*dir = -EINVAL;
		return nullptr;
	}
	xfrm_policy *pol = xfrm_policy_alloc(sock_net(sk), GFP_ATOMIC);
	if (!pol) {
		*dir = -ENOBUFS;
		return nullptr;
	}
	pol->family = sk->__sk_common.skc_family;
	pol->selector.family = pol->family;
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = XFRM_INF;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = XFRM_INF;
	pol->action = data[1];
	if (pol->action == XFRM_POLICY_ALLOW) {
		pol->xfrm_nr = 1;
		pol->xfrm_vec[0].id.proto = PROTO;
		pol->xfrm_vec[0].mode = XFRM_MODE_TRANSPORT;
		pol->xfrm_vec[0].reqid = REQID;
		pol->xfrm_vec[0].aalgos = pol->xfrm_vec[0].ealgos = pol->xfrm_vec[0].calgos = ~0u;
	}
	*dir = data[0];
	return pol;
}

xfrm_mgr test_km = {
	.list = {},
	.id = "xfrmtest",
	.notify = test_notify,
	.acquire = test_acquire,
	.compile_policy = test_compile_policy,
	.new_mapping = nullptr,
	.notify_policy = test_notify_policy,
	.report = nullptr,
	.migrate = nullptr,
};

// Protocol 253 received: its SPI finds the state.
int rcv4(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(test_hdr))) {
		kfree_skb(skb);
		return 0;
	}
	__be32 spi = reinterpret_cast<test_hdr *>(skb->data)->spi;
	iphdr *iph = ip_hdr(skb);
	if (answer_unknown_spi(skb, (xfrm_address_t *)&iph->daddr, (xfrm_address_t *)&iph->saddr, spi, AF_INET)) {
		kfree_skb(skb);
		return 0;
	}
	return xfrm4_rcv_encap(skb, PROTO, spi, 0);
}

int rcv6(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(test_hdr))) {
		kfree_skb(skb);
		return -1;
	}
	__be32 spi = reinterpret_cast<test_hdr *>(skb->data)->spi;
	ipv6hdr *ip6 = ipv6_hdr(skb);
	if (answer_unknown_spi(skb, (xfrm_address_t *)&ip6->daddr, (xfrm_address_t *)&ip6->saddr, spi, AF_INET6)) {
		kfree_skb(skb);
		return -1;
	}
	return xfrm6_rcv_spi(skb, PROTO, spi);
}

const net_protocol proto4 = {.handler = rcv4, .err_handler = nullptr, .gso_send_check = nullptr,
			     .gso_segment = nullptr, .gro_receive = nullptr, .gro_complete = nullptr,
			     .no_policy = 1, .netns_ok = 1};
const inet6_protocol proto6 = {.handler = rcv6, .err_handler = nullptr, .gso_send_check = nullptr,
			       .gso_segment = nullptr, .gro_receive = nullptr, .gro_complete = nullptr,
			       .flags = INET6_PROTO_NOPOLICY};

// Traffic to and from the port, in each direction and family, takes the transformation; so
// do echo messages with echo set (an ICMP flow's type is its source port in a selector).
xfrm_policy *port_policies[32];
int npolicies;

// A policy of the family with one template, its selector still matching everything.
xfrm_policy *new_policy(u16 family, u8 proto, u8 mode)
{
	xfrm_policy *pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	if (!pol)
		return nullptr;
	pol->family = family;
	pol->selector.family = family;
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = XFRM_INF;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = XFRM_INF;
	pol->xfrm_nr = 1;
	pol->xfrm_vec[0].id.proto = proto;
	pol->xfrm_vec[0].mode = mode;
	pol->xfrm_vec[0].reqid = REQID;
	pol->xfrm_vec[0].aalgos = pol->xfrm_vec[0].ealgos = pol->xfrm_vec[0].calgos = ~0u;
	return pol;
}

int insert_policy(int dir, xfrm_policy *pol)
{
	if (npolicies == (int)ARRAY_SIZE(port_policies)) {
		xfrm_pol_put(pol);
		return -ENOSPC;
	}
	int err = xfrm_policy_insert(dir, pol, 0);
	if (err) {
		xfrm_pol_put(pol);
		return err;
	}
	port_policies[npolicies++] = pol;
	return 0;
}

// A port of -1 is any.
int add_policy(u16 family, int dir, u8 proto, int sport, int dport)
{
	xfrm_policy *pol = new_policy(family, PROTO, XFRM_MODE_TRANSPORT);
	if (!pol)
		return -ENOMEM;
	pol->selector.proto = proto;
	if (sport >= 0) {
		pol->selector.sport = htons((u16)sport);
		pol->selector.sport_mask = htons(0xffff);
	}
	if (dport >= 0) {
		pol->selector.dport = htons((u16)dport);
		pol->selector.dport_mask = htons(0xffff);
	}
	return insert_policy(dir, pol);
}

// Route optimisation: packets from the home address to the correspondent carry the
// home-address option (destination options, 60), packets back the type-2 routing header (43).
// Both ends hold both states with the care-of address; the mobile node sends with the first
// and receives with the second, the correspondent the other way round.
int add_ro_policy(int dir, const xfrm_address_t *src, const xfrm_address_t *dst, u8 proto)
{
	xfrm_policy *pol = new_policy(AF_INET6, proto, XFRM_MODE_ROUTEOPTIMIZATION);
	if (!pol)
		return -ENOMEM;
	pol->selector.saddr = *src;
	pol->selector.prefixlen_s = 128;
	pol->selector.daddr = *dst;
	pol->selector.prefixlen_d = 128;
	return insert_policy(dir, pol);
}

int add_ro_state(u8 proto, const xfrm_address_t *daddr, const xfrm_address_t *saddr, const xfrm_address_t *coa)
{
	xfrm_state *x = new_state(daddr, saddr, proto, AF_INET6, XFRM_MODE_ROUTEOPTIMIZATION);
	if (!x)
		return -ENOMEM;
	x->coaddr = static_cast<xfrm_address_t *>(kmalloc(sizeof(*coa), GFP_KERNEL));
	if (x->coaddr)
		*x->coaddr = *coa;
	int err = x->coaddr ? xfrm_init_state(x) : -ENOMEM;
	if (!err)
		err = xfrm_state_add(x);
	if (err) {
		discard(x);
		return err;
	}
	return 0;
}

bool parse6(const char *text, xfrm_address_t *a)
{
	memset(a, 0, sizeof(*a));
	return text && in6_pton(text, -1, a->bytes, -1, nullptr) == 1;
}

// The state ESP-in-UDP packets from the peer find: port 4500's encapsulation, the kernel's
// replay window (ESP's sequence number is where the kernel reads it) and our digest.
int add_encap_state()
{
	if (!encap_local && !encap_peer)
		return 0;
	xfrm_address_t local{}, peer{};
	if (!encap_local || !encap_peer || in4_pton(encap_local, -1, local.bytes, -1, nullptr) != 1 ||
	    in4_pton(encap_peer, -1, peer.bytes, -1, nullptr) != 1)
		return -EINVAL;
	int err = xfrm_register_type(&esp_type, AF_INET);
	if (err)
		return err;
	xfrm_state *x = new_state(&local, &peer, IPPROTO_ESP, AF_INET, XFRM_MODE_TRANSPORT);
	if (!x)
		return -ENOMEM;
	x->id.spi = htonl(ENCAP_SPI);
	x->props.replay_window = 32;
	x->encap = static_cast<xfrm_encap_tmpl *>(kzalloc(sizeof(xfrm_encap_tmpl), GFP_KERNEL));
	if (x->encap) {
		x->encap->encap_type = UDP_ENCAP_ESPINUDP;
		x->encap->encap_sport = x->encap->encap_dport = htons(4500);
	}
	err = x->encap ? xfrm_init_state(x) : -ENOMEM;
	if (!err)
		err = xfrm_state_add(x);
	if (err)
		discard(x);
	return err;
}

// What a Mobile IPv6 daemon asking for an impossible state is told: a route-optimisation state
// must have SPI 0, and the two headers take no other mode.
void report_refused_ro_state(const char *what, u8 proto, u8 mode, u32 with_spi, const xfrm_address_t *daddr,
			     const xfrm_address_t *saddr)
{
	xfrm_state *x = new_state(daddr, saddr, proto, AF_INET6, mode);
	if (!x)
		return;
	x->id.spi = htonl(with_spi);
	printk(KERN_INFO "xfrmtest: %s: %d\n", what, xfrm_init_state(x));
	discard(x);
}

int add_route_optimisation()
{
	if (!mip6_role)
		return 0;
	bool mobile = !strcmp(mip6_role, "mn");
	xfrm_address_t home, coa, cn;
	if ((!mobile && strcmp(mip6_role, "cn")) || !parse6(home_text, &home) || !parse6(coa_text, &coa) ||
	    !parse6(cn_text, &cn))
		return -EINVAL;
	report_refused_ro_state("home-address state with spi 1", NEXTHDR_DEST, XFRM_MODE_ROUTEOPTIMIZATION, 1, &cn,
				&home);
	report_refused_ro_state("routing-header state in transport mode", NEXTHDR_ROUTING, XFRM_MODE_TRANSPORT, 0,
				&home, &cn);
	int err = add_ro_state(NEXTHDR_DEST, &cn, &home, &coa);
	if (!err)
		err = add_ro_state(NEXTHDR_ROUTING, &home, &cn, &coa);
	if (!err)
		err = add_ro_policy(mobile ? XFRM_POLICY_OUT : XFRM_POLICY_IN, &home, &cn, NEXTHDR_DEST);
	if (!err)
		err = add_ro_policy(mobile ? XFRM_POLICY_IN : XFRM_POLICY_OUT, &cn, &home, NEXTHDR_ROUTING);
	return err;
}

void remove_port_policies()
{
	while (npolicies) {
		xfrm_policy *pol = port_policies[--npolicies];
		xfrm_policy_delete(pol, pol->index & 7);
		xfrm_pol_put(pol);
	}
}

int add_port_policies()
{
	const u16 families[] = {AF_INET, AF_INET6};
	const int dirs[] = {XFRM_POLICY_OUT, XFRM_POLICY_IN};
	const int p = (int)port;
	for (u16 family : families)
		for (int dir : dirs) {
			int err = 0;
			if (port && ((err = add_policy(family, dir, 0, -1, p)) || (err = add_policy(family, dir, 0, p, -1))))
				return err;
			// Echo request and reply types: 8 and 0 for IPv4, 128 and 129 for IPv6.
			u8 proto = family == AF_INET ? IPPROTO_ICMP : NEXTHDR_ICMP;
			int request = family == AF_INET ? 8 : 128, reply = family == AF_INET ? 0 : 129;
			if (echo && ((err = add_policy(family, dir, proto, request, -1)) ||
				     (err = add_policy(family, dir, proto, reply, -1))))
				return err;
		}
	return 0;
}

void flush_states()
{
	xfrm_audit audit{};
	const u8 protos[] = {PROTO, NEXTHDR_DEST, NEXTHDR_ROUTING, IPPROTO_ESP};
	for (u8 proto : protos)
		xfrm_state_flush(&init_net, proto, &audit);
}

void unregister_esp()
{
	if (encap_local || encap_peer)
		xfrm_unregister_type(&esp_type, AF_INET);
}

// What a key manager's policy flush does: the database's policies go, sockets' own stay.
int flush_set(const char *, kernel_param *)
{
	xfrm_audit audit{};
	int err = xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, &audit);
	printk(KERN_INFO "xfrmtest: policies flushed: %d\n", err);
	return err;
}

int flush_get(char *buffer, kernel_param *) { return sprintf(buffer, "0"); }

// The digest's rate through the crypto API in kB/s, read from the md5_rate parameter: a page
// hashed over and over for half a second, as the transformation hashes packets.
int md5_rate_get(char *buffer, kernel_param *)
{
	crypto_hash *tfm = crypto_alloc_hash("md5", 0, 0);
	if (IS_ERR(tfm))
		return (int)PTR_ERR(tfm);
	void *page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page) {
		crypto_free_hash(tfm);
		return -ENOMEM;
	}
	hash_desc desc = {tfm, 0};
	scatterlist sg;
	u8 out[DIGEST];
	u32 pages = 0;
	unsigned long start = jiffies;
	int err = 0;
	while (!err && time_before(jiffies, start + HZ / 2)) {
		sg_init_one(&sg, page, PAGE_SIZE);
		err = crypto_hash_digest(&desc, &sg, PAGE_SIZE, out);
		pages++;
	}
	unsigned long elapsed = jiffies - start;
	kfree(page);
	crypto_free_hash(tfm);
	// Kilobytes of 1000 bytes, as network rates count them.
	return err ? err : sprintf(buffer, "%u", (u32)(pages * (PAGE_SIZE * HZ / 1000) / (elapsed ? elapsed : 1)));
}

int xfrmtest_init(void)
{
	INIT_WORK(&install_work, install_work_fn);
	size_t key_len = strlen(secret) + 1;
	key_bytes = static_cast<char *>(kmalloc(key_len, GFP_KERNEL));
	if (!key_bytes)
		return -ENOMEM;
	memcpy(key_bytes, secret, key_len);
	answer_md5 = crypto_alloc_hash("md5", 0, 0);
	if (IS_ERR(answer_md5)) {
		kfree(key_bytes);
		return (int)PTR_ERR(answer_md5);
	}
	int err = xfrm_register_type(&test_type, AF_INET);
	if (err)
		goto out_md5;
	if ((err = xfrm_register_type(&test_type, AF_INET6)))
		goto out_type4;
	if ((err = xfrm_register_mode(&transport4, AF_INET)))
		goto out_type6;
	if ((err = xfrm_register_mode(&transport6, AF_INET6)))
		goto out_mode4;
	if ((err = xfrm_register_mode(&ro6, AF_INET6)))
		goto out_mode6;
	if ((err = xfrm_register_km(&test_km)))
		goto out_ro;
	if ((err = inet_add_protocol(&proto4, PROTO)))
		goto out_km;
	if ((err = inet6_add_protocol(&proto6, PROTO)))
		goto out_proto4;
	if ((err = add_port_policies()) || (err = add_route_optimisation()) || (err = add_encap_state()))
		goto out_policies;
	printk(KERN_INFO "xfrmtest: ready, port %u\n", port);
	return 0;
out_policies:
	remove_port_policies();
	flush_states();
	unregister_esp();
	inet6_del_protocol(&proto6, PROTO);
out_proto4:
	inet_del_protocol(&proto4, PROTO);
out_km:
	xfrm_unregister_km(&test_km);
out_ro:
	xfrm_unregister_mode(&ro6, AF_INET6);
out_mode6:
	xfrm_unregister_mode(&transport6, AF_INET6);
out_mode4:
	xfrm_unregister_mode(&transport4, AF_INET);
out_type6:
	xfrm_unregister_type(&test_type, AF_INET6);
out_type4:
	xfrm_unregister_type(&test_type, AF_INET);
out_md5:
	crypto_free_hash(answer_md5);
	kfree(key_bytes);
	return err < 0 ? err : -EINVAL;
}

void xfrmtest_exit(void)
{
	remove_port_policies();
	flush_states();
	unregister_esp();
	flush_work(&install_work);
	inet6_del_protocol(&proto6, PROTO);
	inet_del_protocol(&proto4, PROTO);
	xfrm_unregister_km(&test_km);
	xfrm_unregister_mode(&ro6, AF_INET6);
	xfrm_unregister_mode(&transport6, AF_INET6);
	xfrm_unregister_mode(&transport4, AF_INET);
	xfrm_unregister_type(&test_type, AF_INET6);
	xfrm_unregister_type(&test_type, AF_INET);
	crypto_free_hash(answer_md5);
	kfree(key_bytes);
}

}  // namespace

module_param_call(flush, flush_set, flush_get, nullptr, 0200);
module_param_call(md5_rate, nullptr, md5_rate_get, nullptr, 0444);
module_init(xfrmtest_init);
module_exit(xfrmtest_exit);
MODULE_LICENSE("GPL");
