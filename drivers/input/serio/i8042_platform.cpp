// Where the keyboard controller sits: its ports and interrupts from Plug and Play when the
// firmware describes it (else the fixed ones), and the machines whose controllers need options.
#include "i8042_core.h"

#include <quorv/dmi.h>
#include <quorv/pnp.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

#define BOARD(v, n) {DMI_MATCH(DMI_BOARD_VENDOR, v), DMI_MATCH(DMI_BOARD_NAME, n)}
#define BOARD_V(v, n, ver) {DMI_MATCH(DMI_BOARD_VENDOR, v), DMI_MATCH(DMI_BOARD_NAME, n), DMI_MATCH(DMI_BOARD_VERSION, ver)}
#define SYS(v, n) {DMI_MATCH(DMI_SYS_VENDOR, v), DMI_MATCH(DMI_PRODUCT_NAME, n)}
#define SYS_V(v, n, ver) {DMI_MATCH(DMI_SYS_VENDOR, v), DMI_MATCH(DMI_PRODUCT_NAME, n), DMI_MATCH(DMI_PRODUCT_VERSION, ver)}
#define ROW(m) {nullptr, nullptr, m, nullptr}

const dmi_system_id reset_table[] = {
	ROW(BOARD("MICRO-STAR INTERNATIONAL CO., LTD", "U-100")), ROW(BOARD("LG Electronics Inc.", "X110")),
	ROW(SYS("Acer", "AOA150")), ROW(SYS("DIXONSXP", "Advent 4211")), ROW(SYS("MEDION", "E1210")),
	ROW(SYS("MEDION", "E122X")), ROW(SYS("VIOOO", "N10")), ROW(SYS("Dell Inc.", "Vostro 1320")),
	ROW(SYS("Dell Inc.", "Vostro 1520")), ROW(SYS("Dell Inc.", "Vostro 1720")), {},
};

const dmi_system_id noloop_table[] = {
	ROW(BOARD_V("RIOWORKS", "HDAMB", "Rev E")), ROW(BOARD_V("ASUSTeK Computer Inc.", "G1S", "1.0")),
	ROW(BOARD_V("ASUSTeK Computer INC.", "P/I-P65UP5", "REV 2.X")), ROW(SYS_V("Compaq", "ProLiant", "8500")),
	ROW(SYS_V("Compaq", "ProLiant", "DL760")), ROW(SYS_V("OQO", "ZEPTO", "00")), ROW(SYS_V("ULI", "EV4873", "5a")),
	ROW(SYS_V("Microsoft Corporation", "Virtual Machine", "VS2005R2")), ROW(SYS_V("Notebook", "MAM 2070", "5a")),
	ROW(SYS_V("blue", "FB5601", "M606")), ROW(SYS_V("GIGABYTE", "M912", "01")),
	ROW(BOARD_V("Gigabyte Technology Co.,Ltd.", "M1022E", "1.02")), ROW(SYS("GIGABYTE", "Spring Peak")),
	ROW(SYS_V("Hewlett-Packard", "HP Pavilion dv9700", "Rev 1")), {},
};

const dmi_system_id nomux_table[] = {
	ROW(SYS("FUJITSU", "P7010")), ROW(SYS("FUJITSU SIEMENS", "0000000000")), ROW(SYS("FUJITSU", "LifeBook P Series")),
	ROW(SYS("FUJITSU", "LifeBook S Series")), ROW(SYS("FUJITSU", "LifeBook S6230")), ROW(SYS("FUJITSU", "FMVLT70H")),
	ROW(SYS("FUJITSU SIEMENS", "LIFEBOOK T3010")), ROW(SYS("FUJITSU SIEMENS", "LIFEBOOK E4010")),
	ROW(SYS("FUJITSU SIEMENS", "AMILO Pro V2010")), ROW(SYS("FUJITSU SIEMENS", "AMILO PRO V2030")),
	ROW(SYS("Matsushita", "CF-29")), ROW(SYS("Hewlett-Packard", "Pavilion dv4000 (EA032EA#ABF)")),
	ROW(SYS_V("Hewlett-Packard", "HP Pavilion Notebook PC", "HP Pavilion Notebook ZT1000")),
	ROW(SYS("Hewlett-Packard", "Pavilion dv4000 (EH476UA#ABL)")), ROW(SYS("TOSHIBA", "Satellite P10")),
	ROW(SYS("TOSHIBA", "EQUIUM A110")), ROW(SYS("ALIENWARE", "Sentia")), ROW(SYS("SHARP", "PC-MM20 Series")),
	ROW(SYS("Sony Corporation", "VPCZ122GX")), ROW(SYS("Sony Corporation", "VGN-FS115B")),
	ROW(SYS("Sony Corporation", "VGN-FZ240E")), ROW(SYS("Amoi Electronics CO.,LTD.", "M636/A737 platform")),
	ROW(SYS("LENOVO", "076804U")), ROW(SYS("Acer", "Aspire 1360")), ROW(SYS("Gericom", "N34AS6")),
	ROW(SYS("IBM", "2656")), ROW(SYS("Dell Inc.", "XPS M1530")), ROW(SYS("COMPAL", "HEL80I")),
	ROW(SYS("Dell Inc.", "Vostro1510")), ROW(SYS_V("Acer", "Aspire 5536", "0100")), {},
};

const dmi_system_id dritek_table[] = {
	ROW(SYS("Acer", "Aspire 5610")), ROW(SYS("Acer", "Aspire 5630")), ROW(SYS("Acer", "Aspire 5650")),
	ROW(SYS("Acer", "Aspire 5680")), ROW(SYS("Acer", "Aspire 5720")), ROW(SYS("Acer", "Aspire 9110")),
	ROW(SYS("Acer", "TravelMate 660")), ROW(SYS("Acer", "TravelMate 2490")), ROW(SYS("Acer", "TravelMate 4280")), {},
};

const dmi_system_id nopnp_table[] = {
	ROW(BOARD("Intel Corporation", "D845PESV")), ROW(BOARD("MICRO-STAR INTERNATIONAL CO., LTD", "U-100")), {},
};

#define CHASSIS(t) ROW({DMI_MATCH(DMI_CHASSIS_TYPE, t)})
const dmi_system_id portable_table[] = {CHASSIS("8"), CHASSIS("9"), CHASSIS("10"), CHASSIS("14"), {}};

// What the firmware's Plug and Play devices said.
struct pnp_found {
	bool found;
	unsigned long data_reg, command_reg;
	int irq;
	char name[32];
};
pnp_found pnp_kbd, pnp_aux;
bool pnp_kbd_registered, pnp_aux_registered;

int pnp_probe(pnp_dev *dev, const pnp_device_id *did, pnp_found *out)
{
	resource *r = pnp_get_resource(dev, RES_TYPE_IO, 0);
	if (r && r->end - r->start + 1 == 1)
		out->data_reg = r->start;
	r = pnp_get_resource(dev, RES_TYPE_IO, 1);
	if (r && r->end - r->start + 1 == 1)
		out->command_reg = r->start;
	r = pnp_get_resource(dev, RES_TYPE_IRQ, 0);
	if (r)
		out->irq = r->start;
	strlcpy(out->name, did->id, sizeof(out->name));
	if (dev->name[0]) {
		strlcat(out->name, ":", sizeof(out->name));
		strlcat(out->name, dev->name, sizeof(out->name));
	}
	out->found = true;
	return 0;
}

int pnp_kbd_probe(pnp_dev *dev, const pnp_device_id *did) { return pnp_probe(dev, did, &pnp_kbd); }
int pnp_aux_probe(pnp_dev *dev, const pnp_device_id *did) { return pnp_probe(dev, did, &pnp_aux); }

const pnp_device_id pnp_kbd_ids[] = {{"PNP0303", 0}, {"PNP030b", 0}, {"", 0}};
const pnp_device_id pnp_aux_ids[] = {{"FJC6000", 0}, {"FJC6001", 0}, {"PNP0f03", 0}, {"PNP0f0b", 0},
				     {"PNP0f0e", 0}, {"PNP0f12", 0}, {"PNP0f13", 0}, {"PNP0f19", 0},
				     {"PNP0f1c", 0}, {"SYN0801", 0}, {"", 0}};

pnp_driver pnp_kbd_driver = {.name = "i8042 kbd", .id_table = pnp_kbd_ids, .probe = pnp_kbd_probe,
			     .remove = nullptr, .driver = {}};
pnp_driver pnp_aux_driver = {.name = "i8042 aux", .id_table = pnp_aux_ids, .probe = pnp_aux_probe,
			     .remove = nullptr, .driver = {}};

void pnp_exit()
{
	if (pnp_kbd_registered) {
		pnp_kbd_registered = false;
		pnp_unregister_driver(&pnp_kbd_driver);
	}
	if (pnp_aux_registered) {
		pnp_aux_registered = false;
		pnp_unregister_driver(&pnp_aux_driver);
	}
}

unsigned long checked_reg(unsigned long reg, unsigned long dflt, const char *what)
{
	if (reg && (reg == dflt || (reg & ~0xfUL) != (dflt & ~0xfUL)))
		return reg;
	printk(KERN_WARNING "PNP: PS/2 controller has invalid %s port %#lx; using default %#lx\n", what, reg, dflt);
	i8042_pnp_sound = false;
	return dflt;
}

void pnp_init()
{
	if (i8042_nopnp) {
		printk(KERN_INFO "i8042: PNP detection disabled\n");
		return;
	}
	pnp_kbd = {};
	pnp_aux = {};
	if (pnp_register_driver(&pnp_kbd_driver) == 0)
		pnp_kbd_registered = true;
	if (pnp_register_driver(&pnp_aux_driver) == 0)
		pnp_aux_registered = true;

	if (!pnp_kbd.found && !pnp_aux.found) {
		pnp_exit();
		printk(KERN_INFO "PNP: No PS/2 controller found. Probing ports directly.\n");
		return;
	}
	i8042_pnp_sound = true;

	char kbd_irq[8] = "", aux_irq[8] = "";
	if (pnp_kbd.found)
		snprintf(kbd_irq, sizeof(kbd_irq), "%d", pnp_kbd.irq);
	if (pnp_aux.found)
		snprintf(aux_irq, sizeof(aux_irq), "%d", pnp_aux.irq);
	bool both = pnp_kbd.found && pnp_aux.found;
	unsigned long data_reg = pnp_kbd.found ? pnp_kbd.data_reg : pnp_aux.data_reg;
	unsigned long command_reg = pnp_kbd.found ? pnp_kbd.command_reg : pnp_aux.command_reg;
	printk(KERN_INFO "PNP: PS/2 Controller [%s%s%s] at %#lx,%#lx irq %s%s%s\n", pnp_kbd.name, both ? "," : "",
	       pnp_aux.name, data_reg, command_reg, kbd_irq, both ? "," : "", aux_irq);

	data_reg = checked_reg(data_reg, I8042_DATA_REG, "data");
	command_reg = checked_reg(command_reg, I8042_COMMAND_REG, "command");
	if (!pnp_kbd.irq && !i8042_nokbd) {
		printk(KERN_WARNING "PNP: PS/2 controller doesn't have KBD irq; using default %d\n", i8042_kbd_irq);
		pnp_kbd.irq = i8042_kbd_irq;
		i8042_pnp_sound = false;
	}
	if (!pnp_aux.irq && !i8042_noaux) {
		if (i8042_pnp_sound && pnp_kbd.found && pnp_kbd.irq) {
			printk(KERN_WARNING "PNP: PS/2 appears to have AUX port disabled, if this is incorrect please boot with i8042.nopnp\n");
			i8042_noaux = true;
		} else {
			printk(KERN_WARNING "PNP: PS/2 controller doesn't have AUX irq; using default %d\n", i8042_aux_irq);
			pnp_aux.irq = i8042_aux_irq;
			i8042_pnp_sound = false;
		}
	}
	i8042_data_reg = data_reg;
	i8042_command_reg = command_reg;
	if (pnp_kbd.irq)
		i8042_kbd_irq = pnp_kbd.irq;
	if (pnp_aux.irq)
		i8042_aux_irq = pnp_aux.irq;
}

}  // namespace

extern "C" {

int i8042_platform_init(void)
{
	if (dmi_check_system(nopnp_table))
		i8042_nopnp = true;
	pnp_init();
	if (dmi_check_system(reset_table))
		i8042_reset = true;
	if (dmi_check_system(noloop_table))
		i8042_noloop = true;
	if (dmi_check_system(nomux_table))
		i8042_nomux = true;
	if (dmi_check_system(dritek_table))
		i8042_dritek = true;
	i8042_portable = dmi_check_system(portable_table) != 0;
	return 0;
}

void i8042_platform_exit(void) { pnp_exit(); }

}  // extern "C"
