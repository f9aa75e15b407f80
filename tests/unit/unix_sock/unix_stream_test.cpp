// A container's stream sends on local sockets: cut to what the beancounter's write reserve
// holds, and a non-blocking sender reserving for all it sends first.
#include "capable_host.h"
#include "fake_machine.h"
#include "ramfs_world.h"

#include <vector>

#include <quorv/af_unix.h>
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/idr.h>
#include <quorv/mm.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/workqueue.h>

namespace {

class UnixStream : public RamfsWorld {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		ramfs_up(0);
		host_set_capable(true);
		static bool once;
		if (!once) {
			num_physpages = 0x8000;
			INIT_LIST_HEAD(&ub_list_head);
			ub_init_early();
			__ub_init_defaults(200);
			idr_init_cache();
			ASSERT_EQ(net_ns_init(), 0);
			ASSERT_EQ(net_inuse_init(), 0);
			skb_init();
			ASSERT_EQ(sock_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(af_unix_init(), 0);
			once = true;
		}
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
		saved_mapnr = max_mapnr;
		max_mapnr = 0;
		saved_exec = current->exec_ub;
		ub = get_beancounter_byuid(101, 1);
		ASSERT_NE(ub, nullptr);
		for (ubparm &p : ub->ub_parms)
			p.barrier = p.limit = UB_MAXVALUE;
		current->exec_ub = ub;
	}
	void TearDown() override
	{
		for (int fd : fds)
			sys_close((unsigned int)fd);
		current->exec_ub = saved_exec;
		put_beancounter(ub);
		flush_scheduled_work();
		rcu_barrier();
		files_struct *f = current->files;
		current->files = saved_files;
		put_files_struct(f);
		ramfs_down();
		max_mapnr = saved_mapnr;
	}
	// Leaves room for exactly room more bytes of socket buffers in the container.
	void allow_othersockbuf(unsigned long room)
	{
		ubparm &p = ub->ub_parms[UB_OTHERSOCKBUF];
		p.barrier = p.limit = p.held + room;
	}
	long send(int fd, size_t len, unsigned int flags)
	{
		std::vector<unsigned char> data(len, 0x5a);
		return sys_sendto(fd, data.data(), len, flags, nullptr, 0);
	}
	long receive(int fd, size_t len, unsigned int flags)
	{
		std::vector<unsigned char> data(len);
		return sys_recvfrom(fd, data.data(), len, flags | MSG_DONTWAIT, nullptr, nullptr);
	}
	user_beancounter *ub;
	std::vector<int> fds;
	files_struct *saved_files;
	unsigned long saved_mapnr;
	user_beancounter *saved_exec;
};

TEST_F(UnixStream, ANonBlockingSendReservesAheadAndShrinksToTheReserveLeft)
{
	int sv[2];
	ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	fds = {sv[0], sv[1]};
	// Room for the charge of all of a 40000-byte send (65736 bytes) and a little more.
	allow_othersockbuf(skb_charge_size_const(40000) + 100);
	ASSERT_EQ(send(sv[0], 40000, MSG_DONTWAIT), 40000);
	// Three buffers took 3 * 16584 of the reservation; 15984 bytes stay reserved, too few for
	// another four-page buffer and too much to fall back to the smallest one.
	long more = send(sv[0], 15968, MSG_DONTWAIT);
	EXPECT_GT(more, 7776);
	EXPECT_LT(more, 15968);
	EXPECT_EQ(receive(sv[1], 40000, 0), 40000);
	EXPECT_EQ(receive(sv[1], 15968, MSG_PEEK), 7776) << "the buffer the reserve still held";
	EXPECT_GT(ub->ub_parms[UB_OTHERSOCKBUF].failcnt, 0u);
}

TEST_F(UnixStream, ChargeSizesAndTheLargestDataThatFitsThem)
{
	struct {
		unsigned long charge;
		unsigned int data;
	} cases[] = {{0, 0}, {skb_charge_size_const(0) - 1, 0}, {skb_charge_size_const(1632), 1632},
		     {skb_charge_size_const(1632) + 1000, 1632}, {skb_charge_size_const(15968), 15968},
		     {skb_charge_size_const(15968) - 1, 7776}, {skb_charge_size_const(7000), 7776}};
	for (auto &c : cases) {
		EXPECT_EQ(skb_charge_datalen(c.charge), c.data) << c.charge;
		if (c.data) {
			EXPECT_LE(skb_charge_size_const(c.data), c.charge) << c.charge;
		}
	}
	EXPECT_EQ(skb_charge_size_const(1632), 2248u);
	EXPECT_EQ(skb_charge_size_const(15969), 32968u) << "one byte more than four pages hold";
}

}  // namespace
