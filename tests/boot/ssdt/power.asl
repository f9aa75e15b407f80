/* Two power resources whose _ON and _OFF leave their mark on pc-testdev's read-back register
 * (port 0xe0: 0xA1/0xA0 PRA on/off, 0xB1/0xB0 PRB), and a device that needs both in D0 and
 * only PRB in D3. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QPWR", 1)
{
    Scope (\_SB)
    {
        OperationRegion (TDEV, SystemIO, 0xE0, 1)
        Field (TDEV, ByteAcc, NoLock, Preserve) { TRAC, 8 }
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
        Device (PDEV)
        {
            Name (_HID, "QRV0B01")
            Name (_PR0, Package () { PRA, PRB })
            Name (_PR3, Package () { PRB })
        }
    }
}
