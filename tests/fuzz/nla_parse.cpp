// Arbitrary bytes as a netlink attribute stream, parsed and validated against a policy that
// has every attribute type, nested attributes parsed again: nothing outside the given bytes
// may be read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/nlattr.h>

namespace {

constexpr int maxtype = 13;
const nla_policy policy[maxtype + 1] = {
	{},
	{NLA_U8, 0},
	{NLA_U16, 0},
	{NLA_U32, 0},
	{NLA_U64, 0},
	{NLA_STRING, 8},
	{NLA_FLAG, 0},
	{NLA_MSECS, 0},
	{NLA_NESTED, 0},
	{NLA_NESTED_COMPAT, 6},
	{NLA_NUL_STRING, 5},
	{NLA_BINARY, 16},
	{NLA_NUL_STRING, 0},
	{NLA_STRING, 0},
};

void use_attributes(nlattr **tb, int depth)
{
	char small[6];
	for (int type = 1; type <= maxtype; type++) {
		nlattr *a = tb[type];
		if (!a)
			continue;
		nla_strlcpy(small, a, sizeof(small));
		nla_memcpy(small, a, sizeof(small));
		nla_strcmp(a, "abc");
		if (type == 8 && depth < 2) {
			nlattr *inner[maxtype + 1];
			if (nla_parse(inner, maxtype, (nlattr *)nla_data(a), nla_len(a), policy) == 0)
				use_attributes(inner, depth + 1);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 65536)
		return 0;
	host_reset();  // the leftover warnings would otherwise pile up in the host log
	// An exact-size copy, so that the sanitizer sees any read past the end.
	std::vector<uint8_t> copy(data, data + size);
	auto *head = (nlattr *)copy.data();
	int len = (int)size;

	nlattr *tb[maxtype + 1];
	(void)nla_validate(head, len, maxtype, policy);
	nla_find(head, len, 3);
	if (nla_parse(tb, maxtype, head, len, policy) == 0)
		use_attributes(tb, 0);
	if (nla_parse(tb, maxtype, head, len, nullptr) == 0)
		use_attributes(tb, 1);
	return 0;
}
