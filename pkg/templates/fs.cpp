/*
 * Serves reads from a constant in-memory tree. FS::Open finds a record by binary search and wraps
 * it in a directory, plain or inflating reader, according to its dynamic type. A plain file is
 * copied out of its stored view, while a gzip-held one runs zlib over its member through an
 * Inflater, which borrows its stream from a small per-thread pool. Seeking in a gzip-held file
 * just notes the wanted position, and the next Read restarts or skips ahead to reach it. Ordinary
 * failures travel as Error values; std::logic_error marks broken stored data and broken contracts.
 */
#include "pkg/templates/fs_internal.h"

#define ZLIB_CONST
#include <cxxabi.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "pkg/text/text.h"

namespace templates {

// An empty Error answers false before its code is looked at.
bool IsNotExist(const Error& error) {
  return error && error.CodeAs<ErrorCode>() == ErrorCode::kNotExist;
}

// The static is built on the first call, and returning that one object is what lets callers
// recognise the end by comparison.
const Error& EndOfData() {
  static const Error error(ErrorCode::kEndOfData, "end of data");
  return error;
}

// Each use defines a function with a static of its own, so two failures that share kInvalid still
// compare unequal.
#define KORVANTA_FIXED_ERROR(function, code, text) \
  const Error& function() {                        \
    static const Error error(code, text);          \
    return error;                                  \
  }
KORVANTA_FIXED_ERROR(ErrSeekInvalidOrigin, ErrorCode::kInvalid, "seek: invalid origin")
KORVANTA_FIXED_ERROR(ErrSeekNegativePosition, ErrorCode::kInvalid, "seek: negative position")
KORVANTA_FIXED_ERROR(ErrSeekOutOfRange, ErrorCode::kInvalid, "seek: position out of range")
KORVANTA_FIXED_ERROR(ErrReadAtNegativeOffset, ErrorCode::kInvalid, "read at: negative offset")
KORVANTA_FIXED_ERROR(ErrUnreadAtBeginning, ErrorCode::kInvalid, "unread: at beginning of content")
KORVANTA_FIXED_ERROR(ErrUnreadRuneNotAfterReadRune, ErrorCode::kInvalid,
                     "unread rune: previous operation was not a rune read")
KORVANTA_FIXED_ERROR(ErrShortWrite, ErrorCode::kShortWrite, "short write")
#undef KORVANTA_FIXED_ERROR

namespace {

// The text holds the file's name, so a new error is made per call; recognise it by its code and
// not by comparison.
Error cannotReaddir(std::string_view name) {
  return Error(ErrorCode::kInvalid, "cannot Readdir from file " + std::string(name));
}

// EntryInfo is polymorphic, so typeid names the record's actual class. The demangled text is
// allocated with malloc and must go to std::free; if demangling fails, the mangled name is used.
std::string typeName(const EntryInfo& info) {
  const char* mangled = typeid(info).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled != nullptr ? std::string(demangled.get()) : std::string(mangled);
}

// Positions are signed 64-bit; arithmetic on them saturates instead of wrapping around.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b tells the
  // direction: INT64_MAX + 1 stays INT64_MAX.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

ReadResult DirInfo::Read(std::span<char>) const {
  return {0, Error(ErrorCode::kInvalid, "cannot Read from directory " + std::string(name_))};
}

ReaddirResult FileInfo::Readdir(int) const { return {{}, cannotReaddir(name_)}; }
ReaddirResult CompressedFileInfo::Readdir(int) const { return {{}, cannotReaddir(name_)}; }

// ---- Directory ----

ReaddirResult Dir::Readdir(int count) {
  const auto entries = info_->Entries();
  const std::size_t total = entries.size();
  // The end is reported only for a positive count. With zero or less, an exhausted directory gives
  // an empty list and no error.
  if (pos_ >= total && count > 0) return {{}, EndOfData()};
  const std::size_t remaining = total - std::min(pos_, total);
  const std::size_t taken = (count <= 0 || static_cast<std::size_t>(count) > remaining)
                                ? remaining
                                : static_cast<std::size_t>(count);
  // total - remaining is the current position. With 5 entries, position 2 and count 10, remaining
  // and taken are 3, the slice starts at 2 and the position becomes 5. The slice views the stored
  // array, so nothing is copied.
  const auto slice = entries.subspan(total - remaining, taken);
  pos_ = total - remaining + taken;
  return {slice, {}};
}

// Rewinding is the one supported move; another request leaves the position as it was.
SeekResult Dir::Seek(std::int64_t offset, int origin) {
  if (offset == 0 && origin == kSeekStart) {
    pos_ = 0;
    return {0, {}};
  }
  return {0, Error(ErrorCode::kInvalid, "unsupported Seek in directory " + std::string(Name()))};
}

// ---- Plain file ----

ReadResult File::Read(std::span<char> buffer) {
  const auto size = static_cast<std::int64_t>(content_.size());
  // Seek may have put the position beyond the end, so this test must come before the subtraction
  // below, which would otherwise go negative.
  if (position_ >= size) return {0, EndOfData()};
  lastRuneStart_ = -1;
  const auto count = std::min(buffer.size(), static_cast<std::size_t>(size - position_));
  std::copy_n(content_.data() + position_, count, buffer.data());
  position_ += static_cast<std::int64_t>(count);
  return {count, {}};
}

SeekResult File::Seek(std::int64_t offset, int origin) {
  // Even a seek that fails below cancels a pending UnreadRune.
  lastRuneStart_ = -1;
  std::int64_t base = 0;
  switch (origin) {
    case kSeekStart:
      base = 0;
      break;
    case kSeekCurrent:
      base = position_;
      break;
    case kSeekEnd:
      base = static_cast<std::int64_t>(content_.size());
      break;
    default:
      return {position_, ErrSeekInvalidOrigin()};
  }
  std::int64_t target = 0;
  // Signed overflow is undefined, so the sum is checked as it is made. From position 10, an offset
  // of INT64_MAX is refused and the position stays 10.
  if (__builtin_add_overflow(base, offset, &target)) return {position_, ErrSeekOutOfRange()};
  if (target < 0) return {position_, ErrSeekNegativePosition()};
  // There is no upper limit: position 150 in a 100-byte file is accepted, after which Len gives 0
  // and Read reports the end.
  position_ = target;
  return {position_, {}};
}

// Works from the given offset alone and leaves the position and the rune state untouched.
ReadResult File::ReadAt(std::span<char> buffer, std::int64_t offset) const {
  if (offset < 0) return {0, ErrReadAtNegativeOffset()};
  const auto size = static_cast<std::int64_t>(content_.size());
  if (offset >= size) return {0, EndOfData()};
  const auto count = std::min(buffer.size(), static_cast<std::size_t>(size - offset));
  std::copy_n(content_.data() + offset, count, buffer.data());
  // A partly filled buffer carries the end along with its bytes: 10 bytes of content, offset 8 and
  // a 4-byte buffer give count 2 and EndOfData. Read, by contrast, reports the end on the
  // following call.
  return {count, count < buffer.size() ? EndOfData() : Error{}};
}

errors::Result<unsigned char> File::ReadByte() {
  lastRuneStart_ = -1;
  if (position_ >= static_cast<std::int64_t>(content_.size())) {
    return std::unexpected(EndOfData());
  }
  // The cast keeps bytes from 0x80 upwards from turning negative where char is signed.
  return static_cast<unsigned char>(content_[static_cast<std::size_t>(position_++)]);
}

// Steps back one byte whatever moved the position before, and also cancels a pending UnreadRune.
Error File::UnreadByte() {
  if (position_ <= 0) return ErrUnreadAtBeginning();
  lastRuneStart_ = -1;
  --position_;
  return {};
}

errors::Result<File::Rune> File::ReadRune() {
  if (position_ >= static_cast<std::int64_t>(content_.size())) {
    lastRuneStart_ = -1;
    return std::unexpected(EndOfData());
  }
  // Saved before the position moves, as runes differ in length: a 3-byte rune at 4 leaves 4 here
  // and 7 in position_, and UnreadRune returns to 4.
  lastRuneStart_ = position_;
  const text::Rune rune = text::DecodeRune(content_.substr(static_cast<std::size_t>(position_)));
  position_ += static_cast<std::int64_t>(rune.size);
  return Rune{rune.value, static_cast<int>(rune.size)};
}

Error File::UnreadRune() {
  if (position_ <= 0) return ErrUnreadAtBeginning();
  // A negative value means there is no rune to take back. It is set again below, so a second
  // UnreadRune in a row fails.
  if (lastRuneStart_ < 0) return ErrUnreadRuneNotAfterReadRune();
  position_ = lastRuneStart_;
  lastRuneStart_ = -1;
  return {};
}

std::int64_t File::Len() const {
  const auto size = static_cast<std::int64_t>(content_.size());
  return position_ >= size ? 0 : size - position_;
}

File::WriteToResult File::WriteTo(Writer& sink) {
  lastRuneStart_ = -1;
  if (position_ >= static_cast<std::int64_t>(content_.size())) return {0, {}};
  const auto rest = content_.substr(static_cast<std::size_t>(position_));
  WriteResult written = sink.Write(rest);
  // A sink claiming more than it was given would push the position past the content, so this is
  // checked before the position moves.
  if (written.count > rest.size()) throw std::logic_error("invalid write count");
  position_ += static_cast<std::int64_t>(written.count);
  // The sink's own error takes precedence. The position has advanced by what was accepted, so
  // after 60 of 100 bytes another call continues with the remaining 40.
  if (written.count != rest.size() && !written.error) written.error = ErrShortWrite();
  return {static_cast<std::int64_t>(written.count), written.error};
}

// Only the view is kept, so the bytes must outlive their use through this file.
void File::Reset(std::string_view bytes) {
  content_ = bytes;
  position_ = 0;
  lastRuneStart_ = -1;
}

// ---- Compressed file ----

namespace {

// Setting up an inflater costs its state and, on the first read, a 32 KiB window; finished
// ones are kept per thread and reset for the next open instead.
struct InflaterPool {
  std::vector<z_stream*> idle;
  ~InflaterPool();
};
// Kept apart from the pool because a plain bool can still be read after the pool's destructor has
// run at thread exit; streams handled later than that bypass the pool.
thread_local bool inflaterPoolAlive = true;
thread_local InflaterPool inflaterPool;
// Limits what an idle thread holds on to: with eight streams waiting, the next one returned is
// freed.
constexpr std::size_t kIdleInflaters = 8;

InflaterPool::~InflaterPool() {
  inflaterPoolAlive = false;
  for (z_stream* stream : idle) {
    inflateEnd(stream);
    delete stream;
  }
}

// A pooled stream still has the state of its last use, so the caller must reset it before
// inflating. Null means that zlib could not set up a new one.
z_stream* takeStream() {
  if (inflaterPoolAlive && !inflaterPool.idle.empty()) {
    z_stream* stream = inflaterPool.idle.back();
    inflaterPool.idle.pop_back();
    return stream;
  }
  // The braces zero the structure, and null allocator fields make zlib use its default allocation.
  auto* stream = new z_stream{};
  // Adding 16 makes zlib accept the gzip format only and check its trailer; MAX_WBITS allows the
  // largest window.
  if (inflateInit2(stream, 16 + MAX_WBITS) != Z_OK) {
    delete stream;
    return nullptr;
  }
  return stream;
}

void giveStream(z_stream* stream) {
  if (inflaterPoolAlive && inflaterPool.idle.size() < kIdleInflaters) {
    inflaterPool.idle.push_back(stream);
    return;
  }
  inflateEnd(stream);
  delete stream;
}

}  // namespace

// A gzip reader over one stored member. After the end of the data or a failure it keeps
// answering with that same condition until it is started again.
class CompressedFile::Inflater {
 public:
  // Only the view is held, so the member's bytes must outlive the reader.
  explicit Inflater(std::string_view input) : input_(input) {}
  ~Inflater() {
    if (stream_ != nullptr) giveStream(stream_);
  }
  // zlib keeps the address of header_, and a copy would hand the same stream back twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // (Re)starts at the first byte of the member and reads its header.
  Error Start() {
    condition_ = {};
    deflateFailure_ = {};
    // zlib counts available input in a uInt, which cannot express a longer member.
    if (input_.size() > UINT_MAX) return failure("gzip: stream too large");
    // A restart reuses the stream it already has; the reset below also clears what an earlier user
    // left in a pooled one.
    if (stream_ == nullptr) stream_ = takeStream();
    if (stream_ == nullptr || inflateReset(stream_) != Z_OK) {
      return failure("gzip: cannot start the decompressor");
    }
    header_ = {};
    // The reset drops the previous header request, so it is made anew on each start, before the
    // first call of inflate.
    inflateGetHeader(stream_, &header_);
    stream_->next_in = reinterpret_cast<const Bytef*>(input_.data());
    stream_->avail_in = static_cast<uInt>(input_.size());
    // Z_BLOCK with no room for output stops right after the header.
    Bytef unused = 0;
    stream_->next_out = &unused;
    stream_->avail_out = 0;
    const int result = inflate(stream_, Z_BLOCK);
    // Z_BUF_ERROR is no failure here: with no room for output it merely says that no more progress
    // was possible.
    if (result != Z_OK && result != Z_BUF_ERROR) return failure(zlibMessage("invalid header"));
    // zlib sets done to 1 once the whole header is read, so a member cut off inside its header is
    // caught here.
    if (header_.done != 1) return failure("gzip: unexpected end of header");
    return {};
  }

  ReadResult Read(std::span<char> buffer) {
    // Coming first, this also keeps Read away from a stream that Start failed to obtain.
    if (condition_) return {0, condition_};
    if (buffer.empty()) return {0, {}};
    std::size_t produced = 0;
    while (produced < buffer.size()) {
      // Output room is a uInt as well, so a larger buffer is filled in several portions.
      const std::size_t room = std::min<std::size_t>(buffer.size() - produced, UINT_MAX);
      stream_->next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
      stream_->avail_out = static_cast<uInt>(room);
      const uInt inputBefore = stream_->avail_in;
      const int result = inflate(stream_, Z_NO_FLUSH);
      const std::size_t made = room - stream_->avail_out;
      produced += made;
      if (result == Z_STREAM_END) {
        // One member per stream: anything after it means the stored bytes are damaged.
        condition_ = stream_->avail_in == 0 ? EndOfData() : failure("gzip: data after the stream");
        return {produced, condition_};
      }
      // This portion is full; the loop condition decides whether the buffer has space for another.
      if (result == Z_OK && stream_->avail_out == 0) continue;
      if (result == Z_OK || result == Z_BUF_ERROR) {
        // Room for output is left, so the input ran out before the end of the stream.
        if (stream_->avail_in == 0 || (made == 0 && stream_->avail_in == inputBefore)) {
          // A truncated member counts as a failure of the decompressor, so Close reports it too.
          condition_ = deflateFailure_ = failure("gzip: unexpected end of compressed data");
          return {produced, condition_};
        }
        continue;
      }
      const std::string message = zlibMessage("corrupt input");
      condition_ = failure(message);
      // The trailer's checksum and length belong to the gzip layer, not to the decompressor.
      const bool checksum =
          message.ends_with("incorrect data check") || message.ends_with("incorrect length check");
      // A wrong checksum or length thus reaches the caller through Read, while Close does not
      // report it.
      if (!checksum) deflateFailure_ = condition_;
      return {produced, condition_};
    }
    return {produced, {}};
  }

  const Error& DeflateFailure() const { return deflateFailure_; }

 private:
  // Storing the error is what makes later reads repeat it until the next Start.
  Error failure(std::string message) {
    condition_ = Error(ErrorCode::kCorrupt, std::move(message));
    return condition_;
  }
  // zlib may leave msg null, in which case the caller's wording is used. The stream must exist
  // when this is called.
  std::string zlibMessage(const char* fallback) const {
    return std::string("gzip: ") + (stream_->msg != nullptr ? stream_->msg : fallback);
  }

  std::string_view input_;
  z_stream* stream_ = nullptr;
  gz_header header_{};
  Error condition_;
  Error deflateFailure_;
};

// The header is read while opening, so a damaged one throws here and not at the first Read. The
// record is kept by address and must outlive the file.
CompressedFile::CompressedFile(const CompressedFileInfo& info)
    : info_(&info), gr_(std::make_unique<Inflater>(info.CompressedContent())) {
  if (Error error = gr_->Start()) {
    throw std::logic_error("unexpected error reading own gzip compressed bytes: " +
                           std::string(error.Message()));
  }
}

// Defined here because destroying the unique_ptr needs the complete Inflater type.
CompressedFile::~CompressedFile() = default;

// Closing releases nothing and can be repeated; the stream goes back when the object is destroyed.
Error CompressedFile::Close() { return gr_->DeflateFailure(); }

// No decompression happens here. A position past the end is accepted and shows up as EndOfData at
// the next Read.
SeekResult CompressedFile::Seek(std::int64_t offset, int origin) {
  switch (origin) {
    case kSeekStart:
      seekPos_ = offset;
      break;
    case kSeekCurrent:
      seekPos_ = saturatingAdd(seekPos_, offset);
      break;
    case kSeekEnd:
      seekPos_ = saturatingAdd(info_->UncompressedSize(), offset);
      break;
    default:
      throw std::logic_error("invalid whence value: " + std::to_string(origin));
  }
  return {seekPos_, {}};
}

ReadResult CompressedFile::Read(std::span<char> buffer) {
  // Inflation runs forwards only. Going from 5000 back to 1000 starts the member again and
  // discards 1000 bytes before reading.
  if (seekPos_ < grPos_) {
    if (Error error = gr_->Start()) return {0, error};
    grPos_ = 0;
  }
  if (grPos_ < seekPos_) {
    // Skipped text is inflated into this scratch space: 40000 bytes take rounds of 16384, 16384
    // and 7232.
    std::array<char, 16 * 1024> discarded;
    while (grPos_ < seekPos_) {
      const auto wanted = static_cast<std::size_t>(
          std::min<std::int64_t>(seekPos_ - grPos_, static_cast<std::int64_t>(discarded.size())));
      const ReadResult skipped = gr_->Read(std::span(discarded.data(), wanted));
      grPos_ += static_cast<std::int64_t>(skipped.count);
      // An error that arrives with the last skipped byte is passed over, since the Inflater
      // repeats it in the read below. If the target was not reached, seekPos_ stays put and
      // another Read gives the same answer.
      if (skipped.error && grPos_ < seekPos_) return {0, skipped.error};
    }
  }
  ReadResult result = gr_->Read(buffer);
  grPos_ += static_cast<std::int64_t>(result.count);
  seekPos_ = grPos_;
  return result;
}

// ---- File system ----

namespace {

// True when CleanPath would give the path back unchanged.
bool isCleanAbsolute(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  // Starts behind the leading slash, as the empty element before it would be rejected.
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a". As an example,
      // "saas//mail/../login/" drops the empty parts and "mail" and gives "/saas/login".
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  if (elements.empty()) return "/";
  std::string cleaned;
  // The extra byte is for the leading slash that a relative path gains; the result is never longer
  // than that.
  cleaned.reserve(path.size() + 1);
  for (const std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  return cleaned;
}

const EntryInfo* FS::Lookup(std::string_view cleanedPath) const {
  // The binary search relies on the entries being sorted by byte order; out of order, existing
  // paths could be missed.
  const auto found = std::lower_bound(
      entries_.begin(), entries_.end(), cleanedPath,
      [](const PathEntry& entry, std::string_view path) { return entry.path < path; });
  // The search stops at the first path that is not smaller, which need not be equal: "/saas/m" can
  // land on "/saas/mail".
  if (found == entries_.end() || found->path != cleanedPath) return nullptr;
  return found->info;
}

errors::Result<std::unique_ptr<OpenedFile>> FS::Open(std::string_view path) const {
  // Stored paths are clean, so a path that is clean already is looked up as given.
  const EntryInfo* info = isCleanAbsolute(path) ? Lookup(path) : Lookup(CleanPath(path));
  // The error names the cleaned path, so a failed "a/../b" is reported as "/b".
  if (info == nullptr)
    return std::unexpected(
        Error::OnPath(ErrorCode::kNotExist, "open", CleanPath(path), "file does not exist"));
  // The record classes are final and unrelated, so the order of these casts does not matter. A new
  // kind of record needs a branch of its own, or opening it ends in the throw below.
  if (const auto* dir = dynamic_cast<const DirInfo*>(info)) return std::make_unique<Dir>(*dir);
  if (const auto* file = dynamic_cast<const FileInfo*>(info)) return std::make_unique<File>(*file);
  if (const auto* compressed = dynamic_cast<const CompressedFileInfo*>(info)) {
    return std::make_unique<CompressedFile>(*compressed);
  }
  throw std::logic_error("unexpected type " + typeName(*info));
}

}  // namespace templates
