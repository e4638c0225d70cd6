// In-memory read-only file system: directories, plain files and gzip-held files, built as
// constant data so that it exists before main without copying or decompressing anything. The
// template store's catalogue is one (fs_generated.h); the renderer reads its members from it.
//
//   auto file = templates::TemplateFS.Open("community/login/login.html");
//   if (!file) return errors::Failure(file.error());    // IsNotExist(file.error()) when absent
//   std::array<char, 4096> buffer;
//   for (auto got = (*file)->Read(buffer); got.count > 0; got = (*file)->Read(buffer)) ...
//   // got.error is EndOfData() at the end, another error when a gzip member is damaged
//
// The tree is constant and may be read from any number of threads at once; an opened file
// keeps its own position and is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <expected>

#include "pkg/errors/errors.h"

namespace templates {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class ErrorCode {
  kEndOfData,    // nothing left to read: the normal end, not a failure
  kNotExist,     // a path that is not in the tree
  kInvalid,      // an operation the record does not support, or a bad argument
  kCorrupt,      // the gzip stream is damaged or fails its checksum
  kShortWrite,   // a sink accepted fewer bytes than given without a failure of its own
  kSinkFailure,  // a failure reported by a sink
};

// The libraries' one error value, or none (a default-constructed Error), with one of the codes
// above (error.CodeAs<ErrorCode>()). Fixed errors are single objects: copies of one compare
// equal, distinct errors do not, whatever their text.
using Error = errors::Error;

// True for the not-found path error that Open returns: operation, cleaned path and the
// does-not-exist condition.
bool IsNotExist(const Error& error);

// The end-of-data indication that readers return when nothing is left; compare with it.
const Error& EndOfData();

// Fixed failures of seeking in a plain file.
const Error& ErrSeekInvalidOrigin();
const Error& ErrSeekNegativePosition();
const Error& ErrSeekOutOfRange();

struct ReadResult {
  std::size_t count = 0;
  Error error;
};

struct SeekResult {
  std::int64_t position = 0;
  Error error;
};

enum SeekOrigin : int { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class EntryInfo;

struct ReaddirResult {
  // The stored records themselves, in stored order; valid as long as the tree.
  std::span<const EntryInfo* const> entries;
  Error error;
};

// File information, answered by the three information records and by Dir and CompressedFile.
class EntryInfo {
 public:
  virtual bool IsDir() const = 0;
  virtual TimePoint ModTime() const = 0;
  virtual std::uint32_t Mode() const = 0;
  virtual std::string_view Name() const = 0;
  virtual std::int64_t Size() const = 0;
  virtual const void* Sys() const { return nullptr; }

 protected:
  constexpr EntryInfo() = default;
  EntryInfo(const EntryInfo&) = default;
  EntryInfo& operator=(const EntryInfo&) = default;
  ~EntryInfo() = default;
};

// Capability of the gzip-held kinds: the stored gzip stream, unchanged.
class HasGzipBytes {
 public:
  virtual std::string_view GzipBytes() const = 0;

 protected:
  constexpr HasGzipBytes() = default;
  HasGzipBytes(const HasGzipBytes&) = default;
  HasGzipBytes& operator=(const HasGzipBytes&) = default;
  ~HasGzipBytes() = default;
};

// Mark of the plain kinds: held uncompressed because compressing did not pay.
class HasNotWorthGzipCompressing {
 public:
  virtual void NotWorthGzipCompressing() const = 0;

 protected:
  constexpr HasNotWorthGzipCompressing() = default;
  HasNotWorthGzipCompressing(const HasNotWorthGzipCompressing&) = default;
  HasNotWorthGzipCompressing& operator=(const HasNotWorthGzipCompressing&) = default;
  ~HasNotWorthGzipCompressing() = default;
};

// How a consumer discovers the two capabilities on an information or an opened record; null
// when the record does not offer it.
template <typename Record>
const HasGzipBytes* AsGzipBytes(const Record& record) {
  return dynamic_cast<const HasGzipBytes*>(&record);
}
template <typename Record>
const HasNotWorthGzipCompressing* AsNotWorthGzipCompressing(const Record& record) {
  return dynamic_cast<const HasNotWorthGzipCompressing*>(&record);
}

inline constexpr std::uint32_t kDirectoryMode = 0x800001EDu;  // directory flag and 0755
inline constexpr std::uint32_t kFileMode = 0444;

class DirInfo final : public EntryInfo {
 public:
  constexpr DirInfo(std::string_view name, TimePoint modTime,
                    std::span<const EntryInfo* const> entries)
      : name_(name), modTime_(modTime), entries_(entries) {}

  bool IsDir() const override { return true; }
  TimePoint ModTime() const override { return modTime_; }
  std::uint32_t Mode() const override { return kDirectoryMode; }
  std::string_view Name() const override { return name_; }
  std::int64_t Size() const override { return 0; }

  constexpr std::span<const EntryInfo* const> Entries() const { return entries_; }
  const DirInfo& Stat() const { return *this; }
  ReadResult Read(std::span<char> buffer) const;
  Error Close() const { return {}; }

 private:
  std::string_view name_;
  TimePoint modTime_;
  std::span<const EntryInfo* const> entries_;
};

class FileInfo final : public EntryInfo, public HasNotWorthGzipCompressing {
 public:
  constexpr FileInfo(std::string_view name, TimePoint modTime, std::string_view content)
      : name_(name), modTime_(modTime), content_(content) {}

  bool IsDir() const override { return false; }
  TimePoint ModTime() const override { return modTime_; }
  std::uint32_t Mode() const override { return kFileMode; }
  std::string_view Name() const override { return name_; }
  std::int64_t Size() const override { return static_cast<std::int64_t>(content_.size()); }
  void NotWorthGzipCompressing() const override {}

  constexpr std::string_view Content() const { return content_; }
  const FileInfo& Stat() const { return *this; }
  ReaddirResult Readdir(int count) const;

 private:
  std::string_view name_;
  TimePoint modTime_;
  std::string_view content_;
};

class CompressedFileInfo final : public EntryInfo, public HasGzipBytes {
 public:
  constexpr CompressedFileInfo(std::string_view name, TimePoint modTime,
                               std::string_view compressedContent, std::int64_t uncompressedSize)
      : name_(name),
        modTime_(modTime),
        compressedContent_(compressedContent),
        uncompressedSize_(uncompressedSize) {}

  bool IsDir() const override { return false; }
  TimePoint ModTime() const override { return modTime_; }
  std::uint32_t Mode() const override { return kFileMode; }
  std::string_view Name() const override { return name_; }
  std::int64_t Size() const override { return uncompressedSize_; }
  std::string_view GzipBytes() const override { return compressedContent_; }

  constexpr std::string_view CompressedContent() const { return compressedContent_; }
  constexpr std::int64_t UncompressedSize() const { return uncompressedSize_; }
  const CompressedFileInfo& Stat() const { return *this; }
  ReaddirResult Readdir(int count) const;

 private:
  std::string_view name_;
  TimePoint modTime_;
  std::string_view compressedContent_;
  std::int64_t uncompressedSize_;
};

// What Open hands out (a directory listing, a plain byte reader or an inflating reader); each
// opened record is owned by whoever opened it and keeps its own
// position, so it must not be shared between threads.
class OpenedFile {
 public:
  virtual ~OpenedFile() = default;
  virtual Error Close() = 0;
  virtual ReadResult Read(std::span<char> buffer) = 0;
  virtual ReaddirResult Readdir(int count) = 0;
  virtual SeekResult Seek(std::int64_t offset, int origin) = 0;
  // The very information record that the tree holds; no kind fails here.
  virtual const EntryInfo& Stat() const = 0;
};

struct PathEntry {
  std::string_view path;
  const EntryInfo* info;
};

// The file system: cleaned absolute paths in ascending byte order, each with its record.
class FS {
 public:
  constexpr explicit FS(std::span<const PathEntry> sortedEntries) : entries_(sortedEntries) {}

  errors::Result<std::unique_ptr<OpenedFile>> Open(std::string_view path) const;
  // The record stored under an already cleaned path, or null.
  const EntryInfo* Lookup(std::string_view cleanedPath) const;
  constexpr std::span<const PathEntry> Entries() const { return entries_; }

 private:
  std::span<const PathEntry> entries_;
};

// Prefixes "/" and cleans lexically: no empty, "." or ".." elements, no trailing slash.
std::string CleanPath(std::string_view path);

}  // namespace templates
