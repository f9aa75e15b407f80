// The simulated store daemon: reads whole requests from the guest's ring when the guest signals
// the store port, answers from its tree, and queues replies and watch events into the
// response ring as space allows.
#include "xensim.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include <quorv/xen/events.h>
#include <quorv/xen/xenbus.h>

namespace xensim {
namespace {

// An open transaction works on a private copy of the whole tree. The generation noted at its start
// lets the commit tell whether the live tree has changed since.
struct tx {
	std::map<std::string, std::string> nodes;
	uint64_t generation;
};

// A watch of a client on the daemon's socket: its events go straight to its connection.
struct outside_watch {
	std::string path, token;
	uint64_t owner;
	outside_sender send;
};

// All daemon state sits in this one object, so assigning a fresh one drops the tree, watches,
// transactions and half-read or unsent bytes together. Callers outside see only pub.
struct daemon {
	xenstored pub;
	std::vector<outside_watch> outside;
	std::map<uint32_t, tx> txs;
	// Ids start at 1 because a request with transaction id 0 acts on the live tree.
	uint32_t next_tx = 1;
	// Goes up by one for each changed path outside a transaction, and is compared for equality at
	// commit.
	uint64_t generation = 0;
	std::string in;        // request bytes taken from the ring, not yet a whole message
	std::deque<char> out;  // bytes waiting for room in the response ring
	bool started = false;
};

daemon d;
// Page aligned because the guest maps it as a page of its own.
__attribute__((aligned(4096))) xenstore_domain_interface ring;

// The slash check keeps siblings apart: "/a/b" is under "/a", but "/ab" is not.
bool under(const std::string &path, const std::string &top)
{
	return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
			       path[top.size()] == '/');
}

// Only appends to the backlog; the caller still has to run flush_out and raise the port. Request
// and transaction ids go out as 0.
void queue(uint32_t type, const std::string &payload)
{
	xsd_sockmsg hdr = {type, 0, 0, (uint32_t)payload.size()};
	const char *h = (const char *)&hdr;
	d.out.insert(d.out.end(), h, h + sizeof(hdr));
	d.out.insert(d.out.end(), payload.begin(), payload.end());
}

// Guest events wait in the backlog, while outside ones are sent at once from inside the loop. A
// send callback must therefore not add or drop outside watches, which would invalidate the
// iteration.
void fire(const std::string &changed)
{
	for (const auto &w : d.pub.watches)
		if (under(changed, w.first))
			queue(XS_WATCH_EVENT, changed + '\0' + w.second + '\0');
	for (const auto &w : d.outside)
		if (under(changed, w.path))
			w.send(XS_WATCH_EVENT, 0, changed + '\0' + w.token + '\0');
}

// For "device/vfb/0" this enters "device" and "device/vfb", not the path itself. emplace leaves
// the value of an existing parent alone. Directory listing relies on these intermediate nodes.
void add_parents(std::map<std::string, std::string> &nodes, const std::string &path)
{
	for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
		nodes.emplace(path.substr(0, at), "");
}

// An unknown id falls back to the live tree, so handle must reject such ids before it touches the
// result.
std::map<std::string, std::string> &tree_of(uint32_t tx_id)
{
	auto it = d.txs.find(tx_id);
	return it == d.txs.end() ? d.pub.nodes : it->second.nodes;
}

const char *type_name(uint32_t t)
{
	// Indexed by the message type's number, so the order must follow the protocol's numbering.
	static const char *names[] = {"DEBUG", "DIRECTORY", "READ", "GET_PERMS", "WATCH", "UNWATCH",
				      "TRANSACTION_START", "TRANSACTION_END", "INTRODUCE", "RELEASE",
				      "GET_DOMAIN_PATH", "WRITE", "MKDIR", "RM", "SET_PERMS"};
	return t < sizeof(names) / sizeof(names[0]) ? names[t] : "?";
}

// Changes inside a transaction stay silent here; a successful commit reports them later with id 0.
void changed(uint32_t tx_id, const std::string &path)
{
	if (!d.txs.count(tx_id)) {
		d.generation++;
		fire(path);
	}
}

std::string error(const char *name) { return std::string(name) + '\0'; }

// The reply to one request: its type and payload.
std::pair<uint32_t, std::string> handle(const xsd_sockmsg &hdr, const std::string &payload)
{
	std::string first = payload.substr(0, payload.find('\0'));
	// Everything after the first NUL: for a write the value as it stands, for a watch the token
	// with its own terminator, cut off below.
	std::string rest = payload.find('\0') == std::string::npos ? "" : payload.substr(payload.find('\0') + 1);
	auto &nodes = tree_of(hdr.tx_id);
	if (hdr.tx_id && !d.txs.count(hdr.tx_id))
		return {XS_ERROR, error("ENOENT")};
	switch (hdr.type) {
	case XS_READ: {
		auto it = nodes.find(first);
		if (it == nodes.end())
			return {XS_ERROR, error("ENOENT")};
		return {XS_READ, it->second};
	}
	case XS_WRITE:
		add_parents(nodes, first);
		nodes[first] = rest;
		changed(hdr.tx_id, first);
		return {XS_WRITE, std::string("OK") + '\0'};
	case XS_MKDIR:
		add_parents(nodes, first);
		nodes.emplace(first, "");
		changed(hdr.tx_id, first);
		return {XS_MKDIR, std::string("OK") + '\0'};
	case XS_RM: {
		if (!nodes.count(first))
			return {XS_ERROR, error("ENOENT")};
		for (auto it = nodes.begin(); it != nodes.end();)
			it = under(it->first, first) ? nodes.erase(it) : std::next(it);
		changed(hdr.tx_id, first);
		return {XS_RM, std::string("OK") + '\0'};
	}
	case XS_DIRECTORY: {
		if (!nodes.count(first))
			return {XS_ERROR, error("ENOENT")};
		std::string out;
		for (const auto &n : nodes)
			if (n.first.size() > first.size() + 1 && under(n.first, first) &&
			    n.first.find('/', first.size() + 1) == std::string::npos)
				out += n.first.substr(first.size() + 1) + '\0';
		return {XS_DIRECTORY, out};
	}
	case XS_WATCH: {
		std::string token = rest.substr(0, rest.find('\0'));
		for (const auto &w : d.pub.watches)
			if (w.first == first && w.second == token)
				return {XS_ERROR, error("EEXIST")};
		d.pub.watches.push_back({first, token});
		// Queued here rather than returned, since a returned reply would land behind the event
		// that follows.
		queue(XS_WATCH, std::string("OK") + '\0');
		// Xen fires a new watch once at once.
		queue(XS_WATCH_EVENT, first + '\0' + token + '\0');
		// This type tells process that the reply is already queued.
		return {~0u, ""};
	}
	case XS_UNWATCH: {
		std::string token = rest.substr(0, rest.find('\0'));
		for (auto it = d.pub.watches.begin(); it != d.pub.watches.end(); ++it)
			if (it->first == first && it->second == token) {
				d.pub.watches.erase(it);
				return {XS_UNWATCH, std::string("OK") + '\0'};
			}
		return {XS_ERROR, error("ENOENT")};
	}
	case XS_TRANSACTION_START: {
		uint32_t id = d.next_tx++;
		d.txs[id] = {d.pub.nodes, d.generation};
		return {XS_TRANSACTION_START, std::to_string(id) + '\0'};
	}
	case XS_TRANSACTION_END: {
		auto it = d.txs.find(hdr.tx_id);
		if (it == d.txs.end())
			return {XS_ERROR, error("ENOENT")};
		// The entry goes before the outcome is known, so a refused commit also ends the
		// transaction and the guest must start another. From the erase on, nodes refers to a
		// destroyed map and must not be used.
		tx t = it->second;
		d.txs.erase(it);
		if (first != "T")
			return {XS_TRANSACTION_END, std::string("OK") + '\0'};
		// Any change since the start conflicts, even to an unrelated path: started at generation
		// 5, one outside write makes it 6 and the commit gets EAGAIN.
		if (d.pub.force_conflicts > 0 || t.generation != d.generation) {
			if (d.pub.force_conflicts > 0)
				d.pub.force_conflicts--;
			return {XS_ERROR, error("EAGAIN")};
		}
		// Worked out before the live tree is replaced: nodes added or altered, then nodes removed.
		// A node rewritten with its old value is not in it and fires nothing.
		std::set<std::string> diff;
		for (const auto &n : t.nodes)
			if (!d.pub.nodes.count(n.first) || d.pub.nodes[n.first] != n.second)
				diff.insert(n.first);
		for (const auto &n : d.pub.nodes)
			if (!t.nodes.count(n.first))
				diff.insert(n.first);
		d.pub.nodes = t.nodes;
		for (const auto &p : diff)
			changed(0, p);
		return {XS_TRANSACTION_END, std::string("OK") + '\0'};
	}
	}
	return {XS_ERROR, error("ENOSYS")};
}

// Moves queued bytes into the response ring as far as it has room.
void flush_out()
{
	while (!d.out.empty()) {
		// The indices run freely and wrap, so their unsigned difference is the bytes in use. With
		// a 1024-byte ring, prod 1030 and cons 10 leave room for 4 more, the first in slot 6.
		uint32_t prod = ring.rsp_prod, cons = __atomic_load_n(&ring.rsp_cons, __ATOMIC_ACQUIRE);
		if (prod - cons >= XENSTORE_RING_SIZE)
			break;
		ring.rsp[prod & (XENSTORE_RING_SIZE - 1)] = d.out.front();
		d.out.pop_front();
		// Published after the byte is stored, so the guest can't see the index move before the
		// data is there.
		__atomic_store_n(&ring.rsp_prod, prod + 1, __ATOMIC_RELEASE);
	}
}

// Runs for every port the guest signals, hence the check. A signal without new requests still
// matters: the guest may have freed response space for the backlog.
void process(uint32_t port)
{
	if (!d.started || port != d.pub.port)
		return;
	// Take whatever the guest has written; a request may arrive over several signals.
	uint32_t cons = ring.req_cons, prod = __atomic_load_n(&ring.req_prod, __ATOMIC_ACQUIRE);
	bool consumed = prod != cons;
	for (; cons != prod; cons++)
		d.in += ring.req[cons & (XENSTORE_RING_SIZE - 1)];
	// The guest may overwrite these slots once the index moves, so the bytes are copied out first.
	__atomic_store_n(&ring.req_cons, cons, __ATOMIC_RELEASE);
	while (d.in.size() >= sizeof(xsd_sockmsg)) {
		xsd_sockmsg hdr;
		memcpy(&hdr, d.in.data(), sizeof(hdr));
		// A header announcing 20 bytes waits in d.in until all 20 have followed it.
		if (d.in.size() < sizeof(hdr) + hdr.len)
			break;
		std::string payload = d.in.substr(sizeof(hdr), hdr.len);
		d.in.erase(0, sizeof(hdr) + hdr.len);
		d.pub.log.push_back(std::string(type_name(hdr.type)) + " " + payload.substr(0, payload.find('\0')));
		std::string raw;
		if (d.pub.override && d.pub.override(hdr, payload, raw)) {
			// The override supplies a whole message, header included; an empty one leaves the
			// request unanswered.
			d.out.insert(d.out.end(), raw.begin(), raw.end());
			continue;
		}
		auto reply = handle(hdr, payload);
		if (reply.first != ~0u)
			queue(reply.first, reply.second);
	}
	uint32_t prod_before = ring.rsp_prod;
	flush_out();
	// Consuming requests also frees ring space the guest may be waiting for. Staying quiet when
	// nothing moved keeps the two sides from signalling each other endlessly.
	if (consumed || ring.rsp_prod != prod_before)
		raise_port(d.pub.port);
}

}  // namespace

void raise_port(uint32_t port)
{
	clear_bit(port, shared()->evtchn_pending);
	raise(port);
}

xenstored &store_start()
{
	d = daemon();
	memset(&ring, 0, sizeof(ring));
	d.started = true;
	d.pub.port = open_port(port_kind::interdomain);
	// Replaces any earlier send handler; process then runs with the simulator's lock held.
	sim().on_send = process;
	return d.pub;
}

xenstored &store() { return d.pub; }
xenstore_domain_interface *store_ring() { return &ring; }

void store_send(uint32_t type, const std::string &payload)
{
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		queue(type, payload);
		flush_out();
		raise_port(d.pub.port);
	}
	// Outside the block above, so this function's hold on the lock has ended before the guest's
	// upcall runs. The other store calls do likewise.
	deliver_due();
}

void store_write(const std::string &path, const std::string &value)
{
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		add_parents(d.pub.nodes, path);
		d.pub.nodes[path] = value;
		// Counts as a live change, so transactions open at this moment will be refused at commit.
		changed(0, path);
		flush_out();
		raise_port(d.pub.port);
	}
	deliver_due();
}

void store_remove(const std::string &path)
{
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		for (auto it = d.pub.nodes.begin(); it != d.pub.nodes.end();)
		it = under(it->first, path) ? d.pub.nodes.erase(it) : std::next(it);
		// Fires even when no such node existed, unlike a guest's RM, which gets ENOENT.
		changed(0, path);
		flush_out();
		raise_port(d.pub.port);
	}
	deliver_due();
}

std::pair<uint32_t, std::string> store_request(uint32_t type, uint32_t tx_id, const std::string &payload)
{
	std::pair<uint32_t, std::string> reply;
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		xsd_sockmsg hdr = {type, 0, tx_id, (uint32_t)payload.size()};
		d.pub.log.push_back(std::string(type_name(type)) + " " + payload.substr(0, payload.find('\0')));
		// A watch needs a connection to send its events to (store_watch_request).
		if (type == XS_WATCH || type == XS_UNWATCH)
			reply = {XS_ERROR, error("ENOSYS")};
		else
			reply = handle(hdr, payload);
		uint32_t prod_before = ring.rsp_prod;
		// The reply goes back to the caller; only watch events for the guest, or older backlog,
		// reach the ring here.
		flush_out();
		if (d.started && ring.rsp_prod != prod_before)
			raise_port(d.pub.port);
	}
	deliver_due();
	return reply;
}

void store_watch_request(uint32_t type, uint32_t req_id, const std::string &payload, uint64_t owner,
			 const outside_sender &send)
{
	std::lock_guard<std::recursive_mutex> g(lock());
	std::string path = payload.substr(0, payload.find('\0'));
	std::string rest = payload.find('\0') == std::string::npos ? "" : payload.substr(payload.find('\0') + 1);
	std::string token = rest.substr(0, rest.find('\0'));
	d.pub.log.push_back(std::string(type_name(type)) + " " + path);
	// The owner is part of the match, so two connections may hold the same path and token.
	auto it = std::find_if(d.outside.begin(), d.outside.end(), [&](const outside_watch &w) {
		return w.owner == owner && w.path == path && w.token == token;
	});
	if (type == XS_WATCH) {
		if (it != d.outside.end()) {
			send(XS_ERROR, req_id, error("EEXIST"));
			return;
		}
		// The callback is kept beyond this call, so what it captures must live until the watch is
		// removed.
		d.outside.push_back({path, token, owner, send});
		send(XS_WATCH, req_id, std::string("OK") + '\0');
		// As the guest's, a new watch fires once at once.
		send(XS_WATCH_EVENT, 0, path + '\0' + token + '\0');
		return;
	}
	if (it == d.outside.end()) {
		send(XS_ERROR, req_id, error("ENOENT"));
		return;
	}
	d.outside.erase(it);
	send(XS_UNWATCH, req_id, std::string("OK") + '\0');
}

void store_drop_watches(uint64_t owner)
{
	std::lock_guard<std::recursive_mutex> g(lock());
	// Taken under the lock, so once this returns no event is still being sent to that owner.
	std::erase_if(d.outside, [owner](const outside_watch &w) { return w.owner == owner; });
}

void store_reset()
{
	// Clears started too, so process ignores signals until store_start runs again.
	d = daemon();
	memset(&ring, 0, sizeof(ring));
}

}  // namespace xensim
