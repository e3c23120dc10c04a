"""Checks a Windows program of ours, Vemora.exe or the installation's Uninstall.exe, with an
independent PE parser: the kind of image, what it imports and exports, its hardening, what
it says of the machine it was built on, and every resource it carries.

    image_test.py --image FILE --machine i386|amd64 --version A.B.C.D [--link-map FILE]
                  [--build-machine-path DIR]... [--file-name NAME --description TEXT]

The file name and description are those its version information gives; Vemora.exe's by
default.
"""

import argparse
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

OPTIONS = None  # set in main()

MACHINES = {"i386": 0x14C, "amd64": 0x8664}
WINDOWS_GUI = 2

# The known DLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs): always mapped from the system directory, never looked for beside the
# program. An elevated program may import no other library.
KNOWN_DLLS = {
    name + ".dll" for name in [
        "kernel32", "user32", "gdi32", "advapi32", "sechost", "rpcrt4", "combase", "ole32",
        "oleaut32", "shell32", "shlwapi", "shcore", "ws2_32", "nsi", "msvcrt", "imm32",
        "msctf", "psapi", "setupapi", "normaliz", "wldap32", "comdlg32", "clbcatq", "coml2",
        "imagehlp", "gdiplus", "difxapi",
    ]
}

RT_ICON, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 14, 16, 24
ENGLISH_US, CHINESE_SIMPLIFIED = 1033, 2052

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

# (width and height, bytes): 32 bits per pixel, uncompressed, with the 1-bit mask.
ICON_IMAGES = [(96, 38056), (72, 21640), (64, 16936), (48, 9640), (32, 4264), (16, 1128)]


def string_lengths(block):
    """The lengths of the sixteen counted UTF-16 strings of a string-table block."""
    lengths, offset = [], 0
    for _ in range(16):
        lengths.append(int.from_bytes(block[offset:offset + 2], "little"))
        offset += 2 + 2 * lengths[-1]
    return lengths


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(OPTIONS.image)
        cls.resources = {}  # type -> {name -> {language -> bytes}}
        for type_entry in cls.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            names = cls.resources.setdefault(type_entry.id, {})
            for name_entry in type_entry.directory.entries:
                languages = names.setdefault(name_entry.id if name_entry.name is None else str(name_entry.name), {})
                for language_entry in name_entry.directory.entries:
                    data = language_entry.data.struct
                    languages[language_entry.id] = cls.pe.get_data(data.OffsetToData, data.Size)

    def only_resource(self, resource_type, name, language):
        """The data of the one resource of this type, checking its name and language."""
        self.assertEqual(list(self.resources[resource_type]), [name])
        self.assertEqual(list(self.resources[resource_type][name]), [language])
        return self.resources[resource_type][name][language]

    def test_windowed_image_for_the_machine(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, MACHINES[OPTIONS.machine])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, WINDOWS_GUI)
        self.assertTrue(self.pe.is_exe())

    def test_exports_nothing(self):
        export_directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
        self.assertEqual((export_directory.VirtualAddress, export_directory.Size), (0, 0))

    def test_imports_only_known_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, KNOWN_DLLS)
        delay_loaded = getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
        self.assertEqual([entry.dll for entry in delay_loaded], [])

    def test_hardening(self):
        flags = {"DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100, "TERMINAL_SERVER_AWARE": 0x8000}
        if OPTIONS.machine == "amd64":
            flags["HIGH_ENTROPY_VA"] = 0x20
        for name, flag in flags.items():
            with self.subTest(name):
                self.assertTrue(self.pe.OPTIONAL_HEADER.DllCharacteristics & flag)
        # Without relocations the image cannot be moved, whatever its flags say.
        relocations = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertGreater(relocations.Size, 0)
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & 0x0001)  # IMAGE_FILE_RELOCS_STRIPPED

    def test_stack_protection(self):
        if not OPTIONS.link_map:
            self.skipTest("no link map given")
        # The image is stripped; the link map names the stack protector's failure handler
        # when the compiled code checks its stack canaries.
        with open(OPTIONS.link_map, encoding="utf-8", errors="replace") as link_map:
            self.assertRegex(link_map.read(), r"\b_{1,2}stack_chk_fail\b")

    def test_names_no_path_of_the_build_machine(self):
        with open(OPTIONS.image, "rb") as image:
            content = image.read()
        for path in OPTIONS.build_machine_path:
            for text in {path, path.replace("/", "\\")}:
                for encoded in (text.encode(), text.encode("utf-16-le")):
                    with self.subTest(path=text, encoding="UTF-16" if len(encoded) > len(text) else "8-bit"):
                        self.assertNotIn(encoded, content)

    def test_resource_types(self):
        expected = {RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST} | ({RT_STRING} if OPTIONS.text_languages else set())
        self.assertEqual(set(self.resources), expected)

    def test_texts_in_every_language(self):
        # Each block of the string table in every language, with the same texts present.
        if not OPTIONS.text_languages:
            self.skipTest("no texts expected")
        for block, languages in self.resources[RT_STRING].items():
            with self.subTest(block=block):
                self.assertEqual(sorted(languages), sorted(OPTIONS.text_languages))
                present = {language: [length > 0 for length in string_lengths(data)] for language, data in languages.items()}
                self.assertTrue(any(present[OPTIONS.text_languages[0]]))
                for language in OPTIONS.text_languages:
                    self.assertEqual(present[language], present[OPTIONS.text_languages[0]], language)

    def test_manifest(self):
        text = self.only_resource(RT_MANIFEST, 1, ENGLISH_US)
        self.assertRegex(text, rb'\A(\xef\xbb\xbf)?<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>')
        assembly = ElementTree.fromstring(text)
        self.assertEqual(assembly.tag, ASM_V1 + "assembly")
        self.assertEqual(assembly.attrib, {"manifestVersion": "1.0"})
        self.assertEqual([child.tag for child in assembly], [ASM_V3 + "trustInfo", ASM_V1 + "dependency"])

        security = assembly.find(ASM_V3 + "trustInfo")
        levels = security.findall(f"{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
        self.assertEqual([level.attrib for level in levels], [{"level": "requireAdministrator", "uiAccess": "false"}])
        self.assertEqual(len(list(security.iter())), 4)  # trustInfo, security, requestedPrivileges, level

        dependency = assembly.find(ASM_V1 + "dependency")
        identities = dependency.findall(f"{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        self.assertEqual([identity.attrib for identity in identities], [{
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }])
        self.assertEqual(len(list(dependency.iter())), 3)  # dependency, dependentAssembly, identity

    def test_version_information(self):
        self.only_resource(RT_VERSION, 1, CHINESE_SIMPLIFIED)
        (fixed,) = self.pe.VS_FIXEDFILEINFO
        major, minor, patch, tweak = (int(field) for field in OPTIONS.version.split("."))
        most, least = major << 16 | minor, patch << 16 | tweak
        self.assertEqual(
            (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS),
            (most, least, most, least))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 1)
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))

        string_tables = [table for info in self.pe.FileInfo[0] if info.name == "StringFileInfo" for table in info.StringTable]
        self.assertEqual([table.LangID for table in string_tables], [b"080404b0"])
        entries = [(key.decode(), value.decode()) for key, value in string_tables[0].entries.items()]
        self.assertEqual([key for key, _ in entries], [
            "CompanyName", "FileDescription", "FileVersion", "InternalName",
            "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"])
        values = dict(entries)
        self.assertEqual(values["FileDescription"], OPTIONS.description)
        self.assertEqual(values["FileVersion"], OPTIONS.version)
        self.assertEqual(values["InternalName"], OPTIONS.file_name)
        self.assertEqual(values["OriginalFilename"], OPTIONS.file_name)
        self.assertEqual(values["ProductName"], "Vemora")
        self.assertEqual(values["ProductVersion"], OPTIONS.version)
        self.assertNotEqual(values["CompanyName"], "")
        self.assertIn("2023", values["LegalCopyright"])

        translations = [var.entry for info in self.pe.FileInfo[0] if info.name == "VarFileInfo" for var in info.Var]
        self.assertEqual(translations, [{b"Translation": "0x0804 0x04b0"}])

    def test_icon(self):
        group = self.only_resource(RT_GROUP_ICON, 101, CHINESE_SIMPLIFIED)
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_IMAGES)))
        self.assertEqual(len(group), 6 + 14 * count)
        icons = self.resources[RT_ICON]
        self.assertEqual(len(icons), count)
        for index, (size, byte_count) in enumerate(ICON_IMAGES):
            with self.subTest(size=size):
                width, height, colours, reserved, planes, bits, bytes_in_resource, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
                self.assertEqual((width, height, colours, reserved, planes, bits), (size, size, 0, 0, 1, 32))
                self.assertEqual(bytes_in_resource, byte_count)
                self.assertEqual(list(icons[icon_id]), [CHINESE_SIMPLIFIED])
                image = icons[icon_id][CHINESE_SIMPLIFIED]
                self.assertEqual(len(image), byte_count)
                header_size, bitmap_width, bitmap_height, bitmap_planes, bitmap_bits, compression = struct.unpack_from("<IiiHHI", image)
                self.assertEqual((header_size, bitmap_width, bitmap_height), (40, size, 2 * size))
                self.assertEqual((bitmap_planes, bitmap_bits, compression), (1, 32, 0))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--machine", choices=sorted(MACHINES), required=True)
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--build-machine-path", action="append", default=[],
                        help="a directory of the machine that built the image")
    parser.add_argument("--link-map", help="the link map the linker wrote for the image")
    parser.add_argument("--file-name", default="Vemora.exe", help="the name its version information gives")
    parser.add_argument("--description", default="Vemora", help="the description its version information gives")
    parser.add_argument("--text-languages", type=lambda text: [int(language) for language in text.split(",")], default=[],
                        help="the languages of its string table, comma-separated (none without)")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
