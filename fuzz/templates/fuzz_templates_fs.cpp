// Opens paths and seeks and reads at offsets taken from the input, on the embedded store and on
// a gzip member made of the input's remaining bytes; the same bytes are also read as a plain
// file's text, since every text the store holds plain is ASCII. Nothing may crash, hang or read
// out of bounds; the only exception allowed is the one for a member whose header cannot be read.
// Seeds and the dictionary are written by fuzz/seeds/make_templates_fs_seeds.py, which knows the
// layout of the input below.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pkg/templates/fs_generated.h"
#include "pkg/templates/fs_internal.h"

namespace {

using namespace templates;

// Takes at most a given number of bytes, and may report a failure of its own.
class LimitedSink final : public Writer {
 public:
  LimitedSink(std::size_t limit, bool fails) : limit_(limit), fails_(fails) {}
  WriteResult Write(std::string_view bytes) override {
    const std::size_t taken = std::min(bytes.size(), limit_);
    return {taken, fails_ ? Error(ErrorCode::kSinkFailure, "sink failed") : Error{}};
  }

 private:
  std::size_t limit_;
  bool fails_;
};

// ReadByte, Len and WriteTo must agree on what is left of a plain file.
void readRest(File& file, FuzzedDataProvider& input) {
  const std::int64_t left = file.Len();
  if (left < 0 || left > file.Stat().Size()) __builtin_trap();
  const auto byte = file.ReadByte();
  if (file.Len() != (byte ? left - 1 : left) || (!byte && left != 0)) __builtin_trap();
  const auto limit = input.ConsumeIntegralInRange<std::size_t>(0, 1024);
  const bool fails = input.ConsumeBool();
  LimitedSink sink(limit, fails);
  const std::int64_t before = file.Len();
  const File::WriteToResult written = file.WriteTo(sink);
  if (written.count < 0 || written.count > before || file.Len() != before - written.count) {
    __builtin_trap();
  }
  if (written.count < before && !written.error) __builtin_trap();
}

void exercise(OpenedFile& file, FuzzedDataProvider& input) {
  char buffer[512];
  for (int step = 0; step < 16 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0: {
        const auto offset = input.ConsumeIntegral<std::int64_t>();
        const int origin = input.ConsumeIntegralInRange(0, 2);
        file.Seek(offset, origin);
        break;
      }
      case 1: {
        const auto size = input.ConsumeIntegralInRange<std::size_t>(0, sizeof buffer);
        const ReadResult result = file.Read(std::span(buffer, size));
        if (result.count > size) __builtin_trap();
        break;
      }
      case 2:
        file.Readdir(input.ConsumeIntegralInRange(-2, 50));
        break;
      case 3:
        file.Close();
        break;
      case 4:
        if (auto* plain = dynamic_cast<File*>(&file)) {
          plain->ReadAt(std::span(buffer, sizeof buffer), input.ConsumeIntegral<std::int64_t>());
          plain->ReadRune();
          plain->UnreadRune();
          plain->UnreadByte();
        }
        break;
      default:
        if (auto* plain = dynamic_cast<File*>(&file)) readRest(*plain, input);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string path = input.ConsumeRandomLengthString(200);
    auto opened = TemplateFS.Open(path);
    if (opened) {
      if (TemplateFS.Lookup(CleanPath(path)) != &(*opened)->Stat()) __builtin_trap();
      exercise(**opened, input);
    } else if (!templates::IsNotExist(opened.error())) {
      __builtin_trap();
    }
    return 0;
  }
  // A member that starts with a valid header more often than chance would give.
  std::string member = input.ConsumeBool() ? std::string("\x1f\x8b\x08\0\0\0\0\0\x02\xff", 10) : "";
  const auto scriptSize = input.ConsumeIntegralInRange<std::size_t>(0, 64);
  const std::string script = input.ConsumeBytesAsString(scriptSize);
  member += input.ConsumeRemainingBytesAsString();
  {
    // The same bytes as a plain file's text: the byte reader and its UTF-8 decoder.
    const FileInfo plainInfo{"member", TimePoint{}, member};
    File plain(plainInfo);
    FuzzedDataProvider steps(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    exercise(plain, steps);
  }
  const CompressedFileInfo info{"member", TimePoint{}, member, 1000};
  const PathEntry paths[] = {{"/member", &info}};
  const FS store{paths};
  FuzzedDataProvider steps(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
  try {
    auto opened = store.Open("/member");
    if (opened) exercise(**opened, steps);
  } catch (const std::logic_error&) {
    // The header cannot be read: a damaged tree, reported as such.
  }
  return 0;
}
