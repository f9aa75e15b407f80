/* Power resources for the host tests: PRA (off at start) and PRB (on), each method leaving a
 * trace byte on port 0x440 (0xA1/0xA0 PRA on/off, 0xB1/0xB0 PRB); devices naming them for D0,
 * D3 and wake-up, with _DSW (0xD0 | enable), _PSW (0xE0 | enable), neither, and a failing
 * _DSW. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QPWR", 1)
{
    OperationRegion (TRCE, SystemIO, 0x440, 1)
    Field (TRCE, ByteAcc, NoLock, Preserve) { TRAC, 8 }

    Scope (\_SB)
    {
        Name (ONA, Zero)
        Name (ONB, One)
        PowerResource (PRA, 0, 1)
        {
            Method (_STA) { Return (ONA) }
            Method (_ON) { Store (One, ONA) Store (0xA1, TRAC) }
            Method (_OFF) { Store (Zero, ONA) Store (0xA0, TRAC) }
        }
        PowerResource (PRB, 3, 2)
        {
            Method (_STA) { Return (ONB) }
            Method (_ON) { Store (One, ONB) Store (0xB1, TRAC) }
            Method (_OFF) { Store (Zero, ONB) Store (0xB0, TRAC) }
        }
        Device (DEV1)
        {
            Name (_HID, "QRV0B01")
            Name (_PR0, Package () { PRA, PRB })
            Name (_PR3, Package () { PRB })
            Method (_DSW, 3) { Store (Or (0xD0, Arg0), TRAC) }
        }
        Device (DEV2)
        {
            Name (_HID, "QRV0B02")
            Method (_PSW, 1) { Store (Or (0xE0, Arg0), TRAC) }
        }
        Device (DEV3)
        {
            Name (_HID, "QRV0B03")
        }
        Device (DEV4)
        {
            Name (_HID, "QRV0B04")
            Name (PKG, Package () { One })
            Method (_DSW, 3) { Store (DerefOf (Index (PKG, 5)), TRAC) }
        }
    }
}
