#pragma once
// What the project, file and media actions keep between frames and offer to
// the rest of the editor: the table of the application's file dialogs, the
// project load that waits for the unsaved-changes question, the media list
// of the gather popup and the proxy links waiting for their file to load.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/platform.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/timeline/clip.h"

struct App_State;
struct Project_State;

enum class File_Dialog_Purpose : int64_t {
  open_project = 0,
  save_project = 1,
  save_theme = 2,
  locate_media = 3,
  import_media = 4,
  import_image_sequence = 5,
  export_video = 6,
  import_font = 7,
  import_xml_timeline = 8,
  export_xml_timeline = 9,
  proxy_folder = 10,
  link_file = 11,
};
constexpr int64_t FILE_DIALOG_PURPOSE_COUNT = 12;

// The dialog of `purpose` with its translated title and filter names; the
// caller's folder is passed through and a non-empty `initial_name` replaces
// the purpose's default name.
File_Dialog_Desc file_dialog_desc(File_Dialog_Purpose purpose, const std::string& initial_dir,
                                  const std::string& initial_name);
// The "locate media" dialog in the project's folder; on OK the media is
// pointed at the chosen file.
void file_dialog_desc_locate_media(App_State* app, Asset_Hash media);

// Shows the dialog of `purpose` (transport stopped first), opened in
// `initial_dir` when one is given; the first path chosen, or false when it
// was cancelled.
bool file_dialog_ask(App_State* app, File_Dialog_Purpose purpose, std::string* path,
                     const std::string& initial_dir = "");

// Shows a file dialog (tests answer in place of a person).
using File_Dialog_Show = bool (*)(void* user, const File_Dialog_Desc& desc, std::string* path,
                                  std::vector<std::string>* paths);

constexpr int64_t PROXY_LINK_REQUESTS_MAX = 32;
constexpr int64_t PROXY_GENERATE_MAX = 64;

struct Project_Actions_State {
  File_Dialog_Show show_file_dialog;  // null: the platform's dialogs
  void* dialog_user;
  // A load asked for over unsaved work, held until the question is answered.
  bool held_load;
  bool held_load_from_autosave;
  std::string held_load_path;
  std::vector<Asset_Hash> gather_media;  // read by the gather popup
  std::vector<Proxy_Link_Request> proxy_link_requests;
};

// Linking by name: the media whose name keys (same order) occur exactly
// twice, as pairs in the order the keys first appear; larger groups are
// left alone rather than guessed at.
std::vector<std::pair<Asset_Hash, Asset_Hash>> proxy_name_pairs(const std::vector<Asset_Hash>& media,
                                                                const std::vector<std::string>& keys);

// Whether anything would be lost: false when the saved flag is set, and for
// a project as it began (no clip, media, marker or range selection, and no
// undo step beyond its first).
bool project_has_unsaved_work(const Project_State* state);

// The one road of every project load made by the user (actions, drops):
// refuses (with a message) a path the request cannot hold whole, stops the
// transport and a recording, and asks about unsaved work first
// (`Popup_Kind::unsaved_changes`, the load held). True when the load was
// requested or is held for the question.
bool project_load_request_checked(App_State* app, const std::string& path, bool from_autosave);

enum class Unsaved_Changes_Answer : uint8_t { save, discard, cancel };
// The popup's answer: save (then load when the save succeeded), discard
// (load), cancel (keep the project, forget the load). Closes the popup.
void project_unsaved_changes_answer(App_State* app, Unsaved_Changes_Answer answer);

// Saves to the project path, or asks for one first (always with `ask`, and
// when a restored autosave must not be written over). True when saved.
bool project_save_or_ask(App_State* app, bool ask);
