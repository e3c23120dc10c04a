"""What an Authenticode signature of a PE file covers, read without the parts that a
timestamp adds: two signings of the same file with the same key and signing time give the
same signed parts, with or without a timestamp, and different ones otherwise."""

import pefile
from asn1crypto import cms


def signed_parts(path):
    """The image as signed and the signature's signed content, certificates, signer
    attributes and signature values; None when the file is not signed. Left out: the
    signers' unauthenticated attributes (the timestamp), and what a timestamp's size changes
    in the header (the checksum and the signature's length)."""
    with open(path, "rb") as file:
        data = file.read()
    pe = pefile.PE(data=data, fast_load=True)
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if security.Size == 0:
        return None
    image = bytearray(data[: security.VirtualAddress])
    for offset, size in ((pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"), 4), (security.get_file_offset(), 8)):
        image[offset : offset + size] = bytes(size)
    # WIN_CERTIFICATE: its length, revision and type, then the PKCS#7 signed data.
    signed_data = cms.ContentInfo.load(data[security.VirtualAddress + 8 : security.VirtualAddress + security.Size], strict=False)["content"]
    signers = [(signer["sid"].dump(), signer["signed_attrs"].dump(), signer["signature"].native)
               for signer in signed_data["signer_infos"]]
    return bytes(image), signed_data["encap_content_info"].dump(), signed_data["certificates"].dump(), signers
