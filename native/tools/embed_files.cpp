// Build-time tool: turns a manifest of "<served path>\t<file on disk>" lines
// into one C++ source holding every file's bytes and a table sorted by path.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string served_path;
  std::string disk_path;
};

std::string escape_for_literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_files <manifest> <output.cpp>\n";
    return 2;
  }
  std::ifstream manifest(argv[1]);
  if (!manifest) {
    std::cerr << "embed_files: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Entry> entries;
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty()) continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) {
      std::cerr << "embed_files: bad manifest line: " << line << "\n";
      return 1;
    }
    entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.served_path < b.served_path; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].served_path == entries[i - 1].served_path) {
      std::cerr << "embed_files: two files would be served as " << entries[i].served_path << "\n";
      return 1;
    }
  }

  std::ostringstream out;
  out << "// Generated at build time. Do not edit.\n"
         "#include \"host/embedded_files.h\"\n\n"
         "namespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::ifstream file(entries[i].disk_path, std::ios::binary);
    if (!file) {
      std::cerr << "embed_files: cannot read " << entries[i].disk_path << "\n";
      return 1;
    }
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    out << "const unsigned char file_" << i << "[] = {";
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (k % 32 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) << ",";
    }
    out << "0};\n";
    out << "constexpr std::size_t size_" << i << " = " << bytes.size() << ";\n";
  }
  out << "const zarn::host::EmbeddedFile table[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "  {\"" << escape_for_literal(entries[i].served_path) << "\", file_" << i << ", size_" << i
        << "},\n";
  }
  if (entries.empty()) out << "  {\"\", nullptr, 0},\n";
  out << "};\n}  // namespace\n\n"
         "namespace zarn::host {\n"
         "EmbeddedFileTable embedded_web_files() {\n"
         "  return EmbeddedFileTable(table, "
      << entries.size()
      << ");\n"
         "}\n"
         "}  // namespace zarn::host\n";

  std::string text = out.str();
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << text;
  // Most of the bytes reach the file only when the stream is flushed on close.
  output.close();
  if (!output) {
    std::cerr << "embed_files: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
