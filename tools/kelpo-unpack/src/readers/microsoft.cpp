/*
 * Recognises four Microsoft formats by their first bytes and unpacks them through libmspack, which
 * does its I/O through callbacks defined here. A System built for the run is given to one reader;
 * the reader opens the archive by a fixed name and passes its members to extract_member one at a
 * time. extract_member puts the member's descriptor into the System, and the library's writes then
 * reach it through sys_write. A callback can only tell libmspack that it failed, so the reason for
 * a refused write waits in the System until extract_member collects it.
 */
#include "readers/microsoft.h"

#include <mspack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "run_limits.h"
#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

enum class Kind { none, cab, chm, szdd, kwaj };

// Reads at offset 0 with pread, so the descriptor's own position stays as it was. A file shorter
// than 8 bytes is of no kind.
Kind kind_of(int fd) {
  unsigned char head[8];
  if (::pread(fd, head, sizeof head, 0) != 8) return Kind::none;
  const std::string_view h(reinterpret_cast<const char*>(head), 8);
  // The length is given because the signature holds zero bytes: without it the view would end
  // after "MSCF" and, at 4 characters against 8, never match.
  if (h == std::string_view("MSCF\0\0\0\0", 8)) return Kind::cab;
  if (h.substr(0, 4) == "ITSF") return Kind::chm;
  if (h == std::string_view("SZDD\x88\xf0\x27\x33", 8)) return Kind::szdd;
  if (h == std::string_view("KWAJ\x88\xf0\x27\xd1", 8)) return Kind::kwaj;
  return Kind::none;
}

// The names libmspack is given: the archive, and the member now being written.
constexpr const char* kInput = "archive";
constexpr const char* kOutput = "member";

struct System;

struct File {
  System* sys;
  bool output;
  // Each open handle keeps its own position, so several handles on the one archive descriptor do
  // not disturb each other.
  std::uint64_t pos = 0;
};

// libmspack's I/O system; `base` must stay first, as libmspack hands back its address.
struct System {
  mspack_system base;
  Run* run;
  // -1 while no member is being written; sys_open then refuses the output name.
  int out_fd = -1;
  std::string out_rel;
  std::uint64_t out_end = 0;
  Result write_failure;  // why a write was refused (a limit, DEST full)
};

// Opens nothing on disk: it accepts the two fixed names, each in its one mode, and any other name
// libmspack asks for gets a null handle.
mspack_file* sys_open(mspack_system* self, const char* name, int mode) {
  System* sys = reinterpret_cast<System*>(self);
  const bool output = std::strcmp(name, kOutput) == 0;
  if (!output && (std::strcmp(name, kInput) != 0 || mode != MSPACK_SYS_OPEN_READ)) return nullptr;
  if (output && (mode != MSPACK_SYS_OPEN_WRITE || sys->out_fd < 0)) return nullptr;
  return reinterpret_cast<mspack_file*>(new File{sys, output, 0});
}

// Frees the handle alone. The archive descriptor stays open for later handles, and extract_member
// closes the member's.
void sys_close(mspack_file* f) { delete reinterpret_cast<File*>(f); }

int sys_read(mspack_file* mf, void* buf, int bytes) {
  File* f = reinterpret_cast<File*>(mf);
  if (f->output || bytes < 0) return -1;
  for (;;) {
    const ssize_t n = ::pread(f->sys->run->archive_fd, buf, static_cast<std::size_t>(bytes),
                              static_cast<off_t>(f->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Moves by what arrived, not by what was asked: 16 bytes wanted at 96 of a 100-byte archive
    // return 4 and leave pos at 100, where the next read returns 0.
    f->pos += static_cast<std::uint64_t>(n);
    return static_cast<int>(n);
  }
}

int sys_write(mspack_file* mf, void* buf, int bytes) {
  File* f = reinterpret_cast<File*>(mf);
  System* sys = f->sys;
  if (!f->output || bytes < 0) return -1;
  if (auto stop = stop_check(*sys->run)) sys->write_failure = stop;
  // After one refusal nothing more of this member is written.
  if (!sys->write_failure)
    sys->write_failure = write_block(*sys->run, sys->out_fd, sys->out_rel,
                                     static_cast<const char*>(buf), static_cast<std::size_t>(bytes),
                                     f->pos, sys->out_end);
  if (sys->write_failure) return -1;
  f->pos += static_cast<std::uint64_t>(bytes);
  return bytes;
}

int sys_seek(mspack_file* mf, off_t offset, int mode) {
  File* f = reinterpret_cast<File*>(mf);
  std::int64_t base = 0;
  if (mode == MSPACK_SYS_SEEK_CUR) base = static_cast<std::int64_t>(f->pos);
  if (mode == MSPACK_SYS_SEEK_END) {
    // The end is known for the archive alone, from archive_size.
    if (f->output) return -1;
    base = static_cast<std::int64_t>(f->sys->run->archive_size);
  }
  // From the end of a 1000-byte archive, an offset of -4 gives 996. A target before the start is
  // refused and pos stays unchanged.
  const std::int64_t to = base + offset;
  if (to < 0) return -1;
  f->pos = static_cast<std::uint64_t>(to);
  return 0;
}

off_t sys_tell(mspack_file* mf) { return static_cast<off_t>(reinterpret_cast<File*>(mf)->pos); }
void sys_message(mspack_file*, const char*, ...) {}
void* sys_alloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void sys_free(void* p) { std::free(p); }
// libmspack passes the source first, memmove takes the destination first.
void sys_copy(void* src, void* dest, std::size_t bytes) { std::memmove(dest, src, bytes); }

System make_system(Run& run) {
  // The callbacks are matched by position, so their order must stay that of mspack_system's
  // fields.
  return {{sys_open, sys_close, sys_read, sys_write, sys_seek, sys_tell, sys_message, sys_alloc,
           sys_free, sys_copy, nullptr},
          &run, -1, {}, 0, {}};
}

Failure mspack_failure(const Run& run, int error, const std::string& shown) {
  const std::string what = shown.empty() ? "archive " + run.options.archive : "member " + shown;
  if (error == MSPACK_ERR_NOMEMORY) return {ExitCode::damaged, "out of memory reading " + what};
  return {ExitCode::damaged, "damaged " + what + " (libmspack error " + std::to_string(error) + ")"};
}

// Makes the file for `name`, lets `extract` write it through the I/O system, and says how
// that went. `extract` returns a libmspack error code.
template <typename Extract>
Result extract_member(System& sys, const std::string& name, Extract extract) {
  Run& run = *sys.run;
  if (auto failure = count_entry(run)) return failure;
  Failure failure;
  sys.out_fd = create_member(run, name, sys.out_rel, failure);
  if (sys.out_fd < 0) return failure;
  sys.out_end = 0;
  sys.write_failure.reset();
  const int error = extract();
  // A refused write comes first: libmspack also returns an error for it, which would otherwise be
  // reported as a damaged member.
  Result result = sys.write_failure;
  if (!result && error != MSPACK_ERR_OK) result = mspack_failure(run, error, printable(name));
  // close can report a write error late, so the file is counted only after it succeeds.
  if (::close(sys.out_fd) != 0 && !result) result = write_failure(run.dest, sys.out_rel, errno);
  sys.out_fd = -1;
  if (!result) ++run.out.files;
  return result;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// COMPRESS.EXE names its output after the input with the extension's last letter replaced by
// "_"; the header keeps that letter.
std::string szdd_name(const std::string& archive, char missing) {
  // "dir/setup.ex_" with the letter 'e' gives "setup.exe"; with no letter in the header the name
  // stays "setup.ex_".
  std::string name = base_name(archive);
  if (!name.empty() && name.back() == '_' && missing != '\0') name.back() = missing;
  return name;
}

Result read_szdd(System& sys, const Failure& library_failure) {
  msszdd_decompressor* d = mspack_create_szdd_decompressor(&sys.base);
  if (!d) return library_failure;
  Result result = library_failure;
  if (msszddd_header* h = d->open(d, kInput)) {
    const std::string name = szdd_name(sys.run->options.archive, h->missing_char);
    result = extract_member(sys, name, [&] { return d->extract(d, h, kOutput); });
    d->close(d, h);
  }
  mspack_destroy_szdd_decompressor(d);
  return result;
}

Result read_kwaj(System& sys, const Failure& library_failure) {
  mskwaj_decompressor* d = mspack_create_kwaj_decompressor(&sys.base);
  if (!d) return library_failure;
  Result result = library_failure;
  if (mskwajd_header* h = d->open(d, kInput)) {
    // libmspack takes a method it does not know for damage.
    const unsigned method = h->comp_type;
    // MSKWAJ_COMP_MSZIP is the highest method libmspack defines. This early return has to release
    // the header and the decompressor itself.
    if (method > MSKWAJ_COMP_MSZIP) {
      d->close(d, h);
      mspack_destroy_kwaj_decompressor(d);
      return Failure{ExitCode::unsupported, "unsupported method " + std::to_string(method) +
                                                " in KWAJ file " + sys.run->options.archive};
    }
    // The header's name is optional; without one the member takes the archive's own base name.
    const std::string name = h->filename && *h->filename ? std::string(h->filename)
                                                         : base_name(sys.run->options.archive);
    result = extract_member(sys, name, [&] { return d->extract(d, h, kOutput); });
    d->close(d, h);
  }
  mspack_destroy_kwaj_decompressor(d);
  return result;
}

Result read_chm(System& sys, const Failure& library_failure) {
  mschm_decompressor* d = mspack_create_chm_decompressor(&sys.base);
  if (!d) return library_failure;
  Result result = library_failure;
  if (mschmd_header* h = d->open(d, kInput)) {
    // The file is open, so library_failure no longer applies; a help file without members counts
    // as unpacked.
    result.reset();
    for (mschmd_file* f = h->files; f && !result; f = f->next) {
      const std::string name = f->filename ? f->filename : "";
      // A name that ends with "/" is a directory entry of the help file.
      if (name.empty() || name.back() == '/') continue;
      result = extract_member(sys, name, [&] { return d->extract(d, f, kOutput); });
    }
    d->close(d, h);
  } else if (d->last_error(d) != MSPACK_ERR_SIGNATURE) {
    // The signature was accepted but the rest was not, so the file is reported as damaged. A
    // signature error keeps library_failure.
    result = mspack_failure(*sys.run, d->last_error(d), "");
  }
  mspack_destroy_chm_decompressor(d);
  return result;
}

Result read_cab(System& sys, const Failure& library_failure) {
  mscab_decompressor* d = mspack_create_cab_decompressor(&sys.base);
  if (!d) return library_failure;
  Result result = library_failure;
  if (mscabd_cabinet* cab = d->open(d, kInput)) {
    result.reset();
    // The first member that fails ends the loop, and its failure is the result.
    for (mscabd_file* f = cab->files; f && !result; f = f->next)
      result = extract_member(sys, f->filename ? f->filename : "",
                              [&] { return d->extract(d, f, kOutput); });
    d->close(d, cab);
  } else if (d->last_error(d) != MSPACK_ERR_SIGNATURE) {
    result = mspack_failure(*sys.run, d->last_error(d), "");
  }
  mspack_destroy_cab_decompressor(d);
  return result;
}

}  // namespace

bool starts_like_microsoft(int fd) { return kind_of(fd) != Kind::none; }

Result read_with_mspack(Run& run, const Failure& library_failure) {
  // Must outlive the decompressor, which holds the address of sys.base; each reader destroys its
  // own before returning.
  System sys = make_system(run);
  switch (kind_of(run.archive_fd)) {
    case Kind::cab: return read_cab(sys, library_failure);
    case Kind::chm: return read_chm(sys, library_failure);
    case Kind::szdd: return read_szdd(sys, library_failure);
    case Kind::kwaj: return read_kwaj(sys, library_failure);
    case Kind::none: break;
  }
  return library_failure;
}

}  // namespace kelpo::tools::unpack
