#include "readers/sevenzip_gate.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

namespace kelpo::tools::unpack {

namespace {

using namespace std::string_view_literals;

constexpr bool start = false;
constexpr bool end = true;

// The formats that 7z reads and libarchive, libmspack and liblhasa do not (or not in every
// variant, so that a file of theirs may come back to 7z), each by the bytes at a fixed place
// of its first block (or its last: a dmg's trailer, a fixed VHD's footer, a zip's end record
// after something that is no zip). Programs (MZ) are among them: NSIS installers and
// self-extracting archives are programs; 7z's listing then still refuses a program that
// holds no archive. Left out: what the libraries read whole (tar, cpio, ar, xar, rpm, iso9660
// without UDF, the compressed streams), and the types of programs and media that 7z's
// listing refuses anyway (ELF, Mach-O, TE, FLV, SWF, UEFI images).
constexpr std::array kSignatures = {
    Signature{"zip", start, 0, "PK\x03\x04"sv},
    Signature{"zip", start, 0, "PK\x05\x06"sv},
    Signature{"zip", start, 0, "PK\x07\x08"sv},
    Signature{"zip", end, 22, "PK\x05\x06"sv},
    Signature{"7z", start, 0, "7z\xBC\xAF\x27\x1C"sv},
    Signature{"program (NSIS, self-extracting archives)", start, 0, "MZ"sv},
    Signature{"NSIS data", start, 4, "\xEF\xBE\xAD\xDENullsoftInst"sv},
    Signature{"ARJ", start, 0, "\x60\xEA"sv},
    Signature{"rar", start, 0, "Rar!\x1A\x07"sv},
    Signature{"cab", start, 0, "MSCF\0\0\0\0"sv},
    Signature{"CHM", start, 0, "ITSF"sv},
    Signature{"SZDD", start, 0, "SZDD\x88\xF0\x27\x33"sv},
    Signature{"lzh", start, 2, "-l"sv},
    Signature{"MSI and other compound files", start, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    Signature{"wim", start, 0, "MSWIM\0\0\0"sv},
    Signature{"wim", start, 0, "WLPWM\0\0\0"sv},
    Signature{"squashfs", start, 0, "hsqs"sv},
    Signature{"squashfs", start, 0, "sqsh"sv},
    Signature{"squashfs", start, 0, "shsq"sv},
    Signature{"squashfs", start, 0, "qshs"sv},
    Signature{"cramfs", start, 16, "Compressed ROMFS"sv},
    Signature{"dmg", end, 512, "koly"sv},
    Signature{"hfs", start, 1024, "H+\0\x04"sv},
    Signature{"hfs", start, 1024, "HX\0\x05"sv},
    Signature{"hfs", start, 1024, "BD"sv},
    Signature{"ext", start, 1080, "\x53\xEF"sv},
    Signature{"ntfs", start, 3, "NTFS    "sv},
    Signature{"fat, MBR disk image", start, 510, "\x55\xAA"sv},
    Signature{"GPT disk image", start, 512, "EFI PART"sv},
    Signature{"apfs", start, 32, "NXSB"sv},
    Signature{"udf", start, 32768, "\0BEA01\x01"sv},
    Signature{"udf (with an iso9660 bridge)", start, 32768, "\x01" "CD001"sv},
    Signature{"VHD", start, 0, "conectix"sv},
    Signature{"VHD", end, 512, "conectix"sv},
    Signature{"VHDX", start, 0, "vhdxfile"sv},
    Signature{"VMDK", start, 0, "KDMV"sv},
    Signature{"VDI", start, 64, "\x7F\x10\xDA\xBE"sv},
    Signature{"qcow", start, 0, "QFI\xFB"sv},
    Signature{"Android sparse image", start, 0, "\x3A\xFF\x26\xED"sv},
    Signature{"Android super image (lp)", start, 4096, "gDla"sv},
    Signature{"Apple partition map", start, 0, "ER\x02\0"sv},
    Signature{"Apple partition map", start, 0, "ER\x08\0"sv},
    Signature{"Hxs help", start, 0, "ITOLITLS"sv},
    Signature{"PPMd", start, 0, "\x8F\xAF\xAC\x84"sv},
};

// The reach of the table: its last bytes from the start, and from the end.
constexpr std::uint64_t reach(bool from_end) {
  std::uint64_t most = 0;
  for (const Signature& s : kSignatures)
    if (s.from_end == from_end)
      most = std::max(most, from_end ? s.offset : s.offset + s.bytes.size());
  return most;
}

// Reads up to `length` bytes at `at`; what could not be read stays out of the buffer.
std::string read_at(int fd, std::uint64_t at, std::uint64_t length) {
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(at + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool bears(const std::string& block, std::uint64_t at, std::string_view bytes) {
  return at + bytes.size() <= block.size() && block.compare(at, bytes.size(), bytes) == 0;
}

}  // namespace

std::span<const Signature> sevenzip_signatures() { return kSignatures; }

const Signature* sevenzip_signature(int fd, std::uint64_t size) {
  const std::string head = read_at(fd, 0, std::min(size, reach(start)));
  const std::uint64_t tail_length = std::min(size, reach(end));
  const std::string tail = read_at(fd, size - tail_length, tail_length);
  for (const Signature& s : kSignatures) {
    const bool match = s.from_end ? s.offset <= tail.size() &&
                                        bears(tail, tail.size() - s.offset, s.bytes)
                                  : bears(head, s.offset, s.bytes);
    if (match) return &s;
  }
  return nullptr;
}

bool worth_7z(int fd, std::uint64_t size, const Failure& library_failure) {
  return library_failure.code == ExitCode::unsupported || sevenzip_signature(fd, size) != nullptr;
}

}  // namespace kelpo::tools::unpack
