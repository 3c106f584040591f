#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/NAME/. Run again after changing it;
inputs that a found crash left behind are added by hand and kept."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WCHAR = 4  # the host build's wchar_t, which the simulated machine's replies use


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def utf16(text):
    return text.encode("utf-16-le")


def wide(text):  # text in the host's WCHAR, zero-terminated
    return (text + "\0").encode("utf-32-le")


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


# ---- ini_file: the first byte picks the keys written and their values
NEW = b"[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\nUnmountDisks=1\r\n\r\n"
put("ini_file", "new-file", b"\x3f" + NEW)
put("ini_file", "utf8-bom", b"\x15" + b"\xef\xbb\xbf; caf\xc3\xa9\r\n[Other]\r\nx=1\r\n[mainform]\r\n"
    b"  unmountdisks = 0x10 \r\n")
put("ini_file", "utf16le", b"\x07" + b"\xff\xfe" + "[MainForm]\r\nConfirmForceActions=$FF\r\n".encode("utf-16-le"))
put("ini_file", "utf16be-odd", b"\x2a" + b"\xfe\xff" + "[A]\nk=v\n".encode("utf-16-be") + b"\x41")
put("ini_file", "lf-latin1", b"\x01" + b"[Main\xe9]\nkey=\xff\n[MainForm]\nConfirmForceActions=yes\nrest")
put("ini_file", "garbage", b"\x3c" + b"\0\0[MainForm\r=\r\r\n]]]==\n;[MainForm]\n\xc3")
put("ini_file", "empty", b"\x00")

# ---- file_url: text as UTF-16 little endian
for name, text in [("plain", "E:/Old%20Files/"), ("utf8-escapes", "E:/caf%C3%A9/%e2%82%ac"),
                   ("broken-escapes", "%4%zz%%41/%"), ("unc", "//server/share/dir%2Fname"),
                   ("wide", "E:/\u00e9\u4e2d\U0001F600/%7e")]:
    put("file_url", name, utf16(text))

# ---- drive_names: text as UTF-16 little endian
for name, text in [("lower", "e:"), ("blanks", " \t E:\\ \r\n"), ("path", "E:\\DATA\\"),
                   ("letter", "e"), ("injection", "E:&calc"), ("quote", "\"E:\" /x"),
                   ("wide", "\uff25:"), ("empty", "")]:
    put("drive_names", name, utf16(text))

# ---- bitlocker: the first byte picks the size of the pieces the output is written in
REPORT = (b"BitLocker Drive Encryption: Configuration Tool version 10.0\r\n\r\n"
          b"Volume E: [STICK]\r\n    Size:                 14.91 GB\r\n"
          b"    Conversion Status:    %s\r\n    Percentage Encrypted: 42.0%%\r\n"
          b"    Lock Status:          Unlocked\r\n")
put("bitlocker", "decrypted", b"\x07" + REPORT % b"Fully Decrypted")
put("bitlocker", "encrypting", b"\x10" + REPORT % b"Encryption in Progress")
put("bitlocker", "paused", b"\x03" + REPORT % b"Decryption Paused")
put("bitlocker", "italian", b"\x20" + b"Stato conversione: Crittografia in corso\r\nStato blocco: Sblocco\r\n")
put("bitlocker", "latin1", b"\x01" + b"  \xc9tat: d\xe9chiffr\xe9  \r\n\0\xff")

# ---- disk_extents: VOLUME_DISK_EXTENTS (count, padding, then 24-byte extents)
def extents(count, disks):
    data = struct.pack("<II", count, 0)
    for d in disks:
        data += struct.pack("<IIqq", d, 0, 1048576, 16 << 30)
    return data

put("disk_extents", "one", extents(1, [1]))
put("disk_extents", "two", extents(2, [3, 5]))
put("disk_extents", "none", extents(0, []))
put("disk_extents", "short", extents(2, [7]))
put("disk_extents", "count-only", struct.pack("<I", 1))
put("disk_extents", "huge-count", extents(0xFFFFFFFF, [1]))

# ---- storage_property: STORAGE_DEVICE_DESCRIPTOR, bus type at offset 28, 40 bytes in all
def descriptor(bus, size=40):
    data = struct.pack("<IIBBBBIIIIII", 40, 40, 0, 0, 1, 0, 0, 0, 0, 0, bus, 0)
    return (data + b"\0" * 64)[:size]

put("storage_property", "usb", descriptor(7))
put("storage_property", "sata", descriptor(11))
put("storage_property", "short-usb", descriptor(7, 39))
put("storage_property", "long-usb", descriptor(7, 60))
put("storage_property", "empty", b"")

# ---- interface_detail: the sizing answer, then the path bytes from DevicePath on
VOLUME = "\\\\?\\storage#volume#_??_usbstor#disk&ven_sim&prod_stick#1&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}"
DISK = "\\\\?\\usbstor#disk&ven_sim&prod_stick&rev_1.00#1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
PATH_OFFSET = 4
for name, path in [("volume", wide(VOLUME)), ("disk", wide(DISK)), ("unterminated", wide(VOLUME)[:-4]),
                   ("odd", wide(DISK)[:-3]), ("empty", b"")]:
    put("interface_detail", name, struct.pack("<I", PATH_OFFSET + len(path)) + path)
put("interface_detail", "small-sizing", struct.pack("<I", 2) + wide(VOLUME))

# ---- version_resource: VS_VERSIONINFO as the platform lays it out, with the host's WCHAR
def node(key, value=b"", text=False, children=()):
    head_key = pad4(struct.pack("<HHH", 0, 0, 0) + wide(key))
    body = pad4(head_key + value)
    for child in children:
        body = pad4(body) + child
    value_length = len(value) // WCHAR if text else len(value)
    return struct.pack("<HHH", len(body), value_length, 1 if text else 0) + body[6:]

FIXED = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x00010002, 0x00030004, 0x00010002, 0x00030004,
                    0x3F, 0, 0x40004, 1, 0, 0, 0)
STRINGS = node("StringFileInfo", text=True, children=[
    node("040904b0", text=True, children=[node("FileDescription", wide("Sim Holder"), text=True)])])
VARS = node("VarFileInfo", text=True, children=[node("Translation", struct.pack("<HH", 0x409, 0x4B0))])
put("version_resource", "full", node("VS_VERSION_INFO", FIXED, children=[STRINGS, VARS]))
put("version_resource", "fixed-only", node("VS_VERSION_INFO", FIXED))
put("version_resource", "short-fixed", node("VS_VERSION_INFO", FIXED[:40]))
put("version_resource", "binary-description", node("VS_VERSION_INFO", FIXED, children=[
    node("StringFileInfo", text=True, children=[
        node("040904b0", text=True, children=[node("FileDescription", b"Sim\0")])])]))
put("version_resource", "empty", b"")

# ---- taken_offline: the settings file with the section of the volumes a force eject took down
G1 = b"\\\\?\\Volume{5713c000-0000-0000-0000-0000000000aa}\\"
G2 = b"\\\\?\\Volume{5713C000-0000-0000-0000-0000000000BB}\\"
OPTIONS = b"[MainForm]\r\nConfirmForceActions=0\r\nForceCloseAnyway=0\r\nUnmountDisks=0\r\n\r\n"
put("taken_offline", "two", OPTIONS + b"[TakenOffline]\r\nVolume1=" + G1 +
    b",E:,2026-12-16 21:03:07,0,BACKUP\r\nVolume2=" + G2 + b",F:,2026-12-16 21:04:00,2,A, B\r\n\r\n")
put("taken_offline", "same-volume-twice", b"[takenoffline]\r\nvolume1=" + G1 + b",E:,t,1,OLD\r\n"
    b"Volume2=" + G1.upper() + b",G:,t,0,NEW\r\n[Other]\r\nx=1\r\n")
put("taken_offline", "bad-values", b"[TakenOffline]\r\nVolume1=" + G1 + b",E:,t,3,USED\r\n"
    b"Volume2=" + G1 + b",E\r\nVolume3=,,,,\r\nNote=" + G2 + b",E:,t,0,X\r\n; Volume4=\r\n")
put("taken_offline", "many", b"[TakenOffline]\r\n" + b"".join(
    b"Volume%d=\\\\?\\Volume{5713c000-0000-0000-0000-%012x}\\,E:,t,0,L%d\r\n" % (i, i, i)
    for i in range(1, 36)))
put("taken_offline", "repeated-section", b"[TakenOffline]\r\nVolume1=" + G1 + b",E:,t,0,A\r\n"
    b"[MainForm]\r\nx=1\r\n[TakenOffline]\r\nVolume1=" + G2 + b",F:,t,0,B\r\n")
# The first copy holds nothing readable: once it is replaced, the second must not be read instead.
put("taken_offline", "repeated-section-first-unreadable", b"[TakenOffline]\rVolume1=" +
    G1.replace(b"Volume", b"Volu2e") + b",E:,t,0,A\r\n[MainForm]\r\nx=1\r\n[TakenOffline]\r\n"
    b"Volume1=" + G2 + b",F:,t,0,B\r\n")
put("taken_offline", "empty", b"")
