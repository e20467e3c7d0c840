/*
 * Converts between the text forms in the XML and the values the program works with: escaped text,
 * path URLs, numbers, and frame counts against nanoseconds. The parsers trim their input and
 * return nothing unless the whole text reads, which leaves the choice of a default to the caller.
 * The two path functions split the work between segment-wise percent-encoding and a decoder that
 * falls back to the raw text. Rates are a whole timebase plus an ntsc flag that scales it by
 * 1000/1001, and both time conversions work in 128 bits. Nothing here keeps state between calls.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/text/sanitize.h"
#include "src/dynamic/xmeml/xmeml.h"

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

// Characters XML 1.0 cannot carry at all.
bool _xml_forbidden(uint32_t cp) {
  if (cp < 0x20) return cp != 0x09 && cp != 0x0A && cp != 0x0D;
  return cp == 0xFFFE || cp == 0xFFFF;
}

std::string_view _trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

int _hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Besides the usual two hex digits, "%%" is read as one percent sign. On false the output holds
// only the part decoded so far, so the caller has to replace it.
bool _percent_decode(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '%') {
      out->push_back('%');
      i++;
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = _hex_value(s[i + 1]);
    int lo = _hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back((char)(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

std::string xmeml_escape(std::string_view text) {
  const uint8_t* p = (const uint8_t*)text.data();
  int64_t n = (int64_t)text.size();
  std::string out;
  out.reserve(text.size() + 16);
  for (int64_t at = 0; at < n;) {
    uint32_t cp = 0;
    int32_t width = text_utf8_decode(p, n, at, &cp);
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // a byte that is not UTF-8 decodes as U+FFFD of width 1
        if (_xml_forbidden(cp) || (cp == 0xFFFD && width != 3)) out += REPLACEMENT;
        else out.append((const char*)p + at, (size_t)width);
    }
    at += width;
  }
  return out;
}

std::string xmeml_local_to_pathurl(std::string_view path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out = "file://localhost";
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') end++;
    if (end > begin) {
      out.push_back('/');
      const uint8_t* p = (const uint8_t*)path.data();
      for (int64_t at = (int64_t)begin; at < (int64_t)end;) {
        uint32_t cp = 0;
        // Decoding stops at the end of the segment, so a cut-off sequence cannot swallow the
        // separator.
        int32_t width = text_utf8_decode(p, (int64_t)end, at, &cp);
        bool unreserved = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
                          cp == '-' || cp == '.' || cp == '_' || cp == '~';
        if (unreserved) {
          out.push_back((char)cp);
        } else {
          // U+FFFD stands for a byte that is not UTF-8
          const uint8_t* bytes = p + at;
          int32_t count = width;
          if (cp == 0xFFFD && width != 3) {
            bytes = (const uint8_t*)REPLACEMENT;
            count = 3;
          }
          for (int32_t k = 0; k < count; k++) {
            out.push_back('%');
            out.push_back(HEX[bytes[k] >> 4]);
            out.push_back(HEX[bytes[k] & 15]);
          }
        }
        at += width;
      }
    }
    begin = end + 1;
  }
  return out;
}

std::string xmeml_pathurl_to_local(std::string_view url) {
  std::string_view rest = url;
  bool prefixed = true;
  if (rest.substr(0, 17) == "file://localhost/") rest.remove_prefix(17);
  else if (rest.substr(0, 8) == "file:///") rest.remove_prefix(8);
  else if (rest.substr(0, 7) == "file://") rest.remove_prefix(7);
  else prefixed = false;
  std::string out;
  if (!_percent_decode(rest, &out)) out.assign(rest);
  if (prefixed && (out.empty() || out[0] != '/') && !(out.size() >= 2 && out[1] == ':')) out = '/' + out;
  // Runs after decoding, so a backslash written as %5C is turned as well.
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::optional<int64_t> xmeml_parse_int(std::string_view text) {
  std::string_view s = _trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A zero not followed by a prefix letter is an ordinary digit, so "012" is 12 and not octal. The
  // sign comes before the prefix: "-0x1F" gives -31.
  if (s.size() >= 3 && s[0] == '0') {
    switch (s[1]) {
      case 'b': base = 2; break;
      case 'o': base = 8; break;
      case 'd': base = 10; break;
      case 'z': base = 12; break;
      case 'x': base = 16; break;
      default: base = 0;
    }
    if (base) s.remove_prefix(2);
    else base = 10;
  }
  // Accumulated as a negative number so that the most negative value fits.
  int64_t value = 0;
  bool digits = false;
  for (char c : s) {
    if (c == '_') continue;
    int d = _hex_value(c);
    if (c >= 'g' && c <= 'z') d = c - 'a' + 10;
    if (c >= 'G' && c <= 'Z') d = c - 'A' + 10;
    if (d < 0 || d >= base) return std::nullopt;
    // Tests before multiplying whether value * base - d would pass the minimum. The division
    // truncates towards zero, which for these negative numbers is exactly the smallest value that
    // still fits.
    if (value < (INT64_MIN + d) / base) return std::nullopt;
    value = value * base - d;
    digits = true;
  }
  if (!digits) return std::nullopt;
  if (!negative) {
    // The minimum has no positive counterpart in 64 bits, so 9223372036854775808 reads only with a
    // minus sign.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<double> xmeml_parse_number(std::string_view text) {
  std::string_view s = _trim(text);
  if (s.empty()) return std::nullopt;
  // std::from_chars does not accept a leading plus sign.
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // std::from_chars also reads "inf" and "nan", which would get past the clamps of the callers.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Tries a whole rate first, then one slowed by 1000/1001. 30000/1001 is 29.97, too far from 30,
// but times 1.001 it is 30, so the result is 30 with ntsc. A rate that fits neither, such as 12.5,
// is rounded to 13 without it. An invalid fraction gives 60.
Xmeml_Rate xmeml_rate_of(int32_t num, int32_t den) {
  if (num < 1 || den < 1) return {60, false};
  double f = (double)num / (double)den;
  int64_t n = (int64_t)(f + 0.5);
  if (std::fabs(f - (double)n) < 0.002) return {std::max<int64_t>(n, 1), false};
  double g = f * 1001.0 / 1000.0;
  int64_t n2 = (int64_t)(g + 0.5);
  if (std::fabs(g - (double)n2) < 0.005) return {std::max<int64_t>(n2, 1), true};
  return {std::max<int64_t>(n, 1), false};
}

int64_t xmeml_ns_to_frames(int64_t ns, int64_t timebase, bool ntsc) {
  if (timebase < 1) return 0;
  // The product needs 128 bits: 100 hours in nanoseconds times 30000 is about 1.08e19, beyond the
  // 64-bit range.
  __int128 r = ntsc ? (__int128)timebase * 1000 : timebase;
  __int128 m = ntsc ? 1001 : 1;
  __int128 v = ((__int128)ns * r + m * 500'000'000) / (m * 1'000'000'000);
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return (int64_t)v;
}

int64_t xmeml_frames_to_ns(int64_t frames, int64_t timebase, bool ntsc) {
  __int128 d = ntsc ? (__int128)timebase * 1000 : timebase;
  __int128 m = ntsc ? (__int128)1'001'000'000'000 : 1'000'000'000;
  if (d < 1) return 0;
  // Adding half the divisor rounds to the nearest: one frame at 30 ntsc is 33366666.67 ns and
  // becomes 33366667.
  __int128 v = ((__int128)frames * m + d / 2) / d;
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return (int64_t)v;
}
