// The test module "xfrmtest": a stand-in, carried only by test archives, for the outside IPsec
// modules the kernel leaves to others. It registers a key manager (an acquire installs the
// states of both directions from the module's parameters; notices go to the kernel log; a
// socket's policy is compiled from a 2-byte record), the transport mode for IPv4 and IPv6, the
// route-optimisation mode for IPv6, and a transformation on the experimental protocol 253
// whose header carries the SPI, a sequence number and a keyed MD5 digest of the packet. With
// port set, traffic to and from that port is protected in both directions; with echo set, ICMP
// and ICMPv6 echo requests and replies are too (neighbour discovery stays plain).
#include <quorv/byteorder.h>
#include <quorv/crypto.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ip.h>
#include <quorv/ipv6.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/scatterlist.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>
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

}  // namespace
module_param(spi, uint, 0444);
module_param(port, uint, 0444);
module_param_named(key, secret, charp, 0444);
module_param(soft_bytes, uint, 0444);
module_param(hard_bytes, uint, 0444);
module_param(echo, bool, 0444);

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

// Per state: its digest and the received sequence numbers (a window of 32).
struct test_data {
	crypto_hash *md5;
	u32 last;
	u32 bitmap;
};

test_data *data_of(xfrm_state *x) { return static_cast<test_data *>(x->data); }

int icv_update(hash_desc *desc, scatterlist *sg, unsigned int nbytes) { return crypto_hash_update(desc, sg, nbytes); }

// The digest of the key and the packet from off on, the header's digest read as zero.
int digest(xfrm_state *x, sk_buff *skb, int off, u8 *out)
{
	hash_desc desc = {data_of(x)->md5, 0};
	scatterlist sg;
	int err = crypto_hash_init(&desc);
	if (err)
		return err;
	sg_init_one(&sg, secret, strlen(secret));
	err = crypto_hash_update(&desc, &sg, strlen(secret));
	if (!err)
		err = skb_icv_walk(skb, &desc, off, skb->len - off, icv_update);
	return err ? err : crypto_hash_final(&desc, out);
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

// The mode has left room for the header at the transport header and marked the next-header
// byte to redirect; the data pointer goes back to the network header.
int test_output(xfrm_state *x, sk_buff *skb)
{
	auto *h = reinterpret_cast<test_hdr *>(skb->transport_header);
	skb_push(skb, skb->data - skb->network_header);
	h->nexthdr = *skb->mac_header;
	*skb->mac_header = PROTO;
	h->hdrlen = sizeof(test_hdr) / 8 - 1;
	h->reserved = 0;
	h->pad = 0;
	h->spi = x->id.spi;
	h->seq = htonl(XFRM_SKB_CB(skb)->seq.output.low);
	memset(h->digest, 0, DIGEST);
	u8 sum[DIGEST];
	int err = digest(x, skb, (int)(skb->transport_header - skb->data), sum);
	if (!err)
		memcpy(h->digest, sum, DIGEST);
	return err;
}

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
int test_input(xfrm_state *x, sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(test_hdr)))
		return -EINVAL;
	auto *h = reinterpret_cast<test_hdr *>(skb->data);
	test_data *d = data_of(x);
	u32 seq = ntohl(h->seq);
	spin_lock(&x->lock);
	bool replay = replayed(d, seq);
	spin_unlock(&x->lock);
	if (replay) {
		printk(KERN_INFO "xfrmtest: replayed sequence %u dropped\n", seq);
		return -EINVAL;
	}
	u8 got[DIGEST], want[DIGEST];
	memcpy(got, h->digest, DIGEST);
	memset(h->digest, 0, DIGEST);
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
	u8 nexthdr = h->nexthdr;
	int ihl = (int)(skb->data - skb->network_header);
	skb_pull(skb, sizeof(test_hdr));
	skb->transport_header = skb->data - ihl;
	return nexthdr;
}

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
	bool used;
};
pending queue[16];
DEFINE_SPINLOCK(queue_lock);

// Both ends compute the same SPI for a direction, so each end's state meets the other's.
__be32 spi_for(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u16 family)
{
	u32 d = family == AF_INET6 ? daddr->bytes[15] : daddr->bytes[3];
	u32 s = family == AF_INET6 ? saddr->bytes[15] : saddr->bytes[3];
	return htonl(spi + (d << 8) + s + (family == AF_INET6 ? 0x10000 : 0));
}

void install(xfrm_address_t *daddr, xfrm_address_t *saddr, u16 family)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	if (!x)
		return;
	x->id.daddr = *daddr;
	x->id.spi = spi_for(daddr, saddr, family);
	x->id.proto = PROTO;
	x->props.saddr = *saddr;
	x->props.family = family;
	x->props.mode = XFRM_MODE_TRANSPORT;
	x->props.reqid = REQID;
	x->sel.family = family;
	x->lft.soft_byte_limit = soft_bytes ? soft_bytes : XFRM_INF;
	x->lft.hard_byte_limit = hard_bytes ? hard_bytes : XFRM_INF;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = XFRM_INF;
	int err = xfrm_init_state(x);
	// Protocol 253 states are known by their addresses: one being acquired is replaced.
	if (!err && (err = xfrm_state_add(x)) == -EEXIST)
		err = xfrm_state_update(x);
	if (err) {
		printk(KERN_INFO "xfrmtest: state spi 0x%x not installed: %d\n", ntohl(x->id.spi), err);
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return;
	}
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
		install(&req.daddr, &req.saddr, req.family);
		install(&req.saddr, &req.daddr, req.family);
	}
}
work_struct install_work;

void queue_install(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u16 family)
{
	spin_lock_bh(&queue_lock);
	for (pending &p : queue)
		if (!p.used) {
			p = {*daddr, *saddr, family, true};
			break;
		}
	spin_unlock_bh(&queue_lock);
	schedule_work(&install_work);
}

int test_acquire(xfrm_state *x, xfrm_tmpl *, xfrm_policy *, int)
{
	printk(KERN_INFO "xfrmtest: acquire\n");
	queue_install(&x->id.daddr, &x->props.saddr, x->props.family);
	return 0;
}

// The answering end of a negotiation: a packet under an SPI this host has no state for came
// from a host that acquired its states; the same pair is installed here, and the sender's
// retries get through. This packet is dropped meanwhile.
bool answer_unknown_spi(xfrm_address_t *daddr, xfrm_address_t *saddr, __be32 spi, u16 family)
{
	xfrm_state *x = xfrm_state_lookup(&init_net, daddr, spi, PROTO, family);
	if (x) {
		xfrm_state_put(x);
		return false;
	}
	if (spi != spi_for(daddr, saddr, family))
		return false;
	printk(KERN_INFO "xfrmtest: answering spi 0x%x\n", ntohl(spi));
	queue_install(saddr, daddr, family);
	return true;
}

int test_notify(xfrm_state *x, km_event *c)
{
	if (c->event == XFRM_MSG_EXPIRE)
		printk(KERN_INFO "xfrmtest: %s expiry of spi 0x%x\n", c->data ? "hard" : "soft", ntohl(x->id.spi));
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
	if (!pskb_may_pull(skb, 8)) {
		kfree_skb(skb);
		return 0;
	}
	__be32 spi = reinterpret_cast<test_hdr *>(skb->data)->spi;
	iphdr *iph = ip_hdr(skb);
	if (answer_unknown_spi((xfrm_address_t *)&iph->daddr, (xfrm_address_t *)&iph->saddr, spi, AF_INET)) {
		kfree_skb(skb);
		return 0;
	}
	return xfrm4_rcv_encap(skb, PROTO, spi, 0);
}

int rcv6(sk_buff *skb)
{
	if (!pskb_may_pull(skb, 8)) {
		kfree_skb(skb);
		return -1;
	}
	__be32 spi = reinterpret_cast<test_hdr *>(skb->data)->spi;
	ipv6hdr *ip6 = ipv6_hdr(skb);
	if (answer_unknown_spi((xfrm_address_t *)&ip6->daddr, (xfrm_address_t *)&ip6->saddr, spi, AF_INET6)) {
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

// A port of -1 is any.
int add_policy(u16 family, int dir, u8 proto, int sport, int dport)
{
	xfrm_policy *pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	if (!pol)
		return -ENOMEM;
	pol->family = family;
	pol->selector.family = family;
	pol->selector.proto = proto;
	if (sport >= 0) {
		pol->selector.sport = htons((u16)sport);
		pol->selector.sport_mask = htons(0xffff);
	}
	if (dport >= 0) {
		pol->selector.dport = htons((u16)dport);
		pol->selector.dport_mask = htons(0xffff);
	}
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = XFRM_INF;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = XFRM_INF;
	pol->xfrm_nr = 1;
	pol->xfrm_vec[0].id.proto = PROTO;
	pol->xfrm_vec[0].mode = XFRM_MODE_TRANSPORT;
	pol->xfrm_vec[0].reqid = REQID;
	pol->xfrm_vec[0].aalgos = pol->xfrm_vec[0].ealgos = pol->xfrm_vec[0].calgos = ~0u;
	int err = xfrm_policy_insert(dir, pol, 0);
	if (err) {
		xfrm_pol_put(pol);
		return err;
	}
	port_policies[npolicies++] = pol;
	return 0;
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

int xfrmtest_init(void)
{
	INIT_WORK(&install_work, install_work_fn);
	int err = xfrm_register_type(&test_type, AF_INET);
	if (err)
		return err;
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
	if ((err = add_port_policies()))
		goto out_policies;
	printk(KERN_INFO "xfrmtest: ready, port %u\n", port);
	return 0;
out_policies:
	remove_port_policies();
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
	return err < 0 ? err : -EINVAL;
}

void xfrmtest_exit(void)
{
	remove_port_policies();
	xfrm_audit audit{};
	xfrm_state_flush(&init_net, PROTO, &audit);
	flush_work(&install_work);
	inet6_del_protocol(&proto6, PROTO);
	inet_del_protocol(&proto4, PROTO);
	xfrm_unregister_km(&test_km);
	xfrm_unregister_mode(&ro6, AF_INET6);
	xfrm_unregister_mode(&transport6, AF_INET6);
	xfrm_unregister_mode(&transport4, AF_INET);
	xfrm_unregister_type(&test_type, AF_INET6);
	xfrm_unregister_type(&test_type, AF_INET);
}

}  // namespace

module_init(xfrmtest_init);
module_exit(xfrmtest_exit);
MODULE_LICENSE("GPL");
