// long_file_probe: run by the Wine tests inside the Windows build, in a
// folder where the test has put the long file (long_transfer.h). Through
// the open file's own calls it reads the whole file in one readFileBytes
// asked for one byte more than it holds, checks the marked bytes, and
// writes it all to a new file in one writeFileBytes and commitFile. Its
// exit code says which step failed; one line on standard output says how
// far it got.
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "files/file_access.h"
#include "wine/long_transfer.h"

namespace {

using namespace long_transfer;

}  // namespace

int main() {
  const auto size = static_cast<std::size_t>(kLongFileSize);
  // The read fills every byte of it: 4 GiB for a moment.
  const std::unique_ptr<std::uint8_t[]> area(new (std::nothrow) std::uint8_t[size + 1]);
  if (!area) return report(kNoMemory, "no memory for the file", size + 1);
  std::uint8_t* const bytes = area.get();

  {
    const OpenFilePtr file = openFileForReading(kLongFileName);
    if (!file) return report(kFileNotOpened, "the long file did not open", 0);
    const std::size_t got = readFileBytes(*file, std::span(bytes, size + 1));
    if (got != size) return report(kFileReadShort, "bytes read in one readFileBytes", got);
  }
  for (const Mark& mark : kMarks) {
    if (bytes[mark.offset] != mark.value)
      return report(kFileWrongBytes, "wrong byte read at", mark.offset);
  }

  const OpenFilePtr copy = createFileForWriting(kCopyName);
  if (!copy) return report(kCopyNotCreated, "the copy was not created", 0);
  const std::size_t written = writeFileBytes(*copy, std::span(bytes, size));
  if (written != size)
    return report(kCopyWriteShort, "bytes written in one writeFileBytes", written);
  if (!commitFile(*copy)) return report(kCopyNotCommitted, "the copy was not committed", 0);
  return report(kAllArrived, "bytes read and written", size);
}
