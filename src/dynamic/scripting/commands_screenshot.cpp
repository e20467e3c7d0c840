// Screenshots of the timeline picture: a request the frame serves, and its
// progress with the files written so far.

#include "src/dynamic/scripting/commands_common.h"

namespace {

// The stage field of the capture is the whole handshake: the start command moves it from idle to
// requested and returns at once, and the status command reports any other stage than idle as busy,
// together with the paths held at that moment.
const Script_Field SCREENSHOT_STATUS_FIELDS[] = {
    {"busy", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Screenshot_Status, busy)},
    {"paths", nullptr, &SCRIPT_TYPE_STRING_LIST, offsetof(Script_Reply_Screenshot_Status, paths)},
};

}  // namespace

const Script_Type SCRIPT_TYPE_SCREENSHOT_STATUS{.kind = Script_Type_Kind::record,
                                                .name = "Script_Reply_Screenshot_Status",
                                                .fields = SCREENSHOT_STATUS_FIELDS,
                                                .field_count = 2};

Script_Error script_cmd_screenshot_start(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Screenshot_Capture* s = &ctx->app->screenshot;
  // Only an idle capture takes a request, because setting the stage again would disturb one that
  // is still being served.
  if (s->stage != screenshot_idle) return script_error("not_ready", "A screenshot is in progress");
  s->source_player = 0;
  s->stage = screenshot_requested;
  out->append("true");
  return {};
}

Script_Error script_cmd_screenshot_status(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Screenshot_Capture* s = &ctx->app->screenshot;
  // Filled by position, so the order must stay busy, then paths, as in the struct.
  Script_Reply_Screenshot_Status reply{s->stage != screenshot_idle, s->paths};
  script_write_value(out, &SCRIPT_TYPE_SCREENSHOT_STATUS, &reply);
  return {};
}
