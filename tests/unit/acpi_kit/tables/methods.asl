/* Methods of each kind the kit evaluates, for the interpreter tests. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "METHODS", 1)
{
    Name (INT1, 0x1234)
    Name (BUF0, Buffer (8) {})
    Name (PKG0, Package (3) { One, "two", Buffer (2) { 3, 4 } })

    Method (ADD2, 2) { Return (Arg0 + Arg1) }
    Method (LOOP, 1)
    {
        Local0 = Zero
        Local1 = Zero
        While (Local0 < Arg0)
        {
            Local0++
            If (Local0 == 3) { Continue }
            Local1 += Local0
            If (Local1 > 20) { Break }
        }
        Return (Local1)
    }
    Method (PKGS, 0)
    {
        Local0 = Package (3) { 1, "two", Buffer (2) { 3, 4 } }
        Return (SizeOf (Local0) + SizeOf (DerefOf (Local0 [1])))
    }
    // A stored value stays apart from what it came from, and an element's value from the
    // package, whatever the store left in place.
    Method (SETE, 2)
    {
        Arg0 [0] = 9
        Return (Arg1)
    }
    Method (CPYS, 1)
    {
        Local0 = Package (2) { 1, 2 }
        If (Arg0 == 0)
        {
            Local1 = Local0
            Local1 [0] = 7
            Return (DerefOf (Local0 [0]))
        }
        If (Arg0 == 1)
        {
            // The element is still held by the argument when the package's slot changes.
            Return (SETE (Local0, DerefOf (Local0 [0])))
        }
        // A Store used as a value hands on its own object, not the target's.
        Store (5, Index (Store (Package (1) { 1 }, Local2), 0))
        Return (DerefOf (Local2 [0]))
    }
    // An operator inside another keeps its own target.
    Method (NEST, 1) { Return (Add (Add (Arg0, 1, Local0), Local0) | ShiftLeft (Local0, 8)) }
    // An Index as a target: with a target of its own, changed in place, given a package.
    Method (IDXT, 1)
    {
        Local0 = Package (3) { 1, 2, 3 }
        If (Arg0 == 0)
        {
            Store (7, Index (Local0, 1, Local1))
            Return (DerefOf (Local1) + DerefOf (Local0 [1]))
        }
        If (Arg0 == 1)
        {
            Local0 [0]++
            Return (DerefOf (Local0 [0]))
        }
        Local0 [2] = Package (2) { 4, 5 }
        Return (DerefOf (DerefOf (Local0 [2]) [1]) + SizeOf (Local0))
    }
    Method (IDX, 2)
    {
        PKG0 [Arg0] = Arg1
        Return (DerefOf (PKG0 [Arg0]))
    }
    Method (CFLD, 1)
    {
        CreateDWordField (BUF0, 2, DW)
        CreateBitField (BUF0, 0, B0)
        DW = Arg0
        B0 = One
        Return (BUF0)
    }
    Method (ELIF, 1)
    {
        If (Arg0 == 1) { Return (10) }
        ElseIf (Arg0 == 2) { Return (20) }
        Else { Return (30) }
    }
    Method (LOGI, 2) { Return ((Arg0 && Arg1) || !Arg0) }
    Method (DIVM, 2)
    {
        Divide (Arg0, Arg1, Local0, Local1)
        Return ((Local1 << 8) | Local0)
    }
    Method (STRS, 0) { Return (Concatenate ("ab", ToDecimalString (31))) }
    Method (RECU, 1) { Return (RECU (Arg0 + 1)) }
    Method (BCD, 1) { Return (FromBCD (Arg0)) }
    Method (UNIN, 1) { If (Arg0) { Local3 = 1 }
        Return (Local3) }
    Method (DIV0, 1) { Return (10 / Arg0) }

    OperationRegion (IOR, SystemIO, 0x80, 4)
    Field (IOR, ByteAcc, NoLock, Preserve)
    {
        P80, 8,
        , 4,
        HI4, 4
    }
    Method (IOW, 1)
    {
        HI4 = Arg0
        Return (P80)
    }
    OperationRegion (IDXR, SystemIO, 0x70, 2)
    Field (IDXR, ByteAcc, NoLock, Preserve) { IDXP, 8, DATP, 8 }
    IndexField (IDXP, DATP, ByteAcc, NoLock, Preserve)
    {
        Offset (0x10),
        CMSB, 8
    }
    Method (IDXF, 0) { Return (CMSB) }

    Mutex (MTX0, 0)
    Method (LREG, 0)
    {
        OperationRegion (MOR, SystemIO, 0x2F0, 8)
        Field (MOR, ByteAcc, NoLock, Preserve) { LP0, 8 }
        Return (LP0)
    }
    Method (MUTX, 0)
    {
        Acquire (MTX0, 0xFFFF)
        Release (MTX0)
        Return (One)
    }
    Method (OSIQ, 1) { Return (_OSI (Arg0)) }

    Scope (\_SB)
    {
        Device (DEV0)
        {
            Name (_HID, EisaId ("PNP0A03"))
            Name (_CID, Package (2) { EisaId ("PNP0A08"), "QRVTEST1" })
            Name (_UID, 5)
            Name (_ADR, 0x00010002)
            Method (_STA, 0) { Return (0x0B) }
            Method (NTFY, 1) { Notify (DEV0, Arg0) }
        }
        Device (GONE)
        {
            Name (_HID, "QRV0001")
            Method (_STA, 0) { Return (Zero) }
            Method (_INI, 0) { \INIS |= 2 }
        }
        Device (HERE)
        {
            Name (_HID, "QRV0002")
            Method (_INI, 0) { \INIS |= 1 }
        }
    }
    Name (INIS, Zero)
}
