#pragma once
// Timelines exchanged with other editors as FCP7 XML (xmeml): the import that
// replaces the project, the export of the timeline, and the fix-up lists the
// import leaves for clips whose media or font is still loading. Neither
// direction is built yet: both say so and change nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/timeline/clip.h"

struct Logger;

// A clip of the import whose stream is chosen once its media has loaded.
struct Xml_Stream_Fixup {
  Clip_Handle clip;
  int32_t stream_hint;  // < 0: picture or video; n >= 0: the n-th audio stream
  int32_t spare;
};

// A text clip of the import placed once its font can measure the text.
struct Xml_Text_Fixup {
  Clip_Handle clip;
  float centre[2];  // the motion centre of the XML file
};

struct Xml_Import_Fixups {
  std::vector<Xml_Stream_Fixup> streams;
  std::vector<Xml_Text_Fixup> texts;
  bool changed;  // the "XML import" checkpoint is still owed
};

// What the import and the export need of the editor above them; any slot
// may be null.
struct Xml_Services {
  void* user;
  // Shows an already translated text in the status bar.
  void (*status_message)(void* user, const char* message);
};

struct Xml_State {
  Xml_Import_Fixups fixups;
  // Set once at start-up.
  Xml_Services services;
  const Logger* logger;
};

// Imports the timeline of `path` as the project (one undo step). Not
// available yet: a status message and a log line say so, nothing changes.
void xml_load(Xml_State* xml, const std::string& path);
// Writes the timeline to `path` and shows its own status message. Not
// available yet: it says so and writes nothing.
void xml_save(Xml_State* xml, const std::string& path);
// New project and project load: both lists empty, nothing owed.
void xml_import_reset(Xml_Import_Fixups* fixups);
