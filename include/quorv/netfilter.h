// The packet-filtering frame: hook lists run at fixed points of a packet's path, queue
// handlers and re-injection, per-family services, packet loggers and socket-option ranges.
#pragma once

#include <quorv/list.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/types.h>

struct module;
struct sock;
struct flowi;

extern "C" {

enum {
	NFPROTO_UNSPEC = 0,
	NFPROTO_IPV4 = 2,
	NFPROTO_ARP = 3,
	NFPROTO_BRIDGE = 7,
	NFPROTO_IPV6 = 10,
	NFPROTO_DECNET = 12,
	NFPROTO_NUMPROTO = 13,
};

enum nf_inet_hooks {
	NF_INET_PRE_ROUTING = 0,
	NF_INET_LOCAL_IN = 1,
	NF_INET_FORWARD = 2,
	NF_INET_LOCAL_OUT = 3,
	NF_INET_POST_ROUTING = 4,
	NF_INET_NUMHOOKS = 5,
};

#define NF_MAX_HOOKS 8
// The lowest priority: a threshold that skips no hook.
#define NF_IP_PRI_FIRST (-2147483647 - 1)

#define NF_DROP 0
#define NF_ACCEPT 1
#define NF_STOLEN 2
#define NF_QUEUE 3
#define NF_REPEAT 4
#define NF_STOP 5
#define NF_VERDICT_MASK 0x0000ffff
#define NF_VERDICT_QBITS 16
#define NF_QUEUE_NR(x) ((((x) << NF_VERDICT_QBITS) & 0xffff0000) | NF_QUEUE)

typedef unsigned int nf_hookfn(unsigned int hooknum, sk_buff *skb, const net_device *in,
			       const net_device *out, int (*okfn)(sk_buff *));

struct nf_hook_ops {
	list_head list;
	nf_hookfn *hook;
	module *owner;
	u8 pf;
	unsigned int hooknum;
	int priority;
};

struct nf_queue_entry;

struct nf_afinfo {
	unsigned short family;
	u16 (*checksum)(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
	u16 (*checksum_partial)(sk_buff *skb, unsigned int hook, unsigned int dataoff,
				unsigned int len, u8 protocol);
	int (*route)(void **dst, flowi *fl);
	void (*saveroute)(const sk_buff *skb, nf_queue_entry *entry);
	int (*reroute)(sk_buff *skb, const nf_queue_entry *entry);
	int route_key_size;
};

struct nf_queue_entry {
	list_head list;
	sk_buff *skb;
	unsigned int id;
	nf_hook_ops *elem;
	u8 pf;
	unsigned int hook;
	net_device *indev;
	net_device *outdev;
	int (*okfn)(sk_buff *);
};

struct nf_queue_handler {
	int (*outfn)(nf_queue_entry *entry, unsigned int queuenum);
	const char *name;
};

struct nf_loginfo {
	u8 type;
	union {
		struct {
			u32 copy_len;
			u16 group;
			u16 qthreshold;
		} ulog;
		struct {
			u8 level;
			u8 logflags;
		} log;
	} u;
};

typedef void nf_logfn(u8 pf, unsigned int hooknum, const sk_buff *skb, const net_device *in,
		      const net_device *out, const nf_loginfo *li, const char *prefix);

struct nf_logger {
	module *me;
	nf_logfn *logfn;
	const char *name;
	list_head list[NFPROTO_NUMPROTO];
};

struct nf_sockopt_ops {
	list_head list;
	u8 pf;
	int set_optmin;
	int set_optmax;
	int (*set)(sock *sk, int optval, void *user, unsigned int len);
	int (*compat_set)(sock *sk, int optval, void *user, unsigned int len);
	int get_optmin;
	int get_optmax;
	int (*get)(sock *sk, int optval, void *user, int *len);
	int (*compat_get)(sock *sk, int optval, void *user, int *len);
	module *owner;
};

extern list_head nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];
extern const struct nf_afinfo *nf_afinfo[NFPROTO_NUMPROTO];

int nf_register_hook(nf_hook_ops *reg);
void nf_unregister_hook(nf_hook_ops *reg);
int nf_register_hooks(nf_hook_ops *reg, unsigned int n);
void nf_unregister_hooks(nf_hook_ops *reg, unsigned int n);
int nf_hook_slow(u8 pf, unsigned int hook, sk_buff *skb, net_device *indev, net_device *outdev,
		 int (*okfn)(sk_buff *), int hook_thresh);
unsigned int nf_iterate(list_head *head, sk_buff *skb, unsigned int hook, const net_device *indev,
			const net_device *outdev, list_head **i, int (*okfn)(sk_buff *), int hook_thresh);
int nf_register_afinfo(const struct nf_afinfo *afinfo);

// How a family checks a transport checksum: a device's sum (from the data pointer on) against
// the payload after dataoff, and a software pass over len bytes after dataoff (0: it holds).
struct nf_csum_family {
	bool (*hardware_sum_holds)(sk_buff *skb, unsigned int dataoff, u8 protocol);
	__sum16 (*software_check)(sk_buff *skb, unsigned int dataoff, unsigned int len, u8 protocol);
};
// The checksum verification both families' afinfo give (0: it holds, and the buffer is marked
// so): a device's sum is trusted only for what was received; the partial form checks len
// bytes and leaves a device's sum to the whole form when they cover the whole payload.
__sum16 nf_csum_verify(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol,
		       const nf_csum_family *fam);
__sum16 nf_csum_verify_partial(sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
			       u8 protocol, const nf_csum_family *fam);
void nf_unregister_afinfo(const struct nf_afinfo *afinfo);
int skb_make_writable(sk_buff *skb, unsigned int writable_len);

extern void (*ip_ct_attach)(sk_buff *, sk_buff *);
void nf_ct_attach(sk_buff *new_skb, sk_buff *skb);
extern void (*nf_ct_destroy)(void *nfct);
void nf_conntrack_destroy(void *nfct);
// Set by address translation: turns an IPv4 flow decoded from a packet back into the flow
// before translation, for the IPsec policy checks.
extern void (*ip_nat_decode_session)(sk_buff *, flowi *);

int nf_register_queue_handler(u8 pf, const nf_queue_handler *qh);
int nf_unregister_queue_handler(u8 pf, const nf_queue_handler *qh);
void nf_unregister_queue_handlers(const nf_queue_handler *qh);
int nf_queue(sk_buff *skb, list_head *elem, u8 pf, unsigned int hook, net_device *indev,
	     net_device *outdev, int (*okfn)(sk_buff *), unsigned int queuenum);
void nf_reinject(nf_queue_entry *entry, unsigned int verdict);

int nf_log_register(u8 pf, nf_logger *logger);
void nf_log_unregister(nf_logger *logger);
int nf_log_bind_pf(u8 pf, const nf_logger *logger);
void nf_log_unbind_pf(u8 pf);
void nf_log_packet(u8 pf, unsigned int hooknum, const sk_buff *skb, const net_device *in,
		   const net_device *out, const nf_loginfo *li, const char *fmt, ...)
	__attribute__((format(printf, 7, 8)));
extern const nf_logger *nf_loggers[NFPROTO_NUMPROTO];

int nf_register_sockopt(nf_sockopt_ops *reg);
void nf_unregister_sockopt(nf_sockopt_ops *reg);
int nf_setsockopt(sock *sk, u8 pf, int optval, char *opt, unsigned int len);
int nf_getsockopt(sock *sk, u8 pf, int optval, char *opt, int *len);

void netfilter_init(void);
}

// With nothing registered for the point, the packet goes straight on.
inline int nf_hook_thresh(u8 pf, unsigned int hook, sk_buff *skb, net_device *indev,
			  net_device *outdev, int (*okfn)(sk_buff *), int thresh)
{
	if (list_empty(&nf_hooks[pf][hook]))
		return 1;
	return nf_hook_slow(pf, hook, skb, indev, outdev, okfn, thresh);
}

inline int NF_HOOK_THRESH(u8 pf, unsigned int hook, sk_buff *skb, net_device *in,
			  net_device *out, int (*okfn)(sk_buff *), int thresh)
{
	int ret = nf_hook_thresh(pf, hook, skb, in, out, okfn, thresh);
	if (ret == 1)
		ret = okfn(skb);
	return ret;
}

inline int NF_HOOK(u8 pf, unsigned int hook, sk_buff *skb, net_device *in, net_device *out,
		   int (*okfn)(sk_buff *))
{
	return NF_HOOK_THRESH(pf, hook, skb, in, out, okfn, NF_IP_PRI_FIRST);
}
