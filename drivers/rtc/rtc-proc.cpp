// /proc/driver/rtc: the first clock's time, alarm and the driver's own lines.
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/module.h>
#include <quorv/proc_fs.h>
#include <quorv/rtc.h>
#include <quorv/seq_file.h>

namespace {

const char *yes_no(bool v) { return v ? "yes" : "no"; }

// A field of the alarm, or stars where the hardware does not match on it (-1 is out of range
// as well).
void alarm_field(seq_file *seq, const char *fmt, const char *stars, int value, unsigned int above)
{
	if ((unsigned int)value > above)
		seq_puts(seq, stars);
	else
		seq_printf(seq, fmt, value);
}

// A failed time or alarm read leaves its lines out; the rest is still printed and the result stays
// 0.
int rtc_proc_show(seq_file *seq, void *)
{
	rtc_device *rtc = static_cast<rtc_device *>(seq->private_);
	rtc_time tm;
	if (rtc_read_time(rtc, &tm) == 0)
		seq_printf(seq, "rtc_time\t: %02d:%02d:%02d\nrtc_date\t: %04d-%02d-%02d\n", tm.tm_hour, tm.tm_min,
			   tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);

	rtc_wkalrm alrm;
	if (rtc_read_alarm(rtc, &alrm) == 0) {
		seq_puts(seq, "alrm_time\t: ");
		alarm_field(seq, "%02d:", "**:", alrm.time.tm_hour, 24);
		alarm_field(seq, "%02d:", "**:", alrm.time.tm_min, 59);
		alarm_field(seq, "%02d\n", "**\n", alrm.time.tm_sec, 59);
		seq_puts(seq, "alrm_date\t: ");
		// tm_year counts from 1900, so 0 to 200 prints as 1900 to 2100. A wildcard of -1 becomes a
		// huge unsigned value and prints as stars.
		if ((unsigned int)alrm.time.tm_year <= 200)
			seq_printf(seq, "%04d-", alrm.time.tm_year + 1900);
		else
			seq_puts(seq, "****-");
		if ((unsigned int)alrm.time.tm_mon <= 11)
			seq_printf(seq, "%02d-", alrm.time.tm_mon + 1);
		else
			seq_puts(seq, "**-");
		// Days count from 1, so 0 has to be refused as well; for the month above, 0 is January.
		if (alrm.time.tm_mday >= 1 && alrm.time.tm_mday <= 31)
			seq_printf(seq, "%02d\n", alrm.time.tm_mday);
		else
			seq_puts(seq, "**\n");
		seq_printf(seq, "alarm_IRQ\t: %s\n", yes_no(alrm.enabled));
		seq_printf(seq, "alrm_pending\t: %s\n", yes_no(alrm.pending));
	}
	seq_puts(seq, "24hr\t\t: yes\n");
	const rtc_class_ops *ops = rtc->ops;
	if (ops && ops->proc)
		ops->proc(rtc->dev.parent, seq);
	return 0;
}

// The module reference keeps the clock's driver loaded while the file is open, since rtc_proc_show
// calls into it. If single_open fails, release does not run, so the reference is dropped here.
int rtc_proc_open(inode *inode, file *file)
{
	rtc_device *rtc = static_cast<rtc_device *>(proc_inode_data(inode));
	if (!try_module_get(rtc->owner))
		return -ENODEV;
	int err = single_open(file, rtc_proc_show, rtc);
	if (err)
		module_put(rtc->owner);
	return err;
}

int rtc_proc_release(inode *inode, file *file)
{
	// The clock is fetched first because single_release frees the seq_file that points to it. The
	// module reference goes last, after the final use of the file.
	rtc_device *rtc = static_cast<rtc_device *>(static_cast<seq_file *>(file->private_data)->private_);
	int err = single_release(inode, file);
	module_put(rtc->owner);
	return err;
}

const file_operations rtc_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rtc_proc_open,
	.release = rtc_proc_release,
};

}  // namespace

extern "C" {

void rtc_proc_add_device(rtc_device *rtc)
{
	// The path is fixed and has no clock number in it, so clock 0 alone gets the entry.
	if (rtc->id == 0)
		proc_create_data("driver/rtc", 0444, nullptr, &rtc_proc_fops, rtc);
}

void rtc_proc_del_device(rtc_device *rtc)
{
	if (rtc->id == 0)
		remove_proc_entry("driver/rtc", nullptr);
}

}  // extern "C"
