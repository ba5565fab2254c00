#!/usr/bin/env python3
"""Reads nalvo_chat.exe's resources back with pefile (and the icon images with PIL when it is
there) and checks the version block, the icon group and the manifest. Exits non-zero with
one line per fault."""
import io
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
NAME = "\u6f9c\u73c0\u804a\u5929"
faults = []


def check(ok, what):
    if not ok:
        faults.append(what)


def resources(pe, kind):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == kind:
            for item in entry.directory.entries:
                for lang in item.directory.entries:
                    yield item.id, lang.id, pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)


pe = pefile.PE(sys.argv[1])

# Version block: numbers, strings, and the language and code page they are filed under.
fixed = pe.VS_FIXEDFILEINFO[0]
for label, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS), ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
    check((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == (1, 5, 1, 1), f"{label} version numbers are not 1.5.1.1")
strings = {}
tables = []
for info in pe.FileInfo:
    for block in info:
        if block.Key == b"StringFileInfo":
            for table in block.StringTable:
                tables.append(table.LangID)
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        if block.Key == b"VarFileInfo":
            for var in block.Var:
                check(var.entry.get(b"Translation") == "0x0409 0x04e4", f"translation is {var.entry}")
check(tables == [b"040904e4"], f"string tables {tables}")
expected = {
    "FileVersion": "1.5.1+1", "ProductVersion": "1.5.1+1", "CompanyName": NAME, "FileDescription": NAME,
    "ProductName": NAME, "InternalName": "nalvo_chat", "OriginalFilename": "nalvo_chat.exe",
}
for key, value in expected.items():
    check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, not {value!r}")
check(bool(strings.get("LegalCopyright")), "no LegalCopyright")

# Icon group 101: seven sizes, all 32 bits per pixel, each image what its entry says.
groups = {rid: data for rid, _, data in resources(pe, RT_GROUP_ICON)}
icons = {rid: data for rid, _, data in resources(pe, RT_ICON)}
check(list(groups) == [101], f"icon groups {list(groups)}")
group = groups.get(101, b"\0" * 6)
_, kind, count = struct.unpack_from("<HHH", group)
check(kind == 1, "group is not an icon group")
sizes = []
for i in range(count):
    width, height, _, _, planes, bpp, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    side = width or 256
    sizes.append(side)
    check(bpp == 32, f"{side} px entry has {bpp} bpp")
    image = icons.get(icon_id, b"")
    check(len(image) == size, f"{side} px image size {len(image)} != {size}")
    if image.startswith(b"\x89PNG"):
        w, h, depth, colour = struct.unpack_from(">IIBB", image, 16)
        check((w, h, depth, colour) == (side, side, 8, 6), f"{side} px PNG is {w}x{h} depth {depth} colour {colour}")
    else:
        _, w, h, _, bits = struct.unpack_from("<IiiHH", image)
        check((w, h, bits) == (side, 2 * side, 32), f"{side} px bitmap is {w}x{h // 2} at {bits} bpp")
    try:
        from PIL import Image

        if image.startswith(b"\x89PNG"):
            decoded = Image.open(io.BytesIO(image))
        else:
            header = struct.pack("<HHHBBBBHHII", 0, 1, 1, width, height, 0, 0, 1, 32, len(image), 22)
            decoded = Image.open(io.BytesIO(header + image))
        decoded.load()
        check(decoded.size == (side, side) and decoded.mode == "RGBA", f"{side} px decodes as {decoded.size} {decoded.mode}")
        check(decoded.getpixel((side // 2, side // 2))[3] == 255, f"{side} px centre is not opaque")
    except ImportError:
        pass
check(sorted(sizes) == [16, 24, 32, 48, 64, 128, 256], f"icon sizes {sizes}")

# Manifest: asInvoker without UI access, per-monitor v2 awareness, Windows 10 and 11.
manifests = [data for rid, _, data in resources(pe, RT_MANIFEST) if rid == 1]
check(len(manifests) == 1, f"{len(manifests)} manifests with id 1")
if manifests:
    root = ET.fromstring(manifests[0])
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings", "c": "urn:schemas-microsoft-com:compatibility.v1"}
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    check(level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false", "execution level")
    awareness = root.find("v3:application/v3:windowsSettings/ws:dpiAwareness", ns)
    check(awareness is not None and awareness.text == "PerMonitorV2", "DPI awareness")
    oses = [e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)]
    check(oses == ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"], f"supported OS {oses}")

for fault in faults:
    print("resource fault:", fault)
sys.exit(1 if faults else 0)
