// `update.popup`: brings up every state of the update popup for screenshots.
// Its row is development-only, so the server never reaches it; what it
// writes is harmless because the install checks the archive again.

#include <algorithm>

#include "src/dynamic/main.h"
#include "src/dynamic/scripting/scripting.h"

// Writes the fields given in the parameters straight into the app's update info and then opens the
// update popup. Each parameter is optional: a missing one, or one that is not a string, leaves its
// field alone. An unknown install kind or step ends the call with an error before the popup opens.
// On success it appends the JSON value that the dispatcher has put a "result" key in front of.
Script_Error script_cmd_update_popup(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  if (!ctx->app) return script_error("not_ready", "The editor is not running");
  Update_Info* info = &ctx->app->update_info;
  auto text = [&](const char* name) -> const std::string* {
    auto it = params.find(name);
    return it != params.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (const std::string* kind = text("install_kind")) {
    static const char* const names[] = {"installed", "portable", "download_only"};
    auto at = std::find(std::begin(names), std::end(names), *kind);
    if (at == std::end(names)) {
      Script_Text message = "No install kind has the name ";
      script_append_quoted(&message, *kind);
      return script_error("bad_params", message);
    }
    // The position in the list becomes the enum value, so the list must keep the order of
    // Install_Kind: "portable" gives 1.
    info->install_kind = (Install_Kind)(at - std::begin(names));
  }
  if (const std::string* step = text("step")) {
    if (*step == "offer") {
      info->status.store(Update_Status::available);
    } else if (*step == "downloading") {
      // A percentage needs a total to work on, so a missing size becomes 100.
      if (info->size < 1) info->size = 100;
      auto it = params.find("percent");
      int64_t percent = it != params.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
      percent = std::clamp<int64_t>(percent, 0, 100);
      // Dividing before multiplying keeps a large size from overflowing, and the second term
      // restores the remainder: size 250 at 50 percent gives 100 + 25 = 125.
      info->progress.store(info->size / 100 * percent + info->size % 100 * percent / 100);
      info->status.store(Update_Status::downloading);
    } else if (*step == "ready") {
      info->status.store(Update_Status::ready);
    } else if (*step == "failed") {
      const std::string* reason = text("reason");
      // Without a reason the message is emptied, so one from an earlier call does not stay.
      info->message = reason ? *reason : std::string();
      info->status.store(Update_Status::failed);
    } else {
      Script_Text message = "No step has the name ";
      script_append_quoted(&message, *step);
      return script_error("bad_params", message);
    }
  }
  if (const std::string* version = text("version")) info->version = *version;
  if (const std::string* changelog = text("changelog")) info->changelog = *changelog;
  ctx->app->open_popup = (int64_t)Popup_Kind::update;
  out->append("true");
  return {};
}
