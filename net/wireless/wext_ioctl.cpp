// Wireless requests: checked against the description of each command, their arguments carried
// between user memory and the driver's handler, and the commit handler run when asked.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/wireless.h>

#include "wext_internal.h"

namespace {

enum : u8 { H_NULL = 0, H_CHAR = 2, H_UINT = 4, H_FREQ = 5, H_ADDR = 6, H_POINT = 8, H_PARAM = 9, H_QUAL = 10 };

constexpr iw_ioctl_description none = {H_NULL, 0, 0, 0, 0, 0};
constexpr iw_ioctl_description param(u32 flags = 0) { return {H_PARAM, 0, 0, 0, 0, flags}; }
constexpr iw_ioctl_description point(u16 size, u16 min, u16 max, u32 flags = 0)
{
	return {H_POINT, 0, size, min, max, flags};
}
constexpr iw_ioctl_description plain(u8 type, u32 flags = 0) { return {type, 0, 0, 0, 0, flags}; }

const iw_ioctl_description standard_ioctl[] = {
	none,                             // 0x8B00 commit
	plain(H_CHAR, IW_DESCR_FLAG_DUMP), // name
	param(IW_DESCR_FLAG_EVENT), param(IW_DESCR_FLAG_DUMP),
	plain(H_FREQ, IW_DESCR_FLAG_EVENT), plain(H_FREQ, IW_DESCR_FLAG_DUMP),
	plain(H_UINT, IW_DESCR_FLAG_EVENT), plain(H_UINT, IW_DESCR_FLAG_DUMP),
	param(), param(),                 // 0x8B08
	none,                             // 0x8B0A
	point(1, 0, 568, IW_DESCR_FLAG_DUMP), // range
	none,
	point(24, 0, 16, IW_DESCR_FLAG_NOMAX), // private descriptions
	none,
	point(1, 0, 32, IW_DESCR_FLAG_DUMP), // statistics
	point(16, 0, 8), point(20, 0, 8), // spy
	point(28, 1, 1), point(28, 1, 1), // threshold spy
	plain(H_ADDR), plain(H_ADDR, IW_DESCR_FLAG_DUMP), // 0x8B14
	point(1, 20, 20),                 // 0x8B16
	point(20, 0, 64, IW_DESCR_FLAG_NOMAX),
	point(1, 0, 316),                 // 0x8B18
	point(1, 0, 4096, IW_DESCR_FLAG_NOMAX),
	point(1, 0, 32, IW_DESCR_FLAG_EVENT), point(1, 0, 32, IW_DESCR_FLAG_DUMP), // 0x8B1A
	point(1, 0, 32), point(1, 0, 32), // 0x8B1C
	none, none,                       // 0x8B1E
	param(), param(), param(), param(), param(), // 0x8B20
	param(), param(), param(), param(), param(), // 0x8B25
	point(1, 0, 64, IW_DESCR_FLAG_EVENT | IW_DESCR_FLAG_RESTRICT), // 0x8B2A
	point(1, 0, 64, IW_DESCR_FLAG_DUMP | IW_DESCR_FLAG_RESTRICT),
	param(), param(),                 // 0x8B2C
	none, none,                       // 0x8B2E
	point(1, 0, 1024), point(1, 0, 1024), // 0x8B30
	param(), param(),                 // 0x8B32
	point(1, 40, 104), point(1, 40, 104), // 0x8B34
	point(1, 36, 36),                 // 0x8B36
};
static_assert(sizeof(standard_ioctl) / sizeof(standard_ioctl[0]) == 55);

const iw_ioctl_description standard_event[] = {
	plain(H_ADDR), plain(H_QUAL), point(1, 0, 256), plain(H_ADDR), plain(H_ADDR),
	point(1, 0, 1024), point(1, 0, 28), point(1, 0, 1024), point(1, 0, 1024), point(1, 0, 24),
};

const u8 iw_priv_type_size[] = {0, 1, 1, 0, 4, 8, 16, 0};

bool is_set(unsigned int cmd) { return IW_IS_SET(cmd); }

iw_handler_def *handlers_of(net_device *dev) { return (iw_handler_def *)dev->wireless_handlers; }

int commit(net_device *dev, int ret, iw_request_info *info)
{
	if (ret != -EIWCOMMIT)
		return ret;
	iw_handler_def *def = handlers_of(dev);
	if (!netif_running(dev) || !def || !def->num_standard || !def->standard[0])
		return 0;
	return def->standard[0](dev, info, nullptr, nullptr);
}

// Name-like strings: callers that count the terminator get one token less for the handler.
bool counts_terminator(unsigned int cmd, const iw_point *p, const iw_ioctl_description *d)
{
	if (cmd < SIOCSIWESSID || cmd > SIOCGIWNICKN)
		return false;
	if (p->length == d->max_tokens + 1)
		return true;
	if (!is_set(cmd) || !p->pointer || !p->length)
		return false;
	char essid[33];
	if (p->length > 32 || copy_from_user(essid, p->pointer, p->length))
		return false;
	return essid[p->length - 1] == '\0';
}

int pointer_call(net_device *dev, iwreq *req, unsigned int cmd, iw_request_info *info,
		 iw_handler handler, const iw_ioctl_description *d)
{
	iw_point *p = &req->u.data;
	bool set = is_set(cmd);
	unsigned int size = d->max_tokens * d->token_size;
	if (set) {
		if (!p->pointer && p->length)
			return -EFAULT;
		if (p->length > d->max_tokens)
			return -E2BIG;
		if (p->length < d->min_tokens)
			return -EINVAL;
	} else {
		if (!p->pointer)
			return -EFAULT;
		if ((d->flags & IW_DESCR_FLAG_NOMAX) && p->length > d->max_tokens)
			size = p->length * d->token_size;
	}
	char *extra = (char *)kzalloc(size ? size : 1, GFP_KERNEL);
	if (!extra)
		return -ENOMEM;
	u16 user_length = p->length;
	int ret = 0;
	if (set && p->length) {
		if (copy_from_user(extra, p->pointer, p->length * d->token_size))
			ret = -EFAULT;
		else if (cmd == SIOCSIWENCODEEXT &&
			 p->length < IW_ENCODE_EXT_LEN + ((iw_encode_ext *)extra)->key_len)
			ret = -EFAULT;  // the key runs past what was copied
	}
	if (!ret) {
		if (!set && !(d->flags & IW_DESCR_FLAG_NOMAX))
			p->length = d->max_tokens;
		bool essid = counts_terminator(cmd, p, d);
		if (essid)
			p->length--;
		ret = handler(dev, info, &req->u, extra);
		if (essid)
			p->length++;
	}
	if (!ret && !set) {
		if (user_length < p->length)
			ret = -E2BIG;
		else if (copy_to_user(p->pointer, extra, p->length * d->token_size))
			ret = -EFAULT;
	}
	if ((d->flags & IW_DESCR_FLAG_EVENT) && (ret == 0 || ret == -EIWCOMMIT))
		wireless_send_event(dev, cmd, &req->u,
				    (d->flags & IW_DESCR_FLAG_RESTRICT) ? nullptr : extra);
	kfree(extra);
	return ret;
}

int standard_call(net_device *dev, iwreq *req, unsigned int cmd, iw_request_info *info,
		  iw_handler handler)
{
	unsigned int index = cmd - SIOCIWFIRST;
	if (index >= sizeof(standard_ioctl) / sizeof(standard_ioctl[0]))
		return -EOPNOTSUPP;
	const iw_ioctl_description *d = &standard_ioctl[index];
	int ret;
	if (d->header_type != H_POINT) {
		ret = handler(dev, info, &req->u, nullptr);
		if ((d->flags & IW_DESCR_FLAG_EVENT) && (ret == 0 || ret == -EIWCOMMIT))
			wireless_send_event(dev, cmd, &req->u, nullptr);
	} else {
		ret = pointer_call(dev, req, cmd, info, handler, d);
	}
	return commit(dev, ret, info);
}

int private_call(net_device *dev, iwreq *req, unsigned int cmd, iw_request_info *info,
		 iw_handler handler)
{
	iw_handler_def *def = handlers_of(dev);
	const iw_priv_args *desc = nullptr;
	for (int i = 0; i < def->num_private_args; i++)
		if (def->private_args[i].cmd == cmd)
			desc = &def->private_args[i];
	bool set = is_set(cmd);
	unsigned int size = 0, count = 0;
	bool fixed = false;
	if (desc) {
		u16 args = set ? desc->set_args : desc->get_args;
		count = args & IW_PRIV_SIZE_MASK;
		size = count * iw_priv_type_size[(args & IW_PRIV_TYPE_MASK) >> 12];
		fixed = args & IW_PRIV_SIZE_FIXED;
		unsigned int room = sizeof(iwreq_data) - (set && !desc->name[0] ? 4 : 0);
		if (fixed && size <= room)
			size = 0;
	}
	int ret;
	iw_point *p = &req->u.data;
	if (!size) {
		ret = handler(dev, info, &req->u, (char *)&req->u);
		return commit(dev, ret, info);
	}
	if (set ? (!p->pointer && p->length) : !p->pointer)
		return -EFAULT;
	if (set && p->length > count)
		return -E2BIG;
	char *extra = (char *)kzalloc(size, GFP_KERNEL);
	if (!extra)
		return -ENOMEM;
	ret = 0;
	if (set && p->length && copy_from_user(extra, p->pointer, size))
		ret = -EFAULT;
	if (!ret)
		ret = handler(dev, info, &req->u, extra);
	if (!ret && !set) {
		unsigned int out = size;
		if (!fixed)
			out = (p->length < count ? p->length : count) * (size / count);
		if (copy_to_user(p->pointer, extra, out))
			ret = -EFAULT;
	}
	kfree(extra);
	return commit(dev, ret, info);
}

int get_iwstats(net_device *dev, iw_request_info *, iwreq_data *wrqu, char *extra)
{
	iw_handler_def *def = handlers_of(dev);
	iw_statistics *stats = def && def->get_wireless_stats ? def->get_wireless_stats(dev) : nullptr;
	if (!stats)
		return -EOPNOTSUPP;
	memcpy(extra, stats, sizeof(*stats));
	wrqu->data.length = sizeof(*stats);
	if (wrqu->data.flags)
		stats->qual.updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}

int get_private(net_device *dev, iw_request_info *, iwreq_data *wrqu, char *extra)
{
	iw_handler_def *def = handlers_of(dev);
	if (!def->num_private_args || !def->private_args)
		return -EOPNOTSUPP;
	if (wrqu->data.length < def->num_private_args) {
		wrqu->data.length = def->num_private_args;
		return -E2BIG;
	}
	wrqu->data.length = def->num_private_args;
	memcpy(extra, def->private_args, def->num_private_args * sizeof(iw_priv_args));
	return 0;
}

int wext_dispatch(net_device *dev, iwreq *req, unsigned int cmd)
{
	iw_request_info info = {(u16)cmd, 0};
	if (!dev)
		return -ENODEV;
	iw_handler_def *def = handlers_of(dev);
	if (cmd == SIOCGIWSTATS)
		return standard_call(dev, req, cmd, &info, get_iwstats);
	if (cmd == SIOCGIWPRIV && def)
		return standard_call(dev, req, cmd, &info, get_private);
	iw_handler handler = nullptr;
	if (def && cmd - SIOCIWFIRST < def->num_standard)
		handler = def->standard[cmd - SIOCIWFIRST];
	else if (def && cmd >= SIOCIWFIRSTPRIV && cmd - SIOCIWFIRSTPRIV < def->num_private)
		handler = def->private_[cmd - SIOCIWFIRSTPRIV];
	if (handler)
		return cmd < SIOCIWFIRSTPRIV ? standard_call(dev, req, cmd, &info, handler)
					     : private_call(dev, req, cmd, &info, handler);
	if (dev->netdev_ops && dev->netdev_ops->ndo_do_ioctl)
		return dev->netdev_ops->ndo_do_ioctl(dev, (ifreq *)req, (int)cmd);
	return -EOPNOTSUPP;
}

} // namespace

extern "C" const iw_ioctl_description *wext_description(unsigned int cmd)
{
	if (cmd >= SIOCIWFIRST && cmd - SIOCIWFIRST < sizeof(standard_ioctl) / sizeof(standard_ioctl[0]))
		return &standard_ioctl[cmd - SIOCIWFIRST];
	if (cmd >= IWEVFIRST && cmd <= IWEVLAST)
		return &standard_event[cmd - IWEVFIRST];
	return nullptr;
}

extern "C" int wext_handle_ioctl(net *net, ifreq *ifr, unsigned int cmd, void __user *arg)
{
	if ((is_set(cmd) || cmd == SIOCGIWENCODE || cmd == SIOCGIWENCODEEXT) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	dev_load(net, ifr->ifr_name);
	rtnl_lock();
	int ret = wext_dispatch(__dev_get_by_name(net, ifr->ifr_name), (iwreq *)ifr, cmd);
	rtnl_unlock();
	if (ret || is_set(cmd))
		return ret;
	return copy_to_user(arg, ifr, sizeof(iwreq)) ? -EFAULT : 0;
}
