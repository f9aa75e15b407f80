// Wireless requests as user space sends them, to a device whose driver has a handler for every
// standard command, private commands of each argument type and the spy handlers, and to lo,
// which has none; between them the driver sends events of any number. The marshalling checks
// each request against its command's description, copies no more than it allocated or was
// given, and the handler is handed an argument that fits what the description allows; nothing
// may be read or written past a buffer.
//
// Input: records of a header (the command's low byte; a control byte: bit 0 the caller holds
// the capability, bit 1 the request names lo, bit 2 the pointer is null, bit 3 it is the
// faulting first page, bit 4 the record is an event the driver sends (command 0x8C00 up when
// bit 5 is set) rather than a request; the request's length and flags, 16 bits each; what the
// handler answers with; the payload's length) and the payload, which lies at the head of the
// user memory the pointer names and is the driver's buffer of an event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "net_core_world.h"
#include "../unit/wext/wifi_world.h"

#include "../../net/wireless/wext_internal.h"

#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/wireless.h>

namespace {

using wifi_world::spy;
using wifi_world::standard;

u8 answer;  // what the record asks the handler to answer with

// The largest token count the marshalling made room for in a get's buffer.
unsigned int room_of(const iw_ioctl_description *d, u16 length)
{
	unsigned int room = d->max_tokens;
	if ((d->flags & IW_DESCR_FLAG_NOMAX) && length > room)
		room = length;
	return room;
}

// A well-behaved driver: a get fills at most the room it was given and reports a length
// within it; a set reads what it was handed.
int handle(net_device *, iw_request_info *info, iwreq_data *wrqu, char *extra)
{
	const iw_ioctl_description *d = wext_description(info->cmd);
	if (!d || d->header_type != IW_HEADER_POINT || !extra) {
		wrqu->param.value = answer;
		return 0;
	}
	unsigned int room = room_of(d, wrqu->data.length);
	if (IW_IS_SET(info->cmd)) {
		volatile char sum = 0;
		for (unsigned int i = 0; i < (unsigned)wrqu->data.length * d->token_size; i++)
			sum = (char)(sum + extra[i]);
		return 0;
	}
	u16 length = (u16)(room ? answer % (room + 1) : 0);
	memset(extra, answer, (size_t)length * d->token_size);
	wrqu->data.length = length;
	return (answer & 0x80) ? -EINVAL : 0;
}

// Private commands of each argument type, fixed or not; the first and the last two are carried
// in the request itself.
const iw_priv_args priv_args[] = {
	{0x8be0, 0x4801, 0, "setint"},   {0x8be1, 0, 0x4801, "getint"},
	{0x8be2, 0x2010, 0, "setchars"}, {0x8be3, 0, 0x2010, "getchars"},
	{0x8be4, 0x6802, 0, "setaddrs"}, {0x8be5, 0, 0x6004, "getaddrs"},
	{0x8be6, 0x1100, 0, "setbytes"}, {0x8be7, 0, 0x1100, "getbytes"},
	{0x8be8, 0x4803, 0, ""},         {0x8be9, 0, 0x5802, "getfreqs"},
};
constexpr int NPRIV = sizeof(priv_args) / sizeof(priv_args[0]);
const u8 type_size[] = {0, 1, 1, 0, 4, 8, 16, 0};

// A private handler fills what its description says it takes or gives.
int handle_private(net_device *, iw_request_info *info, iwreq_data *wrqu, char *extra)
{
	const iw_priv_args &a = priv_args[info->cmd - SIOCIWFIRSTPRIV];
	u16 args = IW_IS_SET(info->cmd) ? a.set_args : a.get_args;
	unsigned int size = (args & IW_PRIV_SIZE_MASK) * type_size[(args & IW_PRIV_TYPE_MASK) >> 12];
	if (extra == (char *)wrqu && size > sizeof(*wrqu))
		abort();  // carried in the request though it does not fit
	memset(extra, answer, size);
	return 0;
}

iw_handler private_handlers[NPRIV];
iw_statistics stats = {1, {50, 200, 180, IW_QUAL_ALL_UPDATED}, {1, 2, 3, 4, 5}, 6};
iw_statistics *get_stats(net_device *) { return &stats; }

net_device *wifi;

bool up()
{
	host_reset();
	fake_machine::build({.dma = 512, .normal = 512, .high = 0});
	if (!net_core_start())
		return false;
	wifi_world::standard_to(handle);
	for (int i = 0; i < NPRIV; i++)
		private_handlers[i] = handle_private;
	wifi_world::def = {standard, 0x37, NPRIV, NPRIV, private_handlers, priv_args, get_stats};
	wifi = alloc_netdev(0, "wlan0", wifi_world::setup);
	return wifi && register_netdev(wifi) == 0;
}

struct header {
	u8 cmd, control;
	u8 length[2], flags[2];
	u8 answer, payload;
};

// User memory: the payload at its head, and room behind it for the longest argument a
// request can name (65535 tokens of 24 bytes), which the kernel may read as user memory.
std::vector<u8> &user_memory()
{
	static std::vector<u8> memory((size_t)65536 * 24);
	return memory;
}

void request(const header &h)
{
	iwreq req = {};
	strcpy(req.ifr_name, (h.control & 2) ? "lo" : "wlan0");
	req.u.data.pointer = (h.control & 4) ? nullptr : (h.control & 8) ? (void *)16 : user_memory().data();
	req.u.data.length = (u16)(h.length[0] | h.length[1] << 8);
	req.u.data.flags = (u16)(h.flags[0] | h.flags[1] << 8);
	host_set_capable(h.control & 1);
	dev_ioctl(&init_net, SIOCIWFIRST + h.cmd, &req);
	host_set_capable(true);
}

// An event as the driver sends it: its payload is the driver's own buffer, exactly as long as
// the event's description allows, so that reading past it is caught.
void event(const header &h, size_t payload)
{
	const u8 *from = user_memory().data();
	iwreq_data data = {};
	memcpy(&data, from, payload < sizeof(data) ? payload : sizeof(data));
	data.data.length = (u16)(h.length[0] | h.length[1] << 8);
	data.data.flags = (u16)(h.flags[0] | h.flags[1] << 8);
	unsigned int cmd = ((h.control & 0x20) ? IWEVFIRST : SIOCIWFIRST) + h.cmd;
	const iw_ioctl_description *d = wext_description(cmd);
	std::vector<char> extra(d && d->max_tokens ? (size_t)d->max_tokens * d->token_size : 1);
	memcpy(extra.data(), from, payload < extra.size() ? payload : extra.size());
	wireless_send_event(wifi, cmd, &data, (h.control & 4) ? nullptr : extra.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = up();
	if (!ready)
		abort();
	host_log_reset();
	spy = {};
	size_t off = 0;
	while (off + sizeof(header) <= size) {
		header h;
		memcpy(&h, data + off, sizeof(h));
		off += sizeof(h);
		size_t n = h.payload < size - off ? h.payload : size - off;
		memcpy(user_memory().data(), data + off, n);
		off += n;
		answer = h.answer;
		if (h.control & 0x10)
			event(h, n);
		else
			request(h);
	}
	// The events queued meanwhile go out.
	flush_scheduled_work();
	return 0;
}
