// Control messages in the reader's buffer: cut to the room left with the truncation flag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <quorv/net.h>
#include <quorv/scm.h>

namespace {

struct CmsgCase {
	unsigned room;
	int len;
	unsigned want_cmsg_len;  // 0: nothing written
	unsigned want_step;
	bool truncated;
};

class PutCmsg : public ::testing::TestWithParam<CmsgCase> {};

TEST_P(PutCmsg, CutsToTheRoomLeft)
{
	const CmsgCase &c = GetParam();
	std::vector<unsigned char> buf(64, 0xee);
	std::vector<unsigned char> data(32);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (unsigned char)(i + 1);
	msghdr msg = {};
	msg.msg_control = buf.data();
	msg.msg_controllen = c.room;
	ASSERT_EQ(put_cmsg(&msg, SOL_SOCKET, 42, c.len, data.data()), 0);
	EXPECT_EQ((msg.msg_flags & MSG_CTRUNC) != 0, c.truncated);
	EXPECT_EQ((unsigned char *)msg.msg_control - buf.data(), (long)c.want_step);
	EXPECT_EQ(msg.msg_controllen, c.room - c.want_step);
	if (!c.want_cmsg_len) {
		EXPECT_EQ(buf[0], 0xee);
		return;
	}
	cmsghdr head;
	memcpy(&head, buf.data(), sizeof(head));
	EXPECT_EQ(head.cmsg_len, c.want_cmsg_len);
	EXPECT_EQ(head.cmsg_level, SOL_SOCKET);
	EXPECT_EQ(head.cmsg_type, 42);
	unsigned copied = c.want_cmsg_len - 12;
	EXPECT_EQ(memcmp(buf.data() + 12, data.data(), copied), 0);
	EXPECT_EQ(buf[12 + copied], 0xee) << "wrote past the cut";
}

INSTANTIATE_TEST_SUITE_P(
	Cases, PutCmsg,
	::testing::Values(CmsgCase{0, 4, 0, 0, true},      // no room at all
			  CmsgCase{11, 4, 0, 0, true},     // not even a header
			  CmsgCase{12, 8, 12, 12, true},   // header only
			  CmsgCase{17, 8, 17, 17, true},   // part of the data
			  CmsgCase{20, 8, 20, 20, false},  // exact
			  CmsgCase{22, 5, 17, 20, false},  // padded to 4
			  CmsgCase{18, 5, 17, 18, false},  // padding cut to the room
			  CmsgCase{64, 0, 12, 12, false}));

}  // namespace

