// Netlink messages as a user program builds and reads them: a request with its family's
// fixed header and attributes, and the attributes of a reply by type.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include <quorv/netlink.h>
#include <quorv/nlattr.h>

// One attribute as bytes: its header, the payload and the padding to the next one.
inline std::vector<unsigned char> nla_bytes(u16 type, const std::vector<unsigned char> &payload)
{
	std::vector<unsigned char> out(NLA_ALIGN(NLA_HDRLEN + payload.size()), 0);
	nlattr a = {(u16)(NLA_HDRLEN + payload.size()), type};
	memcpy(out.data(), &a, sizeof(a));
	std::copy(payload.begin(), payload.end(), out.begin() + NLA_HDRLEN);
	return out;
}

// Builds a netlink message: a fixed header of the family's own, then attributes.
struct nl_message {
	std::vector<unsigned char> m;
	nl_message(u16 type, u16 flags, const void *hdr, size_t hdr_len) : m(NLMSG_HDRLEN + NLMSG_ALIGN(hdr_len))
	{
		memcpy(&m[NLMSG_HDRLEN], hdr, hdr_len);
		nlmsghdr h = {0, type, (u16)(NLM_F_REQUEST | flags), 1, 0};
		memcpy(m.data(), &h, sizeof(h));
	}
	nl_message &attr(u16 t, const void *data, int len)
	{
		nlattr a = {(u16)(NLA_HDRLEN + len), t};
		size_t at = m.size();
		m.resize(at + (size_t)NLA_ALIGN(NLA_HDRLEN + len));
		memcpy(&m[at], &a, sizeof(a));
		memcpy(&m[at + NLA_HDRLEN], data, (size_t)len);
		return *this;
	}
	std::vector<unsigned char> done()
	{
		u32 len = (u32)m.size();
		memcpy(m.data(), &len, 4);
		return m;
	}
};

// The attributes of one message after its fixed header, by type.
inline std::vector<std::vector<unsigned char>> attrs_of(const std::vector<unsigned char> &msg, size_t hdr_len, int max)
{
	std::vector<std::vector<unsigned char>> tb((size_t)max + 1);
	for (size_t a = NLMSG_HDRLEN + NLMSG_ALIGN(hdr_len); a + NLA_HDRLEN <= msg.size();) {
		nlattr na;
		memcpy(&na, &msg[a], sizeof(na));
		if (na.nla_len < NLA_HDRLEN || a + na.nla_len > msg.size())
			break;
		if (na.nla_type <= max)
			tb[na.nla_type].assign(msg.begin() + (long)(a + NLA_HDRLEN), msg.begin() + (long)(a + na.nla_len));
		a += NLA_ALIGN(na.nla_len);
	}
	return tb;
}
