// Ethtool requests: a command number at the head of a user buffer, checked for permission,
// bracketed by the driver's begin and complete, dispatched to its operations, with the records
// moved between user and kernel memory; a change of the device's features is announced.
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/ethtool.h>
#include <quorv/export.h>
#include <quorv/if.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

extern "C" {

// Serves ethtool requests from user space. dev_ethtool finds the device, reads the command number,
// checks privilege and calls dispatch between the driver's optional begin and complete hooks.
// dispatch hands simple requests to the generic value and record helpers and the rest to functions
// of their own, which copy a header in, call the driver and copy results out. The exported
// ethtool_op functions read or flip bits in dev->features; some getters also stand in when a
// driver supplies none. A missing driver operation generally yields -EOPNOTSUPP.
u32 ethtool_op_get_link(net_device *dev) { return netif_carrier_ok(dev) ? 1 : 0; }
EXPORT_SYMBOL(ethtool_op_get_link);
u32 ethtool_op_get_rx_csum(net_device *dev) { return (dev->features & NETIF_F_ALL_CSUM) != 0; }
EXPORT_SYMBOL(ethtool_op_get_rx_csum);
u32 ethtool_op_get_tx_csum(net_device *dev) { return (dev->features & NETIF_F_ALL_CSUM) != 0; }
EXPORT_SYMBOL(ethtool_op_get_tx_csum);

}  // extern "C"

namespace {

// Sets or clears all the given bits together; any nonzero value of on means set. It returns 0 so
// that callers can use it directly as the result of a set operation.
int toggle(net_device *dev, u32 bits, u32 on)
{
	if (on)
		dev->features |= bits;
	else
		dev->features &= ~bits;
	return 0;
}

constexpr u32 all_csum = NETIF_F_ALL_CSUM;

// Numbers anyone may ask: reading settings, information and state.
bool open_to_all(u32 cmd)
{
	switch (cmd) {
	case ETHTOOL_GSET: case ETHTOOL_GDRVINFO: case ETHTOOL_GMSGLVL: case ETHTOOL_GCOALESCE:
	case ETHTOOL_GRINGPARAM: case ETHTOOL_GPAUSEPARAM: case ETHTOOL_GRXCSUM: case ETHTOOL_GTXCSUM:
	case ETHTOOL_GSG: case ETHTOOL_GSTRINGS: case ETHTOOL_GTSO: case ETHTOOL_GPERMADDR:
	case ETHTOOL_GUFO: case ETHTOOL_GGSO: case ETHTOOL_GFLAGS: case ETHTOOL_GPFLAGS:
	case ETHTOOL_GRXFH: case ETHTOOL_GRXRINGS: case ETHTOOL_GRXCLSRLCNT: case ETHTOOL_GRXCLSRULE:
	case ETHTOOL_GRXCLSRLALL:
		return true;
	// Anything unlisted needs a capability, including some requests that only read, such as
	// registers, EEPROM contents, wake-on-LAN settings and statistics.
	default:
		return false;
	}
}

// Answers with the command number and the getter's result. A null getter means the driver lacks
// the operation, so dispatch can pass driver pointers without checking them.
int get_value(net_device *dev, char __user *useraddr, u32 cmd, u32 (*actor)(net_device *))
{
	if (!actor)
		return -EOPNOTSUPP;
	ethtool_value edata = {cmd, actor(dev)};
	return copy_to_user(useraddr, &edata, sizeof(edata)) ? -EFAULT : 0;
}

// Passes the user's number to the setter and returns its result unchanged; nothing is copied back.
int set_value(net_device *dev, char __user *useraddr, int (*actor)(net_device *, u32))
{
	if (!actor)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	return actor(dev, edata.data);
}

// A whole record read from the driver: zeroed, numbered, filled, copied out.
template <typename Rec, typename Get>
int get_record(net_device *dev, char __user *useraddr, u32 cmd, Get get)
{
	if (!get)
		return -EOPNOTSUPP;
	Rec rec;
	memset(&rec, 0, sizeof(rec));
	rec.cmd = cmd;
	// Some driver getters return nothing and others an error code. The choice is made at compile
	// time from the getter's return type, so one template serves both; a negative code stops
	// before anything is copied out.
	if constexpr (std::is_same_v<decltype(get(dev, &rec)), void>) {
		get(dev, &rec);
	} else {
		int err = get(dev, &rec);
		if (err < 0)
			return err;
	}
	return copy_to_user(useraddr, &rec, sizeof(rec)) ? -EFAULT : 0;
}

// The record type is deduced from the driver's setter, which fixes how many bytes are read from
// the user.
template <typename Rec>
int set_record(net_device *dev, char __user *useraddr, int (*set)(net_device *, Rec *))
{
	if (!set)
		return -EOPNOTSUPP;
	Rec rec;
	if (copy_from_user(&rec, useraddr, sizeof(rec)))
		return -EFAULT;
	return set(dev, &rec);
}

// Combines the driver's description with the sizes of its other data sets, which tells user space
// how much room later requests need. Sizes the driver cannot give keep what its get_drvinfo left
// there.
int get_drvinfo(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_drvinfo)
		return -EOPNOTSUPP;
	ethtool_drvinfo info;
	memset(&info, 0, sizeof(info));
	info.cmd = ETHTOOL_GDRVINFO;
	ops->get_drvinfo(dev, &info);
	if (ops->get_sset_count) {
		int rc = ops->get_sset_count(dev, ETH_SS_TEST);
		// A negative count means the set is not supported and must not end up in an unsigned
		// field.
		if (rc >= 0)
			info.testinfo_len = (u32)rc;
		rc = ops->get_sset_count(dev, ETH_SS_STATS);
		if (rc >= 0)
			info.n_stats = (u32)rc;
		rc = ops->get_sset_count(dev, ETH_SS_PRIV_FLAGS);
		if (rc >= 0)
			info.n_priv_flags = (u32)rc;
	} else {
		if (ops->self_test_count)
			info.testinfo_len = (u32)ops->self_test_count(dev);
		if (ops->get_stats_count)
			info.n_stats = (u32)ops->get_stats_count(dev);
	}
	if (ops->get_regs_len)
		info.regdump_len = (u32)ops->get_regs_len(dev);
	if (ops->get_eeprom_len)
		info.eedump_len = (u32)ops->get_eeprom_len(dev);
	return copy_to_user(useraddr, &info, sizeof(info)) ? -EFAULT : 0;
}

int get_regs(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_regs || !ops->get_regs_len)
		return -EOPNOTSUPP;
	ethtool_regs regs;
	if (copy_from_user(&regs, useraddr, sizeof(regs)))
		return -EFAULT;
	int reglen = ops->get_regs_len(dev);
	// Cuts the request to what the device has: with 256 bytes of registers, a request for 1000
	// becomes 256, while one for 100 stays 100.
	if (regs.len > (u32)reglen)
		regs.len = (u32)reglen;
	// Sized by the device's length, not the user's, because the driver is not given the shorter
	// limit separately and may fill the whole dump.
	void *regbuf = kzalloc((size_t)reglen, GFP_USER);
	if (!regbuf)
		return -ENOMEM;
	ops->get_regs(dev, &regs, regbuf);
	int ret = -EFAULT;
	if (!copy_to_user(useraddr, &regs, sizeof(regs)) &&
	    !copy_to_user(useraddr + sizeof(regs), regbuf, regs.len))
		ret = 0;
	kfree(regbuf);
	return ret;
}

// The EEPROM moves in page-sized pieces; the header tells how much moved, also after an error.
int get_eeprom(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	ethtool_eeprom eeprom;
	if (copy_from_user(&eeprom, useraddr, sizeof(eeprom)))
		return -EFAULT;
	// Rejects both an empty range and one that wraps in 32 bits: offset 0xFFFFFFF0 with length
	// 0x20 gives 0x10, which is below the offset and would otherwise pass the size check.
	if (eeprom.offset + eeprom.len <= eeprom.offset)
		return -EINVAL;
	if (eeprom.offset + eeprom.len > (u32)ops->get_eeprom_len(dev))
		return -EINVAL;
	u8 *data = (u8 *)kmalloc(PAGE_SIZE, GFP_USER);
	if (!data)
		return -ENOMEM;
	u32 bytes_remaining = eeprom.len;
	char __user *userbuf = useraddr + sizeof(eeprom);
	int ret = 0;
	while (bytes_remaining > 0) {
		// The header doubles as the driver's description of the current piece. With 4096-byte
		// pages, 10000 bytes go as 4096, 4096 and 1808.
		eeprom.len = bytes_remaining < PAGE_SIZE ? bytes_remaining : (u32)PAGE_SIZE;
		ret = ops->get_eeprom(dev, &eeprom, data);
		if (ret)
			break;
		if (copy_to_user(userbuf, data, eeprom.len)) {
			ret = -EFAULT;
			break;
		}
		userbuf += eeprom.len;
		eeprom.offset += eeprom.len;
		bytes_remaining -= eeprom.len;
	}
	// Rebuilds the header from how far userbuf advanced. If a read at offset 100 fails on its
	// second 4096-byte piece, the length becomes 4096 and the offset returns from 4196 to 100.
	eeprom.len = (u32)(userbuf - (useraddr + sizeof(eeprom)));
	eeprom.offset -= eeprom.len;
	if (copy_to_user(useraddr, &eeprom, sizeof(eeprom)))
		ret = -EFAULT;
	kfree(data);
	return ret;
}

// Writes in the same page-sized pieces as get_eeprom, with the same range checks, but copies no
// header back. After an error in a later piece, the earlier ones have already been given to the
// driver.
int set_eeprom(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	ethtool_eeprom eeprom;
	if (copy_from_user(&eeprom, useraddr, sizeof(eeprom)))
		return -EFAULT;
	if (eeprom.offset + eeprom.len <= eeprom.offset)
		return -EINVAL;
	if (eeprom.offset + eeprom.len > (u32)ops->get_eeprom_len(dev))
		return -EINVAL;
	u8 *data = (u8 *)kmalloc(PAGE_SIZE, GFP_USER);
	if (!data)
		return -ENOMEM;
	u32 bytes_remaining = eeprom.len;
	char __user *userbuf = useraddr + sizeof(eeprom);
	int ret = 0;
	while (bytes_remaining > 0) {
		eeprom.len = bytes_remaining < PAGE_SIZE ? bytes_remaining : (u32)PAGE_SIZE;
		if (copy_from_user(data, userbuf, eeprom.len)) {
			ret = -EFAULT;
			break;
		}
		ret = ops->set_eeprom(dev, &eeprom, data);
		if (ret)
			break;
		userbuf += eeprom.len;
		eeprom.offset += eeprom.len;
		bytes_remaining -= eeprom.len;
	}
	kfree(data);
	return ret;
}

// Switching scatter-gather off first switches off TSO and UFO, whose requests are refused without
// it. An error ends the sequence early, so scatter-gather then stays on although TSO may already
// be off.
int __ethtool_set_sg(net_device *dev, u32 data)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!data) {
		if (ops->set_tso) {
			int err = ops->set_tso(dev, 0);
			if (err)
				return err;
		}
		if (ops->set_ufo) {
			int err = ops->set_ufo(dev, 0);
			if (err)
				return err;
		}
	}
	return ops->set_sg(dev, data);
}

int set_rx_csum(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_rx_csum)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	// GRO is dropped along with receive checksumming, matching set_gro, which refuses to enable it
	// without that. This happens before the driver is asked, so it stands even if the driver then
	// fails.
	if (!edata.data && ops->set_sg)
		dev->features &= ~NETIF_F_GRO;
	return ops->set_rx_csum(dev, edata.data);
}

int set_tx_csum(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_tx_csum)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	// Scatter-gather needs a checksum feature, so it goes first and takes TSO and UFO with it. The
	// checksum setting is left alone if that fails.
	if (!edata.data && ops->set_sg) {
		int err = __ethtool_set_sg(dev, 0);
		if (err)
			return err;
	}
	return ops->set_tx_csum(dev, edata.data);
}

int set_sg_request(net_device *dev, char __user *useraddr)
{
	if (!dev->ethtool_ops->set_sg)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	// Enabling requires at least one of the checksum feature bits; disabling has no condition.
	if (edata.data && !(dev->features & all_csum))
		return -EINVAL;
	return __ethtool_set_sg(dev, edata.data);
}

int set_tso(net_device *dev, char __user *useraddr)
{
	if (!dev->ethtool_ops->set_tso)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	// Segmentation can be enabled only while scatter-gather is on, so user space has to switch
	// that on beforehand.
	if (edata.data && !(dev->features & NETIF_F_SG))
		return -EINVAL;
	return dev->ethtool_ops->set_tso(dev, edata.data);
}

int set_ufo(net_device *dev, char __user *useraddr)
{
	if (!dev->ethtool_ops->set_ufo)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	// UFO needs both scatter-gather and NETIF_F_HW_CSUM; the protocol-specific checksum bits are
	// not enough here.
	if (edata.data && (!(dev->features & NETIF_F_SG) || !(dev->features & NETIF_F_HW_CSUM)))
		return -EINVAL;
	return dev->ethtool_ops->set_ufo(dev, edata.data);
}

// Returns the masked feature word itself, so a feature that is on reads as its bit value and not
// as 1.
int get_feature(net_device *dev, char __user *useraddr, u32 cmd, u32 bit)
{
	ethtool_value edata = {cmd, dev->features & bit};
	return copy_to_user(useraddr, &edata, sizeof(edata)) ? -EFAULT : 0;
}

// GSO is only a bit in dev->features, so no driver operation is consulted.
int set_gso(net_device *dev, char __user *useraddr)
{
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	return toggle(dev, NETIF_F_GSO, edata.data);
}

int set_gro(net_device *dev, char __user *useraddr)
{
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	if (edata.data) {
		// Merging received packets depends on receive checksumming. A driver without its own
		// get_rx_csum is refused too, as the default getter is not tried here.
		if (!dev->ethtool_ops->get_rx_csum || !dev->ethtool_ops->get_rx_csum(dev))
			return -EINVAL;
		dev->features |= NETIF_F_GRO;
	} else {
		dev->features &= ~NETIF_F_GRO;
	}
	return 0;
}

// How many entries a string set or a result set has: the counting operation, or the older ones.
int set_count(net_device *dev, int set)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (ops->get_sset_count)
		return ops->get_sset_count(dev, set);
	if (set == ETH_SS_TEST)
		return ops->self_test_count ? ops->self_test_count(dev) : -EOPNOTSUPP;
	if (set == ETH_SS_STATS)
		return ops->get_stats_count ? ops->get_stats_count(dev) : -EOPNOTSUPP;
	// The older operations cover only tests and statistics, so other sets have no count without
	// get_sset_count.
	return -EINVAL;
}

// The reply to a request for entries: its header, then the entries, which are freed.
int reply_with_entries(char __user *useraddr, const void *hdr, size_t hdr_len, void *data, size_t data_len)
{
	// The entries are copied only if the header was, and they are freed on either outcome, so
	// callers must not touch data afterwards.
	int ret = copy_to_user(useraddr, hdr, hdr_len) || copy_to_user(useraddr + hdr_len, data, data_len)
			  ? -EFAULT
			  : 0;
	kfree(data);
	return ret;
}

int self_test(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	// Needs the test itself and some means of counting its results, since the count sizes the
	// result buffer.
	if (!ops->self_test || (!ops->get_sset_count && !ops->self_test_count))
		return -EOPNOTSUPP;
	int count = set_count(dev, ETH_SS_TEST);
	if (count < 0)
		return count;
	// Offering the operation with no results is reported in the log, but the request still goes
	// on.
	WARN_ON(count == 0);
	ethtool_test test;
	if (copy_from_user(&test, useraddr, sizeof(test)))
		return -EFAULT;
	// Overwrites the user's length with the driver's count. The user's buffer has to hold the
	// header plus that many 64-bit results.
	test.len = (u32)count;
	u64 *data = (u64 *)kmalloc((size_t)count * sizeof(u64), GFP_USER);
	if (!data)
		return -ENOMEM;
	ops->self_test(dev, &test, data);
	return reply_with_entries(useraddr, &test, sizeof(test), data, test.len * sizeof(u64));
}

// Returns the names for one string set, in the order the driver writes them. Each takes a fixed
// ETH_GSTRING_LEN bytes, so user space can index them without searching for terminators.
int get_strings(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_strings)
		return -EOPNOTSUPP;
	ethtool_gstrings gstrings;
	if (copy_from_user(&gstrings, useraddr, sizeof(gstrings)))
		return -EFAULT;
	int count = set_count(dev, (int)gstrings.string_set);
	if (count < 0)
		return count;
	gstrings.len = (u32)count;
	u8 *data = (u8 *)kmalloc((size_t)count * ETH_GSTRING_LEN, GFP_USER);
	if (!data)
		return -ENOMEM;
	ops->get_strings(dev, gstrings.string_set, data);
	return reply_with_entries(useraddr, &gstrings, sizeof(gstrings), data, gstrings.len * ETH_GSTRING_LEN);
}

// Works like self_test, with the statistics count sizing the buffer. Values carry no labels; user
// space pairs them with the strings of the same set.
int get_stats(net_device *dev, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_ethtool_stats || (!ops->get_sset_count && !ops->get_stats_count))
		return -EOPNOTSUPP;
	int count = set_count(dev, ETH_SS_STATS);
	if (count < 0)
		return count;
	WARN_ON(count == 0);
	ethtool_stats stats;
	if (copy_from_user(&stats, useraddr, sizeof(stats)))
		return -EFAULT;
	stats.n_stats = (u32)count;
	u64 *data = (u64 *)kmalloc((size_t)count * sizeof(u64), GFP_USER);
	if (!data)
		return -ENOMEM;
	ops->get_ethtool_stats(dev, &stats, data);
	return reply_with_entries(useraddr, &stats, sizeof(stats), data, stats.n_stats * sizeof(u64));
}

int get_perm_addr(net_device *dev, char __user *useraddr)
{
	ethtool_perm_addr epaddr;
	if (copy_from_user(&epaddr, useraddr, sizeof(epaddr)))
		return -EFAULT;
	// The user states how much room follows the header. Too little is an error rather than a
	// shortened address, and on success size reports the real length.
	if (epaddr.size < dev->addr_len)
		return -ETHTOOL_E2BIG;
	epaddr.size = dev->addr_len;
	if (copy_to_user(useraddr, &epaddr, sizeof(epaddr)))
		return -EFAULT;
	return copy_to_user(useraddr + sizeof(epaddr), dev->perm_addr, epaddr.size) ? -EFAULT : 0;
}

constexpr u32 rxnfc_short = 16;  // the flow-hash requests carry only cmd, flow type and data
// Bounds the allocation a user can ask for: 1048576 entries of 4 bytes are 4 MiB.
constexpr u32 max_rules = 1048576;

int get_rxnfc(net_device *dev, u32 cmd, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxnfc)
		return -EOPNOTSUPP;
	ethtool_rxnfc info;
	memset(&info, 0, sizeof(info));
	// A flow-hash caller's record may end after 16 bytes, so only that much is read and written
	// back. The zeroing above gives the driver defined values in the remaining fields.
	size_t info_size = cmd == ETHTOOL_GRXFH ? rxnfc_short : sizeof(info);
	if (copy_from_user(&info, useraddr, info_size))
		return -EFAULT;
	void *rule_buf = nullptr;
	// Only the request for all rules is followed by an array of rule numbers. For other commands
	// rule_buf stays null, and a zero count needs no array.
	if (cmd == ETHTOOL_GRXCLSRLALL && info.rule_cnt > 0) {
		if (info.rule_cnt > max_rules)
			return -ENOMEM;
		rule_buf = kzalloc(info.rule_cnt * sizeof(u32), GFP_USER);
		if (!rule_buf)
			return -ENOMEM;
	}
	int ret = ops->get_rxnfc(dev, &info, rule_buf);
	if (ret >= 0) {
		// Assumes failure until both copies succeed. A positive driver result is not passed on;
		// success is reported as 0.
		ret = -EFAULT;
		if (!copy_to_user(useraddr, &info, info_size) &&
		    (!rule_buf || !copy_to_user(useraddr + sizeof(info), rule_buf, info.rule_cnt * sizeof(u32))))
			ret = 0;
	}
	kfree(rule_buf);
	return ret;
}

// Uses the same short record for the flow-hash command as get_rxnfc. The driver's result goes
// straight back and the record is not returned to the user.
int set_rxnfc(net_device *dev, u32 cmd, char __user *useraddr)
{
	if (!dev->ethtool_ops->set_rxnfc)
		return -EOPNOTSUPP;
	ethtool_rxnfc info;
	memset(&info, 0, sizeof(info));
	if (copy_from_user(&info, useraddr, cmd == ETHTOOL_SRXFH ? rxnfc_short : sizeof(info)))
		return -EFAULT;
	return dev->ethtool_ops->set_rxnfc(dev, &info);
}

int flash_device(net_device *dev, char __user *useraddr)
{
	if (!dev->ethtool_ops->flash_device)
		return -EOPNOTSUPP;
	ethtool_flash efl;
	if (copy_from_user(&efl, useraddr, sizeof(efl)))
		return -EFAULT;
	return dev->ethtool_ops->flash_device(dev, &efl);
}

// The driver receives the address of the flag word and may change it; on success the word is
// copied back, so the user sees what the driver left there.
int reset(net_device *dev, char __user *useraddr)
{
	if (!dev->ethtool_ops->reset)
		return -EOPNOTSUPP;
	ethtool_value reset;
	if (copy_from_user(&reset, useraddr, sizeof(reset)))
		return -EFAULT;
	int ret = dev->ethtool_ops->reset(dev, &reset.data);
	if (ret)
		return ret;
	return copy_to_user(useraddr, &reset, sizeof(reset)) ? -EFAULT : 0;
}

// Separate from set_value because this driver operation returns nothing, so success is reported
// here.
int set_msglevel(net_device *dev, char __user *useraddr)
{
	if (!dev->ethtool_ops->set_msglevel)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (copy_from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	dev->ethtool_ops->set_msglevel(dev, edata.data);
	return 0;
}

int nway_reset(net_device *dev)
{
	return dev->ethtool_ops->nway_reset ? dev->ethtool_ops->nway_reset(dev) : -EOPNOTSUPP;
}

// Maps each command to its handler and runs only after dev_ethtool's permission check. A new
// command that needs no privilege must also be added to open_to_all, or ordinary users will get
// -EPERM.
int dispatch(net_device *dev, u32 cmd, char __user *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	switch (cmd) {
	case ETHTOOL_GSET: return get_record<ethtool_cmd>(dev, useraddr, cmd, ops->get_settings);
	case ETHTOOL_SSET: return set_record(dev, useraddr, ops->set_settings);
	case ETHTOOL_GDRVINFO: return get_drvinfo(dev, useraddr);
	case ETHTOOL_GREGS: return get_regs(dev, useraddr);
	case ETHTOOL_GWOL: return get_record<ethtool_wolinfo>(dev, useraddr, cmd, ops->get_wol);
	case ETHTOOL_SWOL: return set_record(dev, useraddr, ops->set_wol);
	case ETHTOOL_GMSGLVL: return get_value(dev, useraddr, cmd, ops->get_msglevel);
	case ETHTOOL_SMSGLVL: return set_msglevel(dev, useraddr);
	case ETHTOOL_NWAY_RST: return nway_reset(dev);
	case ETHTOOL_GLINK: return get_value(dev, useraddr, cmd, ops->get_link);
	case ETHTOOL_GEEPROM: return get_eeprom(dev, useraddr);
	case ETHTOOL_SEEPROM: return set_eeprom(dev, useraddr);
	case ETHTOOL_GCOALESCE: return get_record<ethtool_coalesce>(dev, useraddr, cmd, ops->get_coalesce);
	case ETHTOOL_SCOALESCE: return set_record(dev, useraddr, ops->set_coalesce);
	case ETHTOOL_GRINGPARAM: return get_record<ethtool_ringparam>(dev, useraddr, cmd, ops->get_ringparam);
	case ETHTOOL_SRINGPARAM: return set_record(dev, useraddr, ops->set_ringparam);
	case ETHTOOL_GPAUSEPARAM: return get_record<ethtool_pauseparam>(dev, useraddr, cmd, ops->get_pauseparam);
	case ETHTOOL_SPAUSEPARAM: return set_record(dev, useraddr, ops->set_pauseparam);
	case ETHTOOL_GRXCSUM:
		// A driver without its own getter is answered from dev->features, so this request works
		// for every device that has an operations table.
		return get_value(dev, useraddr, cmd, ops->get_rx_csum ? ops->get_rx_csum : ethtool_op_get_rx_csum);
	case ETHTOOL_SRXCSUM: return set_rx_csum(dev, useraddr);
	case ETHTOOL_GTXCSUM:
		return get_value(dev, useraddr, cmd, ops->get_tx_csum ? ops->get_tx_csum : ethtool_op_get_tx_csum);
	case ETHTOOL_STXCSUM: return set_tx_csum(dev, useraddr);
	case ETHTOOL_GSG: return get_value(dev, useraddr, cmd, ops->get_sg ? ops->get_sg : ethtool_op_get_sg);
	case ETHTOOL_SSG: return set_sg_request(dev, useraddr);
	case ETHTOOL_TEST: return self_test(dev, useraddr);
	case ETHTOOL_GSTRINGS: return get_strings(dev, useraddr);
	case ETHTOOL_PHYS_ID: return set_value(dev, useraddr, ops->phys_id);
	case ETHTOOL_GSTATS: return get_stats(dev, useraddr);
	case ETHTOOL_GTSO: return get_value(dev, useraddr, cmd, ops->get_tso ? ops->get_tso : ethtool_op_get_tso);
	case ETHTOOL_STSO: return set_tso(dev, useraddr);
	case ETHTOOL_GPERMADDR: return get_perm_addr(dev, useraddr);
	case ETHTOOL_GUFO: return get_value(dev, useraddr, cmd, ops->get_ufo ? ops->get_ufo : ethtool_op_get_ufo);
	case ETHTOOL_SUFO: return set_ufo(dev, useraddr);
	case ETHTOOL_GGSO: return get_feature(dev, useraddr, cmd, NETIF_F_GSO);
	case ETHTOOL_SGSO: return set_gso(dev, useraddr);
	case ETHTOOL_GFLAGS:
		return get_value(dev, useraddr, cmd, ops->get_flags ? ops->get_flags : ethtool_op_get_flags);
	case ETHTOOL_SFLAGS: return set_value(dev, useraddr, ops->set_flags);
	case ETHTOOL_GPFLAGS: return get_value(dev, useraddr, cmd, ops->get_priv_flags);
	case ETHTOOL_SPFLAGS: return set_value(dev, useraddr, ops->set_priv_flags);
	case ETHTOOL_GRXFH: case ETHTOOL_GRXRINGS: case ETHTOOL_GRXCLSRLCNT: case ETHTOOL_GRXCLSRULE:
	case ETHTOOL_GRXCLSRLALL:
		return get_rxnfc(dev, cmd, useraddr);
	case ETHTOOL_SRXFH: case ETHTOOL_SRXCLSRLDEL: case ETHTOOL_SRXCLSRLINS:
		return set_rxnfc(dev, cmd, useraddr);
	case ETHTOOL_GGRO: return get_feature(dev, useraddr, cmd, NETIF_F_GRO);
	case ETHTOOL_SGRO: return set_gro(dev, useraddr);
	case ETHTOOL_FLASHDEV: return flash_device(dev, useraddr);
	case ETHTOOL_RESET: return reset(dev, useraddr);
	default: return -EOPNOTSUPP;
	}
}

}  // namespace

extern "C" {

int ethtool_op_set_tx_csum(net_device *dev, u32 data) { return toggle(dev, NETIF_F_IP_CSUM, data); }
EXPORT_SYMBOL(ethtool_op_set_tx_csum);
int ethtool_op_set_tx_hw_csum(net_device *dev, u32 data) { return toggle(dev, NETIF_F_HW_CSUM, data); }
EXPORT_SYMBOL(ethtool_op_set_tx_hw_csum);
// Changes the IPv4 and IPv6 checksum bits together, so switching off clears both.
int ethtool_op_set_tx_ipv6_csum(net_device *dev, u32 data)
{
	return toggle(dev, NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM, data);
}
EXPORT_SYMBOL(ethtool_op_set_tx_ipv6_csum);
u32 ethtool_op_get_sg(net_device *dev) { return (dev->features & NETIF_F_SG) != 0; }
EXPORT_SYMBOL(ethtool_op_get_sg);
int ethtool_op_set_sg(net_device *dev, u32 data) { return toggle(dev, NETIF_F_SG, data); }
EXPORT_SYMBOL(ethtool_op_set_sg);
u32 ethtool_op_get_tso(net_device *dev) { return (dev->features & NETIF_F_TSO) != 0; }
EXPORT_SYMBOL(ethtool_op_get_tso);
int ethtool_op_set_tso(net_device *dev, u32 data) { return toggle(dev, NETIF_F_TSO, data); }
EXPORT_SYMBOL(ethtool_op_set_tso);
u32 ethtool_op_get_ufo(net_device *dev) { return (dev->features & NETIF_F_UFO) != 0; }
EXPORT_SYMBOL(ethtool_op_get_ufo);
int ethtool_op_set_ufo(net_device *dev, u32 data) { return toggle(dev, NETIF_F_UFO, data); }
EXPORT_SYMBOL(ethtool_op_set_ufo);
// Masks the feature word with the flag's own value, so ETH_FLAG_LRO and NETIF_F_LRO must be the
// same bit.
u32 ethtool_op_get_flags(net_device *dev) { return dev->features & ETH_FLAG_LRO; }
EXPORT_SYMBOL(ethtool_op_get_flags);
// Looks only at the LRO flag; other bits in data are ignored without an error.
int ethtool_op_set_flags(net_device *dev, u32 data) { return toggle(dev, NETIF_F_LRO, data & ETH_FLAG_LRO); }
EXPORT_SYMBOL(ethtool_op_set_flags);

int dev_ethtool(net *net, ifreq *ifr)
{
	net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev || !netif_device_present(dev))
		return -ENODEV;
	if (!dev->ethtool_ops)
		return -EOPNOTSUPP;
	char __user *useraddr = (char __user *)ifr->ifru_data;
	u32 ethcmd;
	// Only the number is read here, because the size of the full record depends on the command.
	// Handlers read their record again from the start of the same buffer.
	if (copy_from_user(&ethcmd, useraddr, sizeof(ethcmd)))
		return -EFAULT;
	// Either capability is enough. The check comes before begin, so a refused caller never reaches
	// the driver.
	if (!open_to_all(ethcmd) && !capable(CAP_NET_ADMIN) && !capable(CAP_VE_ADMIN))
		return -EPERM;

	const ethtool_ops *ops = dev->ethtool_ops;
	if (ops->begin) {
		int rc = ops->begin(dev);
		// A failed begin ends the request without calling complete.
		if (rc < 0)
			return rc;
	}
	unsigned long old_features = dev->features;
	int rc = dispatch(dev, ethcmd, useraddr);
	if (ops->complete)
		ops->complete(dev);
	// Comparing the whole word catches changes made by drivers and by the helpers here, and
	// announces them once per request. It also runs when the request failed, since a handler may
	// have cleared some features before its error.
	if (old_features != dev->features)
		netdev_features_change(dev);
	return rc;
}

}  // extern "C"
