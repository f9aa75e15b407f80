// A real sockfs beside a ramfs root, the netlink family started with routing and generic
// netlink, and a descriptor table of the test's own: netlink through the socket calls.
#pragma once

#include "capable_host.h"
#include "fake_machine.h"
#include "ramfs_world.h"

#include <vector>

#include <quorv/mm.h>

#include <quorv/fdtable.h>
#include <quorv/genetlink.h>
#include <quorv/idr.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/syscalls.h>

#include "../../../net/netlink/af_netlink.h"

class NetlinkWorld : public RamfsWorld {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		ramfs_up(0);
		host_set_capable(true);
		static bool once;
		if (!once) {
			idr_init_cache();
			ASSERT_EQ(net_ns_init(), 0);
			ASSERT_EQ(net_inuse_init(), 0);
			skb_init();
			ASSERT_EQ(sock_init(), 0);
			ASSERT_EQ(netlink_proto_init(), 0);
			ASSERT_EQ(genl_init(), 0);
			once = true;
		}
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
		// The simulated memory map has no descriptors for host memory, so bit waits on
		// host words (socket and ramfs inodes going away) must not take them for frames.
		saved_mapnr = max_mapnr;
		max_mapnr = 0;
	}
	void TearDown() override
	{
		files_struct *f = current->files;
		current->files = saved_files;
		put_files_struct(f);
		ramfs_down();
		max_mapnr = saved_mapnr;
	}
	int user_socket(int protocol)
	{
		int fd = (int)sys_socket(AF_NETLINK, SOCK_RAW, protocol);
		EXPECT_GE(fd, 0);
		return fd;
	}
	long send_to_kernel(int fd, const std::vector<unsigned char> &msg)
	{
		sockaddr_nl to = {AF_NETLINK, 0, 0, 0};
		return sys_sendto(fd, (void *)msg.data(), msg.size(), 0, (sockaddr *)&to, sizeof(to));
	}
	// The next datagram, or empty when none is queued.
	std::vector<unsigned char> receive(int fd, size_t room = 8192)
	{
		std::vector<unsigned char> buf(room);
		long n = sys_recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, nullptr, nullptr);
		buf.resize(n > 0 ? (size_t)n : 0);
		return buf;
	}
	files_struct *saved_files;
	unsigned long saved_mapnr;
};

