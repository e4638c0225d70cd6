// Embeds the template catalogue: walks the source tree, holds each text as one gzip member when
// that is smaller than the text, and writes the whole tree as constant data in C++ source.
//
// Usage: korvanta-templates-generator CATALOGUE_DIR OUTPUT_FILE
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/files/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct Record {
  std::string path;  // absolute, slash-separated, "/" for the root
  std::string name;
  bool isDir = false;
  std::string text;                   // files: the source text
  std::string member;                 // files held compressed: the gzip member
  std::vector<std::size_t> children;  // directories: indices, in name order
  std::int64_t modTime = 0;           // nanoseconds since the epoch, UTC
};

constexpr std::int64_t nanosecondsSinceEpoch(sys_days day, seconds timeOfDay,
                                             std::int64_t fraction) {
  return duration_cast<nanoseconds>(day.time_since_epoch() + timeOfDay).count() + fraction;
}

// The catalogue was written out at one moment; only the workspace shell changed later.
const std::int64_t kWrittenAt = nanosecondsSinceEpoch(sys_days{2023y / 6 / 16}, 8h + 40min + 3s, 0);
const std::int64_t kWorkspaceChangedAt =
    nanosecondsSinceEpoch(sys_days{2023y / 11 / 21}, 10h + 25min + 7s, 0);
constexpr std::int64_t kFirstFraction = 927947649;
constexpr std::int64_t kLastFraction = 964631465;
const std::map<std::string, std::int64_t> kFixedTimes = {
    {"/", kWrittenAt + 941646399},
    {"/saas", kWrittenAt + 964210088},
    {"/saas/workspace", kWorkspaceChangedAt + 738514906},
    {"/saas/workspace/workspace.html", kWorkspaceChangedAt + 738691017},
};

// Depth first, each directory before its children, children in byte order of their names.
bool walk(const fs::path& source, std::vector<Record>& records, std::size_t index) {
  std::vector<std::pair<std::string, fs::directory_entry>> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(source, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;  // editor and system leftovers
    if (!entry.is_directory() && !entry.is_regular_file()) continue;
    children.emplace_back(name, entry);
  }
  if (error) {
    std::cerr << "cannot list " << source << ": " << error.message() << "\n";
    return false;
  }
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, entry] : children) {
    Record record;
    record.path = (records[index].path == "/" ? "" : records[index].path) + "/" + name;
    record.name = name;
    record.isDir = entry.is_directory();
    if (!record.isDir) {
      auto text = files::ReadAll(entry.path().string());
      if (!text) {
        std::cerr << text.error().Message() << "\n";
        return false;
      }
      record.text = std::move(*text);
    }
    records.push_back(std::move(record));
    const std::size_t child = records.size() - 1;
    records[index].children.push_back(child);
    if (records[child].isDir && !walk(entry.path(), records, child)) return false;
  }
  return true;
}

// One gzip member at the highest level: header 1f 8b 08, no flags, time 0, extra flags 2,
// system 255, then the deflate body, CRC-32 and length.
bool compress(libdeflate_compressor* compressor, const std::string& text, std::string& member) {
  member.resize(libdeflate_gzip_compress_bound(compressor, text.size()));
  const std::size_t size =
      libdeflate_gzip_compress(compressor, text.data(), text.size(), member.data(), member.size());
  if (size < 18) return false;
  member.resize(size);
  const unsigned char expected[10] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 2, 255};
  return std::equal(std::begin(expected), std::end(expected),
                    reinterpret_cast<const unsigned char*>(member.data()));
}

void assignTimes(std::vector<Record>& records) {
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (const auto fixed = kFixedTimes.find(records[i].path); fixed != kFixedTimes.end()) {
      records[i].modTime = fixed->second;
    } else {
      others.push_back(i);
    }
  }
  // The rest spread evenly over the stated range of fractions, in writing order.
  const auto span = kLastFraction - kFirstFraction;
  for (std::size_t k = 0; k < others.size(); ++k) {
    const auto step = others.size() > 1 ? span * static_cast<std::int64_t>(k) /
                                              static_cast<std::int64_t>(others.size() - 1)
                                        : 0;
    records[others[k]].modTime = kWrittenAt + kFirstFraction + step;
  }
}

std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
      line += 2;
    } else if (c == '\n') {
      out += "\\n";
      line += 2;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
      ++line;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
      line += 4;
    }
    if (c == '\n' || line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  out += "\"";
  return out;
}

std::string timePoint(std::int64_t nanoseconds) {
  return "TimePoint{std::chrono::nanoseconds{" + std::to_string(nanoseconds) + "LL}}";
}

std::string generate(const std::vector<Record>& records) {
  std::ostringstream out;
  out << "// Generated from the catalogue sources by korvanta-templates-generator; do not edit.\n"
      << "#include <algorithm>\n\n#include \"pkg/templates/fs_generated.h\"\n\n"
      << "namespace templates {\nnamespace {\n\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (record.isDir) continue;
    const std::string& held = record.member.empty() ? record.text : record.member;
    out << "// " << record.path << "\nconstexpr std::string_view kBytes" << i << "{\n    "
        << literal(held) << ",\n    " << held.size() << "};\n";
  }
  out << "\n";
  // Children before their parents, so every entry list names records already defined.
  std::vector<std::size_t> order;
  const auto postOrder = [&](auto&& self, std::size_t index) -> void {
    for (const std::size_t child : records[index].children) self(self, child);
    order.push_back(index);
  };
  postOrder(postOrder, 0);
  for (const std::size_t i : order) {
    const Record& record = records[i];
    const std::string name = literal(record.name);
    const std::string time = timePoint(record.modTime);
    if (record.isDir) {
      std::string entries = "{}";
      if (!record.children.empty()) {
        out << "constexpr const EntryInfo* kEntries" << i << "[] = {";
        for (std::size_t k = 0; k < record.children.size(); ++k) {
          out << (k == 0 ? "" : ", ") << "&kRecord" << record.children[k];
        }
        out << "};\n";
        entries = "kEntries" + std::to_string(i);
      }
      out << "constexpr DirInfo kRecord" << i << "{" << name << ", " << time << ", " << entries
          << "};\n";
    } else if (record.member.empty()) {
      out << "constexpr FileInfo kRecord" << i << "{" << name << ", " << time << ", kBytes" << i
          << "};\n";
    } else {
      out << "constexpr CompressedFileInfo kRecord" << i << "{" << name << ", " << time
          << ", kBytes" << i << ", " << record.text.size() << "};\n";
    }
  }
  std::vector<std::size_t> byPath(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) byPath[i] = i;
  std::sort(byPath.begin(), byPath.end(),
            [&](std::size_t a, std::size_t b) { return records[a].path < records[b].path; });
  out << "\nconstexpr PathEntry kPaths[] = {\n";
  for (const std::size_t i : byPath) {
    out << "    {" << literal(records[i].path) << ", &kRecord" << i << "},\n";
  }
  out << "};\n"
      << "static_assert(std::ranges::is_sorted(kPaths, {}, &PathEntry::path));\n\n"
      << "}  // namespace\n\n"
      << "constinit const FS TemplateFS{kPaths};\n\n"
      << "}  // namespace templates\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: korvanta-templates-generator CATALOGUE_DIR OUTPUT_FILE\n";
    return 2;
  }
  std::vector<Record> records(1);
  records[0].path = "/";
  records[0].name = "/";
  records[0].isDir = true;
  if (!walk(argv[1], records, 0)) return 1;

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
  if (compressor == nullptr) {
    std::cerr << "cannot start the compressor\n";
    return 1;
  }
  bool compressedAll = true;
  for (Record& record : records) {
    if (record.isDir) continue;
    std::string member;
    if (!compress(compressor, record.text, member)) {
      std::cerr << "cannot compress " << record.path << "\n";
      compressedAll = false;
      break;
    }
    // Held compressed only when the member is smaller than the text.
    if (member.size() < record.text.size()) record.member = std::move(member);
  }
  libdeflate_free_compressor(compressor);
  if (!compressedAll) return 1;
  assignTimes(records);

  // Written beside the target and renamed, so a failed run never leaves half a source file.
  const fs::path output = argv[2];
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << generate(records);
    if (!out.flush()) {
      std::cerr << "cannot write " << temporary << "\n";
      return 1;
    }
  }
  std::error_code error;
  fs::rename(temporary, output, error);
  if (error) {
    std::cerr << "cannot write " << output << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
