// Back ends of split devices in domain 0: the tool stack's nodes for the device, the back end's
// walk through the handshake states, and the shared page it maps from the frontend's nodes.
#include "xensim.h"

#include <algorithm>

#include <asm/page_types.h>
#include <quorv/xen/events.h>

#include "host_kernel.h"

namespace xensim {
namespace {

// Plays domain 0's half of a split device through the simulated store. backend_publish writes the
// nodes on both sides, backend_connect reads back the frontend's page and event channel and keeps
// them in the record, and backend_notify raises that port. backend_remove gives the frontend a
// chance to close before the nodes go. The two records are static and the reset hook assigns fresh
// values into them, so references from vfb() and vkbd() stay valid.
const split_backend fresh_vfb = {"vfb", "device/vfb/0", "backend/vfb/0/0"};
const split_backend fresh_vkbd = {"vkbd", "device/vkbd/0", "backend/vkbd/0/0"};
split_backend the_vfb = fresh_vfb, the_vkbd = fresh_vkbd;

void backends_reset()
{
	the_vfb = fresh_vfb;
	the_vkbd = fresh_vkbd;
}
HOST_RESET_HOOK(backends_reset);

bool node(const std::string &path, std::string &value)
{
	std::lock_guard<std::recursive_mutex> g(lock());
	auto it = store().nodes.find(path);
	if (it == store().nodes.end())
		return false;
	value = it->second;
	return true;
}

// A decimal node, whole and in range, as the back end parses it.
bool number(const std::string &path, unsigned long &out)
{
	std::string v;
	if (!node(path, v) || v.empty() || v.size() > 10 || !std::all_of(v.begin(), v.end(), ::isdigit))
		return false;
	out = std::stoul(v);
	return true;
}

}  // namespace

split_backend &vfb() { return the_vfb; }
split_backend &vkbd() { return the_vkbd; }

void backend_publish(split_backend &b, const std::map<std::string, std::string> &features)
{
	for (const auto &f : features)
		store_write(b.back + "/" + f.first, f.second);
	store_write(b.back + "/frontend", b.front);
	store_write(b.back + "/frontend-id", "1");
	store_write(b.back + "/state", "1");
	store_write(b.front + "/backend-id", "0");
	store_write(b.front + "/backend", b.back);
	store_write(b.front + "/state", "1");
}

void backend_switch(split_backend &b, int state) { store_write(b.back + "/state", std::to_string(state)); }

int frontend_state(const split_backend &b)
{
	unsigned long v;
	// A missing or malformed node reads as 0, so a caller waiting for a state simply keeps
	// waiting.
	return number(b.front + "/state", v) ? (int)v : 0;
}

void *backend_map_frame(unsigned long mfn)
{
	std::lock_guard<std::recursive_mutex> g(lock());
	auto it = sim().m2p.find(mfn);
	if (it == sim().m2p.end())
		return nullptr;
	// The frontend publishes a machine frame number; __va needs the guest's own pfn, hence the
	// lookup first.
	return __va(it->second << PAGE_SHIFT);
}

bool backend_connect(split_backend &b)
{
	unsigned long mfn, port;
	b.error.clear();
	if (!number(b.front + "/page-ref", mfn) || !number(b.front + "/event-channel", port)) {
		b.error = "no page-ref or event-channel";
		return false;
	}
	b.page = backend_map_frame(mfn);
	if (!b.page) {
		b.error = "page-ref is no frame of the guest";
		return false;
	}
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		if (port >= sim().ports.size() || sim().ports[port].kind != port_kind::unbound ||
		    sim().ports[port].remote_dom != 0) {
			b.error = "event-channel is no port offered to domain 0";
			return false;
		}
	}
	b.port = (uint32_t)port;
	// Written last, once page and port are both set, so a frontend that reacts to the new state
	// finds the back end ready.
	backend_switch(b, 4);
	return true;
}

bool backend_remove(split_backend &b, const std::function<bool(const std::function<bool()> &)> &wait)
{
	backend_switch(b, 5);
	bool closed = wait([&b] { return frontend_state(b) == 6; });
	// Done even when the wait failed; the caller learns of that only from the result.
	backend_switch(b, 6);
	store_remove(b.front);
	store_remove(b.back);
	b.page = nullptr;
	return closed;
}

void backend_notify(split_backend &b)
{
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		raise_port(b.port);
	}
	// Outside the scope above, since the upcall runs guest code and must not hold the lock.
	deliver_due();
}

size_t backend_notified(const split_backend &b)
{
	std::lock_guard<std::recursive_mutex> g(lock());
	// Port 0 means no connection yet, which counts as no sends.
	return b.port ? (size_t)std::count(sim().sends.begin(), sim().sends.end(), b.port) : 0;
}

}  // namespace xensim
