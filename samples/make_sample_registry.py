#!/usr/bin/env python3
"""Writes pomeridge-sample.reg: a machine registry with a useful extension mapping database and
every driver setting documented with its default.

    python3 samples/make_sample_registry.py            # rewrites samples/pomeridge-sample.reg
    python3 samples/make_sample_registry.py --check    # exit 1 when the file is not up to date

The mapping records are 42 bytes each, little-endian:
  flags (4) | type (4 characters) | creator (4 characters) | long extension length in bytes (2) |
  long extension (10 UTF-16 units) | short extension length (2) | short extension (3 UTF-16 units)
The short extension is left zero: the drivers derive it from the long one when they load a record.
"""
import argparse
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
OUTPUT = HERE / "pomeridge-sample.reg"

# Flags of a record.
NOT_MAC_TO_PC = 0x1  # the record never names a Mac file ("Going PC to Mac only")
NOT_PC_TO_MAC = 0x2  # the record never gives a PC file its type ("Going Mac to PC only")
APPEND_IF_NONE = 0x02  # append rule: add the extension only to a Mac name that has none
REMOVE_NEVER = 0x01  # remove rule: a PC file copied to the Mac keeps its extension
# Together they give a file created under a Windows name back under that same name: its Mac name
# keeps the extension it was given, and a name with an extension gets no second one.
RULES = (REMOVE_NEVER << 24) | (APPEND_IF_NONE << 16)

# What a PC file of no known kind gets (SuffixDefault), and the record that shows such a file
# under its own name: without it the "TEXT ****" record would add ".txt" to "notes".
DEFAULT_TYPE, DEFAULT_CREATOR = "TEXT", "mdos"
DEFAULT_KIND = "PC file of no known kind"

RECORD_BYTES = 42
DESC_BYTES = 65

# One kind of file: its display name, the type and creator a PC file of this kind is given, the
# extension it is shown with and, optionally, further extensions that name the same kind coming
# from the PC, further Mac types shown with the same extension, and whether any creator of the
# type gets the extension (a "****" record, Mac to PC only).
KINDS = [
    # (display name, type, creator, extension, more extensions, more types, any creator)
    ("Plain text", "TEXT", "ttxt", "txt", [], ["ttro"], True),
    ("Rich Text Format document", "RTF ", "MSWD", "rtf", [], [], True),
    ("Comma-separated values", "TEXT", "XCEL", "csv", [], [], False),
    ("HTML document", "TEXT", "MOSS", "html", ["htm"], [], False),
    ("BinHex archive", "TEXT", "BnHq", "hqx", [], [], False),
    ("PDF document", "PDF ", "CARO", "pdf", [], [], True),
    ("Adobe Illustrator document", "PDF ", "ART5", "ai", [], [], False),
    ("Encapsulated PostScript", "EPSF", "ART5", "eps", ["epsf"], [], True),
    ("JPEG image", "JPEG", "ogle", "jpg", ["jpeg", "jpe"], [], True),
    ("GIF image", "GIFf", "ogle", "gif", [], [], True),
    ("PNG image", "PNGf", "ogle", "png", [], [], True),
    ("TIFF image", "TIFF", "ogle", "tif", ["tiff"], [], True),
    ("Windows bitmap", "BMPf", "ogle", "bmp", [], ["BMP "], True),
    ("PICT picture", "PICT", "ogle", "pct", ["pict", "pic"], [], True),
    ("Photoshop document", "8BPS", "8BIM", "psd", [], [], True),
    ("MP3 audio", "MPG3", "hook", "mp3", [], ["MP3 "], True),
    ("AAC audio", "M4A ", "hook", "m4a", [], [], True),
    ("AIFF audio", "AIFF", "TVOD", "aif", ["aiff"], ["AIFC"], True),
    ("WAVE audio", "WAVE", "TVOD", "wav", [], [], True),
    ("Sun audio", "ULAW", "TVOD", "au", [], [], True),
    ("MIDI file", "Midi", "TVOD", "mid", ["midi"], [], True),
    ("QuickTime movie", "MooV", "TVOD", "mov", ["qt"], [], True),
    ("AVI video", "VfW ", "TVOD", "avi", [], [], True),
    ("MPEG video", "MPEG", "TVOD", "mpg", ["mpeg"], [], True),
    ("MPEG-4 video", "mpg4", "TVOD", "mp4", [], [], True),
    ("Flash movie", "SWFL", "SWF2", "swf", [], [], True),
    ("Zip archive", "ZIP ", "SITx", "zip", [], [], True),
    ("StuffIt archive", "SIT!", "SITx", "sit", [], ["SITD"], True),
    ("MacBinary file", "BINA", "SITx", "bin", [], [], True),
    ("Gzip archive", "Gzip", "SITx", "gz", ["tgz"], [], True),
    ("Tar archive", "TARF", "SITx", "tar", [], [], True),
    ("Disk image", "dImg", "ddsk", "dmg", [], [], True),
    ("Word document", "W8BN", "MSWD", "doc", [], ["WDBN", "W6BN"], True),
    ("Word XML document", "WXBN", "MSWD", "docx", [], [], True),
    ("Excel workbook", "XLS8", "XCEL", "xls", [], ["XLS5", "XLS4"], True),
    ("Excel XML workbook", "XLSX", "XCEL", "xlsx", [], [], True),
    ("PowerPoint presentation", "SLD8", "PPT3", "ppt", [], ["SLD3"], True),
    ("PowerPoint XML presentation", "PPTX", "PPT3", "pptx", [], [], True),
    ("FileMaker Pro 5 database", "FMP5", "FMP5", "fp5", [], [], True),
    ("FileMaker Pro 7 database", "FMP7", "FMP7", "fp7", [], [], True),
    ("ClarisWorks document", "CWWP", "BOBO", "cwk", [], ["CWDB", "CWSS", "CWGR", "CWPT"], True),
    ("QuarkXPress document", "XDOC", "XPR3", "qxd", [], [], True),
    ("InDesign document", "IDd3", "InDn", "indd", [], [], True),
    ("TrueType font", "tfil", "movr", "ttf", [], [], True),
    ("Windows program", "DEXE", "mdos", "exe", [], [], True),
    ("Windows library", "DDLL", "mdos", "dll", [], [], True),
]


def four_chars(text):
    data = text.encode("ascii")
    if len(data) > 4:
        raise ValueError(f"type or creator {text!r} is longer than four characters")
    return data.ljust(4, b"\0")


def record(flags, type_, creator, extension):
    if len(extension) > 10:
        raise ValueError(f"extension {extension!r} is longer than 10 characters")
    units = extension.encode("utf-16-le")
    return (struct.pack("<I", flags) + four_chars(type_) + four_chars(creator) +
            struct.pack("<H", len(units)) + units.ljust(20, b"\0") +
            struct.pack("<H", 0) + bytes(6))


def description(text):
    data = text.encode("cp1252")
    if len(data) > 64:
        raise ValueError(f"display name {text!r} is longer than 64 characters")
    return data.ljust(DESC_BYTES, b"\0")


def direction_text(flags):
    return {0: "both ways", NOT_PC_TO_MAC: "Mac to PC only", NOT_MAC_TO_PC: "PC to Mac only"}[flags & 3]


def relation_rows():
    """(flags, type, creator, extension, display name) in lookup order.

    A PC file finds the first record with its extension; a Mac file the first record with its
    exact type and creator, else the first with its type and creator "****". So each kind gets:
    its main record (both ways), its further extensions (PC to Mac only), its further types (Mac
    to PC only, any creator) and a "****" record of its main type (Mac to PC only). The first
    record, Mac to PC only, gives the default type and creator no extension."""
    rows = [(RULES | NOT_PC_TO_MAC, DEFAULT_TYPE, DEFAULT_CREATOR, "", DEFAULT_KIND)]
    for name, type_, creator, extension, more_extensions, more_types, any_creator in KINDS:
        rows.append((RULES, type_, creator, extension, name))
        for other in more_extensions:
            rows.append((RULES | NOT_MAC_TO_PC, type_, creator, other, name))
        if any_creator:
            rows.append((RULES | NOT_PC_TO_MAC, type_, "****", extension, name))
        for other in more_types:
            rows.append((RULES | NOT_PC_TO_MAC, other, "****", extension, name))
    return rows


def hex_lines(name, data, bytes_per_line, comment=""):
    """A hex: value, wrapped after every `bytes_per_line` bytes with continuation lines."""
    chunks = [data[i:i + bytes_per_line] for i in range(0, len(data), bytes_per_line)] or [b""]
    lines = []
    for index, chunk in enumerate(chunks):
        text = ",".join(f"{b:02x}" for b in chunk)
        last = index == len(chunks) - 1
        head = f'{comment}"{name}"=hex:' if index == 0 else f"{comment}  "
        lines.append(head + text + ("" if last else ",\\"))
    return lines


def wrap_comment(text, width=98):
    words, lines, line = text.split(), [], ";"
    for word in words:
        if len(line) + 1 + len(word) > width:
            lines.append(line)
            line = ";"
        line += " " + word
    lines.append(line)
    return lines


# Every value of "Software\Kestrova Inc.\Pomeridge": name, its default in registry form, what it does.
ALLOWED_EXTENDED_CHARS = [
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x00AC, 0x00A1, 0x00AB, 0x00BB, 0x00DF, 0x00B5, 0x00B1, 0x00F7, 0x00B0, 0x00B7,
]


def dword(value):
    return ("dword", value)


def binary(data):
    return ("hex", bytes(data))


def word16(value):
    return binary(struct.pack("<H", value))


SETTINGS = [
    ("Names: characters", [
        ("MapSfmCompatible", dword(0),
         "1: characters Windows refuses in names (and a final space or '.') are shown as private-use "
         "characters U+F000-U+F02A, so no name loses information; any other value: they are replaced."),
        ("RestrictExtendedChars", dword(1),
         "Not 0: a character from U+0080 up is valid in a Windows name only when it is in "
         "AllowedExtendedChars. 0: every such character is valid."),
        ("CharInvalidMac", word16(0x005F),
         "2 bytes: what a character the Mac volume cannot store becomes (default '_')."),
        ("CharInvalidPc", word16(0x005F),
         "2 bytes: what a character invalid on Windows becomes (default '_'). A REG_SZ does not work: "
         "only a 2-byte value is accepted, e.g. hex:2d,00 for '-'."),
        ("AllowedExtendedChars", binary(b"".join(struct.pack("<H", c) for c in ALLOWED_EXTENDED_CHARS)),
         "Up to 256 UTF-16 characters (512 bytes) allowed in Windows names while RestrictExtendedChars is "
         "on; the default is the 49 Latin-1 letters and signs of code page 437."),
        ("CharMap2MacData", binary(b""),
         "Up to 64 pairs of UTF-16 characters (from, to; 4 bytes a pair): replacements for characters the "
         "Mac volume cannot store, used before CharInvalidMac. Empty by default."),
        ("CharMap2PCData", binary(b""),
         "Up to 64 pairs (from, to): replacements for characters invalid on Windows, used before "
         "CharInvalidPc; a replacement of 0000 removes the character. For example 3a,00,2d,00 shows a "
         "':' in a Mac name as '-'. Empty by default."),
    ]),
    ("Names: Windows long and short names", [
        ("ExtensionRelationMode", binary([2]),
         "1 byte: 2 full extension mapping (Mac files get the extension of their type and creator, PC "
         "files get a type and creator from their extension); 1 types only (Mac names are never "
         "changed); 0 none (every PC file gets the default type and creator)."),
        ("EnumDelimiter", word16(0x007E),
         "2 bytes: the character before the number that makes a name unique (default '~', as in "
         "INVOIC~1.TXT)."),
        ("EnumLimit", dword(4),
         "How many numbered names (~1, ~2, ...) are tried before the hexadecimal form; above 9999 counts "
         "as 9999."),
        ("EnumerateLossyLongNames", dword(0),
         "1: a long name that lost characters is always made unique with a number."),
        ("EnumerateLossyShortNames", dword(1),
         "1: a short name that lost characters is always made unique with a number."),
        ("PreventDosDeviceNames", dword(1),
         "1: names such as CON, AUX, NUL, PRN, COM1 or LPT1 are changed so that Windows can open them."),
        ("ResourceMode", binary([2]),
         "1 byte: how the pseudo folder Resource.frk with the resource forks is listed: 1 shown hidden, "
         "2 found only by its exact name, 3 never."),
        ("NameCache4kPagesThreshold", dword(300),
         "Pages of 4096 bytes the directory name cache may hold before it frees unused directories."),
    ]),
    ("Windows name comparison, text encoding, mounting", [
        ("NTUpcasedOemCompare", dword(1),
         "NT driver. Not 0: two names are first compared through the upper-cased OEM code page."),
        ("DefaultTextEncodingBase", dword(0), "The text encoding of HFS names: 0 Mac Roman (the only one)."),
        ("EnableSequoiaSupport", dword(1),
         "1: mount the HFS+ volume inside an HFS wrapper; 0: mount the wrapper itself."),
        ("PreferMacOnDualMedia", dword(0),
         "Not 0: a medium that is also a PC medium (an ISO 9660 CD, a disk with a PC boot record) is "
         "mounted as HFS when it holds an HFS volume."),
        ("Block0RequireERSignature", dword(0),
         "1: when block 0 has no \"ER\" signature, no partition map is looked for."),
        ("Block0SubstituteBlockSize", dword(0),
         "The block size of the partition map when block 0 has no \"ER\" signature; below 512 the "
         "device's sector size is used."),
    ]),
    ("File streams, attributes and deleting (NT driver unless marked)", [
        ("EnableAfpResource", dword(1), "1: the stream AFP_Resource opens a file's resource fork."),
        ("EnableDirAfpInfo", dword(1),
         "1: opening AFP_AfpInfo of a folder that does not exist creates the folder."),
        ("EnableFileAfpInfo", dword(1), "1: opening AFP_AfpInfo of a file that does not exist creates the file."),
        ("MapAfpRootStreams", dword(1),
         "1: the folder streams AFP_DeskTop, AFP_IdIndex and Comments are kept in files named "
         "Pomeridge-AFP_DeskTop and so on."),
        ("PretendNtfs", dword(0), "1: report the file system as \"NTFS\" instead of \"HFS\"."),
        ("DeleteMode", binary([1]),
         "1 byte, both drivers. 1: deleting a file removes it with both forks, deleting its resource "
         "fork empties that fork; 2: deleting the resource fork deletes the whole file; 0: deleting "
         "empties a fork, and the file goes when both forks are empty."),
        ("SkipTrash", dword(1), "Both drivers. 1: items named Trash (any case) are not listed."),
        ("SkipFINDER_isInvisibleDirsAndFiles", dword(1),
         "Both drivers. 1: items the Finder marks invisible are not listed."),
        ("TranslateFINDER_isInvisibleToFILE_ATTRIBUTE_HIDDEN", dword(1),
         "Both drivers. 1: items the Finder marks invisible show as hidden."),
        ("TranslateFILE_ATTRIBUTE_HIDDENToFINDER_isInvisible", dword(0),
         "Both drivers. 1: setting the hidden attribute makes the item invisible to the Finder."),
        ("AddResourceForkSizeToFileSize", dword(0),
         "Both drivers. 1: a file's size in listings includes its resource fork."),
    ]),
    ("Windows 9x driver", [
        ("LoadPomedrvVxD", dword(1), "0: the driver does not stay loaded; missing or any other value: it does."),
        ("DisableAtapi2ZipAMode", dword(1),
         "1 or missing: ATAPI floppy drives are switched to the mode that reads Mac disks at start. "
         "(The NT driver reads this value from its service key below.)"),
        ("VxDRejectForeignCDROMAccess", dword(1),
         "1: other programs' access to a Mac CD-ROM through the system's disk requests is refused."),
        ("VxDRejectForeignDiskAccess", dword(1),
         "1: other programs' access to a Mac disk through the system's disk requests is refused."),
        ("VxDMaxVCacheDirtyBytes", dword(0x200000), "Bytes of changed blocks the block cache may hold."),
        ("EnableVxDVolIoctlGateway", dword(1), "1: offer the gateway file that programs use to reach the driver."),
    ]),
]

SERVICE_SETTINGS = [
    ("DisableAtapi2ZipAMode", dword(1),
     "NT driver, read once at start. 1 or missing: ATAPI floppy drives are switched to the mode that "
     "reads Mac disks."),
]


def setting_lines(name, value, text):
    lines = wrap_comment(text)
    kind, data = value
    if kind == "dword":
        lines.append(f';"{name}"=dword:{data:08x}')
    else:
        lines.extend(hex_lines(name, data, 16, comment=";"))
    return lines


def build():
    rows = relation_rows()
    data = b"".join(record(flags, t, c, e) for flags, t, c, e, _ in rows)
    descs = b"".join(description(name) for *_, name in rows)
    default = record(RULES, DEFAULT_TYPE, DEFAULT_CREATOR, "")

    out = ["Windows Registry Editor Version 5.00", ""]
    out += [
        "; Pomeridge sample machine registry.",
        "; Written by samples/make_sample_registry.py: change the script and run it again rather than",
        "; editing this file.",
        ";",
        "; Use it with  pomeridge COMMAND --registry samples/pomeridge-sample.reg ...  or copy it to",
        "; ~/.local/share/pomeridge/registry.reg.",
        "",
        "; ---------------------------------------------------------------------------------------------",
        "; The extension mapping database.",
        ";",
        "; RelationData holds one 42-byte record per line pair below; a PC file takes the type and",
        "; creator of the first record with its extension, a Mac file the extension of the first record",
        "; with its type and creator (or, failing that, with its type and creator ****). Every record",
        "; appends its extension only to a Mac name without one, and leaves a PC file's extension on",
        "; its Mac name, so a file put under a Windows name lists under that same name. Record 0 keeps",
        "; the default type and creator (what a PC file of no known kind gets) from taking \".txt\".",
        "; RelationDesc holds the display name of each record (65 bytes each, same order).",
        "; SuffixDefault is the mapping for everything else: type TEXT, creator mdos, no extension.",
        ";",
        ";   #   type creator  extension   direction       kind",
    ]
    for index, (flags, t, c, e, name) in enumerate(rows):
        out.append(f";   {index:<3} {t:<4} {c:<8} {e:<11} {direction_text(flags):<15} {name}")
    out += ["", r"[HKEY_LOCAL_MACHINE\Software\Kestrova Inc.\PomCommon]"]
    out += hex_lines("RelationData", data, 21)
    out += hex_lines("RelationDesc", descs, 22)
    out += hex_lines("SuffixDefault", default, 21)

    out += [
        "",
        "; ---------------------------------------------------------------------------------------------",
        "; The driver settings, each with its default. To change one, remove the ';' in front of its",
        "; value line (and of its continuation lines) and edit the value. Each value is used only at its",
        "; exact length (dword: 4 bytes; the hex: values 1 or 2 bytes as shown; the character tables any",
        "; length up to their maximum); a value of another length is ignored and the default applies.",
        "",
        r"[HKEY_LOCAL_MACHINE\Software\Kestrova Inc.\Pomeridge]",
    ]
    for group, settings in SETTINGS:
        out += ["", f"; --- {group}"]
        for name, value, text in settings:
            out += setting_lines(name, value, text)
    out += ["", r"[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Pomedrv]"]
    for name, value, text in SERVICE_SETTINGS:
        out += setting_lines(name, value, text)
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only check that the file is up to date")
    args = parser.parse_args()
    text = build()
    if args.check:
        current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.exists() else ""
        if current != text:
            print(f"{OUTPUT} is not up to date: run {pathlib.Path(__file__).name}", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
