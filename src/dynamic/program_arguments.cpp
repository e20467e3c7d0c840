/*
 * Turns the command line into fields of a Program_Arguments through a table that ties each switch
 * name to a type and a byte offset. init_program_arguments walks the arguments after the first,
 * keeps those without a leading dash as paths, and passes the others to _apply, which finds the
 * table row and writes the field. Fields that no argument names stay as the caller set them, and
 * those written before an error keep their new values.
 */
#include "src/dynamic/program_arguments.h"

#include <cerrno>
#include <cstdlib>

Program_Arguments program_arguments;

namespace {

enum class Flag_Type { boolean, i64 };

struct Flag {
  const char* name;
  Flag_Type type;
  size_t offset;
};

// The switch is spelled exactly like its field, since #f makes the name. The macro type must match
// the field's type, because _apply writes through a cast pointer.
#define FLAG_BOOL(f) {#f, Flag_Type::boolean, offsetof(Program_Arguments, f)}
#define FLAG_I64(f) {#f, Flag_Type::i64, offsetof(Program_Arguments, f)}
const Flag _flags[] = {
    FLAG_BOOL(vsync_off),   FLAG_BOOL(fullscreen),         FLAG_BOOL(gpudebug),
    FLAG_BOOL(gpuvalidation), FLAG_BOOL(warp),             FLAG_BOOL(stable_power_state),
    FLAG_BOOL(no_graphics), FLAG_BOOL(ffmpeg_no_hwaccel),  FLAG_BOOL(spall),
    FLAG_I64(window_x),     FLAG_I64(window_y),            FLAG_BOOL(no_focus),
    FLAG_BOOL(demo),
};
#undef FLAG_BOOL
#undef FLAG_I64

const char* _type_name(Flag_Type t) { return t == Flag_Type::boolean ? "bool" : "i64"; }

bool _parse_bool(const std::string& v, bool* out) {
  if (v == "true" || v == "1") return (*out = true), true;
  if (v == "false" || v == "0") return (*out = false), true;
  return false;
}

bool _parse_i64(const std::string& v, int64_t* out) {
  if (v.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // strtoll takes a leading sign, so "-5" works. errno catches overflow, and the end check refuses
  // trailing text: "12px" stops at 'p'.
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno != 0 || *end != 0) return false;
  *out = n;
  return true;
}

// Empty on success, else the parser's message.
std::string _apply(Program_Arguments* out, const std::string& argument, bool* help) {
  // Only one dash is dropped, then the first '=' or ':' splits the rest: "-window_x=-5" gives name
  // "window_x" and value "-5".
  std::string body = argument.substr(1);
  size_t sep = body.find_first_of("=:");
  std::string name = body.substr(0, sep);
  bool has_value = sep != std::string::npos;
  std::string value = has_value ? body.substr(sep + 1) : std::string();
  if (name.empty()) return "No flag was given.";
  if (name == "h" || name == "help") {
    *help = true;
    return {};
  }
  for (const Flag& f : _flags) {
    if (name != f.name) continue;
    char* field = (char*)out + f.offset;
    if (f.type == Flag_Type::boolean) {
      // A bare switch means true; an i64 switch has no such default and needs a value.
      bool b = true;
      if (has_value && !_parse_bool(value, &b)) {
        return "Unable to set `" + name + "` of type bool to `" + value + "`.";
      }
      *(bool*)field = b;
      return {};
    }
    if (!has_value) {
      return "Unable to set `" + name + "` of type " + _type_name(f.type) + " to true.";
    }
    int64_t n = 0;
    if (!_parse_i64(value, &n)) {
      return "Unable to set `" + name + "` of type i64 to `" + value + "`.";
    }
    *(int64_t*)field = n;
    return {};
  }
  return "Unable to find any flag named `" + name + "`.";
}

}  // namespace

Program_Arguments_Result init_program_arguments(Program_Arguments* out,
                                                const std::vector<std::string>& args,
                                                const Logger* logger,
                                                const std::string& working_folder) {
  Program_Arguments_Result result{true, false, {}};
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    // A lone "-" counts as a switch and fails for its empty name, while an empty argument is kept
    // in overflow unchanged.
    if (a.empty() || a[0] != '-') {
      // The program never changes its working folder, but paths are made
      // absolute now so that nothing later depends on where it was started.
      if (!a.empty() && a[0] != '/' && !working_folder.empty()) {
        out->overflow.push_back(working_folder + "/" + a);
      } else {
        out->overflow.push_back(a);
      }
      continue;
    }
    bool help = false;
    std::string error = _apply(out, a, &help);
    if (help) {
      result.help = true;
      LOG_INFOF(logger, "[core] TODO: Program Arguments Help");
    }
    if (!error.empty()) {
      result.ok = false;
      result.error = error;
      LOG_ERRORF(logger, "[core] %s", error.c_str());
      break;
    }
  }
  return result;
}
