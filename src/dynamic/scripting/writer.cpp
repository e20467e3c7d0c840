// Compact JSON writing of reply values and the type expressions of the listings.

#include <charconv>
#include <cmath>
#include <cstring>

#include "src/dynamic/scripting/scripting.h"

namespace {

// Length of the valid UTF-8 character at `s[i]`, 0 when the bytes there are not one.
size_t _utf8_length(std::string_view s, size_t i) {
  // The euro sign E2 82 AC shows the path: the lead byte gives n = 3 and cp = 0x02, the next byte
  // makes it 0x82, the last one 0x20AC.
  uint8_t c = (uint8_t)s[i];
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and lead bytes from F5 up would exceed U+10FFFF, so
  // they fall through to 0 with the stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  // A character cut off by the end of the text is not valid, and this test also keeps the loop
  // below inside the view.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    uint8_t b = (uint8_t)s[i + k];
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  // Three bytes must not hold a value that fits in two, nor a surrogate: ED A0 80 decodes to
  // 0xD800 and is refused. Two-byte forms need no such test, since a lead byte of C2 or more
  // already gives at least 0x80.
  if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return n;
}

const char HEX[] = "0123456789abcdef";

// A byte that a JSON string holds as it is.
bool _plain_ascii(uint8_t c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

template <typename F>
void _write_float(Script_Text* out, F value) {
  // JSON has no spelling for infinity or NaN, so both become null.
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char buffer[64];
  F magnitude = std::fabs(value);
  // Ordinary magnitudes are written without an exponent: 0.5 gives "0.5", while 1e21 gives
  // "1e+21". Zero is named apart because it lies below the lower bound. The limits also keep the
  // fixed form well within the 64 bytes.
  bool plain = magnitude == 0 || (magnitude >= (F)1e-6 && magnitude < (F)1e21);
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                         plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string_view text(buffer, (size_t)(r.ptr - buffer));
  out->append(text);
  // A whole number such as 3 comes out of to_chars as "3"; the added ".0" keeps it recognisable as
  // a floating-point value. Text with an exponent is left as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out->append(".0");
}

// The wider values are copied with memcpy, so `p` need not be aligned. A width other than 1, 2 or
// 4 reads eight bytes.
uint64_t _read_unsigned(const void* p, uint8_t width) {
  switch (width) {
    case 1: return *(const uint8_t*)p;
    case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: { uint64_t v; memcpy(&v, p, 8); return v; }
  }
}

// The value passes through a signed type of its own width, which extends the sign: the single byte
// 0xFF gives -1 here and 255 in _read_unsigned.
int64_t _read_signed(const void* p, uint8_t width) {
  switch (width) {
    case 1: return *(const int8_t*)p;
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
  }
}

// Calls itself for nested values. Strings and keys go through script_write_string, so broken UTF-8
// is replaced, where the library's own dump() throws by default.
void _write_json(Script_Text* out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out->push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        script_write_string(out, it.key());
        out->push_back(':');
        _write_json(out, it.value());
      }
      out->push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out->push_back('[');
      for (size_t i = 0; i < v.size(); i++) {
        if (i) out->push_back(',');
        _write_json(out, v[i]);
      }
      out->push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      script_write_string(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean: script_write_bool(out, v.get<bool>()); return;
    case nlohmann::json::value_t::number_integer: script_write_int(out, v.get<int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned:
      script_write_uint(out, v.get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float: script_write_f64(out, v.get<double>()); return;
    // Null lands here, as do the kinds that JSON text cannot hold, such as binary.
    default: out->append("null"); return;
  }
}

// True when an omitempty field holds its zero value.
bool _is_empty(const Script_Type* type, const void* value) {
  // Records and fixed arrays reach the default and never count as empty, so omitempty has no
  // effect on them. For a map only null is empty; an object without members is still written.
  switch (type->kind) {
    case Script_Type_Kind::integer:
    case Script_Type_Kind::enumeration: return _read_unsigned(value, type->width) == 0;
    case Script_Type_Kind::number:
      return type->width == 4 ? *(const float*)value == 0 : *(const double*)value == 0;
    case Script_Type_Kind::boolean: return !*(const bool*)value;
    case Script_Type_Kind::string: return ((const std::string*)value)->empty();
    case Script_Type_Kind::cstring: {
      const char* s = *(const char* const*)value;
      return !s || !*s;
    }
    case Script_Type_Kind::list: return type->list_count(value) == 0;
    case Script_Type_Kind::handle: return *(const uint64_t*)value == 0;
    case Script_Type_Kind::alias: return _is_empty(type->element, value);
    case Script_Type_Kind::map:
    case Script_Type_Kind::any: return ((const nlohmann::json*)value)->is_null();
    default: return false;
  }
}

std::string_view _tag_name(const char* tag) {
  std::string_view t(tag);
  // The tag "id,omitempty" gives "id". Without a comma, find returns npos and substr keeps the
  // whole tag. The view points into `tag`, which must outlive it.
  return t.substr(0, t.find(','));
}

bool _tag_omits_empty(const char* tag) {
  std::string_view t(tag);
  size_t comma = t.find(',');
  return comma != std::string_view::npos &&
         t.substr(comma + 1).find("omitempty") != std::string_view::npos;
}

std::string _display_name(const char* name) {
  std::string_view n(name);
  // The longer prefix has to be tried first: "Script_Reply_Handle" becomes "Handle", while the
  // shorter one would leave "Reply_Handle".
  if (n.starts_with("Script_Reply_")) n.remove_prefix(13);
  else if (n.starts_with("Script_")) n.remove_prefix(7);
  return std::string(n);
}

}  // namespace

// These descriptors tell script_write_value how to read a value's memory, so kind, width and sign
// must match the C++ type behind the pointer.
const Script_Type SCRIPT_TYPE_I32{.kind = Script_Type_Kind::integer, .width = 4, .is_signed = true};
const Script_Type SCRIPT_TYPE_I64{.kind = Script_Type_Kind::integer, .width = 8, .is_signed = true};
const Script_Type SCRIPT_TYPE_U64{.kind = Script_Type_Kind::integer, .width = 8};
const Script_Type SCRIPT_TYPE_F32{.kind = Script_Type_Kind::number, .width = 4};
const Script_Type SCRIPT_TYPE_F64{.kind = Script_Type_Kind::number, .width = 8};
const Script_Type SCRIPT_TYPE_BOOL{.kind = Script_Type_Kind::boolean};
const Script_Type SCRIPT_TYPE_STRING{.kind = Script_Type_Kind::string};
const Script_Type SCRIPT_TYPE_CSTRING{.kind = Script_Type_Kind::cstring};
const Script_Type SCRIPT_TYPE_HANDLE{.kind = Script_Type_Kind::handle,
                                     .name = "Script_Reply_Handle"};
// Map and any are both read as a nlohmann::json value; they differ only in the type expression,
// "object" against "any".
const Script_Type SCRIPT_TYPE_OBJECT{.kind = Script_Type_Kind::map};
const Script_Type SCRIPT_TYPE_ANY{.kind = Script_Type_Kind::any};
const Script_Type SCRIPT_TYPE_STRING_LIST = script_list_type<std::vector<std::string>>(&SCRIPT_TYPE_STRING);

void script_write_string(Script_Text* out, std::string_view text) {
  // Each turn of the loop consumes a plain run, one escaped byte or one UTF-8 character, so `i`
  // always advances. The result is valid UTF-8 whatever bytes come in.
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Replies are mostly names and labels: plain ASCII goes in as one run.
    size_t plain = i;
    while (plain < text.size() && _plain_ascii((uint8_t)text[plain])) plain++;
    if (plain > i) {
      out->append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    uint8_t c = (uint8_t)text[i];
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back((char)c);
      i++;
    } else if (c < 0x20) {
      switch (c) {
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        default:
          out->append("\\u00");
          out->push_back(HEX[c >> 4]);
          out->push_back(HEX[c & 15]);
      }
      i++;
    } else if (c < 0x80) {
      out->push_back((char)c);
      i++;
    } else {
      size_t n = _utf8_length(text, i);
      if (n == 0) {
        // These three bytes are U+FFFD, the replacement character. Only one input byte is skipped,
        // so a text that ends in the cut-off pair E2 82 gets two of them.
        out->append("\xEF\xBF\xBD");
        i++;
      } else {
        out->append(text.substr(i, n));
        i += n;
      }
    }
  }
  out->push_back('"');
}

// Makes a readable quotation, not JSON: control characters, DEL and invalid bytes appear as \x
// escapes, which JSON does not know. To go into a reply, the result must still pass through
// script_write_string.
void script_append_quoted(Script_Text* out, std::string_view text) {
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = (uint8_t)text[i];
    size_t n = _utf8_length(text, i);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back((char)c);
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\t') {
      out->append("\\t");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      out->append("\\x");
      out->push_back(HEX[c >> 4]);
      out->push_back(HEX[c & 15]);
    } else {
      out->append(text.substr(i, n));
      // A whole character was copied, so the single step at the end of the loop must be skipped.
      i += n;
      continue;
    }
    i++;
  }
  out->push_back('"');
}

void script_write_int(Script_Text* out, int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters. to_chars writes no terminating
  // zero, so the text ends at r.ptr.
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, r.ptr);
}

void script_write_uint(Script_Text* out, uint64_t value) {
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, r.ptr);
}

void script_write_bool(Script_Text* out, bool value) { out->append(value ? "true" : "false"); }
void script_write_f64(Script_Text* out, double value) { _write_float(out, value); }
// The float keeps its own instantiation, because to_chars finds the shortest text for the type it
// is given: 0.1f stays "0.1", but widened to double it would be 0.10000000149011612.
void script_write_f32(Script_Text* out, float value) { _write_float(out, value); }

// Walks the descriptor and the memory side by side, calling itself for fields and elements.
// `value` must point to an object of exactly the described type, since each cast relies on it.
void script_write_value(Script_Text* out, const Script_Type* type, const void* value) {
  switch (type->kind) {
    case Script_Type_Kind::integer:
      if (type->is_signed) script_write_int(out, _read_signed(value, type->width));
      else script_write_uint(out, _read_unsigned(value, type->width));
      return;
    case Script_Type_Kind::number:
      if (type->width == 4) script_write_f32(out, *(const float*)value);
      else script_write_f64(out, *(const double*)value);
      return;
    case Script_Type_Kind::boolean: script_write_bool(out, *(const bool*)value); return;
    case Script_Type_Kind::string: script_write_string(out, *(const std::string*)value); return;
    case Script_Type_Kind::cstring: {
      const char* s = *(const char* const*)value;
      // A null pointer is written as an empty string, so the reader cannot tell the two apart.
      script_write_string(out, s ? s : "");
      return;
    }
    case Script_Type_Kind::record: {
      out->push_back('{');
      bool first = true;
      for (int64_t i = 0; i < type->field_count; i++) {
        const Script_Field& f = type->fields[i];
        const void* p = (const uint8_t*)value + f.offset;
        // The test comes before the comma and before `first` changes, so leaving out the first
        // field does not leave a stray comma behind.
        if (f.tag && _tag_omits_empty(f.tag) && _is_empty(f.type, p)) continue;
        if (!first) out->push_back(',');
        first = false;
        script_write_string(out, f.tag ? _tag_name(f.tag) : std::string_view(f.name));
        out->push_back(':');
        script_write_value(out, f.type, p);
      }
      out->push_back('}');
      return;
    }
    case Script_Type_Kind::enumeration: {
      uint64_t v = _read_unsigned(value, type->width);
      // Values index the table of names. A stored -1 of width 4 reads as 4294967295 unsigned,
      // falls outside the table and is written as the number -1.
      if (v < (uint64_t)type->value_count) script_write_string(out, type->values[v]);
      else script_write_int(out, _read_signed(value, type->width));
      return;
    }
    case Script_Type_Kind::fixed_array:
      out->push_back('[');
      for (int64_t i = 0; i < type->count; i++) {
        if (i) out->push_back(',');
        // The elements lie side by side, element_size bytes apart. A list, by contrast, is reached
        // through its own count and access functions.
        script_write_value(out, type->element,
                           (const uint8_t*)value + (size_t)i * type->element_size);
      }
      out->push_back(']');
      return;
    case Script_Type_Kind::list: {
      out->push_back('[');
      int64_t n = type->list_count(value);
      for (int64_t i = 0; i < n; i++) {
        if (i) out->push_back(',');
        script_write_value(out, type->element, type->list_at(value, i));
      }
      out->push_back(']');
      return;
    }
    case Script_Type_Kind::handle: {
      uint64_t h = *(const uint64_t*)value;
      out->push_back('[');
      // The low half comes first, and each half is written as a signed number: 0x0000000200000005
      // gives [5,2], and a half of 0xFFFFFFFF gives -1.
      script_write_int(out, (int32_t)(uint32_t)h);
      out->push_back(',');
      script_write_int(out, (int32_t)(uint32_t)(h >> 32));
      out->push_back(']');
      return;
    }
    case Script_Type_Kind::alias: script_write_value(out, type->element, value); return;
    case Script_Type_Kind::map:
    case Script_Type_Kind::any: _write_json(out, *(const nlohmann::json*)value); return;
  }
}

// Builds the text for a listing and, when `collected` is given, gathers the records and
// enumerations it names, so that the caller can describe them too. Their fields are not visited
// here.
std::string script_type_expression(const Script_Type* type,
                                   std::vector<const Script_Type*>* collected) {
  if (!type) return "true";
  switch (type->kind) {
    case Script_Type_Kind::handle: return "handle";
    case Script_Type_Kind::record:
    case Script_Type_Kind::enumeration:
      if (collected) {
        bool seen = false;
        // Types are compared by address, so each descriptor is added once, in the order of its
        // first appearance.
        for (const Script_Type* t : *collected) seen = seen || t == type;
        if (!seen) collected->push_back(type);
      }
      return _display_name(type->name);
    // An alias does not show in the text; the type behind it is named instead.
    case Script_Type_Kind::alias: return script_type_expression(type->element, collected);
    case Script_Type_Kind::integer: return "integer";
    case Script_Type_Kind::number: return "number";
    case Script_Type_Kind::string:
    case Script_Type_Kind::cstring: return "string";
    case Script_Type_Kind::boolean: return "boolean";
    case Script_Type_Kind::fixed_array:
    case Script_Type_Kind::list: {
      std::string text = "[";
      // A fixed array shows its count and a list does not: "[3]number" against "[]number". Nested
      // ones read from the outside in, as in "[][3]number".
      if (type->kind == Script_Type_Kind::fixed_array) text.append(std::to_string(type->count));
      text.push_back(']');
      text.append(script_type_expression(type->element, collected));
      return text;
    }
    case Script_Type_Kind::map: return "object";
    case Script_Type_Kind::any: return "any";
  }
  return "any";
}
