/*
 * Parses an absolute web address the way browsers do and writes it back in normal form.
 * parse_web_address decodes the bytes to code points, strips stray white space and drives a state
 * machine that fills a WebAddress one character at a time; with no base to resolve against, text
 * without a scheme fails. Each part is percent-encoded as it is stored, so serialize only joins
 * the parts. Hosts go through parse_host, which picks IPv6, IPv4, a domain name or an opaque host.
 * Failure at any step is an empty optional, never a half-filled address.
 */
#include "whatwg_url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>

namespace zarn {

namespace {

using CodePoints = std::u32string;
// Marks the end of input. Decoded text cannot contain it, since decode_utf8 emits nothing above
// 0x10FFFF.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// UTF-8 in and out.

CodePoints decode_utf8(std::string_view bytes) {
  // Never fails: malformed input becomes U+FFFD. The lead byte gives the number of continuation
  // bytes, and the value 4 stands for a byte that cannot start a character.
  CodePoints out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    char32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    // The bounds test comes before the loop below, so a sequence cut off by the end of the text is
    // never read past it.
    bool ok = extra < 4 && i + extra < bytes.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // The smallest code point each length may carry; a lower one is an overlong form, such as C0
    // 80 for zero. The table has no entry for 4, so `ok` must be tested before it is indexed.
    static constexpr std::array<char32_t, 4> kMin{0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);  // one replacement per bad lead byte
      ++i;
      continue;
    }
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

// Splits the code point into groups of six bits behind a lead byte: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(const CodePoints& text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// ---------------------------------------------------------------------------
// Character classes and percent-encoding.

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first; any other character gives a meaningless number.
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Which characters must be escaped depends on the part of the address they stand in.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Controls, DEL and everything beyond ASCII are in every set, so output that has passed through
// percent_encode is printable ASCII. The larger sets build on smaller ones: userinfo contains
// path, which contains query. No set holds '%', which keeps escapes already in the input from
// being encoded twice.
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query: return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path: return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Escapes the UTF-8 bytes, not the code point: a space in a path gives %20, and U+00E9 gives
// %C3%A9.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

// A '%' without two hex digits after it is kept as it stands. The text is read once, so %2541
// gives %41 and not A. The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// These schemes get stricter rules in the parser: a backslash counts as a slash, the host is
// treated as a domain name, and the path always has at least one segment.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// No value for `file` and for schemes outside this list, so a port given with such a scheme is
// never dropped as the default.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Characters that would change where the host ends, or how the address splits, if they were
// written back inside it.
bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused here because a domain has already been percent-decoded once when this test runs.
bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---------------------------------------------------------------------------
// Hosts.

std::optional<std::string> parse_ipv6(const CodePoints& input) {
  // Takes the text between the brackets and answers the shortened form with its brackets. `piece`
  // is the next of eight 16-bit slots to fill; `compress` is the slot just after the "::", if one
  // was seen.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  if (at(p) == ':') {
    // A leading colon is only valid as the first half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress) return std::nullopt;
      ++p;
      // The "::" itself takes up a slot, so it stands for at least one zero piece.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != kEof && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them again
      // as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two slots, so it must start at slot 6 or earlier.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (at(p) != kEof && is_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A number in the tail may not have a leading zero: 0 is accepted, 01 is not.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a slot: 1.2 is stored as 0x0102, and the slot is complete
        // after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece or by the second colon of "::".
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialised with the first longest run of two or more zero pieces compressed.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // At the start both colons are needed; later on, the piece before has already written the
      // first.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece_text;
    std::uint16_t v = address[i];
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece_text;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One dotted part of an IPv4 address: decimal, octal with a leading 0, or
// hex with 0x. Large values saturate: they fail later all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, but a bare 0x is one and counts as 0.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_hex(static_cast<unsigned char>(c))) {
      digit = hex_value(static_cast<unsigned char>(c));
    } else if (radix == 10 && is_digit(static_cast<unsigned char>(c))) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap lies above the largest limit parse_ipv4 allows, 2^32, so a capped value is still
    // refused there; it also keeps the next multiplication within 64 bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Answers at least one part, even for empty text, so callers may use back() at once. A trailing
// dot gives an empty last part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. A last part of
// digits alone counts even when it is not a valid number: a.09 is sent to parse_ipv4 and fails
// there instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts; the last one fills all the bytes the others leave. For 0x7f.1 the
// numbers are 127 and 1, the limit for the last is 2^24, and the result is 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// UTS #46 processing as browsers apply it: no hyphen or DNS-length checks,
// bidi and joiner checks on, non-transitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII without an "xn--" label only needs lower-casing. An "xn--" label carries encoded
  // Unicode, so it takes the full route below and is validated there.
  bool plain = true;
  for (unsigned char c : domain) {
    if (c >= 0x80) plain = false;
  }
  if (plain) {
    std::string lower;
    for (char c : domain) lower += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    bool ace = false;
    for (auto label : split_dots(lower)) ace = ace || label.starts_with("xn--");
    if (!ace) return lower;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Opened on first use and kept for the life of the process. If opening fails, the null stays,
  // and every name that needs this route is refused.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return std::nullopt;
  status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU answers the length it needs, so a second call with that size is enough.
    // Status and info are reset because both still hold the first call's result.
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports these conditions whatever the options say, so they are masked out here; any other
  // error refuses the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // A name can map to nothing at all, for example one made only of soft hyphens.
  if (out.empty()) return std::nullopt;
  return out;
}

// `special` selects domain handling; other schemes keep an opaque host that is only escaped, with
// its case unchanged and possibly empty. Brackets mean IPv6 for both.
std::optional<std::string> parse_host(const CodePoints& input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (char32_t c : input) {
      if (forbidden_host(c)) return std::nullopt;
      percent_encode(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  // Percent-decoding comes before the domain mapping, so an escaped letter is treated like a typed
  // one.
  CodePoints domain = decode_utf8(percent_decode(encode_utf8(input)));
  auto ascii = domain_to_ascii(encode_utf8(domain));
  if (!ascii) return std::nullopt;
  // Checked after decoding and mapping, since either can produce a separator: a%2Fb turns into a/b
  // and is refused here.
  for (unsigned char c : *ascii) {
    if (forbidden_domain(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// Paths.

bool equals_ignoring_case(const CodePoints& text, std::string_view ascii) {
  // Only `text` is lower-cased, so `ascii` must be given in lower case.
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

bool single_dot(const CodePoints& s) { return equals_ignoring_case(s, ".") || equals_ignoring_case(s, "%2e"); }
// The escaped spellings count as dots too, because percent_encode leaves %2e as it is; without
// them such a segment would stay in the path unresolved.
bool double_dot(const CodePoints& s) {
  return equals_ignoring_case(s, "..") || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}
// Accepts '|' in place of ':'. The parser rewrites it before storing the segment, which is why
// normalized_drive_letter looks for ':' only.
bool windows_drive_letter(const CodePoints& s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

void shorten_path(WebAddress& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && normalized_drive_letter(url.segments[0])) return;
  if (!url.segments.empty()) url.segments.pop_back();
}

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

bool WebAddress::special() const { return is_special_scheme(scheme); }

// Every segment brings its own leading slash: no segments give empty text, and one empty segment
// gives "/".
std::string WebAddress::path() const {
  if (opaque_path) return opaque;
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string WebAddress::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
    // Without a host, a path that begins with an empty segment would start with "//" and be read
    // back as a host. The "/." prevents that, and parsing drops it again as a single-dot segment.
    out += "/.";
  }
  out += path();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// Each pass of the loop handles one character in the current state. A state that wants the next
// one to see the same character steps `p` back, which the loop's own increment cancels.
std::optional<WebAddress> parse_web_address(std::string_view raw) {
  CodePoints all = decode_utf8(raw);
  std::size_t begin = 0, end = all.size();
  while (begin < end && is_c0_or_space(all[begin])) ++begin;
  while (end > begin && is_c0_or_space(all[end - 1])) --end;
  // Tabs and line breaks are dropped wherever they stand, even inside the scheme, before any state
  // sees the text.
  CodePoints input;
  for (std::size_t i = begin; i < end; ++i) {
    if (all[i] != 0x09 && all[i] != 0x0A && all[i] != 0x0D) input.push_back(all[i]);
  }

  enum class State {
    scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
    authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
  };
  WebAddress url;
  State state = State::scheme_start;
  CodePoints buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::string query_bytes;

  for (std::size_t p = 0;; ++p) {
    const char32_t c = p < input.size() ? input[p] : kEof;
    auto remaining_starts_with = [&](char32_t next) { return p + 1 < input.size() && input[p + 1] == next; };
    // Computed before the switch, so it is still false in the pass that completes the scheme; that
    // branch has to ask url.special() again.
    const bool special = url.special();
    const bool ends_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    // A slash (either kind) moves on to `next`; anything else starts the path.
    auto slash_or_path = [&](State next) {
      if (c == '/' || c == '\\') {
        state = next;
      } else {
        state = State::path;
        --p;
      }
    };
    // '?' starts the query and '#' the fragment; true when c was one of them.
    auto query_or_fragment = [&]() {
      // Sets the optional to empty text before the state that writes through it, so a bare "?" is
      // kept as an empty query.
      if (c == '?') {
        url.query = "";
        state = State::query;
      } else if (c == '#') {
        url.fragment = "";
        state = State::fragment;
      }
      return c == '?' || c == '#';
    };
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base to resolve against
        }
        break;
      case State::scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = encode_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            // No slash after the colon, as in mailto:x, means the rest is one opaque text without
            // segments.
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            // Only the first colon separates name and password; later ones are escaped into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (ends_authority) {
          // Credentials must be followed by a host.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::host:
        // Inside brackets a colon is part of an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::port;
        } else if (ends_authority) {
          --p;
          // Other schemes may have an empty host.
          if (special && buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::port:
        if (c != kEof && is_digit(c)) {
          buffer.push_back(c);
        } else if (ends_authority) {
          // A colon without digits is accepted and leaves the port unset.
          if (!buffer.empty()) {
            long value = 0;
            for (char32_t d : buffer) {
              value = value * 10 + static_cast<long>(d - '0');
              // Tested after each digit, so a long run of digits cannot overflow `value`.
              if (value > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == static_cast<int>(value)) {
              url.port.reset();
            } else {
              url.port = static_cast<int>(value);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.scheme = "file";
        url.host = "";
        slash_or_path(State::file_slash);
        break;
      case State::file_slash:
        slash_or_path(State::file_host);
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;  // the buffer starts the path
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            // localhost and no host mean the same for a file address; both are stored as empty
            // text.
            url.host = *host == "localhost" ? std::string() : *host;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!query_or_fragment() && c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path(url);
            // A dot segment at the end leaves a trailing slash: /a/b/.. gives /a/ and /a/. gives
            // /a/. When a slash follows, the next segment takes that place.
            if (!slash) url.segments.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.segments.emplace_back();
          } else if (!single_dot(buffer)) {
            // Only the first segment can be a drive letter.
            if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            std::string segment;
            for (char32_t b : buffer) segment += static_cast<char>(b);  // already encoded: ASCII only
            url.segments.push_back(std::move(segment));
          }
          buffer.clear();
          query_or_fragment();
        } else {
          std::string encoded;
          percent_encode(encoded, c, EncodeSet::path);
          for (unsigned char b : encoded) buffer.push_back(b);
        }
        break;
      case State::opaque_path:
        if (!query_or_fragment() && c != kEof) percent_encode(url.opaque, c, EncodeSet::c0_control);
        break;
      case State::query:
        if (c == kEof || c == '#') {
          // The query is collected raw and escaped in one go at its end; special schemes also
          // escape the single quote.
          for (char32_t b : buffer) {
            percent_encode(*url.query, b, special ? EncodeSet::special_query : EncodeSet::query);
          }
          buffer.clear();
          if (c == '#') query_or_fragment();
        } else {
          buffer.push_back(c);
        }
        break;
      case State::fragment:
        if (c != kEof) percent_encode(*url.fragment, c, EncodeSet::fragment);
        break;
    }
    // `c` was read before a state could step back, so `p` is tested as well: when the end of input
    // has been handed on to another state, the loop must run again.
    if (c == kEof && p >= input.size()) break;
  }
  return url;
}

}  // namespace zarn
