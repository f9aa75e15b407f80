// Netlink through the socket calls on a real sockfs: a kernel socket whose input runs the
// standard request loop, its acknowledgements, dumps that resume as the reader makes room,
// broadcasts to group members, receivers' filters and the uevent socket's datagrams.
#include "netlink_world.h"
#include "nl_message.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_sched.h"

#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/filter.h>
#include <quorv/kobject.h>
#include <quorv/netlink.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/syscalls.h>
#include <quorv/workqueue.h>

namespace {

const int kUnit = 20;
const u16 kOk = 16, kRefused = 17, kDump = 18;

std::vector<u16> handled;
int dump_entries;

// Each chunk takes as many 1000-byte entries as fit; args[0] is where the next one starts.
int dump_entries_fn(sk_buff *skb, netlink_callback *cb)
{
	int start = (int)cb->args[0];
	for (; cb->args[0] < dump_entries; cb->args[0]++) {
		nlmsghdr *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, kDump, 1000,
					  NLM_F_MULTI);
		if (!nlh)
			break;
		memset(nlmsg_data(nlh), 0, 1000);
		*(int *)nlmsg_data(nlh) = (int)cb->args[0];
	}
	return (int)cb->args[0] > start ? (int)skb->len : 0;
}

int handle(sk_buff *skb, nlmsghdr *nlh)
{
	handled.push_back(nlh->nlmsg_type);
	switch (nlh->nlmsg_type) {
	case kOk:
		return 0;
	case kDump:
		return netlink_dump_start(skb->sk, skb, nlh, dump_entries_fn, nullptr);
	default:
		return -EPERM;
	}
}

void input(sk_buff *skb) { netlink_rcv_skb(skb, handle); }

class NetlinkTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		ksk = netlink_kernel_create(&init_net, kUnit, 0, input, nullptr, nullptr);
		ASSERT_NE(ksk, nullptr);
		handled.clear();
	}
	void TearDown() override
	{
		netlink_kernel_release(ksk);
		NetlinkWorld::TearDown();
	}
	int user_socket() { return NetlinkWorld::user_socket(kUnit); }
	sock *ksk;
};

std::vector<unsigned char> request(u16 type, u16 flags, u32 seq, size_t payload = 0)
{
	std::vector<unsigned char> m(NLMSG_ALIGN(16 + payload), 0xab);
	nlmsghdr h = {(u32)(16 + payload), type, flags, seq, 0};
	memcpy(m.data(), &h, sizeof(h));
	return m;
}

nlmsghdr header_at(const std::vector<unsigned char> &buf, size_t off = 0)
{
	nlmsghdr h;
	memcpy(&h, buf.data() + off, sizeof(h));
	return h;
}

struct AckCase {
	u16 type;
	u16 flags;
	size_t payload;
	bool answered;
	int error;
	u32 len;  // of the answer
};

class NetlinkAck : public NetlinkTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(NetlinkAck, AnswersAsAskedOrOnError)
{
	const AckCase &c = GetParam();
	int fd = user_socket();
	auto req = request(c.type, c.flags, 77, c.payload);
	ASSERT_EQ(send_to_kernel(fd, req), (long)req.size());
	auto reply = receive(fd);
	if (!c.answered) {
		EXPECT_TRUE(reply.empty());
		sys_close(fd);
		return;
	}
	ASSERT_GE(reply.size(), 36u);
	nlmsghdr h = header_at(reply);
	EXPECT_EQ(h.nlmsg_type, NLMSG_ERROR);
	EXPECT_EQ(h.nlmsg_len, c.len);
	EXPECT_EQ(h.nlmsg_seq, 77u);
	EXPECT_EQ(h.nlmsg_flags, 0);
	EXPECT_EQ(reply.size(), NLMSG_ALIGN(c.len));
	int err;
	memcpy(&err, reply.data() + 16, 4);
	EXPECT_EQ(err, c.error);
	// The request comes back: its header alone for success, all of it for an error.
	size_t copied = c.error ? 16 + c.payload : 16;
	EXPECT_EQ(memcmp(reply.data() + 20, req.data(), copied), 0);
	sys_close(fd);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, NetlinkAck,
	::testing::Values(AckCase{kOk, NLM_F_REQUEST | NLM_F_ACK, 8, true, 0, 36},
			  AckCase{kOk, NLM_F_REQUEST, 8, false, 0, 0},
			  AckCase{kRefused, NLM_F_REQUEST, 8, true, -EPERM, 16 + 4 + 24},
			  AckCase{kRefused, NLM_F_REQUEST | NLM_F_ACK, 3, true, -EPERM, 16 + 4 + 19},
			  // Not a request, or a control type: nobody looks at it, so error 0.
			  AckCase{kRefused, NLM_F_ACK, 0, true, 0, 36},
			  AckCase{NLMSG_NOOP, NLM_F_REQUEST | NLM_F_ACK, 0, true, 0, 36}));

// A request's attributes start behind its fixed header rounded up to four bytes; a message too
// short for the header is refused before any attribute is read.
TEST(NlmsgParse, AttributesFollowTheAlignedFixedHeader)
{
	const nla_policy policy[3] = {{}, {NLA_U32, 0}, {NLA_U32, 0}};
	const unsigned char fixed[5] = {1, 2, 3, 4, 5};
	const u32 value = 7;
	const u16 half = 1;
	struct {
		const char *what;
		std::vector<unsigned char> msg;
		int result;
		bool has_first, has_second;
	} cases[] = {
		{"header alone", nl_message(16, 0, fixed, sizeof(fixed)).done(), 0, false, false},
		{"one attribute", nl_message(16, 0, fixed, sizeof(fixed)).attr(1, &value, 4).done(), 0, true, false},
		{"a type beyond the policy is skipped", nl_message(16, 0, fixed, sizeof(fixed)).attr(3, &value, 4).attr(2, &value, 4).done(),
		 0, false, true},
		{"a short value", nl_message(16, 0, fixed, sizeof(fixed)).attr(1, &half, 2).done(), -ERANGE, false, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		nlattr *tb[3];
		auto *nlh = (nlmsghdr *)c.msg.data();
		EXPECT_EQ(nlmsg_parse(nlh, sizeof(fixed), tb, 2, policy), c.result);
		if (c.result)
			continue;
		EXPECT_EQ(tb[1] != nullptr, c.has_first);
		EXPECT_EQ(tb[2] != nullptr, c.has_second);
		if (c.has_first) {
			EXPECT_EQ(memcmp(nla_data(tb[1]), &value, 4), 0);
		}
	}
	// Four bytes of a five-byte header: refused.
	auto msg = nl_message(16, 0, fixed, sizeof(fixed)).attr(1, &value, 4).done();
	auto *nlh = (nlmsghdr *)msg.data();
	nlh->nlmsg_len = NLMSG_HDRLEN + 4;
	nlattr *tb[3];
	EXPECT_EQ(nlmsg_parse(nlh, sizeof(fixed), tb, 2, policy), -EINVAL);
}

TEST_F(NetlinkTest, TheInputLoopStopsAtABrokenFrame)
{
	struct {
		const char *what;
		std::vector<unsigned char> tail;
		std::vector<u16> want;
	} cases[] = {
		{"a short tail", std::vector<unsigned char>(15, 0), {kOk, kOk}},
		{"a length past the end", request(kOk, NLM_F_REQUEST, 3, 64), {kOk, kOk}},
		{"a length below the header",
		 [] {
			 auto m = request(kOk, NLM_F_REQUEST, 3);
			 m[0] = 15;
			 return m;
		 }(),
		 {kOk, kOk}},
		{"one more good one", request(kOk, NLM_F_REQUEST, 3), {kOk, kOk, kOk}},
	};
	for (auto &c : cases) {
		handled.clear();
		int fd = user_socket();
		std::vector<unsigned char> buf = request(kOk, NLM_F_REQUEST, 1, 5);  // padded to 24
		auto second = request(kOk, NLM_F_REQUEST, 2);
		buf.insert(buf.end(), second.begin(), second.end());
		if (std::string(c.what) == "a length past the end")
			c.tail.resize(40);  // says 80, holds 40
		buf.insert(buf.end(), c.tail.begin(), c.tail.end());
		ASSERT_EQ(send_to_kernel(fd, buf), (long)buf.size());
		EXPECT_EQ(handled, c.want) << c.what;
		EXPECT_TRUE(receive(fd).empty()) << c.what;
		sys_close(fd);
	}
}

TEST_F(NetlinkTest, ADumpResumesAsTheReaderMakesRoom)
{
	int fd = user_socket();
	// Room for about two chunks: the rest must wait for the reader.
	int rcvbuf = 4096;
	ASSERT_EQ(sys_setsockopt(fd, SOL_SOCKET, 8 /* SO_RCVBUF */, (char *)&rcvbuf, sizeof(rcvbuf)), 0);
	dump_entries = 12;
	auto req = request(kDump, NLM_F_REQUEST | NLM_F_DUMP, 9);
	ASSERT_EQ(send_to_kernel(fd, req), (long)req.size());
	// A second dump while the first runs is refused.
	ASSERT_EQ(send_to_kernel(fd, request(kDump, NLM_F_REQUEST, 10)), 16);
	std::vector<int> seen;
	bool busy = false, done = false;
	int chunks = 0;
	for (std::vector<unsigned char> chunk; !(chunk = receive(fd)).empty();) {
		chunks++;
		for (size_t off = 0; off < chunk.size();) {
			nlmsghdr h = header_at(chunk, off);
			ASSERT_GE(h.nlmsg_len, 16u);
			if (h.nlmsg_type == NLMSG_ERROR) {
				int err;
				memcpy(&err, chunk.data() + off + 16, 4);
				EXPECT_EQ(err, -EBUSY);
				busy = true;
			} else if (h.nlmsg_type == NLMSG_DONE) {
				EXPECT_EQ(h.nlmsg_flags, NLM_F_MULTI);
				EXPECT_EQ(h.nlmsg_seq, 9u);
				EXPECT_EQ(h.nlmsg_len, 20u);
				done = true;
			} else {
				EXPECT_EQ(h.nlmsg_type, kDump);
				EXPECT_EQ(h.nlmsg_flags, NLM_F_MULTI);
				int idx;
				memcpy(&idx, chunk.data() + off + 16, 4);
				seen.push_back(idx);
			}
			off += NLMSG_ALIGN(h.nlmsg_len);
		}
	}
	std::vector<int> want;
	for (int i = 0; i < dump_entries; i++)
		want.push_back(i);
	EXPECT_EQ(seen, want);
	EXPECT_TRUE(busy);
	EXPECT_TRUE(done);
	EXPECT_GT(chunks, 4) << "entries came in 3680-byte chunks";
	sys_close(fd);
}

TEST_F(NetlinkTest, BroadcastReachesTheGroupsMembersOnly)
{
	int a = user_socket(), b = user_socket(), c = user_socket();
	sockaddr_nl in_3 = {AF_NETLINK, 0, 0, 1U << 2};
	ASSERT_EQ(sys_bind(a, (sockaddr *)&in_3, sizeof(in_3)), 0);
	// Bound first: a broadcast from the kernel leaves out port 0.
	sockaddr_nl any = {AF_NETLINK, 0, 0, 0};
	ASSERT_EQ(sys_bind(b, (sockaddr *)&any, sizeof(any)), 0);
	ASSERT_EQ(sys_bind(c, (sockaddr *)&any, sizeof(any)), 0);
	int group = 3;
	ASSERT_EQ(sys_setsockopt(b, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, (char *)&group, sizeof(group)), 0);
	group = 33;
	EXPECT_EQ(sys_setsockopt(c, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, (char *)&group, sizeof(group)),
		  -EINVAL);
	EXPECT_TRUE(netlink_has_listeners(ksk, 3));
	EXPECT_FALSE(netlink_has_listeners(ksk, 4));

	sk_buff *skb = nlmsg_new(4, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	__nlmsg_put(skb, 0, 5, kOk, 4, 0);
	NETLINK_CB(skb)->dst_group = 3;
	EXPECT_EQ(netlink_broadcast(ksk, skb, 0, 3, GFP_KERNEL), 0);
	for (int fd : {a, b}) {
		sockaddr_nl from = {};
		int len = sizeof(from);
		char buf[64];
		EXPECT_EQ(sys_recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, (sockaddr *)&from, &len), 20);
		EXPECT_EQ(from.nl_groups, 1U << 2) << "the group it came to";
		EXPECT_EQ(from.nl_pid, 0u);
	}
	EXPECT_TRUE(receive(c).empty());

	// Leaving the group: nobody hears the next one.
	group = 3;
	ASSERT_EQ(sys_setsockopt(b, SOL_NETLINK, NETLINK_DROP_MEMBERSHIP, (char *)&group, sizeof(group)), 0);
	sockaddr_nl own = {};
	int own_len = sizeof(own);
	ASSERT_EQ(sys_getsockname(a, (sockaddr *)&own, &own_len), 0);
	own.nl_groups = 0;
	ASSERT_EQ(sys_bind(a, (sockaddr *)&own, sizeof(own)), 0);
	EXPECT_FALSE(netlink_has_listeners(ksk, 3));
	skb = nlmsg_new(4, GFP_KERNEL);
	__nlmsg_put(skb, 0, 6, kOk, 4, 0);
	EXPECT_EQ(netlink_broadcast(ksk, skb, 0, 3, GFP_KERNEL), -ESRCH);
	for (int fd : {a, b, c})
		sys_close(fd);
}

// Attaches a program that keeps that many bytes of each datagram (0 drops it).
void keep_bytes(int fd, u32 keep)
{
	sock_filter ret = {0x06, 0, 0, keep};
	sock_fprog prog = {1, &ret};
	ASSERT_EQ(sys_setsockopt(fd, SOL_SOCKET, 26, (char *)&prog, sizeof(prog)), 0);
}

u32 port_of(int fd)
{
	sockaddr_nl own = {};
	int len = sizeof(own);
	EXPECT_EQ(sys_getsockname(fd, (sockaddr *)&own, &len), 0);
	return own.nl_pid;
}

sk_buff *message(u32 seq, int payload)
{
	sk_buff *skb = nlmsg_new((size_t)payload, GFP_KERNEL);
	if (skb)
		memset(nlmsg_data(__nlmsg_put(skb, 0, seq, kOk, payload, 0)), 0x5a, (size_t)payload);
	return skb;
}

TEST_F(NetlinkTest, AReceiversFilterDropsOrTrimsOnlyItsOwnCopy)
{
	int whole = user_socket(), trimmed = user_socket(), deaf = user_socket();
	// The multicast list is walked newest member first: the trimming receiver comes before
	// the one that wants the whole message, and gets the sender's own buffer if anyone does.
	sockaddr_nl in_3 = {AF_NETLINK, 0, 0, 1U << 2};
	ASSERT_EQ(sys_bind(whole, (sockaddr *)&in_3, sizeof(in_3)), 0);
	ASSERT_EQ(sys_bind(trimmed, (sockaddr *)&in_3, sizeof(in_3)), 0);
	sockaddr_nl any = {AF_NETLINK, 0, 0, 0};
	ASSERT_EQ(sys_bind(deaf, (sockaddr *)&any, sizeof(any)), 0);
	keep_bytes(trimmed, 20);
	keep_bytes(deaf, 0);

	sk_buff *skb = message(7, 40);
	ASSERT_NE(skb, nullptr);
	NETLINK_CB(skb)->dst_group = 3;
	EXPECT_EQ(netlink_broadcast(ksk, skb, 0, 3, GFP_KERNEL), 0);
	EXPECT_EQ(receive(trimmed).size(), 20u);
	EXPECT_EQ(receive(whole).size(), 56u) << "another receiver's filter cut this one's message";

	// Unicast: a dropping filter swallows the message, and the sender sees it delivered.
	skb = message(8, 40);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(netlink_unicast(ksk, skb, port_of(deaf), MSG_DONTWAIT), 56);
	EXPECT_TRUE(receive(deaf).empty());
	skb = message(9, 40);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(netlink_unicast(ksk, skb, port_of(trimmed), MSG_DONTWAIT), 20) << "what was queued";
	EXPECT_EQ(receive(trimmed).size(), 20u);
	for (int fd : {whole, trimmed, deaf})
		sys_close(fd);
}

TEST_F(NetlinkTest, AReaderWhoseFilterDropsEverythingGetsNoDumpChunk)
{
	int fd = user_socket();
	keep_bytes(fd, 0);
	dump_entries = 3;
	ASSERT_GT(send_to_kernel(fd, request(kDump, NLM_F_REQUEST, 1)), 0);
	EXPECT_TRUE(receive(fd).empty());
	sys_close(fd);
}

TEST_F(NetlinkTest, AUeventIsOneDatagramOfItsHeaderAndVariables)
{
	if (!uevent_sock) {
		ASSERT_EQ(kobject_uevent_init(), 0);
	}
	int fd = NetlinkWorld::user_socket(NETLINK_KOBJECT_UEVENT);
	// Anyone may listen.
	host_set_capable(false);
	sockaddr_nl group_1 = {AF_NETLINK, 0, 0, 1};
	EXPECT_EQ(sys_bind(fd, (sockaddr *)&group_1, sizeof(group_1)), 0);
	host_set_capable(true);

	kset subsystem = {};
	subsystem.kobj.name = (char *)"foo";
	kobject obj = {};
	obj.name = (char *)"x";
	obj.kset = &subsystem;
	ASSERT_EQ(kobject_uevent(&obj, KOBJ_ADD), 0);
	const char head[] = "add@/x\0ACTION=add\0DEVPATH=/x\0SUBSYSTEM=foo\0SEQNUM=";
	std::string want(head, sizeof(head) - 1);
	want += std::to_string(uevent_seqnum);
	want += '\0';
	std::vector<unsigned char> got = receive(fd);
	EXPECT_EQ(std::string(got.begin(), got.end()), want);
	sys_close(fd);
}

// A container with room for one queued message: a blocking send to a reader whose queue is not
// full sleeps until the reader frees space, then queues (it used to retry at once, spinning).
TEST_F(NetlinkTest, ASendShortOfTheContainersRoomSleepsUntilTheReaderFreesSpace)
{
	static bool ub_ready;
	user_beancounter *saved = current->exec_ub;
	if (!ub_ready) {
		INIT_LIST_HEAD(&ub_list_head);
		ub_init_early();
		num_physpages = 0x8000;
		__ub_init_defaults(200);
		ub_ready = true;
	}
	user_beancounter *ub = get_beancounter_byuid(601, 1);
	ASSERT_NE(ub, nullptr);
	for (ubparm &p : ub->ub_parms)
		p.barrier = p.limit = UB_MAXVALUE;
	current->exec_ub = ub;
	int reader = user_socket(), writer = user_socket();
	current->exec_ub = saved;
	sockaddr_nl any = {AF_NETLINK, 0, 0, 0};
	ASSERT_EQ(sys_bind(reader, (sockaddr *)&any, sizeof(any)), 0);
	sockaddr_nl to = {};
	int to_len = sizeof(to);
	ASSERT_EQ(sys_getsockname(reader, (sockaddr *)&to, &to_len), 0);
	std::vector<unsigned char> first = request(kOk, 0, 1, 100), second = request(kOk, 0, 2, 100);
	ASSERT_EQ(sys_sendto(writer, first.data(), first.size(), 0, (sockaddr *)&to, sizeof(to)),
		  (long)first.size());
	ubparm &room = ub->ub_parms[UB_OTHERSOCKBUF];
	ASSERT_GT(room.held, 0u);
	room.barrier = room.held;  // no room for a second message

	files_struct *files = current->files;
	long sent = 0;
	fake_task *t = fake_task_start("sender", [&] {
		current->files = files;
		sent = sys_sendto(writer, second.data(), second.size(), 0, (sockaddr *)&to, sizeof(to));
	});
	task_struct *task = fake_task_struct(t);
	// Bounded only so that a sender that never sleeps ends the test, by a signal.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (!fake_task_sleeping(task) && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	bool slept = fake_task_sleeping(task);
	EXPECT_TRUE(slept) << "the sender never waited";
	if (!slept)
		fake_task_set_signal(task, true);
	EXPECT_EQ(header_at(receive(reader)).nlmsg_seq, 1u);
	fake_task_wait_ended(t);
	fake_task_set_signal(task, false);
	fake_task_free(t);
	EXPECT_EQ(sent, (long)second.size());
	EXPECT_EQ(header_at(receive(reader)).nlmsg_seq, 2u);
	sys_close(writer);
	sys_close(reader);
	EXPECT_EQ(room.held, 0u);
	put_beancounter(ub);
	// The beancounter goes after a grace period: before the next case resets the machine.
	flush_scheduled_work();
	rcu_barrier();
}

// Crafted pids may lengthen one chain, but a table at its largest size is left as it is.
TEST_F(NetlinkTest, APortTableAtItsLargestIsNotReseededWhenItCannotGrow)
{
	const int unused = 29;
	nl_pid_hash *hash = &nl_table[unused].hash;
	std::vector<int> fds;
	u32 next = 1;
	auto bind_next = [&] {
		int fd = NetlinkWorld::user_socket(unused);
		sockaddr_nl a = {AF_NETLINK, 0, next++, 0};
		EXPECT_EQ(sys_bind(fd, (sockaddr *)&a, sizeof(a)), 0);
		fds.push_back(fd);
	};
	for (int i = 0; i < 3; i++)
		bind_next();  // the third doubles the table
	unsigned int saved_max = hash->max_shift;
	hash->max_shift = hash->shift;
	while (hash->entries < 2u << hash->shift)
		bind_next();  // chains now average more than one
	hash->rehash_time = jiffies - 1;
	unsigned long due = hash->rehash_time;
	for (int i = 0; i < 30; i++)
		bind_next();
	EXPECT_EQ(hash->shift, hash->max_shift);
	EXPECT_EQ(hash->rehash_time, due) << "re-seeded instead of growing";
	hash->max_shift = saved_max;
	for (int fd : fds)
		sys_close(fd);
}

}  // namespace
