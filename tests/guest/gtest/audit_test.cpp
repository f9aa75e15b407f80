// The audit netlink socket from a program that acts as the daemon: status and configuration,
// rules of both lists and formats, and the records of its children's calls as the daemon gets
// them. Each test leaves auditing off, without rules and without a daemon.
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const int kNetlink = 16;
const int kProtoAudit = 9;

// Control requests and records, as numbered by the protocol.
enum : uint16_t {
	kGet = 1000,
	kSet = 1001,
	kUser = 1005,
	kSignalInfo = 1010,
	kTtyGet = 1016,
	kTtySet = 1017,
	kUserTty = 1124,
	kAddRule = 1011,
	kDelRule = 1012,
	kListRules = 1013,
	kSyscall = 1300,
	kPath = 1302,
	kCwd = 1307,
	kConfigChange = 1305,
	kExecve = 1309,
	kMqOpen = 1312,
	kMqSendRecv = 1313,
	kMqNotify = 1314,
	kMqGetSetAttr = 1315,
	kFdPair = 1317,
	kObjPid = 1318,
	kEoe = 1320,
	kLogin = 1006,
};

struct Header {
	uint32_t len;
	uint16_t type;
	uint16_t flags;
	uint32_t seq;
	uint32_t pid;
};

struct Status {
	uint32_t mask, enabled, failure, pid, rate_limit, backlog_limit, lost, backlog;
};

// The variable rule format: 1040 fixed bytes, then the strings.
struct RuleData {
	uint32_t flags, action, field_count;
	uint32_t mask[64];
	uint32_t fields[64];
	uint32_t values[64];
	uint32_t fieldflags[64];
	uint32_t buflen;
};
static_assert(sizeof(RuleData) == 1040);

const uint32_t kEqual = 0x40000000, kNotEqual = 0x30000000;
const uint32_t kListEntry = 2, kListExit = 4, kListType = 5, kListWatch = 3, kPrepend = 0x10;
const uint32_t kAlways = 2, kNever = 0, kPossible = 1;
const uint32_t kFieldSuccess = 104, kFieldMsgType = 12, kFieldKey = 210, kFieldWatch = 105, kFieldPerm = 106;

struct Rule {
	std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(RuleData));
	RuleData *d() { return (RuleData *)bytes.data(); }
	Rule(uint32_t flags, uint32_t action)
	{
		d()->flags = flags;
		d()->action = action;
	}
	Rule &syscall(unsigned n)
	{
		d()->mask[n / 32] |= 1U << (n % 32);
		return *this;
	}
	Rule &field(uint32_t type, uint32_t value)
	{
		uint32_t i = d()->field_count++;
		d()->fields[i] = type;
		d()->fieldflags[i] = kEqual;
		d()->values[i] = value;
		return *this;
	}
	Rule &string_field(uint32_t type, const std::string &k)
	{
		field(type, (uint32_t)k.size());
		bytes.insert(bytes.end(), k.begin(), k.end());
		d()->buflen += (uint32_t)k.size();
		return *this;
	}
	Rule &key(const std::string &k) { return string_field(kFieldKey, k); }
	Rule &all_calls()
	{
		for (int i = 0; i < 63; i++)
			d()->mask[i] = ~0U;
		d()->mask[63] = 0xffff;
		return *this;
	}
};

struct Message {
	uint16_t type;
	std::string text;
};

class Audit : public ::testing::Test {
protected:
	int fd = -1;
	uint32_t seq = 1;

	void SetUp() override
	{
		mkdir("/proc", 0555);
		if (access("/proc/self", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		fd = socket(kNetlink, SOCK_RAW, kProtoAudit);
		ASSERT_GE(fd, 0) << strerror(errno);
		timeval tv = {0, 500000};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	}

	void TearDown() override
	{
		set_status(0x04, Status{.pid = 0});
		set_status(0x01 | 0x08, Status{});
		for (Rule &r : added)
			request(kDelRule, r.bytes.data(), r.bytes.size());
		close(fd);
	}

	void send_msg(uint16_t type, const void *payload, size_t len, uint16_t flags)
	{
		std::vector<uint8_t> buf(sizeof(Header) + ((len + 3) & ~3U));
		Header h = {(uint32_t)(sizeof(Header) + len), type, (uint16_t)(1 | flags), seq++, 0};
		memcpy(buf.data(), &h, sizeof(h));
		if (len)
			memcpy(buf.data() + sizeof(h), payload, len);
		sockaddr_storage to = {};
		to.ss_family = kNetlink;
		ASSERT_EQ(sendto(fd, buf.data(), buf.size(), 0, (sockaddr *)&to, 12), (ssize_t)buf.size());
	}

	// Every message until the socket stays quiet.
	std::vector<Message> collect()
	{
		std::vector<Message> out;
		std::vector<char> buf(65536);
		for (;;) {
			ssize_t n = recv(fd, buf.data(), buf.size(), 0);
			if (n <= 0)
				break;
			size_t off = 0;
			while (off + sizeof(Header) <= (size_t)n) {
				Header h;
				memcpy(&h, buf.data() + off, sizeof(h));
				// Records carry the payload length alone, replies the whole message.
				bool record = h.type >= 1100 || h.type == kLogin || h.type == kUser;
				size_t payload = record ? h.len : h.len - sizeof(Header);
				if (off + sizeof(Header) + payload > (size_t)n)
					payload = n - off - sizeof(Header);
				out.push_back({h.type, std::string(buf.data() + off + sizeof(Header), payload)});
				off += (sizeof(Header) + payload + 3) & ~3U;
			}
		}
		return out;
	}

	// A request with an acknowledgement: its error, other messages kept for the caller.
	int request(uint16_t type, const void *payload, size_t len, std::vector<Message> *rest = nullptr)
	{
		send_msg(type, payload, len, 0x4);
		int err = 1;
		for (Message &m : collect()) {
			if (m.type == 2 && err == 1 && m.text.size() >= 4)
				memcpy(&err, m.text.data(), 4);
			else if (rest)
				rest->push_back(m);
		}
		return err;
	}

	int set_status(uint32_t mask, Status s)
	{
		s.mask = mask;
		return request(kSet, &s, sizeof(s));
	}

	Status get_status()
	{
		std::vector<Message> rest;
		request(kGet, nullptr, 0, &rest);
		Status s = {};
		for (Message &m : rest)
			if (m.type == kGet && m.text.size() >= sizeof(s))
				memcpy(&s, m.text.data(), sizeof(s));
		return s;
	}

	std::vector<Rule> added;
	int add(Rule r)
	{
		int err = request(kAddRule, r.bytes.data(), r.bytes.size());
		if (err == 0) {
			r.d()->flags &= ~kPrepend;
			added.push_back(r);
		}
		return err;
	}

	// Become the daemon with auditing on: records come to this socket from now on.
	void become_daemon()
	{
		ASSERT_EQ(set_status(0x01, Status{.enabled = 1}), 0);
		ASSERT_EQ(set_status(0x04, Status{.pid = (uint32_t)getpid()}), 0);
		collect();
	}

	template <typename F>
	void in_child(F f)
	{
		pid_t pid = fork();
		if (pid == 0) {
			f();
			_exit(0);
		}
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
	}
};

// The classic open call (the C library's open may use openat).
int open_call(const char *path) { return (int)syscall(5, path, O_RDONLY); }

bool has(const std::vector<Message> &ms, uint16_t type, const std::string &part)
{
	for (const Message &m : ms)
		if (m.type == type && m.text.find(part) != std::string::npos)
			return true;
	return false;
}

std::string dump(const std::vector<Message> &ms)
{
	std::string s;
	for (const Message &m : ms)
		s += std::to_string(m.type) + " " + m.text.substr(0, 300) + "\n";
	return s;
}

TEST_F(Audit, StatusAndBadSettings)
{
	Status s = get_status();
	EXPECT_EQ(s.backlog_limit, 64u);
	EXPECT_EQ(s.pid, 0u);
	struct {
		const char *what;
		uint32_t mask;
		Status s;
		int want;
	} cases[] = {
		{"enabled 3", 0x01, Status{.enabled = 3}, -EINVAL},
		{"failure 5", 0x02, Status{.failure = 5}, -EINVAL},
		{"failure 1", 0x02, Status{.failure = 1}, 0},
		{"enabled 0", 0x01, Status{.enabled = 0}, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(set_status(c.mask, c.s), c.want) << c.what;
	uint8_t short_payload[16] = {};
	EXPECT_EQ(request(kSet, short_payload, sizeof(short_payload)), -EINVAL);
	EXPECT_EQ(request(999, nullptr, 0), -EINVAL);

	// A message shorter than its header ends the walk: neither it nor the status request
	// behind it is answered.
	Header two[2] = {{12, kGet, 1 | 0x4, seq++, 0}, {sizeof(Header), kGet, 1 | 0x4, seq++, 0}};
	sockaddr_storage to = {};
	to.ss_family = kNetlink;
	ASSERT_EQ(sendto(fd, two, sizeof(two), 0, (sockaddr *)&to, 12), (ssize_t)sizeof(two));
	std::vector<Message> none = collect();
	EXPECT_TRUE(none.empty()) << dump(none);
}

TEST_F(Audit, RulesRefusedAndListedInOrder)
{
	ASSERT_EQ(set_status(0x01, Status{.enabled = 1}), 0);
	struct {
		const char *what;
		Rule r;
		int want;
	} refused[] = {
		{"watch list", Rule(kListWatch, kAlways).syscall(5), -EINVAL},
		{"possible", Rule(kListExit, kPossible).syscall(5), -EINVAL},
		{"257-byte key", Rule(kListExit, kAlways).syscall(5).key(std::string(257, 'k')), -EINVAL},
	};
	for (auto &c : refused)
		EXPECT_EQ(request(kAddRule, c.r.bytes.data(), c.r.bytes.size()), c.want) << c.what;

	ASSERT_EQ(add(Rule(kListExit | kPrepend, kAlways).syscall(20).key("A")), 0);
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(20).key("B")), 0);
	ASSERT_EQ(add(Rule(kListExit | kPrepend, kAlways).syscall(20).key("C")), 0);
	Rule dup = Rule(kListExit, kAlways).syscall(20).key("B");
	EXPECT_EQ(request(kAddRule, dup.bytes.data(), dup.bytes.size()), -EEXIST);

	// Class 0 (bit 2047) lists back as the directory-changing calls.
	Rule cls(kListExit, kAlways);
	cls.d()->mask[63] = 0x80000000U;
	cls.key("D");
	ASSERT_EQ(add(cls), 0);

	send_msg(kListRules, nullptr, 0, 0);
	std::string order;
	bool class_expanded = false;
	for (Message &m : collect()) {
		if (m.type != kListRules || m.text.size() < sizeof(RuleData))
			continue;
		RuleData d;
		memcpy(&d, m.text.data(), sizeof(d));
		order += m.text.substr(sizeof(RuleData), d.buflen);
		if (m.text.substr(sizeof(RuleData), d.buflen) == "D")
			class_expanded = (d.mask[38 / 32] & (1U << (38 % 32))) && !(d.mask[63] & 0x80000000U);
	}
	EXPECT_EQ(order, "CABD");
	EXPECT_TRUE(class_expanded);
}

TEST_F(Audit, FailingOpensOnly)
{
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(5).field(kFieldSuccess, 0).key("fail")), 0);
	become_daemon();
	// The daemon's own calls are never recorded.
	EXPECT_LT(open_call("/no/such/daemon-file"), 0);
	in_child([] {
		int f = open_call("/");
		if (f >= 0)
			close(f);
		(void)open_call("/no/such/file");
	});
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=no exit=-2")) << dump(ms);
	EXPECT_TRUE(has(ms, kSyscall, "key=\"fail\"")) << dump(ms);
	// Paths of the program and of the working directory, as the kernel names them.
	EXPECT_TRUE(has(ms, kSyscall, " exe=\"/bin/syscall_tests\"")) << dump(ms);
	EXPECT_TRUE(has(ms, kCwd, " cwd=\"/\"")) << dump(ms);
	EXPECT_FALSE(has(ms, kSyscall, "success=yes")) << dump(ms);
	EXPECT_TRUE(has(ms, kPath, "name=\"/no/such/file\"")) << dump(ms);
	EXPECT_FALSE(has(ms, kPath, "daemon-file")) << dump(ms);
	for (const Message &m : ms)
		if (m.type == kPath)
			EXPECT_EQ(m.text.find("inode="), std::string::npos) << m.text;
	EXPECT_TRUE(has(ms, kEoe, ""));

	// A type rule on 1300 suppresses the syscall records, and with them the event.
	ASSERT_EQ(add(Rule(kListType, kNever).field(kFieldMsgType, kSyscall)), 0);
	in_child([] { (void)open_call("/no/such/file"); });
	ms = collect();
	EXPECT_FALSE(has(ms, kSyscall, "")) << dump(ms);
}

// The entry point of the vDSO mapped into this process (with "vdso=1"), or 0.
unsigned long vsyscall_entry()
{
	FILE *f = fopen("/proc/self/maps", "r");
	if (!f)
		return 0;
	char line[256];
	unsigned long base = 0;
	while (fgets(line, sizeof(line), f))
		if (strstr(line, "[vdso]"))
			base = strtoul(line, nullptr, 16);
	fclose(f);
	return base ? base + 0x414 : 0;
}

// A call made through sysenter is recorded like one through int 0x80, entry and exit.
TEST_F(Audit, CallsThroughSysenterAreRecorded)
{
	unsigned long entry = vsyscall_entry();
	if (!entry)
		GTEST_SKIP() << "no vDSO mapped (boot with vdso=1)";
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(5).key("sysenter")), 0);
	become_daemon();
	in_child([entry] {
		static const char path[] = "/no/such/sysenter-file";
		long ret;
		__asm__ volatile("call *%[entry]"
				 : "=a"(ret)
				 : "a"(5L), "b"(path), "c"((long)O_RDONLY), [entry] "r"(entry)
				 : "memory", "edx");
		_exit(ret == -ENOENT ? 0 : 1);
	});
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=no exit=-2")) << dump(ms);
	EXPECT_TRUE(has(ms, kSyscall, "key=\"sysenter\"")) << dump(ms);
	EXPECT_TRUE(has(ms, kPath, "name=\"/no/such/sysenter-file\"")) << dump(ms);
}

// Entering virtual-8086 mode never comes back through the system-call exit: the call's event
// is written as the mode is entered, with its result.
TEST_F(Audit, Vm86EntryWritesItsEvent)
{
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(166).key("vm86")), 0);
	become_daemon();
	// The first megabyte mapped, and at 1000:0100 a hlt, which ends the call at once.
	int min = open("/proc/sys/vm/mmap_min_addr", O_RDWR);
	ASSERT_GE(min, 0);
	char saved[32] = {};
	ASSERT_GT(read(min, saved, sizeof(saved) - 1), 0);
	ASSERT_EQ(pwrite(min, "0\n", 2, 0), 2);
	pid_t pid = fork();
	if (pid == 0) {
		void *low = mmap(nullptr, 0x110000, PROT_READ | PROT_WRITE | PROT_EXEC,
				 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (low != nullptr)
			_exit(91);
		uintptr_t code = 0x10100;
		__asm__("" : "+r"(code));  // a low address on purpose
		*(volatile uint8_t *)code = 0xf4;
		// The vm86plus record: registers (eip at 48, cs 52, eflags 56, esp 60, ss 64), then
		// flags, screen bitmap and the processor type at 92.
		uint32_t v[49] = {};
		v[48 / 4] = 0x100;
		v[52 / 4] = 0x1000;
		v[56 / 4] = 0x2;
		v[60 / 4] = 0xfff0;
		v[64 / 4] = 0x2000;
		v[92 / 4] = 5;
		_exit(syscall(166, 1L, v) == 1 ? 0 : 92);  // 1: an instruction vm86 does not handle
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	(void)!pwrite(min, saved, strlen(saved), 0);
	close(min);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=166 success=yes exit=0")) << dump(ms);
	EXPECT_TRUE(has(ms, kSyscall, "key=\"vm86\"")) << dump(ms);
}

// Each message-queue call leaves its arguments in its event: the open's flags, mode and
// attributes, a send's length, priority and time-out, a notification's signal, and the
// attributes a change sets.
TEST_F(Audit, MessageQueueCallsRecordTheirArguments)
{
	// mq_open, mq_timedsend, mq_notify, mq_getsetattr
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(277).syscall(279).syscall(281).syscall(282)), 0);
	become_daemon();
	in_child([] {
		mq_attr a = {};
		a.mq_maxmsg = 2;
		a.mq_msgsize = 16;
		mq_unlink("/audited");
		mqd_t q = mq_open("/audited", O_RDWR | O_CREAT, 0600, &a);
		if (q == (mqd_t)-1)
			return;
		timespec until = {2000000000, 5};
		mq_timedsend(q, "x", 1, 3, &until);
		sigevent ev = {};
		ev.sigev_notify = SIGEV_SIGNAL;
		ev.sigev_signo = SIGUSR2;
		mq_notify(q, &ev);
		mq_attr set = {}, old = {};
		set.mq_flags = O_NONBLOCK;
		mq_setattr(q, &set, &old);
		mq_close(q);
		mq_unlink("/audited");
	});
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kMqOpen, "oflag=0x42 mode=0600 mq_flags=0x0 mq_maxmsg=2 mq_msgsize=16 mq_curmsgs=0"))
		<< dump(ms);
	EXPECT_TRUE(has(ms, kMqSendRecv, " msg_len=1 msg_prio=3 abs_timeout_sec=2000000000 abs_timeout_nsec=5"))
		<< dump(ms);
	EXPECT_TRUE(has(ms, kMqNotify, " sigev_signo=12")) << dump(ms);
	EXPECT_TRUE(has(ms, kMqGetSetAttr, " mq_flags=0x800 mq_maxmsg=0 mq_msgsize=0 mq_curmsgs=0")) << dump(ms);
}

TEST_F(Audit, ExecArgumentsInChunks)
{
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(11)), 0);
	become_daemon();
	in_child([] {
		std::string big(10000, 'x');
		char *argv[] = {(char *)"/bin/hello", (char *)big.c_str(), (char *)"", (char *)"a b", nullptr};
		char *envp[] = {nullptr};
		int devnull = open("/dev/null", O_WRONLY);
		if (devnull >= 0)
			dup2(devnull, 1);
		execve("/bin/hello", argv, envp);
	});
	std::vector<Message> ms = collect();
	std::vector<std::string> execve;
	for (Message &m : ms)
		if (m.type == kExecve)
			execve.push_back(m.text);
	ASSERT_EQ(execve.size(), 3u) << dump(ms);
	EXPECT_NE(execve[0].find("argc=4 a0=\"/bin/hello\""), std::string::npos) << execve[0];
	EXPECT_NE(execve[1].find(" a1_len=10000 a1[0]=\"" + std::string(7500, 'x') + "\""), std::string::npos);
	EXPECT_NE(execve[2].find(" a1[1]=\"" + std::string(2500, 'x') + "\""), std::string::npos);
	// The empty argument writes nothing; the spaced one is hex.
	EXPECT_EQ(execve[2].find(" a2="), std::string::npos) << execve[2];
	EXPECT_NE(execve[2].find(" a3=612062"), std::string::npos) << execve[2];
}

TEST_F(Audit, PipesSignalsAndLoginIds)
{
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(42).syscall(37)), 0);
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(4).key("login")), 0);
	become_daemon();
	signal(SIGTERM, SIG_IGN);
	pid_t daemon = getpid();
	pid_t child_pid = 0;
	int link[2];
	ASSERT_EQ(pipe(link), 0);
	pid_t pid = fork();
	if (pid == 0) {
		int p[2];
		if (syscall(42, p) == 0) {
			close(p[0]);
			close(p[1]);
		}
		kill(daemon, SIGTERM);
		int f = open("/proc/self/loginuid", O_WRONLY);
		if (f >= 0) {
			(void)!write(f, "1000", 4);
			close(f);
		}
		_exit(0);
	}
	child_pid = pid;
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	close(link[0]);
	close(link[1]);
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kFdPair, "fd0=")) << dump(ms);
	EXPECT_TRUE(has(ms, kObjPid, "opid=" + std::to_string(daemon))) << dump(ms);
	EXPECT_TRUE(has(ms, kLogin, "new auid=1000")) << dump(ms);

	std::vector<Message> rest;
	EXPECT_EQ(request(kSignalInfo, nullptr, 0, &rest), 0);
	bool found = false;
	for (Message &m : rest) {
		if (m.type != kSignalInfo || m.text.size() < 8)
			continue;
		uint32_t info[2];
		memcpy(info, m.text.data(), sizeof(info));
		EXPECT_EQ(info[1], (uint32_t)child_pid);
		found = true;
	}
	EXPECT_TRUE(found) << dump(rest);
	signal(SIGTERM, SIG_DFL);
}

TEST_F(Audit, UserMessagesAndRateLimit)
{
	become_daemon();
	const char text[] = "hello from a test";
	std::vector<Message> rest;
	EXPECT_EQ(request(kUser, text, sizeof(text), &rest), 0);
	for (Message &m : collect())
		rest.push_back(m);
	EXPECT_TRUE(has(rest, kUser, "msg='hello from a test'")) << dump(rest);

	uint32_t lost = get_status().lost;
	ASSERT_EQ(set_status(0x08, Status{.rate_limit = 5}), 0);
	for (int i = 0; i < 20; i++)
		send_msg(kUser, text, sizeof(text), 0);
	collect();
	ASSERT_EQ(set_status(0x08, Status{.rate_limit = 0}), 0);
	EXPECT_GT(get_status().lost, lost);

	// Auditing off: user messages are neither filtered nor written, and only a request that
	// asks for it is acknowledged.
	ASSERT_EQ(set_status(0x01, Status{.enabled = 0}), 0);
	collect();
	rest.clear();
	EXPECT_EQ(request(kUser, text, sizeof(text), &rest), 0);
	EXPECT_FALSE(has(rest, kUser, "")) << dump(rest);
	send_msg(kUser, text, sizeof(text), 0);
	EXPECT_TRUE(collect().empty());
}

// The user list decides which user messages are written: the first rule whose fields all
// match, by its action; a field the list does not know never matches.
TEST_F(Audit, UserListDecidesWhichUserMessagesAreWritten)
{
	const uint32_t kListUser = 0, kFieldUid = 1, kFieldPers = 10;
	become_daemon();
	ASSERT_EQ(add(Rule(kListUser, kNever).field(kFieldPers, 0)), 0);
	std::vector<Message> rest;
	EXPECT_EQ(request(kUser, "kept", 4, &rest), 0);
	ASSERT_EQ(add(Rule(kListUser, kNever).field(kFieldUid, (uint32_t)getuid())), 0);
	EXPECT_EQ(request(kUser, "dropped", 7, &rest), 0);
	for (Message &m : collect())
		rest.push_back(m);
	EXPECT_TRUE(has(rest, kUser, "msg='kept'")) << dump(rest);
	EXPECT_FALSE(has(rest, kUser, "dropped")) << dump(rest);
}

// The terminal-audit switch of this process goes on and off by request; terminal input
// relayed by a program is recorded only while it is on, bytes outside the printable set as
// hexadecimal, the terminating zero left out.
TEST_F(Audit, TerminalSwitchAndTerminalInput)
{
	become_daemon();
	auto tty_switch = [&] {
		std::vector<Message> rest;
		EXPECT_EQ(request(kTtyGet, nullptr, 0, &rest), 0);
		for (Message &m : rest)
			if (m.type == kTtyGet && m.text.size() >= 4)
				return (int)m.text[0];
		return -1;
	};
	uint32_t on = 1, two = 2;
	EXPECT_EQ(tty_switch(), 0);
	EXPECT_EQ(request(kTtySet, &two, sizeof(two)), -EINVAL);
	EXPECT_EQ(request(kTtySet, &on, 2), -EINVAL) << "short payload";
	const char typed[] = "ls -l";
	EXPECT_EQ(request(kUserTty, typed, sizeof(typed)), -EPERM) << "switch off";

	ASSERT_EQ(request(kTtySet, &on, sizeof(on)), 0);
	EXPECT_EQ(tty_switch(), 1);
	std::vector<Message> rest;
	EXPECT_EQ(request(kUserTty, typed, sizeof(typed), &rest), 0);
	EXPECT_EQ(request(kUserTty, "pwd", 3, &rest), 0);
	for (Message &m : collect())
		rest.push_back(m);
	std::vector<std::string> texts;
	for (Message &m : rest)
		if (m.type == kUserTty)
			texts.push_back(m.text.substr(m.text.find(" msg=")));
	EXPECT_EQ(texts, (std::vector<std::string>{" msg=6C73202D6C", " msg=\"pwd\""})) << dump(rest);
	EXPECT_TRUE(has(rest, kUserTty, " pid=" + std::to_string(getpid()) + " ")) << dump(rest);

	uint32_t off = 0;
	ASSERT_EQ(request(kTtySet, &off, sizeof(off)), 0);
	EXPECT_EQ(tty_switch(), 0);
}

// The text of the first record of the type that holds part, or "".
std::string find_record(const std::vector<Message> &ms, uint16_t type, const std::string &part)
{
	for (const Message &m : ms)
		if (m.type == type && m.text.find(part) != std::string::npos)
			return m.text;
	return "";
}

// A call that makes or removes an entry records the directory and the entry, each with its own
// inode: the directory as its part of the name, the entry as the whole name.
TEST_F(Audit, EntryCallsRecordParentAndChild)
{
	mkdir("/tmp", 0777);
	rmdir("/tmp/ap/d");
	unlink("/tmp/ap/f");
	rmdir("/tmp/ap/m");
	rmdir("/tmp/ap");
	ASSERT_EQ(mkdir("/tmp/ap", 0755), 0);
	ASSERT_EQ(mkdir("/tmp/ap/d", 0700), 0);
	int f = open("/tmp/ap/f", O_CREAT | O_WRONLY, 0644);
	ASSERT_GE(f, 0);
	close(f);
	umask(022);
	struct Case {
		const char *name;
		long call;
		const char *path;
		const char *child_mode;
	};
	const Case cases[] = {
		{"unlink", 10, "/tmp/ap/f", " mode=0100644 "},
		{"rmdir", 40, "/tmp/ap/d", " mode=040700 "},
		{"mkdir", 39, "/tmp/ap/m", " mode=040750 "},
	};
	ASSERT_EQ(add(Rule(kListExit, kAlways).syscall(10).syscall(39).syscall(40).key("entries")), 0);
	become_daemon();
	for (const Case &c : cases) {
		in_child([&] { (void)syscall(c.call, c.path, 0750); });
		std::vector<Message> ms = collect();
		std::string call = "syscall=" + std::to_string(c.call) + " success=yes";
		EXPECT_TRUE(has(ms, kSyscall, call)) << c.name << "\n" << dump(ms);
		EXPECT_TRUE(has(ms, kSyscall, "items=2")) << c.name << "\n" << dump(ms);
		std::string parent = find_record(ms, kPath, "item=0 name=\"/tmp/ap/\" inode=");
		EXPECT_NE(parent.find(" mode=040755 "), std::string::npos) << c.name << "\n" << dump(ms);
		std::string child = find_record(ms, kPath, std::string("item=1 name=\"") + c.path + "\" inode=");
		EXPECT_NE(child.find(c.child_mode), std::string::npos) << c.name << "\n" << dump(ms);
	}
	rmdir("/tmp/ap/m");
	rmdir("/tmp/ap");
}

TEST_F(Audit, PathWatches)
{
	mkdir("/tmp", 0777);
	rmdir("/tmp/aw");
	ASSERT_EQ(mkdir("/tmp/aw", 0755), 0);
	auto watch = [](const std::string &path, const std::string &key) {
		return Rule(kListExit, kAlways).all_calls().string_field(kFieldWatch, path).field(kFieldPerm, 2 | 8).key(key);
	};
	ASSERT_EQ(set_status(0x01, Status{.enabled = 1}), 0);
	Rule not_equal = watch("/tmp/aw/x", "bad");
	not_equal.d()->fieldflags[0] = kNotEqual;
	const struct {
		const char *what;
		Rule rule;
	} refused[] = {
		{"relative path", watch("tmp/aw/x", "bad")},
		{"path ending in /", watch("/tmp/aw/x/", "bad")},
		{"operator not equal", not_equal},
		{"entry list", Rule(kListEntry, kAlways).all_calls().string_field(kFieldWatch, "/tmp/aw/x").key("bad")},
	};
	for (const auto &c : refused) {
		Rule r = c.rule;
		EXPECT_EQ(request(kAddRule, r.bytes.data(), r.bytes.size()), -EINVAL) << c.what;
	}
	ASSERT_EQ(add(watch("/tmp/aw/x", "w1")), 0);
	ASSERT_EQ(add(watch("/tmp/aw/x", "w2")), 0);
	become_daemon();

	// Created: the watch moves to the new file, and the creating call matches it.
	in_child([] {
		int f = (int)syscall(5, "/tmp/aw/x", O_CREAT | O_WRONLY, 0644);
		if (f >= 0)
			close(f);
	});
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kConfigChange, "op=\"updated rules\" path=\"/tmp/aw/x\" key=\"w1\"")) << dump(ms);
	EXPECT_TRUE(has(ms, kConfigChange, "op=\"updated rules\" path=\"/tmp/aw/x\" key=\"w2\"")) << dump(ms);
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=yes")) << dump(ms);

	// Renamed away: the call that moves the file is still recorded, its rules run before the
	// watch lets go of the file.
	in_child([] { rename("/tmp/aw/x", "/tmp/aw/y"); });
	ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=38 success=yes")) << dump(ms);

	// And back: the rules follow the name.
	in_child([] {
		rename("/tmp/aw/y", "/tmp/aw/x");
		int f = (int)syscall(5, "/tmp/aw/x", O_WRONLY);
		if (f >= 0)
			close(f);
	});
	ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=yes")) << dump(ms);

	// The directory goes: so do its rules, each with a record.
	unlink("/tmp/aw/x");
	ASSERT_EQ(rmdir("/tmp/aw"), 0);
	ms = collect();
	EXPECT_TRUE(has(ms, kConfigChange, "op=\"remove rule\" path=\"/tmp/aw/x\" key=\"w1\"")) << dump(ms);
	EXPECT_TRUE(has(ms, kConfigChange, "op=\"remove rule\" path=\"/tmp/aw/x\" key=\"w2\"")) << dump(ms);
	send_msg(kListRules, nullptr, 0, 0);
	for (Message &m : collect())
		EXPECT_NE(m.type, kListRules) << "a rule is left";
}

// Calls that reach the file through a descriptor name its inode as the path calls do, so a
// watch on the file matches them.
TEST_F(Audit, DescriptorCallsMatchAWatchOnTheirFile)
{
	mkdir("/tmp", 0777);
	unlink("/tmp/ad/f");
	rmdir("/tmp/ad");
	ASSERT_EQ(mkdir("/tmp/ad", 0755), 0);
	int f = open("/tmp/ad/f", O_CREAT | O_WRONLY, 0644);
	ASSERT_GE(f, 0);
	close(f);
	ASSERT_EQ(add(Rule(kListExit, kAlways).all_calls().string_field(kFieldWatch, "/tmp/ad/f").key("fd")), 0);
	become_daemon();
	struct Call {
		const char *name;
		int nr;
		long (*run)(int nr, int fd);
	} calls[] = {
		{"fchmod", 94, [](int nr, int fd) { return syscall(nr, fd, 0600); }},
		{"fchown32", 207, [](int nr, int fd) { return syscall(nr, fd, 0, 0); }},
		{"fsetxattr", 228, [](int nr, int fd) { return syscall(nr, fd, "user.a", "v", 1, 0); }},
		{"fgetxattr", 231, [](int nr, int fd) { char v[8]; return syscall(nr, fd, "user.a", v, sizeof(v)); }},
		{"flistxattr", 234, [](int nr, int fd) { char v[64]; return syscall(nr, fd, v, sizeof(v)); }},
		{"fremovexattr", 237, [](int nr, int fd) { return syscall(nr, fd, "user.a"); }},
	};
	for (const Call &c : calls) {
		in_child([&c] {
			int fd = open("/tmp/ad/f", O_RDONLY);
			if (fd >= 0)
				c.run(c.nr, fd);
		});
		std::vector<Message> ms = collect();
		EXPECT_TRUE(has(ms, kSyscall, "syscall=" + std::to_string(c.nr) + " ")) << c.name << "\n" << dump(ms);
	}
	unlink("/tmp/ad/f");
	rmdir("/tmp/ad");
	collect();
}

}  // namespace

namespace {

TEST_F(Audit, TreeWatches)
{
	const uint32_t kFieldDir = 107;
	auto tree = [](const std::string &path, const std::string &key) {
		return Rule(kListExit, kAlways).all_calls().string_field(kFieldDir, path).key(key);
	};
	mkdir("/tmp", 0777);
	umount("/tmp/at/mnt");
	unlink("/tmp/at/mnt/f");
	unlink("/tmp/at/f");
	rmdir("/tmp/at/mnt");
	rmdir("/tmp/at");
	ASSERT_EQ(mkdir("/tmp/at", 0755), 0);
	ASSERT_EQ(mkdir("/tmp/at/mnt", 0755), 0);
	ASSERT_EQ(close(open("/tmp/at/f", O_CREAT | O_WRONLY, 0644)), 0);
	ASSERT_EQ(mount("none", "/tmp/at/mnt", "tmpfs", 0, nullptr), 0) << strerror(errno);
	ASSERT_EQ(close(open("/tmp/at/mnt/f", O_CREAT | O_WRONLY, 0644)), 0);

	ASSERT_EQ(set_status(0x01, Status{.enabled = 1}), 0);
	Rule relative = tree("tmp/at", "bad");
	EXPECT_EQ(request(kAddRule, relative.bytes.data(), relative.bytes.size()), -EINVAL);
	ASSERT_EQ(add(tree("/tmp/at", "t1")), 0);
	ASSERT_EQ(add(tree("/tmp/at", "t2")), 0);
	become_daemon();

	// A file on the inner mount is under the tree; one outside is not.
	in_child([] { close(open_call("/tmp/at/mnt/f")); });
	std::vector<Message> ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=yes")) << dump(ms);
	EXPECT_TRUE(has(ms, kSyscall, "key=\"t1\"") || has(ms, kSyscall, "key=\"t2\"")) << dump(ms);
	in_child([] { close(open_call("/tmp")); });
	ms = collect();
	EXPECT_FALSE(has(ms, kSyscall, "syscall=5")) << dump(ms);

	// The inner file system goes and the tree is trimmed: the rules stay for the directory.
	ASSERT_EQ(umount("/tmp/at/mnt"), 0) << strerror(errno);
	std::vector<Message> rest;
	EXPECT_EQ(request(1014, nullptr, 0, &rest), 0);
	rest.insert(rest.end(), ms.begin(), ms.end());
	ms = collect();
	ms.insert(ms.end(), rest.begin(), rest.end());
	EXPECT_TRUE(has(ms, kConfigChange, "op=trim res=1")) << dump(ms);
	in_child([] { close(open_call("/tmp/at/f")); });
	ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=yes")) << dump(ms);

	// A file system mounted later carries no tag.
	ASSERT_EQ(mount("none", "/tmp/at/mnt", "tmpfs", 0, nullptr), 0) << strerror(errno);
	ASSERT_EQ(close(open("/tmp/at/mnt/g", O_CREAT | O_WRONLY, 0644)), 0);
	collect();
	in_child([] { close(open_call("/tmp/at/mnt/g")); });
	ms = collect();
	EXPECT_FALSE(has(ms, kSyscall, "syscall=5")) << dump(ms);
	ASSERT_EQ(umount("/tmp/at/mnt"), 0);

	// Another directory made equivalent: the tree tags it too.
	rmdir("/tmp/bt");
	ASSERT_EQ(mkdir("/tmp/bt", 0755), 0);
	std::string paths = "/tmp/at/tmp/bt";
	std::vector<uint8_t> equiv(8 + paths.size());
	uint32_t sizes[2] = {7, 7};
	memcpy(equiv.data(), sizes, sizeof(sizes));
	memcpy(equiv.data() + 8, paths.data(), paths.size());
	rest.clear();
	EXPECT_EQ(request(1015, equiv.data(), equiv.size(), &rest), 0);
	ms = collect();
	ms.insert(ms.end(), rest.begin(), rest.end());
	EXPECT_TRUE(has(ms, kConfigChange, "op=make_equiv old=\"/tmp/at\" new=\"/tmp/bt\" res=1")) << dump(ms);
	in_child([] { close(open_call("/tmp/bt")); });
	ms = collect();
	EXPECT_TRUE(has(ms, kSyscall, "syscall=5 success=yes")) << dump(ms);
	rmdir("/tmp/bt");

	// The directory itself goes inside a call: both rules leave at its exit, each with a record.
	unlink("/tmp/at/f");
	rmdir("/tmp/at/mnt");
	collect();
	in_child([] { rmdir("/tmp/at"); });
	ms = collect();
	EXPECT_TRUE(has(ms, kConfigChange, "op=\"remove rule\" dir=\"/tmp/at\" key=\"t1\"")) << dump(ms);
	EXPECT_TRUE(has(ms, kConfigChange, "op=\"remove rule\" dir=\"/tmp/at\" key=\"t2\"")) << dump(ms);
	EXPECT_NE(access("/tmp/at", F_OK), 0);
	send_msg(kListRules, nullptr, 0, 0);
	for (Message &m : collect())
		EXPECT_NE(m.type, kListRules) << "a rule is left";
}

}  // namespace
