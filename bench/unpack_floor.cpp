// The floor of kelpo-unpack's per-call cost: a minimal program on libarchive, linked
// statically, that writes every file of a flat zip into DEST (openat with O_EXCL, nothing
// else). Called as kelpo-unpack is: `unpack-floor -x ARCHIVE DEST`.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) return 6;
  const int dest = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  if (dest < 0 || archive_read_open_filename(a, argv[2], 64 * 1024) != ARCHIVE_OK) return 1;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    const int fd = ::openat(dest, archive_entry_pathname(e),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 5;
    const void* block;
    size_t len;
    la_int64_t offset;
    while (archive_read_data_block(a, &block, &len, &offset) == ARCHIVE_OK)
      if (::pwrite(fd, block, len, offset) != static_cast<ssize_t>(len)) return 5;
    ::close(fd);
  }
  archive_read_free(a);
  return 0;
}
