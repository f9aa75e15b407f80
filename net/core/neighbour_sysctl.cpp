// The tunables of each neighbour parameter set under net/<protocol>/neigh/<device or default>.
#include <quorv/errno.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

struct neigh_sysctl_table {
	ctl_table_header *sysctl_header;
	ctl_table neigh_vars[19];
	char *dev_name;
	ctl_path path[5];
};

namespace {
constexpr int DEVICE_ENTRIES = 14;

ctl_table entry(int id, const char *name, proc_handler *handler, ctl_handler *strategy)
{
	ctl_table t = {};
	t.ctl_name = id;
	t.procname = name;
	t.maxlen = sizeof(int);
	t.mode = 0644;
	t.proc_handler = handler;
	t.strategy = strategy;
	return t;
}

// The template, in its order; the data pointers are set per parameter set.
void fill_template(ctl_table *t)
{
	t[0] = entry(1, "mcast_solicit", proc_dointvec, nullptr);
	t[1] = entry(2, "ucast_solicit", proc_dointvec, nullptr);
	t[2] = entry(3, "app_solicit", proc_dointvec, nullptr);
	t[3] = entry(0, "retrans_time", proc_dointvec_userhz_jiffies, nullptr);
	t[4] = entry(5, "base_reachable_time", proc_dointvec_jiffies, sysctl_jiffies);
	t[5] = entry(6, "delay_first_probe_time", proc_dointvec_jiffies, sysctl_jiffies);
	t[6] = entry(7, "gc_stale_time", proc_dointvec_jiffies, sysctl_jiffies);
	t[7] = entry(8, "unres_qlen", proc_dointvec, nullptr);
	t[8] = entry(9, "proxy_qlen", proc_dointvec, nullptr);
	t[9] = entry(0, "anycast_delay", proc_dointvec_userhz_jiffies, nullptr);
	t[10] = entry(0, "proxy_delay", proc_dointvec_userhz_jiffies, nullptr);
	t[11] = entry(0, "locktime", proc_dointvec_userhz_jiffies, nullptr);
	t[12] = entry(17, "retrans_time_ms", proc_dointvec_ms_jiffies, sysctl_ms_jiffies);
	t[13] = entry(18, "base_reachable_time_ms", proc_dointvec_ms_jiffies, sysctl_ms_jiffies);
	t[14] = entry(13, "gc_interval", proc_dointvec_jiffies, sysctl_jiffies);
	t[15] = entry(14, "gc_thresh1", proc_dointvec, nullptr);
	t[16] = entry(15, "gc_thresh2", proc_dointvec, nullptr);
	t[17] = entry(16, "gc_thresh3", proc_dointvec, nullptr);
	t[18] = ctl_table{};
}
} // namespace

extern "C" {
int neigh_sysctl_register(net_device *dev, neigh_parms *p, int p_id, int pdev_id, const char *p_name,
			  proc_handler *handler, ctl_handler *strategy)
{
	neigh_sysctl_table *t = (neigh_sysctl_table *)kzalloc(sizeof(*t), GFP_KERNEL);
	if (!t)
		return -ENOBUFS;
	fill_template(t->neigh_vars);
	int *fields[] = {&p->mcast_probes, &p->ucast_probes, &p->app_probes, &p->retrans_time,
			 &p->base_reachable_time, &p->delay_probe_time, &p->gc_staletime,
			 &p->queue_len, &p->proxy_qlen, &p->anycast_delay, &p->proxy_delay,
			 &p->locktime, &p->retrans_time, &p->base_reachable_time};
	for (int i = 0; i < DEVICE_ENTRIES; i++)
		t->neigh_vars[i].data = fields[i];

	const char *dev_name_source;
	int dev_id;
	if (dev) {
		dev_name_source = dev->name;
		dev_id = dev->ifindex;
		t->neigh_vars[DEVICE_ENTRIES] = ctl_table{};  // the table-wide entries are the default's
	} else {
		dev_name_source = "default";
		dev_id = -3;
		neigh_table *tbl = p->tbl;
		t->neigh_vars[14].data = &tbl->gc_interval;
		t->neigh_vars[15].data = &tbl->gc_thresh1;
		t->neigh_vars[16].data = &tbl->gc_thresh2;
		t->neigh_vars[17].data = &tbl->gc_thresh3;
	}

	if (handler || strategy) {
		static constexpr int times[] = {3, 4, 12, 13};
		for (int i : times) {
			t->neigh_vars[i].proc_handler = handler;
			t->neigh_vars[i].strategy = strategy;
			t->neigh_vars[i].extra1 = dev;
			if (!strategy)
				t->neigh_vars[i].ctl_name = 0;
		}
	}

	t->dev_name = kstrdup(dev_name_source, GFP_KERNEL);
	if (!t->dev_name)
		goto free;
	t->path[0] = {"net", 3};
	t->path[1] = {p_name, p_id};
	t->path[2] = {"neigh", pdev_id};
	t->path[3] = {t->dev_name, dev_id};
	t->path[4] = {nullptr, 0};
	t->sysctl_header = register_net_sysctl_table(p->net, t->path, t->neigh_vars);
	if (!t->sysctl_header)
		goto free_name;
	p->sysctl_table = t;
	return 0;

free_name:
	kfree(t->dev_name);
free:
	kfree(t);
	return -ENOBUFS;
}

void neigh_sysctl_unregister(neigh_parms *p)
{
	neigh_sysctl_table *t = p->sysctl_table;
	if (!t)
		return;
	p->sysctl_table = nullptr;
	unregister_net_sysctl_table(t->sysctl_header);
	kfree(t->dev_name);
	kfree(t);
}
}
