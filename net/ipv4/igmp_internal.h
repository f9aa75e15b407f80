// What the parts of IGMP share: the version in force on an interface, the timers, the report
// senders and the source-state steps.
#pragma once

#include <quorv/igmp.h>
#include <quorv/inetdevice.h>
#include <quorv/jiffies.h>

// HZ 250: a v1 query's response delay, a querier's presence, the unsolicited report spacing.
#define IGMP_V1_ROUTER_PRESENT_TIMEOUT (400 * HZ)
#define IGMP_V2_ROUTER_PRESENT_TIMEOUT (400 * HZ)
#define IGMP_UNSOLICITED_REPORT_INTERVAL (10 * HZ)
#define IGMP_QUERY_RESPONSE_INTERVAL (10 * HZ)
#define IGMP_INITIAL_REPORT_DELAY 1
#define IGMP_QUERY_ROBUSTNESS_VARIABLE 2

inline bool igmp_is_all_hosts(const ip_mc_list *im) { return im->multiaddr == IGMP_ALL_HOSTS; }

inline int igmp_forced(const in_device *in_dev, int version)
{
	return ipv4_devconf_all(dev_net(in_dev->dev), IPV4_DEVCONF_FORCE_IGMP_VERSION) == version ||
	       ipv4_devconf_get(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == version;
}
inline bool igmp_v1_seen(const in_device *in_dev)
{
	return igmp_forced(in_dev, 1) || (in_dev->mr_v1_seen && time_before(jiffies, in_dev->mr_v1_seen));
}
inline bool igmp_v2_seen(const in_device *in_dev)
{
	return igmp_forced(in_dev, 2) || (in_dev->mr_v2_seen && time_before(jiffies, in_dev->mr_v2_seen));
}
// The version in force on the interface: 1, 2 or 3.
inline int igmp_version(const in_device *in_dev)
{
	return igmp_v1_seen(in_dev) ? 1 : igmp_v2_seen(in_dev) ? 2 : 3;
}
inline unsigned char igmp_qrv(const in_device *in_dev)
{
	return in_dev->mr_qrv ? in_dev->mr_qrv : IGMP_QUERY_ROBUSTNESS_VARIABLE;
}

extern "C" {
// Group records.
void ip_ma_put(ip_mc_list *im);
void igmp_start_timer(ip_mc_list *im, int max_delay);
void igmp_stop_timer(ip_mc_list *im);
void igmp_mod_timer(ip_mc_list *im, int max_delay);
void igmp_ifc_start_timer(in_device *in_dev, int delay);
void igmp_gq_start_timer(in_device *in_dev);
void igmp_ifc_event(in_device *in_dev);
void igmpv3_clear_delrec(in_device *in_dev);
void igmp_timer_expire(unsigned long data);
void igmp_gq_timer_expire(unsigned long data);
void igmp_ifc_timer_expire(unsigned long data);

// Reports: one group (null: every group, version 3 only), and the state-change report.
int igmp_send_report(in_device *in_dev, ip_mc_list *pmc, int type);
void igmpv3_send_cr(in_device *in_dev);

// Interface source state.
int ip_mc_add_src(in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta);
int ip_mc_del_src(in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta);
void ip_mc_clear_src(ip_mc_list *pmc);
void igmp_free_sources(ip_sf_list *psf);
// Whether the group forwards the source (exclude mode: excluded by no filter that matters).
bool igmp_sf_forwarded(const ip_mc_list *pmc, const ip_sf_list *psf);
}
