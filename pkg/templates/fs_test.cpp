/*
 * Checks the template store through hand-built trees of records: path cleaning and lookup,
 * directory listing, the plain byte reader, and the gzip reader with its deferred seeks. Most
 * tests build a small tree on the stack, open a path and compare results with the strings and
 * record addresses the tree still holds, so the tree must outlive the files opened from it. The
 * byte-reader tests make a File straight from its record, because its extra methods are not part
 * of OpenedFile. Damaged gzip members come from corrupting good ones made here with zlib, and
 * broken internal data is expected to raise std::logic_error instead of returning an Error.
 */
#include "pkg/templates/fs_internal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace templates {
namespace {

using std::chrono::nanoseconds;

// A gzip member of the text, made with the stream library's own writer.
std::string gzipMember(const std::string& text) {
  // Zeroed because deflateInit2 reads the allocator fields; null ones select zlib's own
  // allocators.
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is asked for after the init, so it covers the chosen settings and wrapper. With that
  // much room a single deflate call with Z_FINISH must reach Z_STREAM_END.
  std::string member(deflateBound(&stream, text.size()), '\0');
  // zlib declares its input pointer non-const by default, but deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(member.data());
  stream.avail_out = static_cast<uInt>(member.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Drops the unused tail of the bound. Tests that damage a member count back from its end, so the
  // string has to stop exactly at the gzip trailer.
  member.resize(stream.total_out);
  deflateEnd(&stream);
  return member;
}

// Compressible but not trivially so, and longer than any internal skip buffer.
std::string longText() {
  // The multiplier shares no factor with 1000, so the numbers run 0, 919, 838 and so on, and
  // repeat only after 1000 lines. Lines are 24 to 26 bytes long and the last one is kept whole, so
  // the text ends slightly above 100000 bytes.
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) {
    text += "line " + std::to_string(i * 7919 % 1000) + " of the long text\n";
  }
  return text;
}

// Reads until the first error, the normal end of data included, and hands that error back in last.
// If the guard runs out, last keeps whatever the caller had in it.
std::string readAll(OpenedFile& file, Error& last, std::size_t chunk = 1000) {
  std::string out;
  std::vector<char> buffer(chunk);
  // Bounds a reader that keeps returning no bytes and no error, which would otherwise hang the
  // test.
  for (std::size_t guard = 0; guard < 10'000'000; ++guard) {
    const ReadResult result = file.Read(buffer);
    // Appended before the error is looked at, since one read may return both bytes and a failure,
    // as with a bad checksum.
    out.append(buffer.data(), result.count);
    if (result.error) {
      last = result.error;
      return out;
    }
  }
  ADD_FAILURE() << "reading never ended";
  return out;
}

// The value is nonzero down to the last nanosecond digit, so a record that rounded its time would
// fail the comparison in InfoTest.
const TimePoint kTime{nanoseconds{1686904803941646399LL}};

// A small tree: /, /docs (a.txt plain, b.txt compressed, empty/), /long.txt compressed.
struct SmallTree {
  // Members are initialised in the order they are declared: texts first, then the gzip members
  // made from them, then the records, entry lists and path table. Moving a string below its user
  // would read it before it exists. The lists hold addresses inside this object, so a copied tree
  // would still point into the first one; use it in place.
  std::string textA = "plain text";
  std::string textB = "compressed text, compressed text, compressed text";
  std::string textLong = longText();
  std::string memberB = gzipMember(textB);
  std::string memberLong = gzipMember(textLong);
  FileInfo a{"a.txt", kTime, textA};
  // The size passed here is that of the uncompressed text, which is what Size() reports and what a
  // seek from the end counts from.
  CompressedFileInfo b{"b.txt", kTime, memberB, static_cast<std::int64_t>(textB.size())};
  DirInfo empty{"empty", kTime, {}};
  const EntryInfo* docsEntries[3] = {&a, &b, &empty};
  DirInfo docs{"docs", kTime, docsEntries};
  CompressedFileInfo longFile{"long.txt", kTime, memberLong,
                              static_cast<std::int64_t>(textLong.size())};
  const EntryInfo* rootEntries[2] = {&docs, &longFile};
  DirInfo root{"/", kTime, rootEntries};
  // Listed in byte order of the full paths, the same order the generator asserts for the real
  // table. Keep it when adding an entry.
  PathEntry paths[6] = {{"/", &root},        {"/docs", &docs},        {"/docs/a.txt", &a},
                        {"/docs/b.txt", &b}, {"/docs/empty", &empty}, {"/long.txt", &longFile}};
  FS fs{paths};

  // For paths that must exist. A miss is recorded as a test failure and gives null, so tests that
  // expect a miss call fs.Open themselves.
  std::unique_ptr<OpenedFile> open(std::string_view path) {
    auto opened = fs.Open(path);
    if (!opened) ADD_FAILURE() << opened.error().Message();
    return opened ? std::move(*opened) : nullptr;
  }
};

// Covers empty, relative, doubled-slash and dot forms. A ".." at the root is dropped, so
// "../../docs" still gives /docs. The cleaning works on the text alone: "docs/a.txt/../b.txt"
// reaches b.txt although a.txt is not a directory.
TEST(OpenTest, CleansPathsAndNeverLeavesTheTree) {
  SmallTree tree;
  const struct {
    std::string_view given;
    const EntryInfo* expected;
  } cases[] = {
      {"", &tree.root},
      {"/", &tree.root},
      {"docs/", &tree.docs},
      {"//docs", &tree.docs},
      {"/./docs/.", &tree.docs},
      {"/../docs", &tree.docs},
      {"../../docs", &tree.docs},
      {"/docs/../..", &tree.root},
      {"docs/a.txt/../b.txt", &tree.b},
      {"/docs//empty/", &tree.empty},
  };
  for (const auto& c : cases) {
    auto opened = tree.fs.Open(c.given);
    ASSERT_TRUE(opened) << c.given;
    // Compares addresses, which proves that the opened file refers to the stored record itself and
    // not to an equal one.
    EXPECT_EQ(&(*opened)->Stat(), c.expected) << c.given;
  }
  EXPECT_EQ(tree.open("")->Stat().Name(), "/");
}

// The error carries the path as it was looked up, not as it was given. For "docs/../../etc/x" the
// first ".." cancels docs, the second stops at the root, and /etc/x remains. Lookup is
// case-sensitive, so /DOCS is missing while /docs exists.
TEST(OpenTest, MissingPathReportsTheCleanedPath) {
  SmallTree tree;
  for (const auto& [given, cleaned] : std::vector<std::pair<std::string, std::string>>{
           {"a//b/", "/a/b"}, {"/DOCS", "/DOCS"}, {"docs/../../etc/x", "/etc/x"}}) {
    auto opened = tree.fs.Open(given);
    ASSERT_FALSE(opened) << given;
    const Error& error = opened.error();
    EXPECT_TRUE(IsNotExist(error));
    EXPECT_FALSE(error == EndOfData());
    EXPECT_EQ(error.Operation(), "open");
    EXPECT_EQ(error.Path(), cleaned);
    EXPECT_EQ(error.Message(), "open " + cleaned + ": file does not exist");
  }
  EXPECT_TRUE(tree.fs.Open("docs/a.txt/")) << "a trailing slash on a file still opens it";
}

// FS::Open can only wrap the record kinds it knows. Any other EntryInfo in the table is a mistake
// in the tree, so it raises std::logic_error instead of returning an Error.
TEST(OpenTest, UnknownRecordKindIsAnInternalError) {
  struct Stray final : EntryInfo {
    bool IsDir() const override { return false; }
    TimePoint ModTime() const override { return {}; }
    std::uint32_t Mode() const override { return 0; }
    std::string_view Name() const override { return "stray"; }
    std::int64_t Size() const override { return 0; }
  } stray;
  const PathEntry paths[] = {{"/stray", &stray}};
  const FS fs{paths};
  try {
    (void)fs.Open("/stray");
    FAIL() << "no error raised";
  } catch (const std::logic_error& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("unexpected type ")) << error.what();
    // Only searched for, because the way a local type's name is spelled out differs between
    // compilers.
    EXPECT_NE(std::string(error.what()).find("Stray"), std::string::npos) << error.what();
  }
}

// A count of 0 asks for all remaining entries and reports no error even when none are left, while
// a positive count at the end gives the end of data. Both draw on one position kept by the opened
// directory.
TEST(DirTest, ListingPositionAndEndOfData) {
  SmallTree tree;
  auto dir = tree.open("/docs");
  ReaddirResult all = dir->Readdir(0);
  ASSERT_FALSE(all.error);
  ASSERT_EQ(all.entries.size(), 3u);
  EXPECT_EQ(all.entries[0], &tree.a);  // the stored records, not copies
  EXPECT_EQ(all.entries[2], &tree.empty);

  ReaddirResult again = dir->Readdir(0);
  EXPECT_TRUE(again.entries.empty());
  EXPECT_FALSE(again.error);
  ReaddirResult pastEnd = dir->Readdir(1);
  EXPECT_TRUE(pastEnd.entries.empty());
  EXPECT_EQ(pastEnd.error, EndOfData());

  // Only a seek to the start is allowed, and it starts the listing again.
  SeekResult relative = dir->Seek(0, kSeekCurrent);
  // Even a move by 0 from the current position is refused, so Seek cannot be used to ask a
  // directory for its position as it can with files.
  EXPECT_EQ(relative.position, 0);
  EXPECT_EQ(relative.error.Message(), "unsupported Seek in directory docs");
  EXPECT_TRUE(dir->Readdir(1).error == EndOfData()) << "a failed seek moved the listing";
  EXPECT_FALSE(dir->Seek(0, kSeekStart).error);
  EXPECT_EQ(dir->Readdir(0).entries.size(), 3u);

  dir->Seek(0, kSeekStart);
  EXPECT_EQ(dir->Readdir(2).entries.size(), 2u);
  // Two of three entries are taken, so asking for five yields the last one without an error. A
  // short listing is not a failure; only a call that finds nothing left reports the end.
  ReaddirResult rest = dir->Readdir(5);
  EXPECT_FALSE(rest.error);
  ASSERT_EQ(rest.entries.size(), 1u);
  EXPECT_EQ(rest.entries[0], &tree.empty);
  EXPECT_EQ(dir->Readdir(-1).entries.size(), 0u);
}

// An empty directory is at its end from the start. Operations that do not fit the kind return an
// Error naming the record and do not throw.
TEST(DirTest, EmptyDirectoryAndFailingOperations) {
  SmallTree tree;
  auto empty = tree.open("/docs/empty");
  EXPECT_FALSE(empty->Readdir(0).error);
  EXPECT_TRUE(empty->Readdir(3).error == EndOfData());

  auto root = tree.open("/");
  char buffer[8];
  ReadResult read = root->Read(buffer);
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(read.error.Message(), "cannot Read from directory /");
  EXPECT_FALSE(read.error == EndOfData());
  EXPECT_FALSE(root->Close());
  // The stored records answer these calls too, with the same messages, because the opened objects
  // pass them on to their records.
  EXPECT_EQ(tree.docs.Read(buffer).error.Message(), "cannot Read from directory docs");
  EXPECT_FALSE(tree.docs.Close());

  for (const char* path : {"/docs/a.txt", "/docs/b.txt"}) {
    auto file = tree.open(path);
    ReaddirResult listing = file->Readdir(0);
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_EQ(listing.error.Message(),
              "cannot Readdir from file " + std::string(file->Stat().Name()));
  }
  EXPECT_EQ(tree.a.Readdir(1).error.Message(), "cannot Readdir from file a.txt");
  EXPECT_EQ(tree.b.Readdir(1).error.Message(), "cannot Readdir from file b.txt");
}

// 0x1ED is octal 0755, and the directory mode also has the top bit set; files have plain 0444. A
// directory's size is 0, and a compressed file reports the length of its text, not of its gzip
// member.
TEST(InfoTest, FileInformationOfEachKind) {
  SmallTree tree;
  auto dir = tree.open("/docs");
  auto plain = tree.open("/docs/a.txt");
  auto compressed = tree.open("/docs/b.txt");
  const struct {
    const EntryInfo* info;
    bool isDir;
    std::uint32_t mode;
    std::int64_t size;
    std::string_view name;
  } cases[] = {
      {&tree.docs, true, 0x800001EDu, 0, "docs"},
      {&tree.a, false, 0444, static_cast<std::int64_t>(tree.textA.size()), "a.txt"},
      {&tree.b, false, 0444, static_cast<std::int64_t>(tree.textB.size()), "b.txt"},
      // Dir and CompressedFile answer for their records themselves.
      {dynamic_cast<const EntryInfo*>(dir.get()), true, 0x800001EDu, 0, "docs"},
      {dynamic_cast<const EntryInfo*>(compressed.get()), false, 0444,
       static_cast<std::int64_t>(tree.textB.size()), "b.txt"},
  };
  for (const auto& c : cases) {
    // The table's dynamic_casts go from OpenedFile across to EntryInfo and give null if the class
    // does not derive from both. The opened plain file does not, which is why it has no row here;
    // its information is reached through Stat.
    ASSERT_NE(c.info, nullptr) << c.name;
    EXPECT_EQ(c.info->IsDir(), c.isDir) << c.name;
    EXPECT_EQ(c.info->Mode(), c.mode) << c.name;
    EXPECT_EQ(c.info->Size(), c.size) << c.name;
    EXPECT_EQ(c.info->Name(), c.name);
    EXPECT_EQ(c.info->ModTime(), kTime) << c.name;
    EXPECT_EQ(c.info->Sys(), nullptr) << c.name;
  }
  EXPECT_EQ(&dir->Stat(), &tree.docs);
  EXPECT_EQ(&plain->Stat(), &tree.a);
  EXPECT_EQ(&compressed->Stat(), &tree.b);
  EXPECT_EQ(&tree.b.Stat(), &tree.b);
}

// A capability is found on the record and on the file opened from it alike, and the lookup gives
// null for other kinds. The plain kind carries the not-worth-compressing mark, which fits the
// generator: it stores a text plain only when its gzip member is not smaller.
TEST(InfoTest, CapabilitiesOnlyOnTheirKinds) {
  SmallTree tree;
  auto dir = tree.open("/docs");
  auto plain = tree.open("/docs/a.txt");
  auto compressed = tree.open("/docs/b.txt");

  ASSERT_NE(AsGzipBytes(tree.b), nullptr);
  EXPECT_EQ(AsGzipBytes(tree.b)->GzipBytes(), tree.memberB);
  ASSERT_NE(AsGzipBytes(*compressed), nullptr);
  // Compares the data pointers, so handing out the gzip bytes must not copy them.
  EXPECT_EQ(AsGzipBytes(*compressed)->GzipBytes().data(), tree.memberB.data());
  EXPECT_NE(AsNotWorthGzipCompressing(tree.a), nullptr);
  EXPECT_NE(AsNotWorthGzipCompressing(*plain), nullptr);

  EXPECT_EQ(AsGzipBytes(tree.a), nullptr);
  EXPECT_EQ(AsGzipBytes(*plain), nullptr);
  EXPECT_EQ(AsGzipBytes(tree.docs), nullptr);
  EXPECT_EQ(AsGzipBytes(*dir), nullptr);
  EXPECT_EQ(AsNotWorthGzipCompressing(tree.b), nullptr);
  EXPECT_EQ(AsNotWorthGzipCompressing(*compressed), nullptr);
  EXPECT_EQ(AsNotWorthGzipCompressing(tree.docs), nullptr);
  EXPECT_EQ(AsNotWorthGzipCompressing(*dir), nullptr);
}

// ---- Plain file ----

File openPlain(const FileInfo& info) { return File(info); }

// The seek cases depend on their order, since each starts where the last success ended: 2, then
// 2+3=5, then 10-1=9. From 9 a move of -10 would give -1, so it fails and the position stays 9.
// INT64_MAX from the end would overflow and is refused, not wrapped.
TEST(FileTest, ReadsAndSeeks) {
  const std::string text = "0123456789";
  const FileInfo info{"digits", kTime, text};
  File file = openPlain(info);
  char buffer[4];
  EXPECT_EQ(file.Read(buffer).count, 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Len(), 6);

  const struct {
    std::int64_t offset;
    int origin;
    std::int64_t expected;  // -1: fails, position unchanged
    const Error* error;
  } seeks[] = {
      {2, kSeekStart, 2, nullptr},         {3, kSeekCurrent, 5, nullptr},
      {-1, kSeekEnd, 9, nullptr},          {-10, kSeekCurrent, -1, &ErrSeekNegativePosition()},
      {0, 3, -1, &ErrSeekInvalidOrigin()}, {INT64_MAX, kSeekEnd, -1, &ErrSeekOutOfRange()},
      {25, kSeekStart, 25, nullptr},  // beyond the end is allowed
  };
  for (const auto& s : seeks) {
    // A seek of 0 from the current position serves as a query, here to show that a failed seek
    // moved nothing.
    const std::int64_t before = file.Seek(0, kSeekCurrent).position;
    const SeekResult result = file.Seek(s.offset, s.origin);
    if (s.error == nullptr) {
      EXPECT_FALSE(result.error) << s.offset;
      EXPECT_EQ(result.position, s.expected);
    } else {
      EXPECT_EQ(result.error, *s.error) << s.offset;
      EXPECT_EQ(file.Seek(0, kSeekCurrent).position, before);
    }
  }
  // The position is now 25 in a text of 10 bytes, and Len gives 0 instead of a negative number.
  EXPECT_EQ(file.Len(), 0);
  ReadResult past = file.Read(buffer);
  EXPECT_EQ(past.count, 0u);
  EXPECT_EQ(past.error, EndOfData());

  file.Seek(8, kSeekStart);
  // Only two bytes remain, and they come without an error. The end of data is reported by the next
  // read, unlike ReadAt, which reports it along with the short count.
  ReadResult tail = file.Read(buffer);
  EXPECT_EQ(tail.count, 2u);
  EXPECT_FALSE(tail.error);
  EXPECT_TRUE(file.Read(buffer).error == EndOfData());
  EXPECT_FALSE(file.Close());
  file.Seek(0, kSeekStart);
  EXPECT_EQ(file.Read(buffer).count, 4u) << "Close ended the reader";
}

// ReadAt takes its own offset and neither uses nor moves the shared position. An offset equal to
// the length is the end of data, while a negative one has its own error.
TEST(FileTest, ReadAtLeavesThePosition) {
  const std::string text = "0123456789";
  const FileInfo info{"digits", kTime, text};
  File file = openPlain(info);
  file.Seek(3, kSeekStart);
  char buffer[4];
  ReadResult inside = file.ReadAt(buffer, 2);
  EXPECT_EQ(inside.count, 4u);
  EXPECT_FALSE(inside.error);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  ReadResult shortRead = file.ReadAt(buffer, 8);
  EXPECT_EQ(shortRead.count, 2u);
  EXPECT_EQ(shortRead.error, EndOfData());
  EXPECT_EQ(file.ReadAt(buffer, 10).error, EndOfData());
  EXPECT_EQ(file.ReadAt(buffer, -1).error, ErrReadAtNegativeOffset());
  EXPECT_EQ(file.Seek(0, kSeekCurrent).position, 3);
}

// The text is 12 bytes, with the last rune at offsets 8 to 11. An undecodable byte reads as U+FFFD
// with size 1, so the reader moves on by one byte and picks up the next valid rune.
TEST(FileTest, BytesRunesAndStepsBack) {
  // "a", "é" (2 bytes), "€" (3 bytes), an invalid byte, a lone continuation, "𝄞" (4 bytes).
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xFF\x80\xF0\x9D\x84\x9E";
  const FileInfo info{"runes", kTime, text};
  File file = openPlain(info);
  EXPECT_EQ(file.UnreadByte(), ErrUnreadAtBeginning());
  // At position 0 the beginning error comes first, even though no rune has been read either.
  EXPECT_EQ(file.UnreadRune(), ErrUnreadAtBeginning());

  const File::Rune expected[] = {{U'a', 1},   {U'é', 2},   {U'€', 3},
                                 {0xFFFD, 1}, {0xFFFD, 1}, {U'𝄞', 4}};
  for (const File::Rune& rune : expected) {
    auto read = file.ReadRune();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, rune.value);
    EXPECT_EQ(read->size, rune.size);
  }
  EXPECT_EQ(file.ReadRune().error(), EndOfData());
  // The failed ReadRune at the end also forgot the previous rune, so there is nothing to step back
  // over.
  EXPECT_EQ(file.UnreadRune(), ErrUnreadRuneNotAfterReadRune());

  file.Seek(-4, kSeekEnd);
  ASSERT_TRUE(file.ReadRune());
  EXPECT_FALSE(file.UnreadRune());
  EXPECT_EQ(file.Len(), 4);
  EXPECT_EQ(file.UnreadRune(), ErrUnreadRuneNotAfterReadRune()) << "stepped back twice";

  // Reading a byte forgets the rune start as well: stepping back a rune is allowed only directly
  // after ReadRune. UnreadByte still works and returns to offset 8, where 0xF0 is read again.
  ASSERT_TRUE(file.ReadByte());
  EXPECT_EQ(file.UnreadRune(), ErrUnreadRuneNotAfterReadRune());
  EXPECT_FALSE(file.UnreadByte());
  EXPECT_EQ(*file.ReadByte(), 0xF0);
  file.Seek(0, kSeekEnd);
  EXPECT_EQ(file.ReadByte().error(), EndOfData());

  // Overlong forms, surrogates and truncated sequences are each one invalid byte.
  for (const std::string invalid : {"\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
    // Reset keeps only a view, so the loop's string has to live until the read is done. The last
    // case would decode to 0x110000, just above the highest code point, and is rejected like the
    // others.
    file.Reset(invalid);
    auto read = file.ReadRune();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, 0xFFFDu);
    EXPECT_EQ(read->size, 1);
  }
}

// Accepts at most the given number of bytes in each call, not in total, and returns the set
// failure whatever the count. With no failure set it can take too little silently, which WriteTo
// has to notice by itself.
struct LimitedSink final : Writer {
  LimitedSink(std::size_t accepts, Error failure = {}) : accepts(accepts), failure(failure) {}
  std::size_t accepts;
  Error failure;
  std::string received;
  WriteResult Write(std::string_view bytes) override {
    const std::size_t count = std::min(accepts, bytes.size());
    received.append(bytes.substr(0, count));
    return {count, failure};
  }
};

// The position advances by what the sink accepted, even when the write fails. After the quiet sink
// takes 3 of 10 bytes, 7 are left, and the failing sink then continues from offset 3.
TEST(FileTest, WriteToAndReset) {
  const std::string text = "0123456789";
  const FileInfo info{"digits", kTime, text};
  File file = openPlain(info);
  file.Seek(2, kSeekStart);

  LimitedSink all(100);
  File::WriteToResult written = file.WriteTo(all);
  EXPECT_EQ(written.count, 8);
  EXPECT_FALSE(written.error);
  EXPECT_EQ(all.received, "23456789");
  EXPECT_EQ(file.WriteTo(all).count, 0) << "nothing is left";

  file.Seek(0, kSeekStart);
  LimitedSink quiet(3);
  written = file.WriteTo(quiet);
  EXPECT_EQ(written.count, 3);
  EXPECT_EQ(written.error, ErrShortWrite());
  EXPECT_EQ(file.Len(), 7);

  const Error diskFull(ErrorCode::kSinkFailure, "disk full");
  LimitedSink failing(1, diskFull);
  written = file.WriteTo(failing);
  EXPECT_EQ(written.count, 1);
  EXPECT_EQ(written.error, diskFull) << "the sink's own failure wins";

  const std::string other = "xyz";
  file.Reset(other);
  EXPECT_EQ(file.Len(), 3);
  char buffer[8];
  EXPECT_EQ(std::string(buffer, file.Read(buffer).count), "xyz");
  // Reset swaps the bytes being read but not the record, so Stat still describes the first file.
  EXPECT_EQ(&file.Stat(), &info);
}

// ---- Compressed file ----

std::string readAt(OpenedFile& file, std::int64_t offset, std::size_t count) {
  // Seeks, then reads once, so the position ends at the offset plus the bytes received. The read's
  // error is dropped; callers see a failure only as a shorter string.
  file.Seek(offset, kSeekStart);
  std::string out(count, '\0');
  const ReadResult result = file.Read(std::span(out.data(), out.size()));
  out.resize(result.count);
  return out;
}

// The chunks range from single bytes to a buffer larger than the whole text, so the result must
// not depend on how reads line up with the inflater's output.
TEST(CompressedFileTest, ReadsWholeContentInAnyChunkSize) {
  SmallTree tree;
  for (const std::size_t chunk : {1u, 7u, 4096u, 200000u}) {
    auto file = tree.open("/long.txt");
    Error last;
    EXPECT_TRUE(readAll(*file, last, chunk) == tree.textLong) << chunk;
    EXPECT_EQ(last, EndOfData());
    // Reaching the end is not a stored failure, so Close reports nothing, and the reader still
    // answers afterwards.
    EXPECT_FALSE(file->Close());
    char byte;
    EXPECT_EQ(file->Read(std::span(&byte, 1)).error, EndOfData()) << "end is remembered";
  }
}

TEST(CompressedFileTest, SeeksRecordAndReadsBringTheReaderThere) {
  SmallTree tree;
  auto file = tree.open("/long.txt");
  const auto& text = tree.textLong;
  const auto size = static_cast<std::int64_t>(text.size());

  EXPECT_EQ(file->Seek(0, kSeekEnd).position, size);
  EXPECT_EQ(readAt(*file, 70000, 50), text.substr(70000, 50));  // forward past the buffer
  EXPECT_EQ(file->Seek(0, kSeekCurrent).position, 70050);
  EXPECT_EQ(readAt(*file, 0, 20), text.substr(0, 20));  // backward: restart
  // The inflater stands at 20 after the previous read, so going to 10 is another backward seek and
  // restarts too.
  EXPECT_EQ(readAt(*file, 10, 20), text.substr(10, 20));
  EXPECT_EQ(file->Seek(-30, kSeekEnd).position, size - 30);
  char buffer[100];
  ReadResult tail = file->Read(buffer);
  EXPECT_EQ(std::string(buffer, tail.count), text.substr(text.size() - 30));

  // Beyond the end: nothing and the end of data; back inside still works.
  file->Seek(size + 10, kSeekStart);
  ReadResult beyond = file->Read(buffer);
  EXPECT_EQ(beyond.count, 0u);
  EXPECT_EQ(beyond.error, EndOfData());
  EXPECT_EQ(readAt(*file, 5, 10), text.substr(5, 10));

  // A negative position reads from the first byte.
  EXPECT_EQ(file->Seek(-5, kSeekStart).position, -5);
  // The position is set from the bytes read, counted from 0 and not from -5. The count itself is
  // not fixed, because a read may return less than the buffer holds.
  ReadResult first = file->Read(buffer);
  EXPECT_EQ(std::string(buffer, first.count), text.substr(0, first.count));
  EXPECT_EQ(file->Seek(0, kSeekCurrent).position, static_cast<std::int64_t>(first.count));

  // Extreme offsets saturate instead of wrapping around to the start.
  EXPECT_EQ(file->Seek(INT64_MAX, kSeekEnd).position, INT64_MAX);
  EXPECT_EQ(file->Seek(INT64_MAX, kSeekCurrent).position, INT64_MAX);
  // The failed read leaves the position at INT64_MAX, which the next line relies on: INT64_MAX +
  // INT64_MIN is exactly -1 with no overflow. Adding INT64_MIN again would go below the range and
  // stops at INT64_MIN.
  EXPECT_EQ(file->Read(buffer).error, EndOfData());
  EXPECT_EQ(file->Seek(INT64_MIN, kSeekCurrent).position, -1);
  EXPECT_EQ(file->Seek(INT64_MIN, kSeekCurrent).position, INT64_MIN);
}

TEST(CompressedFileTest, InvalidOriginIsAnInternalError) {
  SmallTree tree;
  auto file = tree.open("/docs/b.txt");
  EXPECT_THROW(
      {
        try {
          // The message is checked in the inner handler and the exception thrown on, so that
          // EXPECT_THROW can still check its type.
          file->Seek(0, 7);
        } catch (const std::logic_error& error) {
          EXPECT_STREQ(error.what(), "invalid whence value: 7");
          throw;
        }
      },
      std::logic_error);
}

// A tree of one compressed file whose member is given.
struct DamagedTree {
  // Callers give the member and the size; the record, table and file system are then built from
  // them in declaration order, so these two must stay first.
  std::string member;
  std::int64_t size;
  CompressedFileInfo info{"damaged.txt", kTime, member, size};
  const PathEntry paths[1] = {{"/damaged.txt", &info}};
  FS fs{paths};
};

// Damage inside the deflate data is kept by the decompressor and returned again by Close. A wrong
// checksum shows only once all the data has been inflated, and Close does not report it, hence the
// separate flag for each case.
TEST(CompressedFileTest, DamagedMembersFailWithoutCrashing) {
  const std::string text = longText();
  const std::string good = gzipMember(text);
  const auto size = static_cast<std::int64_t>(text.size());
  const struct {
    const char* what;
    std::string member;
    bool failureInClose;
  } cases[] = {
      {"body",
       [&] {
         // Twenty bytes in the middle are altered, so the header stays readable and some text
         // comes out before the failure.
         std::string m = good;
         for (std::size_t i = m.size() / 2; i < m.size() / 2 + 20; ++i)
           m[i] = static_cast<char>(m[i] ^ 0x5a);
         return m;
       }(),
       true},
      {"truncated", good.substr(0, good.size() / 2), true},
      {"checksum",
       [&] {
         std::string m = good;
         // The trailer is the last 8 bytes: four of CRC-32, then four of length. The sixth byte
         // from the end therefore lies in the CRC, and flipping one bit leaves the deflate data
         // intact.
         m[m.size() - 6] = static_cast<char>(m[m.size() - 6] ^ 1);
         return m;
       }(),
       false},
  };
  for (const auto& c : cases) {
    DamagedTree tree{c.member, size};
    auto file = std::move(*tree.fs.Open("/damaged.txt"));
    Error last;
    const std::string read = readAll(*file, last, 4096);
    EXPECT_EQ(last.CodeAs<ErrorCode>(), ErrorCode::kCorrupt) << c.what << ": " << last.Message();
    EXPECT_GT(read.size(), 0u) << c.what << ": the bytes before the damage are handed out";
    EXPECT_EQ(static_cast<bool>(file->Close()), c.failureInClose) << c.what;
    if (c.failureInClose) {
      EXPECT_EQ(file->Close(), last) << c.what;
    }

    // Skipping over the damage fails with no bytes and leaves the position where it was.
    auto skipping = std::move(*tree.fs.Open("/damaged.txt"));
    // Seeking only records the target, so it is the read below that inflates everything before the
    // last byte and runs into the damage.
    skipping->Seek(size - 1, kSeekStart);
    char byte;
    ReadResult result = skipping->Read(std::span(&byte, 1));
    EXPECT_EQ(result.error.CodeAs<ErrorCode>(), ErrorCode::kCorrupt) << c.what;
    if (c.failureInClose) {
      EXPECT_EQ(result.count, 0u) << c.what;
      EXPECT_EQ(skipping->Seek(0, kSeekCurrent).position, size - 1) << c.what;
    } else {
      EXPECT_EQ(result.count, 1u) << "the checksum fails only with the last byte";
    }
    // A seek back restarts cleanly.
    EXPECT_EQ(readAt(*skipping, 0, 10), text.substr(0, 10)) << c.what;
  }
}

// Opening reads the gzip header at once, so these fail in Open and not in the first read. The
// first member has the wrong leading bytes; the second starts correctly but ends after 3 of the
// header's 10 fixed bytes.
TEST(CompressedFileTest, UnreadableHeaderIsAnInternalError) {
  for (const std::string& member : {std::string("not gzip at all"), std::string("\x1f\x8b\x08")}) {
    DamagedTree tree{member, 10};
    try {
      (void)tree.fs.Open("/damaged.txt");
      FAIL() << "no error raised";
    } catch (const std::logic_error& error) {
      EXPECT_TRUE(std::string(error.what())
                      .starts_with("unexpected error reading own gzip compressed bytes: "))
          << error.what();
    }
  }
}

// Each open has its own inflater and position over the same stored bytes. Reading the second file
// from the start must not disturb the first, which goes on at 50010.
TEST(CompressedFileTest, OpensAreIndependent) {
  SmallTree tree;
  auto first = tree.open("/long.txt");
  auto second = tree.open("/long.txt");
  EXPECT_EQ(readAt(*first, 50000, 10), tree.textLong.substr(50000, 10));
  EXPECT_EQ(readAt(*second, 0, 10), tree.textLong.substr(0, 10));
  char buffer[10];
  EXPECT_EQ(std::string(buffer, first->Read(buffer).count), tree.textLong.substr(50010, 10));
}

}  // namespace
}  // namespace templates
