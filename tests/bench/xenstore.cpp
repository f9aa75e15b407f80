// Store reads: the guest's client over the shared ring (request copied in, the port signalled,
// the reply taken off the ring by the reader thread and handed to the waiter) against the same
// read sent to the simulated daemon's Unix socket by a tool-stack client, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_kernel.h"
#include "kthread_host.h"
#include "xensim.h"
#include "../unit/xen_store/store_start.h"

#include <quorv/err.h>
#include <quorv/kthread.h>
#include <quorv/slab.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

namespace {

start_info start;
task_struct *reader;  // the store client's reply reader
// One per run: the native and the emulated run may overlap.
const std::string socket_path = "/tmp/quorv-bench-xenstored." + std::to_string(getpid());

// The store client started as the kernel starts it, against the simulated daemon.
bool boot()
{
	static bool up = [] {
		host_reset();
		if (!store_core_start())
			return false;
		store_daemon_start(start);
		if (xenbus_init())
			return false;
		reader = host_kthread_newest();
		xensim::store_write("vm/bench/name", "guest-under-test");
		return xensim::store_listen(socket_path);
	}();
	return up;
}

void BM_store_read_ring(benchmark::State &state)
{
	if (!boot()) {
		state.SkipWithError("store client did not start");
		return;
	}
	for (auto _ : state) {
		unsigned int len;
		void *v = xenbus_read(XBT_NIL, "vm/bench", "name", &len);
		if (IS_ERR(v)) {
			state.SkipWithError("read through the ring failed");
			return;
		}
		kfree(v);
	}
	// The log of requests grows with every read: start the next round empty.
	std::lock_guard<std::recursive_mutex> g(xensim::lock());
	xensim::store().log.clear();
}
BENCHMARK(BM_store_read_ring);

struct wire_header {
	uint32_t type, req_id, tx_id, len;
};

void BM_store_read_socket(benchmark::State &state)
{
	if (!boot()) {
		state.SkipWithError("store daemon did not start");
		return;
	}
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, socket_path.c_str());
	if (fd < 0 || connect(fd, (sockaddr *)&addr, sizeof(addr))) {
		state.SkipWithError("cannot connect to the daemon's socket");
		return;
	}
	const std::string path = std::string("vm/bench/name") + '\0';
	uint32_t id = 0;
	for (auto _ : state) {
		wire_header h = {XS_READ, ++id, 0, (uint32_t)path.size()};
		char buf[sizeof(h) + 64];
		memcpy(buf, &h, sizeof(h));
		memcpy(buf + sizeof(h), path.data(), path.size());
		if (write(fd, buf, sizeof(h) + path.size()) != (ssize_t)(sizeof(h) + path.size())) {
			state.SkipWithError("request not sent");
			break;
		}
		wire_header r;
		size_t got = 0;
		while (got < sizeof(r)) {
			ssize_t n = read(fd, (char *)&r + got, sizeof(r) - got);
			if (n <= 0)
				break;
			got += (size_t)n;
		}
		char body[64];
		size_t want = r.len, have = 0;
		while (got == sizeof(r) && have < want && want <= sizeof(body)) {
			ssize_t n = read(fd, body + have, want - have);
			if (n <= 0)
				break;
			have += (size_t)n;
		}
		if (got != sizeof(r) || r.type != XS_READ || r.req_id != id || have != want) {
			state.SkipWithError("bad reply from the daemon's socket");
			break;
		}
		benchmark::DoNotOptimize(body);
	}
	close(fd);
	std::lock_guard<std::recursive_mutex> g(xensim::lock());
	xensim::store().log.clear();
}
BENCHMARK(BM_store_read_socket);

}  // namespace

// The daemon's socket threads and the store client's threads end before the program does.
int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	xensim::store_unlisten();
	if (reader) {
		kthread_stop(reader);
		kthread_stop(xenwatch_task);
		host_kthreads_reap();
	}
	benchmark::Shutdown();
	return 0;
}
