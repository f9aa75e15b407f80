// Spy lists for drivers: signal statistics of chosen addresses, with threshold events.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/netdevice.h>
#include <quorv/string.h>
#include <quorv/wireless.h>

#define ARPHRD_ETHER_FAMILY 1  // address family of the addresses handed out

namespace {

iw_spy_data *spy_of(net_device *dev)
{
	auto *data = (iw_public_data *)dev->wireless_data;
	return data ? data->spy_data : nullptr;
}

void send_thrspy(net_device *dev, iw_spy_data *spy, const u8 *address, const iw_quality *wstats)
{
	iw_thrspy threshold = {};
	iwreq_data wrqu = {};
	wrqu.data.length = 1;
	threshold.addr.sa_family = ARPHRD_ETHER_FAMILY;
	memcpy(threshold.addr.sa_data, address, 6);
	threshold.qual = *wstats;
	threshold.low = spy->spy_thr_low;
	threshold.high = spy->spy_thr_high;
	wireless_send_event(dev, SIOCGIWTHRSPY, &wrqu, (const char *)&threshold);
}

} // namespace

extern "C" int iw_handler_set_spy(net_device *dev, iw_request_info *, iwreq_data *wrqu, char *extra)
{
	iw_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	// Readers in the receive path see no entries while the addresses change.
	spy->spy_number = 0;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	auto *addresses = (const sockaddr *)extra;
	int count = wrqu->data.length > IW_MAX_SPY ? IW_MAX_SPY : wrqu->data.length;
	for (int i = 0; i < count; i++)
		memcpy(spy->spy_address[i], addresses[i].sa_data, 6);
	memset(spy->spy_stat, 0, sizeof(spy->spy_stat));
	__atomic_thread_fence(__ATOMIC_RELEASE);
	spy->spy_number = count;
	return 0;
}
EXPORT_SYMBOL(iw_handler_set_spy);

extern "C" int iw_handler_get_spy(net_device *dev, iw_request_info *, iwreq_data *wrqu, char *extra)
{
	iw_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	wrqu->data.length = (u16)spy->spy_number;
	auto *addresses = (sockaddr *)extra;
	for (int i = 0; i < spy->spy_number; i++) {
		memcpy(addresses[i].sa_data, spy->spy_address[i], 6);
		addresses[i].sa_family = ARPHRD_ETHER_FAMILY;
	}
	memcpy(extra + sizeof(sockaddr) * spy->spy_number, spy->spy_stat,
	       sizeof(iw_quality) * spy->spy_number);
	for (int i = 0; i < spy->spy_number; i++)
		spy->spy_stat[i].updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}
EXPORT_SYMBOL(iw_handler_get_spy);

extern "C" int iw_handler_set_thrspy(net_device *dev, iw_request_info *, iwreq_data *, char *extra)
{
	iw_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	auto *threshold = (const iw_thrspy *)extra;
	spy->spy_thr_low = threshold->low;
	spy->spy_thr_high = threshold->high;
	memset(spy->spy_thr_under, 0, sizeof(spy->spy_thr_under));
	return 0;
}
EXPORT_SYMBOL(iw_handler_set_thrspy);

extern "C" int iw_handler_get_thrspy(net_device *dev, iw_request_info *, iwreq_data *wrqu, char *extra)
{
	iw_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	auto *threshold = (iw_thrspy *)extra;
	threshold->low = spy->spy_thr_low;
	threshold->high = spy->spy_thr_high;
	wrqu->data.length = 1;
	return 0;
}
EXPORT_SYMBOL(iw_handler_get_thrspy);

extern "C" void wireless_spy_update(net_device *dev, unsigned char *address, iw_quality *wstats)
{
	iw_spy_data *spy = spy_of(dev);
	if (!spy)
		return;
	int match = -1;
	for (int i = 0; i < spy->spy_number; i++)
		if (!memcmp(address, spy->spy_address[i], 6)) {
			spy->spy_stat[i] = *wstats;
			match = i;
		}
	if (match < 0)
		return;
	// Hysteresis: an event when the level crosses the threshold it is not yet past.
	if (spy->spy_thr_under[match]) {
		if (wstats->level > spy->spy_thr_high.level) {
			spy->spy_thr_under[match] = 0;
			send_thrspy(dev, spy, address, wstats);
		}
	} else if (wstats->level < spy->spy_thr_low.level) {
		spy->spy_thr_under[match] = 1;
		send_thrspy(dev, spy, address, wstats);
	}
}
EXPORT_SYMBOL(wireless_spy_update);
