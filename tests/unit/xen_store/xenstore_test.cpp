// The store client end to end: ring transport (wrapping, bad indexes), requests and their
// errors, transactions with conflict retry, watches (callbacks in the watch thread, re-sent on
// resume, unregistered from their own callback), replies the client must refuse, and the
// helpers frontends negotiate with (state, errors, watches, event channels).
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "kthread_host.h"
#include "store_fixture.h"

#include <asm/irqflags.h>
#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/kthread.h>
#include <quorv/slab.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xenbus.h>
#include <quorv/xen/xen.h>

namespace {

// Values written through the client are checked twice: in the simulator's node table and by
// reading them back. read() gives a failure as the text "error " plus the negative code, so one
// string comparison covers both outcomes.
TEST_F(xenstore, ReadWriteDirectoryAndRemoveRoundTrip)
{
	ASSERT_EQ(xenbus_write(XBT_NIL, "device/vfb/0", "state", "1"), 0);
	ASSERT_EQ(xenbus_printf(XBT_NIL, "device/vfb/0", "page-ref", "%lu", 12345UL), 0);
	EXPECT_EQ(xensim::store().nodes["device/vfb/0/page-ref"], "12345");
	EXPECT_EQ(read("device/vfb/0", "state"), "1");
	EXPECT_EQ(read("device/vfb/0/state", ""), "1") << "an empty name reads the directory itself";

	unsigned int num = 0;
	char **d = xenbus_directory(XBT_NIL, "device/vfb", "0", &num);
	ASSERT_FALSE(IS_ERR(d));
	// The names are copied into strings first, because the kfree below releases the whole answer,
	// names included.
	std::vector<std::string> names(d, d + num);
	kfree(d);
	// state was written before page-ref, yet page-ref is expected first: the comparison relies on
	// names coming back sorted, not in order of creation.
	EXPECT_EQ(names, (std::vector<std::string>{"page-ref", "state"}));

	// mkdir makes a node without a value. xenbus_exists must answer 1 for it as it does for vfb,
	// which exists only as the parent of other nodes.
	ASSERT_EQ(xenbus_mkdir(XBT_NIL, "device", "empty"), 0);
	struct {
		const char *dir, *node;
		int exists;
	} cases[] = {{"device", "vfb", 1}, {"device", "empty", 1}, {"device", "missing", 0}};
	for (const auto &c : cases)
		EXPECT_EQ(xenbus_exists(XBT_NIL, c.dir, c.node), c.exists) << c.node;

	// Removing a directory takes its whole subtree, so state two levels down is gone as well. A
	// second removal has nothing to find and passes the store's ENOENT on.
	ASSERT_EQ(xenbus_rm(XBT_NIL, "device", "vfb"), 0);
	EXPECT_EQ(read("device/vfb/0", "state"), "error " + std::to_string(-ENOENT));
	EXPECT_EQ(xenbus_rm(XBT_NIL, "device", "vfb"), -ENOENT);
}

TEST_F(xenstore, ScanfGatherAndStoreErrorNames)
{
	// store_write puts the node straight into the simulated store, as the other end would, without
	// a request from the client under test.
	xensim::store_write("backend/vfb/0/feature-resize", "1");
	xensim::store_write("backend/vfb/0/videoram", "x8");
	unsigned int v = 0;
	EXPECT_EQ(xenbus_scanf(XBT_NIL, "backend/vfb/0", "feature-resize", "%u", &v), 1);
	EXPECT_EQ(v, 1u);
	// The node exists but "x8" does not start with a number, so %u converts nothing. That gives
	// -ERANGE, which callers can tell from the -ENOENT of an absent node.
	EXPECT_EQ(xenbus_scanf(XBT_NIL, "backend/vfb/0", "videoram", "%u", &v), -ERANGE);
	EXPECT_EQ(xenbus_scanf(XBT_NIL, "backend/vfb/0", "absent", "%u", &v), -ENOENT);

	unsigned int resize = 0;
	char *raw = nullptr;
	// The arguments come in threes of name, format and target, ended by a null name. A null format
	// asks for the raw string, which is allocated and belongs to the caller, hence the kfree
	// below.
	EXPECT_EQ(xenbus_gather(XBT_NIL, "backend/vfb/0", "feature-resize", "%u", &resize, "videoram", nullptr, &raw,
				nullptr), 0);
	EXPECT_EQ(resize, 1u);
	ASSERT_NE(raw, nullptr);
	EXPECT_STREQ(raw, "x8");
	kfree(raw);
	// The same unparsable value that made xenbus_scanf return -ERANGE makes gather return -EINVAL.
	EXPECT_EQ(xenbus_gather(XBT_NIL, "backend/vfb/0", "videoram", "%u", &resize, nullptr), -EINVAL);

	struct {
		const char *name;
		int err;
	} names[] = {{"EACCES", -EACCES}, {"EAGAIN", -EAGAIN}, {"EISCONN", -EISCONN}, {"EBADNAME", -EINVAL}};
	for (const auto &n : names) {
		// The override answers in place of the store: it builds the raw reply, header and body, in
		// out and returns true to say that the request has been dealt with.
		xensim::store().override = [&](const xsd_sockmsg &, const std::string &, std::string &out) {
			// An error travels as its name with the closing NUL counted in the length, so "EACCES"
			// is sent as 7 bytes.
			std::string body = std::string(n.name) + '\0';
			xsd_sockmsg h = {XS_ERROR, 0, 0, (u32)body.size()};
			out = std::string((const char *)&h, sizeof(h)) + body;
			return true;
		};
		EXPECT_EQ(xenbus_write(XBT_NIL, "a", "b", "c"), n.err) << n.name;
	}
	// A name the client has no number for still has to fail the request: it becomes -EINVAL and
	// the name is kept in the log.
	EXPECT_NE(host_log().find("XENBUS xen store gave: unknown error EBADNAME"), std::string::npos);

	// An answer of another kind than the request: refused, whatever it carries.
	xensim::store().override = [](const xsd_sockmsg &, const std::string &, std::string &out) {
		// The request is a write, type 11, and this header claims a read, type 2. The body "OK" is
		// what a successful write would carry, so the type alone must cause the refusal.
		xsd_sockmsg h = {XS_READ, 0, 0, 2};
		out = std::string((const char *)&h, sizeof(h)) + "OK";
		return true;
	};
	EXPECT_EQ(xenbus_write(XBT_NIL, "a", "b", "c"), -EINVAL);
	EXPECT_NE(host_log().find("XENBUS unexpected type [2], expected [11]"), std::string::npos);
	xensim::store().override = nullptr;
}

TEST_F(xenstore, TransactionsCommitOrAskForARetry)
{
	// A conflict ends in EAGAIN and the caller starts again from scratch.
	xensim::store().force_conflicts = 2;
	// Two forced conflicts fail the first two commits with -EAGAIN and the third goes through,
	// which makes 3 attempts.
	int attempts = 0, err;
	do {
		attempts++;
		// The handle is declared inside the loop because ending a transaction, even with a
		// conflict, uses up its id. Each attempt needs a new start and must repeat its writes.
		xenbus_transaction t;
		ASSERT_EQ(xenbus_transaction_start(&t), 0);
		// Id 0 is XBT_NIL, meaning no transaction. A started one with that id would write straight
		// to the live tree.
		EXPECT_NE(t.id, 0u);
		ASSERT_EQ(xenbus_printf(t, "device/vkbd/0", "event-channel", "%u", 9u), 0);
		EXPECT_EQ(xensim::store().nodes.count("device/vkbd/0/event-channel"), 0u) << "not before commit";
		err = xenbus_transaction_end(t, 0);
	} while (err == -EAGAIN);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(attempts, 3);
	EXPECT_EQ(xensim::store().nodes["device/vkbd/0/event-channel"], "9");

	xenbus_transaction t;
	ASSERT_EQ(xenbus_transaction_start(&t), 0);
	ASSERT_EQ(xenbus_write(t, "device/vkbd/0", "aborted", "1"), 0);
	// The second argument chooses abort (1) or commit (0). A successful abort also returns 0, so
	// only the missing node shows that the write was thrown away.
	ASSERT_EQ(xenbus_transaction_end(t, 1), 0);
	EXPECT_EQ(xensim::store().nodes.count("device/vkbd/0/aborted"), 0u);
}

TEST_F(xenstore, RequestsLongerThanTheRingWrapAround)
{
	// 16 bytes of header and a path and value of 1500: the request crosses offset 1024 twice.
	std::string value(1500, 'v');
	// A request takes 16 + 9 + 1500 = 1525 bytes, the 9 being "data/big" and its NUL. As 1525 is
	// no multiple of 1024, successive rounds begin at different ring offsets and are split at
	// different places.
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(xenbus_write(XBT_NIL, "data", "big", value.c_str()), 0) << i;
	EXPECT_EQ(read("data", "big"), value);
	// The indexes run freely and are masked only when the ring is accessed. Three requests move
	// the producer by 4575, well past 3 * 1024, which a masked index could never show.
	EXPECT_GT(xensim::store_ring()->req_prod, 3u * 1024);
	// Equal indexes mean that the store has taken every byte and no request is left half sent.
	EXPECT_EQ(xensim::store_ring()->req_prod, xensim::store_ring()->req_cons);
}

// Raised by callbacks in the watch thread and polled by the tests, hence atomic. Tests that use it
// set it to zero before they register a watch.
std::atomic<int> fired;
std::vector<std::string> fired_paths;
xenbus_watch *self_removing;

void record_watch(xenbus_watch *, const char **vec, unsigned int len)
{
	ASSERT_GE(len, 2u);
	// The path goes in before the count is raised, so a test that has seen the new count can read
	// the matching entry.
	fired_paths.push_back(vec[0]);
	fired++;
}

void remove_self(xenbus_watch *w, const char **, unsigned int)
{
	// This runs in the watch thread, so unregistering must not wait for the running callback to
	// finish: it would be waiting for itself.
	unregister_xenbus_watch(w);
	// Cleared after unregister_xenbus_watch has returned, so the test that waits for null knows
	// the watch is gone before it writes the node again.
	self_removing = nullptr;
	fired++;
}

TEST_F(xenstore, WatchesFireInTheWatchThreadAndComeBackAfterResume)
{
	fired = 0;
	fired_paths.clear();
	// The watch lives on the stack and its address serves as its token, so it has to be
	// unregistered before the test returns.
	xenbus_watch w = {};
	w.node = "control/shutdown";
	w.callback = record_watch;
	ASSERT_EQ(register_xenbus_watch(&w), 0);
	ASSERT_TRUE(wait_for([] { return fired == 1; })) << "fires once when registered";
	xensim::store_write("control/shutdown", "poweroff");
	ASSERT_TRUE(wait_for([] { return fired == 2; }));
	EXPECT_EQ(fired_paths.back(), "control/shutdown");

	// A new domain's store knows none of the watches: resume registers them again.
	xs_suspend();
	// Emptying the list while the client is suspended plays the part of the new store. Any entry
	// found after xs_resume must have been sent again by the client.
	xensim::store().watches.clear();
	xen_irq_resume();  // as the resume path does first: every port binding is void
	xs_resume();
	ASSERT_EQ(xensim::store().watches.size(), 1u);
	EXPECT_EQ(xensim::store().watches[0].first, "control/shutdown");
	char token[16];
	// The token is the watch's address in upper-case hex. Resume must send the same one, since an
	// incoming event is matched to its watch by it.
	snprintf(token, sizeof(token), "%lX", (unsigned long)&w);
	EXPECT_EQ(xensim::store().watches[0].second, token);

	unregister_xenbus_watch(&w);
	EXPECT_TRUE(xensim::store().watches.empty());
	// Registering again on resume can fire the callback once more, so the count is sampled after
	// unregistering instead of being assumed to be 2.
	int before = fired;
	xensim::store_write("control/shutdown", "reboot");
	// The absence of a callback cannot be waited for, so the watch thread gets 50 ms in which a
	// wrong one would show up.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(fired, before) << "no callback after unregistering";
}

// A reply the old domain's store left in the ring belongs to no request of the new one:
// resuming drops it, so the next request gets its own reply.
TEST_F(xenstore, ResumeDropsAReplyLeftInTheRing)
{
	xenstore_domain_interface *ring = xensim::store_ring();
	xs_suspend();
	const std::string body = "stale";
	// The leftover has the type of a read reply on purpose. If it survived the resume, the read at
	// the end would accept it and return "stale".
	xsd_sockmsg h = {XS_READ, 0, 0, (u32)body.size()};
	std::string stale = std::string((const char *)&h, sizeof(h)) + body;
	// The producer runs freely and the mask picks the slot, which works because the ring size is a
	// power of two. Writing while the client is suspended keeps these bytes apart from a real
	// reply.
	for (char c : stale)
		ring->rsp[ring->rsp_prod++ & (XENSTORE_RING_SIZE - 1)] = c;
	xen_irq_resume();
	xs_resume();
	EXPECT_EQ(ring->rsp_cons, ring->rsp_prod);
	EXPECT_NE(host_log().find("XENBUS response ring is not quiescent"), std::string::npos);
	xensim::store_write("some/node", "fresh");
	EXPECT_EQ(read("some", "node"), "fresh");
}

TEST_F(xenstore, WatchUnregisteredFromItsOwnCallbackDropsItsQueuedEvents)
{
	fired = 0;
	// Static, so that the watch still exists for the watch thread if a failed assertion leaves the
	// test early with it registered.
	static xenbus_watch w = {};
	w.node = "memory/target";
	w.callback = remove_self;
	self_removing = &w;
	ASSERT_EQ(register_xenbus_watch(&w), 0);
	ASSERT_TRUE(wait_for([] { return self_removing == nullptr; }));
	xensim::store_write("memory/target", "3000");
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// The one call is the event sent at registration. The write came after the watch had gone and
	// must not reach the callback.
	EXPECT_EQ(fired, 1);
}

TEST_F(xenstore, WatchAlreadyKnownToTheStoreStaysRegistered)
{
	xenbus_watch w = {};
	w.node = "cpu";
	w.callback = record_watch;
	char token[16];
	snprintf(token, sizeof(token), "%lX", (unsigned long)&w);
	// Planting the same path and token beforehand makes the store answer the registration with
	// EEXIST.
	xensim::store().watches.push_back({"cpu", token});
	// The caller is told of the duplicate, but the client keeps the watch on its list because the
	// store will send events for it. It therefore still has to be unregistered.
	EXPECT_EQ(register_xenbus_watch(&w), -EEXIST);
	unregister_xenbus_watch(&w);  // registered: no BUG
	EXPECT_TRUE(xensim::store().watches.empty());
}

TEST_F(xenstore, EventWithAnUnknownTokenIsDiscarded)
{
	fired = 0;
	// The first event is well formed, but no registered watch has that token. The second has no
	// NUL between path and token, so no token can be split off.
	xensim::store_send(XS_WATCH_EVENT, std::string("control/sysrq") + '\0' + "DEADBEEF" + '\0');
	xensim::store_send(XS_WATCH_EVENT, std::string("no-token-at-all"));
	// The reply to this write lies behind both events in the ring. Success shows that each was
	// consumed to its exact length.
	ASSERT_EQ(xenbus_write(XBT_NIL, "after", "events", "ok"), 0) << "the ring is still in step";
	EXPECT_EQ(fired, 0);
}

TEST_F(xenstore, OversizedReplyFailsTheRequestAndTheRingResynchronises)
{
	xensim::store().override = [](const xsd_sockmsg &, const std::string &, std::string &out) {
		// The header announces one byte more than the largest payload, yet only 64 bytes follow. A
		// client that believed the length would wait for data that never comes.
		xsd_sockmsg h = {XS_READ, 0, 0, XENSTORE_PAYLOAD_MAX + 1};
		out = std::string((const char *)&h, sizeof(h)) + std::string(64, 'x');
		return true;
	};
	EXPECT_EQ(read("some", "node"), "error " + std::to_string(-EIO));
	xensim::store().override = nullptr;
	xensim::store_write("some/node", "fine");
	// The 64 bytes left over must not be taken for the next header, or this read would fail as
	// well.
	EXPECT_EQ(read("some", "node"), "fine");
	EXPECT_NE(host_log().find("XENBUS error -5 while reading message"), std::string::npos);
}

TEST_F(xenstore, RingIndexesOutOfRangeFailTheTransferAndTheRingStartsOver)
{
	xenstore_domain_interface *ring = xensim::store_ring();
	// The daemon moves the reply ring's producer further than the ring holds: the waiting
	// request fails rather than waiting for good, and both indexes start over.
	xensim::store().override = [ring](const xsd_sockmsg &, const std::string &, std::string &) {
		ring->rsp_prod += 2 * XENSTORE_RING_SIZE;
		return true;
	};
	EXPECT_EQ(read("some", "node"), "error " + std::to_string(-EIO));
	xensim::store().override = nullptr;
	EXPECT_EQ(ring->rsp_cons, 0u);
	EXPECT_EQ(ring->rsp_prod, 0u);
	xensim::store_write("some/node", "fine");
	EXPECT_EQ(read("some", "node"), "fine");

	// The request ring's consumer index behind its producer by more than the ring.
	ring->req_cons = ring->req_prod - 2 * XENSTORE_RING_SIZE;
	// Producer minus consumer is 2048 in unsigned arithmetic, wherever the producer stood. More
	// than 1024 bytes can't be outstanding, so the write fails before anything is sent.
	EXPECT_EQ(xenbus_write(XBT_NIL, "a", "b", "c"), -EIO);
	EXPECT_EQ(ring->req_cons, 0u);
	EXPECT_EQ(ring->req_prod, 0u);
	EXPECT_EQ(xenbus_write(XBT_NIL, "a", "b", "c"), 0);
	EXPECT_EQ(xensim::store().nodes["a/b"], "c");
}

// A frontend device record as the bus would make it, for the client helpers.
struct frontend {
	xenbus_device xdev{};
	frontend()
	{
		xdev.devicetype = "vfb";
		xdev.nodename = "device/vfb/0";
		xdev.otherend = "backend/vfb/1/0";
		xdev.otherend_id = 1;
		// This cached state has to agree with the state node that a test puts in the store: a
		// switch to the cached state writes nothing.
		xdev.state = XenbusStateInitialising;
		init_completion(&xdev.down);
		dev_set_name(&xdev.dev, "vfb-0");
	}
	// dev_set_name allocated the name. The device is never registered, so no release callback will
	// free it.
	~frontend() { kfree(xdev.dev.kobj.name); }
};

// Counts the write requests that reached the store for a path, from its log. Nodes planted with
// store_write do not appear there, so they don't disturb the count.
size_t writes_to(const std::string &path)
{
	size_t n = 0;
	for (const auto &l : xensim::store().log)
		n += l == "WRITE " + path;
	return n;
}

TEST_F(xenstore, SwitchStateWritesOnlyChangesAndNeverRecreatesATornDownNode)
{
	frontend f;
	xensim::store_write("device/vfb/0/state", "1");
	ASSERT_EQ(xenbus_switch_state(&f.xdev, XenbusStateInitialising), 0);
	EXPECT_EQ(writes_to("device/vfb/0/state"), 0u) << "already in that state";

	ASSERT_EQ(xenbus_switch_state(&f.xdev, XenbusStateConnected), 0);
	EXPECT_EQ(read("device/vfb/0", "state"), "4");
	EXPECT_EQ(f.xdev.state, XenbusStateConnected);

	xensim::store_remove("device/vfb/0/state");
	// A missing state node means that the device is being torn down, and writing would bring it
	// back. The call reports success but leaves both the store and the cached state alone.
	EXPECT_EQ(xenbus_switch_state(&f.xdev, XenbusStateClosing), 0);
	EXPECT_EQ(xensim::store().nodes.count("device/vfb/0/state"), 0u);
	EXPECT_EQ(f.xdev.state, XenbusStateConnected);

	// The node is put back so that closing has something to update. xenbus_frontend_closed then
	// writes 6 and completes down, which releases anyone waiting for the device to close.
	xensim::store_write("device/vfb/0/state", "4");
	EXPECT_FALSE(completion_done(&f.xdev.down));
	EXPECT_EQ(xenbus_frontend_closed(&f.xdev), 0);
	EXPECT_EQ(read("device/vfb/0", "state"), "6");
	EXPECT_TRUE(completion_done(&f.xdev.down));
}

TEST_F(xenstore, DriverStateAndStateNames)
{
	xensim::store_write("backend/vfb/1/0/state", "4");
	EXPECT_EQ(xenbus_read_driver_state("backend/vfb/1/0"), XenbusStateConnected);
	// A missing state node is reported as a state, Unknown, and not as an error code.
	EXPECT_EQ(xenbus_read_driver_state("backend/vfb/1/9"), XenbusStateUnknown);

	static const struct {
		int state;
		const char *name;
	} names[] = {{0, "Unknown"}, {1, "Initialising"}, {2, "InitWait"}, {3, "Initialised"},
		     {4, "Connected"}, {5, "Closing"}, {6, "Closed"}, {7, "INVALID"}, {-1, "INVALID"}};
	// 7 is one past the last name and -1 is below the first. Both must yield a printable string
	// and not index outside the table.
	for (const auto &n : names)
		EXPECT_STREQ(xenbus_strstate((xenbus_state)n.state), n.name) << n.state;
}

TEST_F(xenstore, ErrorsArePublishedAndFatalOnesCloseTheDevice)
{
	frontend f;
	xensim::store_write("device/vfb/0/state", "3");
	xenbus_dev_error(&f.xdev, -EIO, "reading %s", "backend");
	// The report goes under "error/" plus the device's own path, as the positive error number
	// followed by the message: -EIO becomes "5 ...".
	EXPECT_EQ(read("error/device/vfb/0", "error"), "5 reading backend");
	EXPECT_EQ(read("device/vfb/0", "state"), "3") << "a plain error leaves the state alone";

	xenbus_dev_fatal(&f.xdev, -ENOENT, "unable to read other end");
	EXPECT_EQ(read("error/device/vfb/0", "error"), "2 unable to read other end");
	EXPECT_EQ(read("device/vfb/0", "state"), "5");

	// A message longer than the report's buffer is cut, not fatal to the kernel.
	frontend g;
	// f already caches Closing and would write nothing, so a new frontend is used. With the node
	// back at 1, the 5 read below can only come from this call.
	xensim::store_write("device/vfb/0/state", "1");
	std::string long_text(5000, 'x');
	xenbus_dev_fatal(&g.xdev, -EINVAL, "%s", long_text.c_str());
	EXPECT_EQ(read("device/vfb/0", "state"), "5");
}

TEST_F(xenstore, EventChannelHelpersTalkToTheBackendDomain)
{
	frontend f;
	xensim::store_write("device/vfb/0/state", "1");
	int port = 0;
	ASSERT_EQ(xenbus_alloc_evtchn(&f.xdev, &port), 0);
	EXPECT_EQ(xensim::sim().ports.at(port).kind, xensim::port_kind::unbound);
	EXPECT_EQ(xensim::sim().ports.at(port).remote_dom, 1);

	// An unbound port opened directly in the simulator plays the port that the backend offers.
	uint32_t remote = xensim::open_port(xensim::port_kind::unbound);
	int local = 0;
	ASSERT_EQ(xenbus_bind_evtchn(&f.xdev, (int)remote, &local), 0);
	EXPECT_EQ(xensim::sim().ports.at(local).kind, xensim::port_kind::interdomain);
	EXPECT_EQ(xensim::sim().ports.at(local).remote_port, remote);

	EXPECT_EQ(xenbus_free_evtchn(&f.xdev, port), 0);
	EXPECT_EQ(xensim::sim().ports.at(port).kind, xensim::port_kind::free);
	EXPECT_EQ(xenbus_free_evtchn(&f.xdev, port), -EINVAL);
	EXPECT_EQ(read("error/device/vfb/0", "error"), "22 freeing event channel " + std::to_string(port));
	EXPECT_EQ(read("device/vfb/0", "state"), "1") << "freeing reports without closing";

	// Xen binds only a port the other end offered and nobody bound: the frontend gives up.
	for (int bad : {(int)remote, 1000}) {
		// remote was bound above and is no longer on offer, and 1000 was never opened. Both must
		// fail in the same way.
		SCOPED_TRACE(bad);
		xensim::store_write("device/vfb/0/state", "1");
		// The failure in the previous pass left the cached state at Closing. Without this reset
		// the second pass would not write the state node.
		f.xdev.state = XenbusStateInitialising;
		EXPECT_EQ(xenbus_bind_evtchn(&f.xdev, bad, &local), -EINVAL);
		EXPECT_EQ(read("error/device/vfb/0", "error"),
			  "22 binding to event channel " + std::to_string(bad) + " from domain 1");
		EXPECT_EQ(read("device/vfb/0", "state"), "5");
	}
}

TEST_F(xenstore, WatchOnAFormattedPathFiresForItsNode)
{
	frontend f;
	fired = 0;
	fired_paths.clear();
	xenbus_watch w{};
	ASSERT_EQ(xenbus_watch_pathfmt(&f.xdev, &w, record_watch, "%s/%s", f.xdev.otherend, "state"), 0);
	EXPECT_STREQ(w.node, "backend/vfb/1/0/state");
	xensim::store_write("backend/vfb/1/0/state", "2");
	// Two firings are due, one for the registration and one for the write. The loop gives them up
	// to 1000 * 5 ms, about 5 seconds.
	for (int i = 0; i < 1000 && fired < 2; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_EQ(fired_paths, (std::vector<std::string>{"backend/vfb/1/0/state", "backend/vfb/1/0/state"}));
	unregister_xenbus_watch(&w);
	// xenbus_watch_pathfmt allocated the path and leaves it to the caller. It is freed after
	// unregistering, which still needs it.
	kfree(w.node);
}

}  // namespace
