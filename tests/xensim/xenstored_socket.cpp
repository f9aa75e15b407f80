// The store daemon's Unix socket: programs of the tool stack send the same messages the guest
// puts on its ring (a 16-byte header, then the body) and get the reply with their request and
// transaction ids echoed; a watch's events arrive on the connection that set it. One thread
// accepts, one serves each connection.
#include <atomic>
#include <cerrno>
#include <memory>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "xensim.h"

#include <quorv/xen/xenbus.h>

namespace xensim {
namespace {

struct header {
	uint32_t type, req_id, tx_id, len;
};
static_assert(sizeof(header) == 16);
// The store's largest body: a longer one ends the connection.
constexpr uint32_t payload_max = 4096;

int listen_fd = -1;
std::atomic<bool> stopping;
std::string socket_path;
std::thread acceptor;
std::mutex conns_lock;
std::vector<std::pair<int, std::thread>> conns;

// All len bytes through io (read or write), across interruptions; false at an error or the
// connection's end.
template <typename Byte, typename Io> bool move_all(int fd, Byte *p, size_t len, Io io)
{
	while (len) {
		ssize_t n = io(fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		len -= (size_t)n;
	}
	return true;
}

bool read_all(int fd, void *buf, size_t len) { return move_all(fd, (char *)buf, len, read); }
bool write_all(int fd, const void *buf, size_t len) { return move_all(fd, (const char *)buf, len, write); }

// A connection's messages, replies and watch events alike, go out whole and one at a time.
struct connection {
	int fd;
	std::mutex writing;
	bool send(uint32_t type, uint32_t req_id, uint32_t tx_id, const std::string &body)
	{
		header r = {type, req_id, tx_id, (uint32_t)body.size()};
		std::lock_guard<std::mutex> g(writing);
		return write_all(fd, &r, sizeof(r)) && write_all(fd, body.data(), body.size());
	}
};

void serve(int fd)
{
	auto conn = std::make_shared<connection>();
	conn->fd = fd;
	for (;;) {
		header h;
		if (!read_all(fd, &h, sizeof(h)) || h.len > payload_max)
			break;
		std::string payload(h.len, '\0');
		if (h.len && !read_all(fd, payload.data(), h.len))
			break;
		if (h.type == XS_WATCH || h.type == XS_UNWATCH) {
			store_watch_request(h.type, h.req_id, payload, (uint64_t)fd,
					    [conn](uint32_t type, uint32_t req_id, const std::string &body) {
						    conn->send(type, req_id, 0, body);
					    });
			continue;
		}
		auto reply = store_request(h.type, h.tx_id, payload);
		if (!conn->send(reply.first, h.req_id, h.tx_id, reply.second))
			break;
	}
	store_drop_watches((uint64_t)fd);
	shutdown(fd, SHUT_RDWR);
}

void accept_loop(int fd)
{
	for (;;) {
		int c = accept(fd, nullptr, nullptr);
		if (c < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (stopping) {
			close(c);
			return;
		}
		std::lock_guard<std::mutex> g(conns_lock);
		conns.emplace_back(c, std::thread(serve, c));
	}
}

}  // namespace

bool store_listen(const std::string &path)
{
	sockaddr_un addr = {};
	if (listen_fd >= 0 || path.size() >= sizeof(addr.sun_path))
		return false;
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0)
		return false;
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	unlink(path.c_str());
	if (bind(fd, (sockaddr *)&addr, sizeof(addr)) || listen(fd, 8)) {
		close(fd);
		return false;
	}
	listen_fd = fd;
	socket_path = path;
	stopping = false;
	acceptor = std::thread(accept_loop, fd);
	return true;
}

void store_unlisten()
{
	if (listen_fd < 0)
		return;
	// The acceptor wakes for one last connection of our own.
	stopping = true;
	int wake = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
	if (wake < 0 || connect(wake, (sockaddr *)&addr, sizeof(addr)))
		shutdown(listen_fd, SHUT_RDWR);
	acceptor.join();
	if (wake >= 0)
		close(wake);
	close(listen_fd);
	listen_fd = -1;
	unlink(socket_path.c_str());
	std::vector<std::pair<int, std::thread>> old;
	{
		std::lock_guard<std::mutex> g(conns_lock);
		old.swap(conns);
	}
	for (auto &c : old) {
		shutdown(c.first, SHUT_RDWR);
		c.second.join();
		close(c.first);
	}
}

}  // namespace xensim
