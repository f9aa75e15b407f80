// Arbitrary flow-label requests (with the option block after them) and RFC 2292 option blocks
// from two UDP sockets of family 10 on lo, datagrams between them sent with chosen flow
// information and control data and read back with theirs, and steps of the clock that expire
// labels. Whatever they hold, each is taken, refused or dropped, and once both sockets are
// closed no socket holds a label any more.
//
// Input: records, each a control byte (bits 0-1: a flow-label request, an option block, a
// send, a receive; bit 2: which socket; bit 3: the caller administers the network; bits 4-7:
// clock steps of a second before it), a length byte and that many bytes of body. A request
// is the 32-byte record (zero-filled) and the options after it; a label it gets is noted. A
// send's body is its flow information (the first byte picks a noted label instead when
// bit 7 of the second is set) and then its control data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capable_host.h"
#include "inet6_fuzz.h"

#include <quorv/byteorder.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_sock.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>

namespace {

constexpr u16 PORTS[2] = {7000, 7001};

sockaddr_in6 loopback(u16 port)
{
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_port = htons(port);
	a.sin6_addr.s6_addr[15] = 1;
	return a;
}

// The first sends with its flow information, the second receives it.
socket *bound(int which)
{
	socket *s;
	if (sock_create_kern(AF_INET6, SOCK_DGRAM, 0, &s))
		abort();
	sockaddr_in6 a = loopback(PORTS[which]);
	if (kernel_bind(s, (sockaddr *)&a, sizeof(a)))
		abort();
	int one = 1;
	kernel_setsockopt(s, SOL_IPV6, which ? IPV6_FLOWINFO : IPV6_FLOWINFO_SEND, (char *)&one, sizeof(one));
	return s;
}

void request(socket *s, const uint8_t *body, size_t len, std::vector<__be32> &labels)
{
	std::vector<uint8_t> value(sizeof(in6_flowlabel_req) > len ? sizeof(in6_flowlabel_req) : len, 0);
	memcpy(value.data(), body, len);
	if (kernel_setsockopt(s, SOL_IPV6, IPV6_FLOWLABEL_MGR, (char *)value.data(), (unsigned)value.size()))
		return;
	in6_flowlabel_req freq;
	memcpy(&freq, value.data(), sizeof(freq));
	if (freq.flr_label)
		labels.push_back(freq.flr_label);
}

void send(socket *s, int which, const uint8_t *body, size_t len, const std::vector<__be32> &labels)
{
	sockaddr_in6 to = loopback(PORTS[!which]);
	if (len >= 4)
		memcpy(&to.sin6_flowinfo, body, 4);
	if (len >= 2 && (body[1] & 0x80) && !labels.empty())
		to.sin6_flowinfo = labels[body[0] % labels.size()];
	std::vector<uint8_t> control(len > 4 ? body + 4 : body, body + len);
	char payload[8] = "payload";
	kvec v = {payload, sizeof(payload)};
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	msg.msg_control = control.empty() ? nullptr : control.data();
	msg.msg_controllen = control.size();
	msg.msg_flags = MSG_DONTWAIT;
	kernel_sendmsg(s, &msg, &v, 1, sizeof(payload));
}

void receive(socket *s)
{
	char payload[64], control[256];
	sockaddr_in6 from;
	kvec v = {payload, sizeof(payload)};
	msghdr msg = {};
	msg.msg_name = &from;
	msg.msg_namelen = sizeof(from);
	msg.msg_control = control;
	msg.msg_controllen = sizeof(control);
	kernel_recvmsg(s, &msg, &v, 1, sizeof(payload), MSG_DONTWAIT);
}

// No socket holds any label it took: a lookup's own hold is the only one.
void check_released(const std::vector<__be32> &labels)
{
	for (__be32 label : labels) {
		ip6_flowlabel *fl = fl_lookup(&init_net, label);
		if (!fl)
			continue;
		if (__atomic_load_n(&fl->users.counter, __ATOMIC_SEQ_CST) != 1)
			abort();
		fl_release(fl);
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		if (!inet6_fuzz::world_up())
			abort();
		ready = true;
	}
	socket *socks[2] = {bound(0), bound(1)};
	std::vector<__be32> labels;
	net_fuzz::each_record(data, size, HZ, [&](uint8_t control, const uint8_t *body, size_t len) {
		host_set_capable((control & 8) != 0);
		int which = (control >> 2) & 1;
		switch (control & 3) {
		case 0:
			request(socks[which], body, len, labels);
			break;
		case 1:
			kernel_setsockopt(socks[which], SOL_IPV6, IPV6_2292PKTOPTIONS, (char *)body, (unsigned)len);
			break;
		case 2:
			send(socks[which], which, body, len, labels);
			break;
		default:
			receive(socks[which]);
		}
	});
	host_set_capable(true);
	sock_release(socks[0]);
	sock_release(socks[1]);
	check_released(labels);
	return 0;
}
