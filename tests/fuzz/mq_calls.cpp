// POSIX message queues through their system calls with attributes, lengths, priorities,
// time-outs and notification requests from the input. Every call answers a descriptor, a
// count or one of the errors the calls give; messages leave a queue highest priority first
// and, within a priority, in the order they came; when the run closes and unlinks what it
// made, the caller's queue charge is back where it started and no queue is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "input_reader.h"
#include "vfs_world.h"

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs_struct.h>
#include <quorv/ipc.h>
#include <quorv/mount.h>
#include <quorv/mqueue.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/radix-tree.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/syscalls.h>
#include <quorv/timer.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>
#include <quorv/writeback.h>

#include "../../net/netlink/af_netlink.h"

extern "C" int init_mqueue_fs(void);

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

fs_struct fs;

void start_once()
{
	static bool started;
	if (started)
		return;
	started = true;
	host_reset();
	fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
	page_writeback_init();
	radix_tree_init();
	vfs_world_up();
	mnt_init();
	init_task.ve_task_info.exec_env = &ve0;
	names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
	files_init(8192);
	fs.users = 1;
	rwlock_init(&fs.lock);
	fs.umask = 022;
	current->fs = &fs;
	host_set_capable(true);
	int err = 0;
	current->files = dup_fd(&init_files, &err);
	check(current->files != nullptr);
	// Thread notifications go to netlink sockets with descriptors.
	max_mapnr = 0;  // bit waits on sockfs inodes are on host words, not frames
	init_timers();
	check(net_ns_init() == 0 && net_inuse_init() == 0 && sock_init() == 0 && netlink_proto_init() == 0);
	check(init_mqueue_fs() == 0);
}

// What the run knows of one queue: its messages in the order they went in, with priorities.
struct queue_model {
	long maxmsg = 0, msgsize = 0;
	std::vector<std::pair<unsigned, std::string>> messages;
};

struct run {
	input_reader in;
	std::vector<long> fds;                        // descriptors the run opened
	std::map<long, std::string> name_of;          // and the queue each one names
	std::map<std::string, queue_model> queues;    // queues that exist, by name
	std::vector<std::string> made;                // every name the run created
	unsigned unlinked = 0;

	const char *names[3] = {"alpha", "beta", "gamma"};  // as the C library passes them: no slash
	long netlink_fd = -1;  // a socket for thread notifications

	long pick_fd()
	{
		unsigned b = in.byte();
		if (b & 0x80 || fds.empty())
			return (long)(b & 0x7f) - 4;  // any number, open or not
		return fds[b % fds.size()];
	}

	queue_model *model_of(long fd)
	{
		auto it = name_of.find(fd);
		if (it == name_of.end())
			return nullptr;
		auto q = queues.find(it->second);
		return q == queues.end() ? nullptr : &q->second;
	}

	// The queue's attributes and whether the descriptor waits.
	bool attributes(long fd, mq_attr *attr)
	{
		return sys_mq_getsetattr((int)fd, nullptr, attr) == 0;
	}

	// A time-out: none, malformed, or already past (by whole seconds or by nanoseconds).
	// None only where the call cannot wait, as a host thread that sleeps for ever ends the
	// run; nothing in the future, as the host's clock would really wait.
	const timespec *timeout(timespec *t, bool may_wait)
	{
		timespec now;
		getnstimeofday(&now);
		switch (in.byte() % 4) {
		case 0:
			if (!may_wait)
				return nullptr;
			[[fallthrough]];
		case 1:
			*t = {now.tv_sec, (long)in.quad()};
			if (t->tv_nsec < 1000000000 && t->tv_nsec >= 0)
				t->tv_nsec = -1;
			return t;
		case 2:
			*t = {-(long)(in.byte() + 1), 0};
			return t;
		default:
			*t = {now.tv_sec - 1 - (long)in.byte(), (long)(in.word() % 1000)};
			if (t->tv_sec < 0)
				t->tv_sec = 0;
			return t;
		}
	}

	void open()
	{
		unsigned how = in.byte();
		std::string name = names[how % 3];
		if (how & 0x80) {  // a name of the input's own
			name.clear();
			for (unsigned n = in.byte() % 6; n && !in.empty(); n--)
				name += (char)(in.byte() | 1);
		}
		int oflag = (int)(in.byte() & 3);
		unsigned bits = in.byte();
		if (bits & 1)
			oflag |= O_CREAT;
		if (bits & 2)
			oflag |= O_EXCL;
		if (bits & 4)
			oflag |= O_NONBLOCK;
		unsigned mode = (bits & 8) ? 0600 : 0;
		mq_attr attr = {};
		bool with_attr = bits & 16;
		if (with_attr) {
			attr.mq_maxmsg = (bits & 32) ? (long)in.quad() : (long)(in.byte() % 12);
			attr.mq_msgsize = (bits & 64) ? (long)in.quad() : (long)in.word() % 9000;
		}
		host_set_capable(bits & 128);
		bool existed = queues.count(name) != 0;
		long fd = sys_mq_open(name.c_str(), oflag, mode, with_attr ? &attr : nullptr);
		host_set_capable(true);
		if (fd < 0) {
			check(one_of(fd, {-EINVAL, -ENOENT, -EEXIST, -EACCES, -ENOMEM, -ENAMETOOLONG, -EMFILE,
					  -ENOSPC, -EPERM, -EISDIR, -ENOTDIR}));
			return;
		}
		check(!(existed && (oflag & O_CREAT) && (oflag & O_EXCL)));
		fds.push_back(fd);
		name_of[fd] = name;
		if (!existed) {
			mq_attr now;
			check(attributes(fd, &now));
			check(now.mq_curmsgs == 0 && now.mq_maxmsg > 0 && now.mq_msgsize > 0);
			if (with_attr)
				check(now.mq_maxmsg == attr.mq_maxmsg && now.mq_msgsize == attr.mq_msgsize);
			queues[name] = {now.mq_maxmsg, now.mq_msgsize, {}};
			made.push_back(name);
		}
	}

	void send()
	{
		long fd = pick_fd();
		size_t len = in.word() % 9100;
		unsigned prio = in.byte() & 1 ? in.quad() : in.byte() % 4;
		std::string text(len, '\0');
		for (size_t i = 0; i < len && !in.empty(); i++)
			text[i] = (char)in.byte();
		mq_attr attr = {};
		bool known = attributes(fd, &attr);
		timespec t;
		const timespec *to = timeout(&t, known && !(attr.mq_flags & O_NONBLOCK));
		long rc = sys_mq_timedsend((int)fd, text.data(), len, prio, to);
		queue_model *q = model_of(fd);
		if (rc == 0) {
			check(known && q && prio < MQ_PRIO_MAX && (long)len <= q->msgsize);
			check((long)q->messages.size() < q->maxmsg);
			q->messages.push_back({prio, text});
			return;
		}
		check(one_of(rc, {-EBADF, -EINVAL, -EMSGSIZE, -EAGAIN, -ETIMEDOUT, -ERESTARTSYS, -ENOMEM}));
		if (q && rc == -EAGAIN)
			check((long)q->messages.size() == q->maxmsg);
	}

	void receive()
	{
		long fd = pick_fd();
		mq_attr attr = {};
		bool known = attributes(fd, &attr);
		long room = known ? attr.mq_msgsize : 64;
		switch (in.byte() % 3) {
		case 0:
			room -= 1;
			break;
		case 1:
			room += in.byte();
			break;
		default:
			break;
		}
		if (room < 0)
			room = 0;
		std::vector<char> buffer((size_t)room + 1);
		unsigned prio = ~0u;
		timespec t;
		const timespec *to = timeout(&t, known && !(attr.mq_flags & O_NONBLOCK));
		long rc = sys_mq_timedreceive((int)fd, buffer.data(), (size_t)room, &prio, to);
		queue_model *q = model_of(fd);
		if (rc < 0) {
			check(one_of(rc, {-EBADF, -EMSGSIZE, -EAGAIN, -ETIMEDOUT, -EINVAL, -ERESTARTSYS}));
			if (q && rc == -EAGAIN)
				check(q->messages.empty());
			return;
		}
		check(q && !q->messages.empty());
		// The first message of the highest priority waiting.
		size_t best = 0;
		for (size_t i = 1; i < q->messages.size(); i++)
			if (q->messages[i].first > q->messages[best].first)
				best = i;
		const auto &expect = q->messages[best];
		check(prio == expect.first && (size_t)rc == expect.second.size());
		check(!memcmp(buffer.data(), expect.second.data(), (size_t)rc));
		q->messages.erase(q->messages.begin() + (long)best);
	}

	void notify()
	{
		long fd = pick_fd();
		unsigned kind = in.byte();
		if (kind % 5 == 4) {
			long rc = sys_mq_notify((int)fd, nullptr);
			check(rc == 0 || rc == -EBADF);
			return;
		}
		sigevent ev = {};
		char cookie[NOTIFY_COOKIE_LEN] = {};
		ev.sigev_notify = kind % 5 == 3 ? (int)in.quad() : (int)(kind % 5);
		unsigned signo = in.byte();
		ev.sigev_signo = signo & 0x80 ? (int)netlink_fd : (int)(signo % 70) - 2;
		if (ev.sigev_notify == SIGEV_THREAD)
			ev.sigev_value.sival_ptr = cookie;
		else
			ev.sigev_value.sival_int = (int)in.quad();
		long rc = sys_mq_notify((int)fd, &ev);
		check(rc == 0 || one_of(rc, {-EBADF, -EINVAL, -EBUSY, -ENOTSOCK, -ECONNREFUSED, -ENOMEM}));
	}

	void setattr()
	{
		long fd = pick_fd();
		mq_attr set = {}, old = {};
		set.mq_flags = in.byte() & 1 ? (long)in.quad() : (in.byte() & 1 ? O_NONBLOCK : 0);
		set.mq_maxmsg = (long)in.quad();
		long rc = sys_mq_getsetattr((int)fd, &set, &old);
		if (rc)
			check(one_of(rc, {-EBADF, -EINVAL}));
		queue_model *q = model_of(fd);
		if (rc == 0 && q)
			check(old.mq_maxmsg == q->maxmsg && old.mq_msgsize == q->msgsize &&
			      old.mq_curmsgs == (long)q->messages.size());
	}

	void close()
	{
		if (fds.empty())
			return;
		size_t i = in.byte() % fds.size();
		check(sys_close((unsigned)fds[i]) == 0);
		name_of.erase(fds[i]);
		fds.erase(fds.begin() + (long)i);
	}

	void unlink()
	{
		unsigned how = in.byte();
		std::string name = names[how % 3];
		long rc = sys_mq_unlink(name.c_str());
		check(rc == 0 ? queues.count(name) != 0 : one_of(rc, {-ENOENT, -EACCES, -EPERM}));
		if (rc != 0)
			return;
		// Open descriptors keep the queue: their messages stay theirs.
		std::string gone = std::string(1, '\0') + std::to_string(unlinked++);  // no queue's name
		queues[gone] = queues[name];
		queues.erase(name);
		for (auto &[fd, n] : name_of)
			if (n == name)
				n = gone;
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 8192)
		return 0;
	start_once();
	host_set_capable(true);
	user_struct *user = current->cred->user;
	unsigned long charged = user->mq_bytes;
	run r{{data, data + size}};
	r.netlink_fd = sys_socket(AF_NETLINK, SOCK_RAW, 2);
	check(r.netlink_fd >= 0);
	while (!r.in.empty()) {
		switch (r.in.byte() % 7) {
		case 0: r.open(); break;
		case 1: r.send(); break;
		case 2: r.receive(); break;
		case 3: r.notify(); break;
		case 4: r.setattr(); break;
		case 5: r.close(); break;
		default: r.unlink(); break;
		}
	}
	for (long fd : r.fds)
		check(sys_close((unsigned)fd) == 0);
	check(sys_close((unsigned)r.netlink_fd) == 0);
	for (const std::string &name : r.made)
		sys_mq_unlink(name.c_str());
	flush_signals(current);
	check(user->mq_bytes == charged);
	check(init_ipc_ns.mq_queues_count == 0);
	return 0;
}
