// The sender's control data: malformed messages, unknown types, wrong sizes and too many
// descriptors are refused before any descriptor is looked at.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <quorv/errno.h>
#include <quorv/net.h>
#include <quorv/scm.h>

namespace {

// One control message: header values and data length (the data is zeros).
struct Cmsg {
	unsigned len;
	int level, type;
	unsigned data;  // bytes that follow the header in the buffer
};

struct SendCase {
	const char *what;
	std::vector<Cmsg> msgs;
	int family;
	unsigned controllen_cut;  // 0: the whole buffer
	int want;
};

class ScmSend : public ::testing::TestWithParam<SendCase> {};

// The walker rejects malformed control data before it looks at any descriptor.
TEST_P(ScmSend, WalksTheSendersControlData)
{
	const SendCase &c = GetParam();
	std::vector<unsigned char> buf;
	for (const Cmsg &m : c.msgs) {
		size_t at = buf.size();
		buf.resize(at + ((sizeof(cmsghdr) + m.data + 3) & ~3u), 0);
		cmsghdr h = {m.len, m.level, m.type};
		memcpy(buf.data() + at, &h, sizeof(h));
	}
	proto_ops ops = {};
	ops.family = c.family;
	socket sock = {};
	sock.ops = &ops;
	msghdr msg = {};
	msg.msg_control = buf.data();
	msg.msg_controllen = c.controllen_cut ? c.controllen_cut : (unsigned)buf.size();
	scm_cookie scm = {};
	EXPECT_EQ(__scm_send(&sock, &msg, &scm), c.want) << c.what;
	EXPECT_EQ(scm.fp, nullptr) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
	Cases, ScmSend,
	::testing::Values(
		SendCase{"no control data", {}, AF_UNIX, 0, 0},
		SendCase{"a header that does not fit", {{12, 1, 1, 0}}, AF_UNIX, 8, 0},
		SendCase{"shorter than its header", {{11, 1, 1, 0}}, AF_UNIX, 0, -EINVAL},
		SendCase{"longer than the buffer", {{40, 1, 1, 4}}, AF_UNIX, 0, -EINVAL},
		SendCase{"another level is skipped", {{16, 6, 1, 4}}, AF_UNIX, 0, 0},
		SendCase{"an unknown type", {{16, 1, 3, 4}}, AF_UNIX, 0, -EINVAL},
		SendCase{"credentials of the wrong size", {{20, 1, 2, 8}}, AF_UNIX, 0, -EINVAL},
		SendCase{"descriptors without one", {{12, 1, 1, 0}}, AF_UNIX, 0, 0},
		SendCase{"254 descriptors", {{12 + 254 * 4, 1, 1, 254 * 4}}, AF_UNIX, 0, -EINVAL},
		SendCase{"descriptors on another family", {{16, 1, 1, 4}}, AF_INET, 0, -EINVAL},
		SendCase{"the next message starts padded", {{13, 6, 1, 1}, {16, 1, 9, 4}}, AF_UNIX, 0,
			 -EINVAL}));

}  // namespace
