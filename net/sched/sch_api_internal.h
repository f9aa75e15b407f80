// Between the discipline registry, its netlink messages and the class messages.
#pragma once

#include <quorv/pkt_sched.h>

struct nlmsghdr;
struct rtattr;

extern "C" void qdisc_list_add(Qdisc *q);

Qdisc *qdisc_create(net_device *dev, netdev_queue *dev_queue, Qdisc *p, u32 parent, u32 handle,
		    rtattr **tca, int *errp);
int qdisc_change(Qdisc *sch, rtattr **tca);
// -ELOOP when p is q or lies below it (deeper than 7 levels counts as a loop).
int qdisc_check_loop(Qdisc *q, Qdisc *p, int depth);
int qdisc_graft(net_device *dev, Qdisc *parent, sk_buff *skb, nlmsghdr *n, u32 classid, Qdisc *new_q,
		Qdisc *old);
void notify_and_destroy(sk_buff *skb, nlmsghdr *n, u32 clid, Qdisc *old, Qdisc *new_q);
int qdisc_notify(sk_buff *oskb, nlmsghdr *n, u32 clid, Qdisc *old, Qdisc *new_q);

// Whether a request came from outside the initial namespace, where traffic control is not.
bool tc_foreign(const sk_buff *skb);
// The class messages' handlers, registered with the discipline ones.
void tclass_register(void);
// The room a notification is built in.
constexpr unsigned int tc_notify_size = 3680;
// Sends a notification to the traffic-control group, echoing to the sender when it asked.
int tc_send(sk_buff *skb, sk_buff *oskb, nlmsghdr *n);
