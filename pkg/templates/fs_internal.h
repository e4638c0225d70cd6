// Package-private parts of the template store: the three kinds of opened record that FS::Open
// hands out behind OpenedFile, the plain file's byte-reader extras and the sink they write to.
// The store's tests and fuzz target reach them here; its users go through OpenedFile.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "pkg/templates/fs.h"

namespace templates {

// Fixed failures of the plain file's byte reader beyond seeking.
const Error& ErrReadAtNegativeOffset();
const Error& ErrUnreadAtBeginning();
const Error& ErrUnreadRuneNotAfterReadRune();
const Error& ErrShortWrite();

struct WriteResult {
  std::size_t count = 0;
  Error error;
};

// A sink for File::WriteTo: returns the count it accepted and its own failure, if any.
class Writer {
 public:
  virtual WriteResult Write(std::string_view bytes) = 0;

 protected:
  ~Writer() = default;
};

class Dir final : public OpenedFile, public EntryInfo {
 public:
  explicit Dir(const DirInfo& info) : info_(&info) {}

  Error Close() override { return {}; }
  ReadResult Read(std::span<char> buffer) override { return info_->Read(buffer); }
  ReaddirResult Readdir(int count) override;
  SeekResult Seek(std::int64_t offset, int origin) override;
  const EntryInfo& Stat() const override { return *info_; }

  bool IsDir() const override { return true; }
  TimePoint ModTime() const override { return info_->ModTime(); }
  std::uint32_t Mode() const override { return info_->Mode(); }
  std::string_view Name() const override { return info_->Name(); }
  std::int64_t Size() const override { return info_->Size(); }

 private:
  const DirInfo* info_;
  std::size_t pos_ = 0;
};

// A plain file: an in-memory byte reader over the stored content, which it never copies.
class File final : public OpenedFile, public HasNotWorthGzipCompressing {
 public:
  explicit File(const FileInfo& info) : info_(&info), content_(info.Content()) {}

  Error Close() override { return {}; }
  ReadResult Read(std::span<char> buffer) override;
  ReaddirResult Readdir(int count) override { return info_->Readdir(count); }
  SeekResult Seek(std::int64_t offset, int origin) override;
  const EntryInfo& Stat() const override { return *info_; }
  void NotWorthGzipCompressing() const override {}

  ReadResult ReadAt(std::span<char> buffer, std::int64_t offset) const;
  errors::Result<unsigned char> ReadByte();
  Error UnreadByte();
  struct Rune {
    char32_t value;
    int size;
  };
  errors::Result<Rune> ReadRune();
  Error UnreadRune();
  std::int64_t Len() const;
  struct WriteToResult {
    std::int64_t count = 0;
    Error error;
  };
  WriteToResult WriteTo(Writer& sink);
  // Reads the given bytes from position 0 instead; the caller keeps them alive.
  void Reset(std::string_view bytes);

 private:
  const FileInfo* info_;
  std::string_view content_;
  std::int64_t position_ = 0;
  std::int64_t lastRuneStart_ = -1;
};

// A gzip-held file. Seek only records where the next read starts; Read brings the inflater
// there, restarting from the first byte for a backward seek.
class CompressedFile final : public OpenedFile, public EntryInfo, public HasGzipBytes {
 public:
  // Reads the stream's header at once; a header that cannot be read means the tree itself is
  // damaged and raises std::logic_error.
  explicit CompressedFile(const CompressedFileInfo& info);
  ~CompressedFile() override;
  CompressedFile(const CompressedFile&) = delete;
  CompressedFile& operator=(const CompressedFile&) = delete;

  // The failure stored by the deflate decompressor, if any; the end of the data, header and
  // checksum failures are not reported here.
  Error Close() override;
  ReadResult Read(std::span<char> buffer) override;
  ReaddirResult Readdir(int count) override { return info_->Readdir(count); }
  // Never fails; an origin other than 0, 1 and 2 raises std::logic_error.
  SeekResult Seek(std::int64_t offset, int origin) override;
  const EntryInfo& Stat() const override { return *info_; }
  std::string_view GzipBytes() const override { return info_->GzipBytes(); }

  bool IsDir() const override { return false; }
  TimePoint ModTime() const override { return info_->ModTime(); }
  std::uint32_t Mode() const override { return info_->Mode(); }
  std::string_view Name() const override { return info_->Name(); }
  std::int64_t Size() const override { return info_->Size(); }

 private:
  class Inflater;
  const CompressedFileInfo* info_;
  std::unique_ptr<Inflater> gr_;
  std::int64_t grPos_ = 0;
  std::int64_t seekPos_ = 0;
};

}  // namespace templates
