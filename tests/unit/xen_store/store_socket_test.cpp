// The simulated daemon's Unix socket, as the tool stack's programs use it: the same messages as
// the guest's ring, replies with the caller's ids, changes that reach the guest's watches and
// watches of the socket's own clients; Debian's store clients (xenstore-utils) on it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

struct wire_header {
	uint32_t type, req_id, tx_id, len;
};

class store_socket : public xenstore {
protected:
	void SetUp() override
	{
		xenstore::SetUp();
		path = "/tmp/quorv-xenstored-test." + std::to_string(getpid());
		ASSERT_TRUE(xensim::store_listen(path));
		fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		strcpy(addr.sun_path, path.c_str());
		ASSERT_EQ(connect(fd, (sockaddr *)&addr, sizeof(addr)), 0);
	}
	void TearDown() override
	{
		close(fd);
		xensim::store_unlisten();
		xenstore::TearDown();
	}
	// One request and its reply: type and body; the ids must come back as sent.
	std::pair<uint32_t, std::string> ask(uint32_t type, const std::string &body, uint32_t tx = 0)
	{
		wire_header h = {type, ++id, tx, (uint32_t)body.size()};
		std::string msg((const char *)&h, sizeof(h));
		msg += body;
		EXPECT_EQ(write(fd, msg.data(), msg.size()), (ssize_t)msg.size());
		wire_header r = {};
		std::pair<uint32_t, std::string> reply = next_message(&r);
		EXPECT_EQ(r.req_id, id);
		EXPECT_EQ(r.tx_id, tx);
		return reply;
	}
	// The next message on the connection, a reply or an event: type and body (*head its header).
	std::pair<uint32_t, std::string> next_message(wire_header *head = nullptr)
	{
		wire_header r = {};
		EXPECT_EQ(recv(fd, &r, sizeof(r), MSG_WAITALL), (ssize_t)sizeof(r));
		std::string body(r.len, '\0');
		if (r.len) {
			EXPECT_EQ(recv(fd, body.data(), r.len, MSG_WAITALL), (ssize_t)r.len);
		}
		if (head)
			*head = r;
		return {r.type, body};
	}
	std::string path;
	int fd = -1;
	uint32_t id = 0;
};

TEST_F(store_socket, ToolStackRequestsShareTheGuestsTree)
{
	static std::atomic<int> fired;
	static xenbus_watch watch;
	fired = 0;
	watch.node = "control/shutdown";
	watch.callback = [](xenbus_watch *, const char **, unsigned int) { fired++; };
	ASSERT_EQ(register_xenbus_watch(&watch), 0);
	ASSERT_TRUE(wait_for([] { return fired == 1; })) << "fired once on registration";

	const std::string z(1, '\0');
	EXPECT_EQ(ask(XS_WRITE, "control/shutdown" + z + "poweroff"), std::make_pair((uint32_t)XS_WRITE, "OK" + z));
	EXPECT_TRUE(wait_for([] { return fired == 2; })) << "the guest's watch saw the write";
	EXPECT_EQ(read("control", "shutdown"), "poweroff");

	ASSERT_EQ(xenbus_write(XBT_NIL, "data", "answer", "42"), 0);
	static const struct {
		uint32_t type;
		std::string body;
		uint32_t reply_type;
		std::string reply;
	} cases[] = {
		{XS_READ, "data/answer" + z, XS_READ, "42"},
		{XS_DIRECTORY, "control" + z, XS_DIRECTORY, "shutdown" + z},
		{XS_READ, "data/missing" + z, XS_ERROR, "ENOENT" + z},
		{XS_UNWATCH, "data" + z + "tok" + z, XS_ERROR, "ENOENT" + z},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ask(c.type, c.body), std::make_pair(c.reply_type, c.reply)) << c.body;

	// A transaction over the socket: its id comes back in the start's reply and is echoed.
	auto t = ask(XS_TRANSACTION_START, z);
	ASSERT_EQ(t.first, (uint32_t)XS_TRANSACTION_START);
	uint32_t tx = (uint32_t)std::stoul(t.second);
	EXPECT_EQ(ask(XS_WRITE, "data/answer" + z + "43", tx).first, (uint32_t)XS_WRITE);
	EXPECT_EQ(read("data", "answer"), "42") << "not before the commit";
	EXPECT_EQ(ask(XS_TRANSACTION_END, "T" + z, tx).first, (uint32_t)XS_TRANSACTION_END);
	EXPECT_EQ(read("data", "answer"), "43");
	unregister_xenbus_watch(&watch);
}

TEST_F(store_socket, WatchOnTheSocketGetsItsEventsOnItsConnection)
{
	const std::string z(1, '\0');
	EXPECT_EQ(ask(XS_WATCH, "data" + z + "tok" + z), std::make_pair((uint32_t)XS_WATCH, "OK" + z));
	EXPECT_EQ(next_message(), std::make_pair((uint32_t)XS_WATCH_EVENT, "data" + z + "tok" + z)) << "fired at once";
	ASSERT_EQ(xenbus_write(XBT_NIL, "data", "x", "1"), 0);
	EXPECT_EQ(next_message(), std::make_pair((uint32_t)XS_WATCH_EVENT, "data/x" + z + "tok" + z)) << "the guest's write";
	EXPECT_EQ(ask(XS_WATCH, "data" + z + "tok" + z), std::make_pair((uint32_t)XS_ERROR, "EEXIST" + z));
	EXPECT_EQ(ask(XS_UNWATCH, "data" + z + "tok" + z), std::make_pair((uint32_t)XS_UNWATCH, "OK" + z));
	ASSERT_EQ(xenbus_write(XBT_NIL, "data", "x", "2"), 0);
	EXPECT_EQ(ask(XS_READ, "data/x" + z), std::make_pair((uint32_t)XS_READ, std::string("2"))) << "no event came first";
}

// Debian's store clients as the tool stack, on the simulated daemon's socket: they check the
// wire format from outside.
class store_clients : public store_socket {
protected:
	void SetUp() override
	{
		for (const char *tool : {"xenstore-read", "xenstore-write", "xenstore-ls", "xenstore-watch"})
			if (access((std::string("/usr/bin/") + tool).c_str(), X_OK))
				GTEST_SKIP() << tool << " is not installed (Debian package xenstore-utils)";
		store_socket::SetUp();
		setenv("XENSTORED_PATH", path.c_str(), 1);
	}
	void TearDown() override
	{
		if (IsSkipped())
			return;
		unsetenv("XENSTORED_PATH");
		store_socket::TearDown();
	}
	// Runs a client to its end: its output and exit status.
	static std::pair<std::string, int> run(const std::string &command)
	{
		return finish(popen(("timeout 20 " + command + " 2>&1").c_str(), "r"));
	}
	// A started client's output to its end, and its exit status.
	static std::pair<std::string, int> finish(FILE *p)
	{
		std::string out;
		char buf[256];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, n);
		int status = pclose(p);
		return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
	}
};

TEST_F(store_clients, ReadWriteListAndWatchTheGuestsTree)
{
	ASSERT_EQ(xenbus_write(XBT_NIL, "data", "answer", "42"), 0);
	EXPECT_EQ(run("xenstore-read data/answer"), std::make_pair(std::string("42\n"), 0));
	EXPECT_EQ(run("xenstore-read data/missing").second, 1);

	static std::atomic<int> fired;
	static xenbus_watch watch;
	fired = 0;
	watch.node = "control/shutdown";
	watch.callback = [](xenbus_watch *, const char **, unsigned int) { fired++; };
	ASSERT_EQ(register_xenbus_watch(&watch), 0);
	ASSERT_TRUE(wait_for([] { return fired == 1; }));
	EXPECT_EQ(run("xenstore-write control/shutdown poweroff").second, 0);
	EXPECT_TRUE(wait_for([] { return fired == 2; })) << "the guest's watch saw the tool stack's write";
	EXPECT_EQ(read("control", "shutdown"), "poweroff");
	unregister_xenbus_watch(&watch);

	auto ls = run("xenstore-ls data");
	EXPECT_EQ(ls.second, 0);
	EXPECT_NE(ls.first.find("answer = \"42\""), std::string::npos) << ls.first;

	// The client waits for two events: the one a new watch fires at once, then the guest's.
	FILE *w = popen("timeout 20 xenstore-watch -n 2 data 2>&1", "r");
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([] {
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		for (const std::string &l : xensim::store().log)
			if (l == "WATCH data")
				return true;
		return false;
	}));
	ASSERT_EQ(xenbus_write(XBT_NIL, "data", "changed", "1"), 0);
	auto watched = finish(w);
	EXPECT_EQ(watched.second, 0) << watched.first;
	EXPECT_NE(watched.first.find("data/changed"), std::string::npos) << watched.first;
}

}  // namespace
